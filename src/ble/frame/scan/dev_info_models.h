// The device-information replies of a connected device, as the interpreter reads them: VanyxBLEDevInfo for
// the Classic and Plus generations, VanyxBLESecurityDevInfo for the Security generation, and the module
// information of plug-and-play devices. An absent field is one the reply did not carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

// The packet size assumed while a device has not said its own.
inline constexpr int32_t kVanyxBLEDefaultPacketMaxSize = 20;

struct VanyxBLEDevInfo {
  std::optional<std::string> uuid;
  std::optional<std::string> sv;
  std::optional<std::string> pv;
  std::optional<std::string> authKey;
  std::optional<std::string> randomHex;
  std::optional<std::string> random;
};

struct VanyxBLESecurityDevInfo {
  std::optional<std::string> uuid;
  std::optional<std::string> dv;
  std::optional<std::string> dv2;
  std::optional<std::string> sv;
  std::optional<std::string> sv2;
  bool use_sv2 = false;
  bool use_dv2 = false;
  // Protocol version (dotted); selects the layout.
  std::optional<std::string> pv;
  std::optional<std::string> flag;     // "0" or "1"
  std::optional<std::string> bleType;  // "0" or "1"
  bool bond = false;
  std::optional<std::string> srand;  // 12 hex digits
  std::optional<std::string> authKey;
  std::optional<std::string> ability;  // 4 hex digits
  std::optional<std::string> devId;
  std::optional<std::string> mcuDv;
  std::optional<std::string> mcuSv;
  std::optional<std::string> bleMac;
  std::optional<std::string> zigbeeMac;
  // Dictionaries {"otaChannel": number, "softVer": dotted version}; null until the reply lists modules.
  Value channel_modules;
  bool isSupportRegisterKey = false;
  bool isSupportPlugPlay = false;
  bool certCheck = false;
  bool advanceEncrypt = false;
  bool isSupportBeaconkey = false;
  std::optional<std::string> bleCapability;  // 6 hex digits
  bool isLinkEncrypt = false;
  bool isForceLinkDevice = false;
  bool isSecurityLevelDevice = false;
  bool isSupportQueryWifiList = false;
  bool isSupportReportConfigState = false;
  bool isSupportUploadDeviceLog = false;
  bool isSupportFitting = false;
  std::optional<uint64_t> slValue;
  bool isExecutedV2Secret = false;
  bool isSupportV2Secret = false;
  bool isSupportMasterSlaveDevice = false;
  bool bootOTASupport = false;
  bool bootOTABeing = false;

  // The largest packet the device takes; kVanyxBLEDefaultPacketMaxSize while it has not said (0 or less).
  int32_t packetMaxSize() const { return storedPacketMaxSize > 0 ? storedPacketMaxSize : kVanyxBLEDefaultPacketMaxSize; }
  int32_t storedPacketMaxSize = 0;
};

struct VanyxBLEPlugPlayDevInfo {
  std::string version;
  std::string protocolVer;
  uint32_t devAttribute = 0;
  std::string baselineVer;
  std::string softVer;
  std::string cadVer;
  std::string cdVer;
  std::string modules_softVer;
  uint32_t modules_otaChannel = 0;
  bool modules_online = false;
  bool options_isFK = false;
  uint32_t options_otaChannel = 0;
  std::optional<std::string> options_udf;
  bool isSupportSchema = false;
  int32_t packetMaxSize = 0;
  std::string productkey;
  std::string productkeyStr;
  std::string devId;
  std::string hid;
  std::optional<std::string> uuid;
  std::optional<std::string> communicatePriority;
};

}  // namespace vanyx
