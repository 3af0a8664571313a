// Errors of the BLE device layers (pairing, sessions, firmware transfer, the BLE manager, BLE-assisted Wi-Fi
// pairing): one domain, a numeric code and a message. The message is both the failure reason and the
// description, except where a maker below says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ble/frame/ble_error_codes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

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
