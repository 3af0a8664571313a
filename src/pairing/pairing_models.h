// The value types that cross between the pairing front and the Wi-Fi pairing layer: the settings of one
// run, its analytics settings, the cloud's records of paired and failed devices, the parameters of the
// AP-only operations, and the pairing layer's own errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartLogTrackHandleDelegate;

// Domain of the pairing layer's errors ("sub devices over the limit", codes 2 and 3 of the manager...).
inline constexpr std::string_view kVanyxActivatorErrorDomain = "com.vanyx.activator";
// Domain of the errors telling that a device cannot join the router.
inline constexpr std::string_view VanyxSmartPairingConnectWiFiFailedErrorDomain =
    "com.vanyx.activator.ap.connect.wifi.failed";

// An error of "com.vanyx.activator" whose description is `message` (the empty text when none).
VanyxError vanyxsdk_pcErrorWithCode(int64_t code, std::string_view message);

// A Wi-Fi, gateway or sub-device run the app stopped before it gave its final answer ends with this error
// of "com.vanyx.activator" (a run the user's sign-out ended gets VanyxErrorCodeSignedOut instead).
inline constexpr int64_t VanyxActivatorErrorCodeCancelled = 1531;
inline constexpr std::string_view kVanyxActivatorCancelledMessage = "the pairing was stopped";
VanyxError vanyxsdk_activatorCancelledError();

// The settings of one run. The front fills it and hands it to the manager, which hands it to the driver.
struct VanyxSmartPairConfiguration {
  std::string token;  // normally a 14-character register string (region, token, secret)
  std::string ssid;
  std::string password;  // the router's password: never logged
  std::string gwId;
  std::string productId;
  std::string ecode;
  std::string uid;
  Value domainDic;
  std::string gwHost;
  std::string localKey;
  std::string oper;
  std::string apn;
  std::string username;
  std::string uuid;
  std::string pin;
  std::string gid;
  Value pskRegInfo;
  Value extendParams;
  bool isApEncrypted = false;
  bool isApDirect = false;
  bool slApDisable = false;
  bool enableEzDual = false;
};

// The analytics settings of one run: the run's analytics type and the receiver of the driver's hooks.
struct VanyxSmartLogTrackConfiguration {
  std::string type;
  std::weak_ptr<VanyxSmartLogTrackHandleDelegate> delegate;
};

// A device the cloud reports as paired: its id (the record's "id") and the cloud's record.
struct VanyxSmartPairSuccessDevice {
  std::string devId;
  Value device;
};

// A device the cloud reports as failed: its id (may be empty), the error built from the record's
// "errorCode" and "errorMsg", and the cloud's record.
struct VanyxSmartPairErrorDevice {
  std::string devId;
  VanyxError error;
  Value device;
};

// New Wi-Fi credentials for resuming a paused AP or AP+ run.
struct VanyxSmartPairingResumeConfigWiFiParam {
  uint64_t mode = 0;
  std::string ssid;
  std::string password;
  bool operator==(const VanyxSmartPairingResumeConfigWiFiParam&) const = default;
};

// A query of the networks the device can see: at most `limit` networks within `timeInterval` seconds.
struct VanyxSmartPairingScanWiFiListParam {
  int64_t limit = 0;
  double timeInterval = 0;
  bool operator==(const VanyxSmartPairingScanWiFiListParam&) const = default;
};

// One network of a device's list.
struct VanyxSmartPairingWiFiInfo {
  std::string ssid;
  Value rssi;
  Value sec;
  bool operator==(const VanyxSmartPairingWiFiInfo&) const = default;
  // From one element of a device's "wifi_list" (keys "ssid", "rssi", "sec"); missing keys stay empty.
  static VanyxSmartPairingWiFiInfo fromJson(const Value& json);
  Value toJson() const;
};

// Activator modes.
enum VanyxActivatorMode : uint64_t {
  VanyxActivatorModeEZ = 0,
  VanyxActivatorModeAP = 1,
  VanyxActivatorModeQRCode = 2,
  VanyxActivatorModeEZMulti = 4,
  VanyxActivatorModeWired = 5,
  VanyxActivatorModeELink = 6,
  VanyxActivatorModeAPPlus = 7,
  VanyxActivatorModeQRCodeScanned = 8,
  VanyxActivatorModeAP4GGateway = 9,
};

// Step numbers of a pairing result.
enum VanyxPairingStep : uint64_t {
  VanyxPairingStepFailedBeforeFound = 0,
  VanyxPairingStepFound = 1,
  VanyxPairingStepRegistered = 2,
  VanyxPairingStepActivated = 3,
  VanyxPairingStepTimeout = 4,
};

}  // namespace vanyx
