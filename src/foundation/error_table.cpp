/*
 * Turns cloud code texts into numbers and builds errors of the general domain. A lookup scans a
 * small constant table and falls back to the general failure. Both constructors write a
 * description and a failure reason into the user info, but only the one that takes a code text
 * uses the table.
 */
#include "foundation/error_table.h"

#include <array>
#include <string>
#include <utility>

namespace vanyx {

namespace {

// The cloud does not name the code text of a failed time validation where the SDK relies on its number;
// "TIME_VALIDATE_FAILED" is the text the SDK and its test cloud agree on.
constexpr std::array<std::pair<std::string_view, int64_t>, 7> kTable{{
    {kVanyxCloudCodeTimeValidateFailed, VanyxErrorCodeTimeValidateFailed},
    {kVanyxCloudCodeGatewayOffline, VanyxErrorCodeGatewayOffline},
    {kVanyxCloudCodeDeviceHasResetFactory, VanyxErrorCodeDeviceHasResetFactory},
    {kVanyxCloudCodeUserSessionLoss, VanyxErrorCodeUserSessionLoss},
    {kVanyxCloudCodeUserSessionInvalid, VanyxErrorCodeUserSessionInvalid},
    {kVanyxCloudCodeNoAvailableNodeId, VanyxErrorCodeNoAvailableNodeId},
    {kVanyxCloudCodeNotExists, VanyxErrorCodeNotExists},
}};

}  // namespace

int64_t vanyxsdk_errorCodeForCodeString(std::string_view codeString) {
  for (const auto& [text, code] : kTable) {
    if (text == codeString) return code;
  }
  return VanyxErrorCodeGeneralFailure;
}

VanyxError vanyxsdk_errorWithErrorCode(int32_t code, std::string_view errorMsg) {
  Value info = Value::object();
  info[std::string(kVanyxErrorDescriptionKey)] = std::string(errorMsg);
  info[std::string(kVanyxErrorFailureReasonKey)] = std::string(errorMsg);
  // The step through uint32_t prevents sign extension; widening -1 directly to int64_t would keep
  // it -1.
  return VanyxError(std::string(kVanyxErrorDomain), static_cast<int64_t>(static_cast<uint32_t>(code)),
                    std::string(errorMsg), std::move(info));
}

VanyxError vanyxsdk_errorWithCodeString(std::string_view codeString, std::string_view errorMsg, const Value& ext) {
  Value info = ext.is_object() ? ext : Value::object();
  // Written after ext is copied, so entries of ext under these two keys are replaced. For
  // "GW_OFFLINE" the error gets code 1505 and failureReason() answers "GW_OFFLINE", whatever ext
  // held there.
  info[std::string(kVanyxErrorDescriptionKey)] = std::string(errorMsg);
  info[std::string(kVanyxErrorFailureReasonKey)] = std::string(codeString);
  return VanyxError(std::string(kVanyxErrorDomain), vanyxsdk_errorCodeForCodeString(codeString),
                    std::string(errorMsg), std::move(info));
}

}  // namespace vanyx
