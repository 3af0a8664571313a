// What a host that includes only the umbrella header may branch on: every error name of docs/errors.md's
// first table. The umbrella-header check (tests/CMakeLists.txt) compiles this file alone, syntax only,
// against the staged headers, so a name that another header happens to bring along cannot hide a gap.
#include <vanyxsdk/vanyxsdk.h>

namespace {

using namespace vanyx;

[[maybe_unused]] constexpr std::string_view kDomains[] = {
    kVanyxErrorDomain,         kVanyxSmartCoreErrorDomain, kVanyxDeviceCoreKitErrorDomain,
    kVanyxActivatorErrorDomain, kVanyxBLEErrorDomain,
};
[[maybe_unused]] constexpr int64_t kCodes[] = {
    VanyxErrorCodeTimeValidateFailed, VanyxErrorCodeGatewayOffline,   VanyxErrorCodeUserSessionLoss,
    VanyxErrorCodeUserSessionInvalid, VanyxErrorCodeNotExists,        VanyxErrorCodeSignedOut,
    VanyxDeviceCoreErrorDpIllegal,    VanyxDeviceCoreErrorMissingInput, VanyxDeviceCoreErrorCommunicationIllegal,
    VanyxActivatorErrorCodeCancelled, VanyxBLEErrorConfigCancel,      VanyxBLEErrorDeviceInfoMissing, VanyxBLEErrorBluetoothNotOn,
};
[[maybe_unused]] constexpr std::string_view kCloudCodes[] = {kVanyxCloudCodeUserPasswordWrong,
                                                             kVanyxCloudCodeSignInvalid};

}  // namespace
