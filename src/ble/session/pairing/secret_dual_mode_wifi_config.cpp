#include "ble/session/pairing/secret_dual_mode_wifi_config.h"

#include <set>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/text_util.h"

namespace vanyx {

namespace {

constexpr uint8_t kDualWifiSecurityLevelHead[] = {0x00, 0x01};
constexpr uint8_t kDualWifiStateQuery[] = {0x00, 0x04};
constexpr uint8_t kDualWifiListScan[] = {0x00, 0x03};
// The most networks a device is asked to list.
constexpr int kDualWifiListCount = 10;
// Capability bit of a device with a wired link.
constexpr uint32_t kDualWifiWiredCapabilityBit = 9;
constexpr int64_t kDualWifiScanType = 1;

Bytes dualWifiText(const std::string& text) { return Bytes(text.begin(), text.end()); }

int64_t dualWifiInteger(const Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return 0;
  const Value& v = object[key];
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return 0;
}

// The error code of a failed configuration's stage and status; 0 when the report is not a failure.
int64_t dualWifiConfigStateCode(int64_t stage, int64_t status) {
  switch (stage) {
    case 0:
      return status == 0 ? 0 : status == 1 ? 207203 : 207206;
    case 1:
      return status == 0 ? 207204 : status == 1 ? 207205 : 207206;
    case 2:
      switch (status) {
        case 0: return 0;
        case 1: return 207209;
        case 2: return 207210;
        case 3: return 207211;
        case 4: return 207212;
        case 5: return 207213;
        default: return 207206;
      }
    case 3:
      switch (status) {
        case 1: return 207214;
        case 6: return 207215;
        case 7: return 207214;
        case 8: return 207216;
        default: return 207206;
      }
    default:
      return 0;
  }
}

}  // namespace

Bytes vanyxDualModeWifiInfoPayload(const std::string& ssid, const std::string& pwd, const std::string& token,
                                   const std::optional<Value>& pskInfo) {
  Value object{{"ssid", ssid}, {"pwd", pwd}, {"token", token}};
  if (!pskInfo) {
    Bytes out = dualWifiText(object.dump());
    out.push_back(0x00);
    return out;
  }
  object["reg"] = *pskInfo;
  Bytes out(std::begin(kDualWifiSecurityLevelHead), std::end(kDualWifiSecurityLevelHead));
  const Bytes text = dualWifiText(object.dump());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

bool vanyxBLEWifiCredentialsAreText(const std::string& ssid, const std::string& pwd, const std::string& token) {
  return vanyxsdk_isUtf8Text(ssid) && vanyxsdk_isUtf8Text(pwd) && vanyxsdk_isUtf8Text(token);
}

Bytes vanyxDualModeStateQueryRequest() { return Bytes(std::begin(kDualWifiStateQuery), std::end(kDualWifiStateQuery)); }

Bytes vanyxDualModeWifiListScanRequest() {
  Bytes out(std::begin(kDualWifiListScan), std::end(kDualWifiListScan));
  const Bytes text = dualWifiText(Value{{"cnt", kDualWifiListCount}}.dump());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

VanyxDualModeConfigStateReading vanyxDualModeReadConfigState(const Value& configState) {
  VanyxDualModeConfigStateReading reading;
  reading.stage = dualWifiInteger(configState, "stage");
  const int64_t status = dualWifiInteger(configState, "status");
  const int64_t type = dualWifiInteger(configState, "type");
  if (reading.stage >= 0 && reading.stage <= 2 && type == kDualWifiScanType) {
    reading.allowsScan = true;
    return reading;
  }
  const int64_t code = dualWifiConfigStateCode(reading.stage, status);
  if (code == 0) return reading;
  // The device could not fetch the address it registers at.
  if (reading.stage == 3 && status == 7) {
    reading.error = BLEError::errorWithErrorCode(code, "VANYX_CFG_GET_URL_FAILED");
  } else {
    reading.error = BLEError::vanyxsdk_BLEErrorWithErrorCode(static_cast<int32_t>(code));
  }
  return reading;
}

Value vanyxDualModeUniqueWifiList(const Value& list) {
  Value out = Value::array();
  if (!list.is_array()) return out;
  std::set<std::string> seen;
  for (const Value& entry : list) {
    if (!entry.is_object() || !entry.contains("ssid") || !entry["ssid"].is_string()) continue;
    if (seen.insert(entry["ssid"].get<std::string>()).second) out.push_back(entry);
  }
  return out;
}

bool vanyxDualModeIsWired(uint32_t bleType, uint32_t communicationCapability, bool readCapability) {
  if (bleType == VanyxBLETypeSecurityDualMode9) return true;
  return readCapability && ((communicationCapability >> kDualWifiWiredCapabilityBit) & 1) != 0;
}

}  // namespace vanyx
