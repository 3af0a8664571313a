// VanyxSmartBLEDeviceCheckModel: the cloud's verdict on resetting a device by its QR code: whether the device
// may be reset from this account, and the key and random the reset command is sent under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The business codes of the QR-code reset, and the error code of its failures.
inline constexpr int64_t kVanyxBLEQRResetBoundElsewhere = 207228;
inline constexpr int64_t kVanyxBLEQRResetBound = 207229;
inline constexpr int64_t kVanyxBLEQRResetNotBound = 207230;
inline constexpr int32_t kVanyxBLEQRResetFailed = 207231;
inline constexpr std::string_view kVanyxBLEQRResetAlreadyBind = "DEVICE_ALREADY_BIND";
inline constexpr std::string_view kVanyxBLEQRResetGuestNotSupported = "GUEST_NOT_SUPPORT_STRONG_BIND";

struct VanyxSmartBLEDeviceCheckModel {
  int64_t businessCode = 0;
  std::string encryptedAuthKey;  // the reset key (secret: never logged)
  std::string random;            // its random (secret: never logged)

  // The reset-key answer read: "errorCode" "DEVICE_ALREADY_BIND" or "GUEST_NOT_SUPPORT_STRONG_BIND" gives
  // 207228 and nothing else; otherwise 207229 for a non-zero "bindStatus", else 207230, with "resetKey" and
  // "random". An answer that is not a dictionary reads as an empty one; values of other types are ignored.
  static VanyxSmartBLEDeviceCheckModel fromAnswer(const Value& answer);
};

// The failure of a reset-key fetch: domain "com.ble.www", 207231, the cloud's error code as message ("errorCode"
// of its user info, else its failure reason).
VanyxError vanyxBLEQRResetFetchError(const VanyxError& cloudError);

}  // namespace vanyx
