#include "pairing/pairing_models.h"

namespace vanyx {

VanyxError vanyxsdk_pcErrorWithCode(int64_t code, std::string_view message) {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] = std::string(message);
  return VanyxError(std::string(kVanyxActivatorErrorDomain), code, std::string(message), std::move(userInfo));
}

VanyxError vanyxsdk_activatorCancelledError() {
  return vanyxsdk_pcErrorWithCode(VanyxActivatorErrorCodeCancelled, kVanyxActivatorCancelledMessage);
}

VanyxSmartPairingWiFiInfo VanyxSmartPairingWiFiInfo::fromJson(const Value& json) {
  VanyxSmartPairingWiFiInfo info;
  if (!json.is_object()) return info;
  if (auto it = json.find("ssid"); it != json.end() && it->is_string()) info.ssid = it->get<std::string>();
  if (auto it = json.find("rssi"); it != json.end() && it->is_number()) info.rssi = *it;
  if (auto it = json.find("sec"); it != json.end() && it->is_number()) info.sec = *it;
  return info;
}

Value VanyxSmartPairingWiFiInfo::toJson() const { return Value{{"ssid", ssid}, {"rssi", rssi}, {"sec", sec}}; }

}  // namespace vanyx
