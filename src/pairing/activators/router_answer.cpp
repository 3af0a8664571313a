#include "pairing/activators/router_answer.h"

#include "foundation/value_convert.h"

namespace vanyx {

std::optional<VanyxRouterAnswer> vanyxsdk_routerAnswerFromBody(const Value& body) {
  if (!body.is_object()) return std::nullopt;
  auto reqType = body.find("reqType");
  if (reqType == body.end() || !reqType->is_string()) return std::nullopt;
  VanyxRouterAnswer answer;
  if (*reqType == kVanyxRouterReqTypeConnType) {
    answer.kind = VanyxRouterAnswer::Kind::ConnectTypes;
  } else if (*reqType == kVanyxRouterReqTypeConnSetting) {
    answer.kind = VanyxRouterAnswer::Kind::ConnectSetting;
  } else {
    return std::nullopt;
  }
  static const Value kNoData = Value::object();
  auto dataIt = body.find("data");
  const Value& data = dataIt != body.end() && dataIt->is_object() ? *dataIt : kNoData;
  answer.success = data.contains("success") && vanyxsdk_toBool(data["success"]);
  if (answer.success) {
    if (answer.kind == VanyxRouterAnswer::Kind::ConnectTypes && data.contains("broadConnType")) {
      answer.connectTypes = data["broadConnType"];
    }
  } else {
    const int64_t code = data.contains("errCode") ? vanyxsdk_toInt(data["errCode"]) : 0;
    answer.error = VanyxError("", code, "");
  }
  return answer;
}

}  // namespace vanyx
