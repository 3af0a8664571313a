// The device core's error domain, the user-info keys that say where a DP publish failed, and the error
// builders the device layer shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxDeviceCoreKitErrorDomain = "com.vanyx.smart.devicecorekit";

// User-info keys of DP publish errors; their values are their own names.
inline constexpr std::string_view VanyxErrorDpEventOptCodeKey = "VanyxErrorDpEventOptCodeKey";
inline constexpr std::string_view VanyxErrorDpEventPipelineKey = "VanyxErrorDpEventPipelineKey";

// Device-core error codes.
enum VanyxDeviceCoreErrorCode : int64_t {
  VanyxDeviceCoreErrorUnsupported = 3000,  // record without product id, or operation not supported
  VanyxDeviceCoreErrorGroupNoDps = 3002,
  VanyxDeviceCoreErrorGroupNoMembers = 3003,
  VanyxDeviceCoreErrorGroupNoId = 3004,
  VanyxDeviceCoreErrorDpIllegal = 3005,
  VanyxDeviceCoreErrorMissingInput = 3006,  // missing message, device id or model
  VanyxDeviceCoreErrorNoLocalKey = 3007,
  VanyxDeviceCoreErrorCommunicationIllegal = 3009,
  VanyxDeviceCoreErrorMatterUnsupported = 3010,
};

// An error of the device-core domain whose description is the localised text of `textKey`, with the
// option code under VanyxErrorDpEventOptCodeKey when one is given.
VanyxError vanyxDeviceCoreError(int64_t code, std::string_view textKey, std::optional<int64_t> optCode = std::nullopt);

// An error of the general domain (1501 and the like) whose description is the localised text of `textKey`.
VanyxError vanyxGeneralLocalizedError(int64_t code, std::string_view textKey,
                                      std::optional<int64_t> optCode = std::nullopt);

// The option code an error carries, when it carries one.
std::optional<int64_t> vanyxErrorOptCode(const VanyxError& error);

}  // namespace vanyx
