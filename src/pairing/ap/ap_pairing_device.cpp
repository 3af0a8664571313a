#include "pairing/ap/ap_pairing_device.h"

#include <cmath>

namespace vanyx {

namespace {
std::string apDeviceText(const Value& body, const char* key) {
  if (!body.contains(key)) return "";
  const Value& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

int64_t apDeviceInteger(const Value& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? static_cast<int64_t>(d) : 0;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    return end != s.c_str() ? static_cast<int64_t>(n) : 0;
  }
  return v.is_boolean() && v.get<bool>() ? 1 : 0;
}
}  // namespace

std::shared_ptr<VanyxAPPairingDevice> VanyxAPPairingDevice::deviceWithUdpBody(const Value& body) {
  if (!body.is_object()) return nullptr;
  auto device = std::make_shared<VanyxAPPairingDevice>();
  device->updateWithUdpBody(body);
  return device;
}

void VanyxAPPairingDevice::updateWithUdpBody(const Value& body) {
  if (!body.is_object()) return;
  lpv = apDeviceText(body, "version");
  ip = apDeviceText(body, "ip");
  sl = body.contains("sl") ? body["sl"] : Value();
  uuid = apDeviceText(body, "uuid");
  CombosFlag = body.contains("CombosFlag") ? body["CombosFlag"] : Value();
  active = body.contains("active") ? apDeviceInteger(body["active"]) : 0;
}

int64_t VanyxAPPairingDevice::combosFlagBits() const { return apDeviceInteger(CombosFlag); }

}  // namespace vanyx
