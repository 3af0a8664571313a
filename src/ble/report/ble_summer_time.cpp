#include "ble/report/ble_summer_time.h"

#include <memory>

#include "cloud_api/smart_request.h"

namespace vanyx {

void VanyxBLESummerTime::requestSummerTimeByDevId(const std::string& devId, const std::string& nodeId, int64_t years,
                                                  std::function<void(const Value&)> success, VanyxFailureError failure) {
  Value post{{"gwId", devId}, {"lastestYears", years}};
  if (!nodeId.empty()) post["nodeId"] = nodeId;
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxBLESummerTimeApi, post, "1.0",
      [request, success = std::move(success)](const Value& result) {
        if (!success) return;
        if (!result.is_object() || !result.contains("config") || !result["config"].is_object()) {
          success(Value::object());
          return;
        }
        const Value& config = result["config"];
        success(Value{{"summerTime", config.value("dstIntervals", Value())},
                      {"time", result.value("time", Value())},
                      {"timeZone", config.value("stdTimeZone", Value())}});
      },
      [request, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

}  // namespace vanyx
