// The three formats of a communication module (NB-IoT, Wi-Fi, Cat.1) plugged into a BLE device: the module
// information record the device sends (config type 0x50), the activation payload the app writes (0x51),
// and the cloud report whose answer gives the activation parameters. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_model/records/exten_module_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBleExtModuleReportApi = "vanyx.m.ble.ext.module.report";
inline constexpr std::string_view kVanyxBleExtModuleErrorDomain = "NSBleExtModuleErrorDomain";

enum VanyxBleExtModuleType : int64_t {
  VanyxBleExtModuleTypeNBIoT = 1,
  VanyxBleExtModuleTypeWiFi = 2,
  VanyxBleExtModuleTypeCat1 = 3,
};

// The module information record read into a model; none for fewer than 3 bytes or a first byte of 0. The
// entries are walked as far as the record holds them: an entry whose header or value runs past the end ends
// the walk, keeping what was read before it.
std::shared_ptr<VanyxSmartExtenModuleModel> vanyxsdk_extenModuleModelWithData(const Bytes& data);

class VanyxBleExtModuleFormats {
 public:
  // The parameter set of an activation: the report's five keys, for NB-IoT without "devId" and "secKey"
  // but with "d" and "s" in their place, for Wi-Fi with "ssid" and "pwd"; none for another module type.
  static std::optional<Value> activationParams(int64_t moduleType, const VanyxSmartExtenModuleReport& report,
                                               const std::string& ssid = "", const std::string& password = "");
  // Module type, 01, the JSON text's length (2 bytes, big-endian), the compact JSON text; none for another
  // module type or a text longer than 65535 bytes.
  static std::optional<Bytes> activationPayload(int64_t moduleType, const Value& params);
  // The report's post data: "devId", "options" (JSON text of {"bleDeviceReportData": the record without its
  // first byte as hex, "triggerType": 1 automatic, 2 manual}) and "type".
  static Value reportPostData(const std::string& devId, const Bytes& record, bool automatic, int64_t reportType);
  // The report answer's result read by property name; none when it is no object.
  static std::shared_ptr<VanyxSmartExtenModuleReport> reportWithResult(const Value& result);
};

}  // namespace vanyx
