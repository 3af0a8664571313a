// The cloud error-code table and the constructors of the SDK's general errors (domain "com.vanyx.www").
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The code texts the cloud answers with that the SDK maps to numbers of its own.
inline constexpr std::string_view kVanyxCloudCodeTimeValidateFailed = "TIME_VALIDATE_FAILED";
inline constexpr std::string_view kVanyxCloudCodeGatewayOffline = "GW_OFFLINE";
inline constexpr std::string_view kVanyxCloudCodeDeviceHasResetFactory = "DEVICE_HAS_RESET_FACTORY";
inline constexpr std::string_view kVanyxCloudCodeUserSessionLoss = "USER_SESSION_LOSS";
inline constexpr std::string_view kVanyxCloudCodeUserSessionInvalid = "USER_SESSION_INVALID";
inline constexpr std::string_view kVanyxCloudCodeNoAvailableNodeId = "NO_AVAILABLE_NODE_ID";
inline constexpr std::string_view kVanyxCloudCodeNotExists = "NOT_EXISTS";
// Code texts outside the table (they map to 1501) that a host branches on: an error's failureReason() is the
// cloud's code text.
inline constexpr std::string_view kVanyxCloudCodeUserPasswordWrong = "USER_PASSWD_WRONG";
inline constexpr std::string_view kVanyxCloudCodeSignInvalid = "SIGN_INVALID";

// The numbers of the table, and the general failure that every code text outside it maps to.
enum VanyxErrorCode : int64_t {
  VanyxErrorCodeGeneralFailure = 1501,
  VanyxErrorCodeTimeValidateFailed = 1504,
  VanyxErrorCodeGatewayOffline = 1505,
  VanyxErrorCodeDeviceHasResetFactory = 1508,
  VanyxErrorCodeUserSessionLoss = 1509,
  VanyxErrorCodeUserSessionInvalid = 1510,
  VanyxErrorCodeNoAvailableNodeId = 1513,
  VanyxErrorCodeNotExists = 1520,
};

// The table's number for a cloud code text; 1501 for any text not in the table (decimal text included:
// "1505" is not "GW_OFFLINE"). Matching is exact, case included.
int64_t vanyxsdk_errorCodeForCodeString(std::string_view codeString);

// An error of the general domain whose message (and description) is `errorMsg`. The code is kept as the
// unsigned reading of its 32 bits, so -1 reads back as 4294967295. The message is also the failure reason.
VanyxError vanyxsdk_errorWithErrorCode(int32_t code, std::string_view errorMsg);

// An error of the general domain for a cloud failure: the code is the table's number for `codeString`, the
// user info holds the entries of `ext` (when it is a dictionary), then the message as description and the
// code text as failure reason. A missing message or code text is passed as the empty text.
VanyxError vanyxsdk_errorWithCodeString(std::string_view codeString, std::string_view errorMsg,
                                        const Value& ext = nullptr);

}  // namespace vanyx
