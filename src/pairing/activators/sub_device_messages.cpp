#include "pairing/activators/sub_device_messages.h"

#include "foundation/value_convert.h"
#include "mqtt/messaging/mqtt_message_model.h"

namespace vanyx {

namespace {

constexpr int64_t kProtocolLimit = 201;

std::string subDeviceMember(const Value& dict, const char* key) { return vanyxsdk_toString(dict.value(key, Value())); }

}  // namespace

VanyxSubDeviceReport vanyxsdk_subDeviceReport(const Value& object) {
  VanyxSubDeviceReport report;
  if (!object.is_object()) return report;
  report.gwId = subDeviceMember(object, "gwId");
  if (subDeviceMember(object, "type") == "SUB_DEVICE_BIND_FAILED") {
    report.kind = VanyxSubDeviceReport::Kind::BindFailed;
    report.uuid = subDeviceMember(object, "uuid");
    report.errorCode = object.value("errorCode", Value());
    return report;
  }
  if (object.contains("devId") && object.contains("gwId")) {
    report.kind = VanyxSubDeviceReport::Kind::Joined;
    report.devId = subDeviceMember(object, "devId");
  }
  return report;
}

std::optional<int64_t> vanyxsdk_subDeviceLimitCode(const VanyxSmartMQTTMessageModel& message) {
  if (message.protocol != kProtocolLimit || !message.data.is_object()) return std::nullopt;
  return vanyxsdk_toInt(message.data.value("errorCode", Value()));
}

}  // namespace vanyx
