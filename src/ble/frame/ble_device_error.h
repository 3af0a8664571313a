// Errors of the BLE device layers (pairing, sessions, firmware transfer, the BLE manager, BLE-assisted Wi-Fi
// pairing): one domain, a numeric code and a message. The message is both the failure reason and the
// description, except where a maker below says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEErrorDomain = "com.ble.www";
// The message of the domain's 122: a command for a device without a link (refused, or ended by a drop).
inline constexpr std::string_view kVanyxBLEMsgNotConnect = "device is not connect";

// The codes that have a default message (codes 100-138; the rest of that range has the empty message).
enum VanyxBLEErrorCode : int64_t {
  VanyxBLEErrorConfigCancel = 100,
  VanyxBLEErrorConnect = 101,
  VanyxBLEErrorFindService = 102,
  VanyxBLEErrorCharacteristic = 103,
  VanyxBLEErrorQueryDeviceInfo = 104,
  VanyxBLEErrorPair = 105,
  VanyxBLEErrorTimeout = 106,
  VanyxBLEErrorDeviceInfoMissing = 122,
  VanyxBLEErrorNotifyOpen = 125,
  VanyxBLEErrorPublishQueryInfo = 131,
  VanyxBLEErrorPublishActiveInfo = 133,
  VanyxBLEErrorQueryDeviceInfoTimeout = 135,
  VanyxBLEErrorPairTimeout = 136,
  VanyxBLEErrorQueryInfoTimeout = 137,
  VanyxBLEErrorActiveInfoTimeout = 138,
  VanyxBLEErrorCommandFailed = 1501,
};

// The makers of the category on the error type, grouped under its name.
namespace BLEError {

// The default message of `code`: the table's text for 100-138, "unkown error" outside that range.
std::string defaultErrorMsgWithErrorCode(int64_t code);

// An error with `message` as failure reason and description.
VanyxError vanyxsdk_BLEErrorWithErrorCode(int32_t code, std::string_view message);
// An error with the empty failure reason and no description.
VanyxError vanyxsdk_BLEErrorWithErrorCode(int32_t code);
// An error with the code's default message as failure reason and description.
VanyxError vanyxsdk_BLEDefaultErrorWithErrorCode(int64_t code);
// As vanyxsdk_BLEErrorWithErrorCode(code, message), for callers holding a 64-bit code.
VanyxError errorWithErrorCode(int64_t code, std::string_view message);

// With at least one entry in `userInfo` (a dictionary): `error` with those entries added to its user
// information, winning on equal keys (a new description key also becomes the message). Otherwise `error`.
VanyxError errorUpdateUserInfo(const Value& userInfo, const VanyxError& error);

}  // namespace BLEError

}  // namespace vanyx
