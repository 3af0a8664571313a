// VanyxSmartFirmwareUpgradeStatusModel: the state of one firmware upgrade as the device object reports it to
// its delegate. All fields are zero or empty when new.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

// The firmware update centre's error domain.
inline constexpr std::string_view kVanyxOTAErrorDomain = "com.ota.www";

struct VanyxSmartFirmwareUpgradeStatusModel {
  uint64_t upgradeStatus = 0;  // a VanyxFirmwareUpgradeStatus; the cloud also pushes 7 (timed out)
  int64_t type = 0;            // firmware type
  std::string statusText;
  std::string statusTitle;
  int64_t groupId = 0;
  int64_t progress = 0;
  uint64_t upgradeMode = 0;
  std::optional<VanyxError> error;
  int64_t remainTime = 0;
};

// The codes of update errors (domain "com.ota.www"). Each has a table message (vanyxsdk_otaErrorMsgWithCode);
// those marked "own message" have an empty one and their raisers give the text.
enum VanyxOTAErrorCode : int64_t {
  VanyxOTAErrorAllVersionsLatest = 5000,       // no firmware has an update available
  VanyxOTAErrorCheckNoFirmware = 5001,         // the firmware list is empty
  VanyxOTAErrorOnlyOneDevice = 5002,           // another BLE or mesh sub-device transfer runs
  VanyxOTAErrorDownloadFail = 5003,
  VanyxOTAErrorSignalLimitFetchFail = 5004,    // the signal-limit query failed
  VanyxOTAErrorSignalBelowLimit = 5005,        // the executor suspends instead of failing
  VanyxOTAErrorLinkFail = 5006,
  VanyxOTAErrorSwitchBleSubDeviceTimeout = 5007,
  VanyxOTAErrorCode5008 = 5008,                // own message
  VanyxOTAErrorFileMD5Mismatch = 5009,
  VanyxOTAErrorSendPackageFail = 5010,
  VanyxOTAErrorCode5011 = 5011,                // own message
  VanyxOTAErrorDeviceOffline = 5012,
  VanyxOTAErrorPreVerifyFail = 5013,           // canUpgrade forbids it; the message is the firmware's remind
  VanyxOTAErrorBluetoothOff = 5014,
  VanyxOTAErrorWifiTask = 5016,                // own message (Wi-Fi task)
  VanyxOTAErrorGatewayTask = 5017,             // own message (Wi-Fi and gateway sub-device tasks)
  VanyxOTAErrorCloudStatus = 5018,             // own message (the device object's cloud status reports)
  VanyxOTAErrorSystem = 5099,                  // generic; most raisers give their own message
};

// The table message of `code`; empty for a code without one (5008, 5011, 5016-5018, any code not listed).
std::string vanyxsdk_otaErrorMsgWithCode(int64_t code);

// An update error whose description is `message` and whose failure reason is `reason`, each only when not
// empty; with neither the error has no user information. The error's message is `message` either way.
VanyxError vanyxsdk_OTAErrorWithCode(int64_t code, std::string_view message, std::string_view reason);
VanyxError vanyxsdk_OTAErrorWithCode(int64_t code, std::string_view message);
// An update error whose description is the table message of `code`, set even when that message is empty.
VanyxError vanyxsdk_OTADefaultErrorWithCode(int64_t code);

}  // namespace vanyx
