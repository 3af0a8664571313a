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
  uint64_t upgradeStatus = 0;  // 2 upgrading, 3 done, 4 failed, 7 timed out
  int64_t type = 0;            // firmware type
  std::string statusText;
  std::string statusTitle;
  int64_t groupId = 0;
  int64_t progress = 0;
  uint64_t upgradeMode = 0;
  std::optional<VanyxError> error;
  int64_t remainTime = 0;
};

// An error of the firmware domain; the message becomes the description when it is not empty.
VanyxError vanyxsdk_OTAErrorWithCode(int64_t code, std::string_view message);

}  // namespace vanyx
