// The weather calls of VanyxSmartHome: a summary for the home's own coordinates and a detail list for the
// coordinates configured on the SDK (the two may describe different places). Nothing is cached.
#include <fmt/format.h>

#include "cloud_api/smart_request.h"
#include "foundation/host_completion.h"
#include "foundation/value_convert.h"
#include "home/api/smart_home.h"
#include "home/cache/home_cache_service.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

// Four decimals; both zeros (and an uncached home) give "0.0000".
std::string coordinateText(double value) { return fmt::format("{:.4f}", value == 0.0 ? 0.0 : value); }

}  // namespace

std::optional<std::string> VanyxSmartHome::geoName() const {
  auto home = homeModel();
  if (!home) return std::nullopt;
  return home->geoName();
}

void VanyxSmartHome::getHomeWeatherSketchWithSuccess(std::function<void(const VanyxWeatherSketchPtr&)> success,
                                                     VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto home = homeModel();
  const Value post{{"lon", coordinateText(home ? home->longitude() : 0.0)},
                   {"lat", coordinateText(home ? home->latitude() : 0.0)}};
  request_->requestWithApiName(
      "vanyx.p.weather.city.aggregate", post, "2.0",
      [success, failure](const Value& result) {
        // Any answer ends the call: one that is not a summary record is a failure, not silence.
        auto sketch = VanyxSmartWeatherSketchModel::modelWithJSON(result);
        if (!sketch) {
          if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "weather answer is not a record"));
          return;
        }
        if (success) success(sketch);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartHome::getHomeWeatherDetailWithOption(const VanyxSmartWeatherOptionModel& option,
                                                    std::function<void(const std::vector<VanyxWeatherPtr>&)> success,
                                                    VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto home = homeModel();
  auto& sdk = VanyxSmartSDK::sharedInstance();
  Value options{{"limit", option.limit}};
  if (option.temperatureUnit != 0) options["tempUnit"] = option.temperatureUnit;
  if (option.pressureUnit != 0) options["pressureUnit"] = option.pressureUnit;
  if (option.windspeedUnit != 0) options["windspeedUnit"] = option.windspeedUnit;
  const Value post{{"gid", home ? home->homeId() : 0},
                   {"limit", option.limit},
                   {"lon", vanyxsdk_toString(Value(sdk.longitude()))},
                   {"lat", vanyxsdk_toString(Value(sdk.latitude()))},
                   {"options", options}};
  request_->requestWithApiName(
      "vanyx.m.location.dashboard.list", post, "3.1",
      [success](const Value& result) {
        std::vector<VanyxWeatherPtr> items;
        for (const auto& item : result.is_array() ? result : Value::array()) {
          if (auto weather = VanyxSmartWeatherModel::modelWithJSON(item)) items.push_back(weather);
        }
        if (success) success(items);
      },
      std::move(failure));
}

}  // namespace vanyx
