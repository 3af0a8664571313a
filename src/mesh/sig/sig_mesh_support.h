// Small companions of the SIG mesh stack: the "com.meshkit" error builder, the request record of the secure
// firmware transfer, the records of a pending DP query and of a decoded accessory message, and the quick
// control facade over the beacon-mesh advertisement service (installed from above as a hook table).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLECharacteristic;

inline constexpr std::string_view kVanyxMeshKitErrorDomain = "com.meshkit";
inline constexpr int64_t kVanyxMeshKitErrorParamsIllegal = 204700;
inline constexpr int64_t kVanyxMeshKitErrorResponseInvalid = 204701;
inline constexpr int64_t kVanyxMeshKitErrorProxyNotConnected = 204702;
inline constexpr int64_t kVanyxMeshKitErrorTimeout = 204703;

class VanyxSIGMeshErrorUtil {
 public:
  // Domain "com.meshkit", the message under the failure-reason key.
  static VanyxError meshErrorWithErrorCode(int64_t code, std::string_view errorMsg);
};

struct VanyxSIGMeshRequest {
  std::function<void(const VanyxError&)> failure;
  std::function<void()> success;
  uint8_t type = 0;
  Bytes data;
  std::string uuid;
  std::string devId;
  std::shared_ptr<VanyxBLECharacteristic> writeCharacteristic;
  Value dps = Value::object();
  double time = 0;
  int64_t packageSize = 0;
  int32_t bleProtocolV = 0;
  uint32_t secType = 0;
  std::string secretKey;
  uint64_t secretType = 0;
};

struct VanyxSIGMeshQueryDpsModel {
  std::string nodeId;
  std::vector<std::string> dpIds;
  int64_t delayMills = 0;
};

struct VanyxSIGMeshFittingMsgModel {
  int64_t msgType = 0;
  std::string devId;
  std::string mac;
  int64_t groupId = 0;
  std::string authDeviceS1;
  bool result = false;
};

// The beacon-mesh advertisement control the quick control forwards to; the beacon folder installs it.
struct VanyxSIGMeshQuickControlHooks {
  std::function<void(double seconds)> setAdvDuration;
  std::function<void(const std::string& mac)> on;
  std::function<void(const std::string& mac)> off;
  std::function<void(const std::string& mac)> reverse;
  std::function<void(const std::string& mac, int64_t duration)> flash;
};
// Replaces the hooks; empty hooks (the default) log and send nothing.
void VanyxSIGMeshInstallQuickControlHooks(VanyxSIGMeshQuickControlHooks hooks);

class VanyxSIGMeshQuickControl {
 public:
  void setAdvDuration(double seconds);
  void on(const std::string& mac);
  void off(const std::string& mac);
  void reverse(const std::string& mac);
  void flash(const std::string& mac, int64_t duration);
};

}  // namespace vanyx
