// VanyxActivatorLogTrack: the one-off pairing analytics events (success and failure of a run, of a device,
// of a gateway's sub-device) and the pairing errors built from failure steps. Class operations only; any
// thread. Every "token" attribute carries the 8-character token only (vanyxsdk_pairingTokenForLog).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// Event ids of the pairing analytics.
inline constexpr std::string_view kVanyxActivatorEventStart = "bc78b0af622a504d8d1d7dc12bf84f0c";
inline constexpr std::string_view kVanyxActivatorEventSuccess = "3c99d3ab3debaf41d896296b490d2a85";
inline constexpr std::string_view kVanyxActivatorEventFailure = "f22f53893cedc95aa34844b792f341ba";
inline constexpr std::string_view kVanyxActivatorEventCancel = "vanyx_1sjnsf1yol72dxmwj2xsveozqswhpxcs";
inline constexpr std::string_view kVanyxActivatorEventRouteSuccess = "vanyx_g9321gql19b6o3fchxwe0bqn3aizgksp";
inline constexpr std::string_view kVanyxActivatorEventRouteFailure = "vanyx_ssci3y61bnufa946q0z1f1m2u446beoh";
// The full-link (tracked) event of pairing runs.
inline constexpr std::string_view kVanyxActivatorEventFullLink = "9bdc5e88ec8589fbe7fd49847ef5bc61";
// The device's own configuration log.
inline constexpr std::string_view kVanyxActivatorEventDeviceLog = "f4f2a110cb793fab83aa6a9ecb3ddbe3";

// The pairing type whose success and failure have ids of their own.
inline constexpr std::string_view kVanyxActivatorTypeRoute = "wifi_config_route";

// Failure steps that the error builder knows.
inline constexpr std::string_view kVanyxActivatorStepUpdateDeviceFailure = "update_device_failure";
inline constexpr std::string_view kVanyxActivatorStepTokenFailure = "token_failure";
inline constexpr std::string_view kVanyxActivatorStepGetDevInfoFailure = "get_devinfo_failure";
inline constexpr std::string_view kVanyxActivatorStepDevOverLimit = "dev_over_limit";

// The pairing time-out code.
inline constexpr int64_t kVanyxActivatorTimeoutCode = 1512;

class VanyxActivatorLogTrack {
 public:
  // Failure of a run: {"step", "type", "token", "currentTime"}; the route id for "wifi_config_route".
  static void vanyxsdk_activatorEventFailureWithType(std::string_view type, const Value& step, std::string_view token);
  // Failure with the network context: also "errorCode", "localnw" ("Unable" when the local-network
  // permission is denied, else "Enable") and "WiFi" (the internet path is Wi-Fi). The password length is
  // accepted and not recorded.
  static void vanyxsdk_activatorEventFailureWithType(std::string_view type, const Value& step, std::string_view token,
                                                     uint64_t errorCode, uint64_t pwdLen);
  // Failure of a gateway's sub-device: {"parentId", "pid" (the gateway's cached product, empty when not
  // cached), "step", "type", "token", "currentTime", "errorCode", "errorMsg"}.
  static void vanyxsdk_activatorEventFailureWithParentId(std::string_view parentId, std::string_view type,
                                                         const Value& step, std::string_view token,
                                                         uint64_t errorCode, std::string_view errorMsg);
  // Success of a run: {"type", "time", "token", "currentTime"}; the route id for "wifi_config_route".
  static void vanyxsdk_activatorEventSuccessWithType(std::string_view type, std::string_view token,
                                                     std::string_view time);
  // Success of a device: its cached "pid", "uuid" and "capability" (empty and 0 when not cached) with
  // "devId", "type", "time", "token", "currentTime".
  static void vanyxsdk_activatorEventSuccessWithDevId(std::string_view devId, std::string_view type,
                                                      std::string_view token, std::string_view time, uint64_t pwdLen);
  // The error of a failure step ("update_device_failure", "token_failure", "get_devinfo_failure"): that
  // code in "com.vanyx.activator" described by the step. Any other text (a pairing type at a time-out):
  // 1512 in the general domain with the localised "timeout" text.
  static VanyxError vanyxsdk_activatorEventErrorWithType(std::string_view stepOrType, int64_t errorCode);
  // False for the failure steps and "dev_over_limit", true for every other step.
  static bool vanyxsdk_activatorEventStepNeedChange(std::string_view step);

  // Now in milliseconds since 1970, as "%.0f".
  static std::string currentTimeText();
};

}  // namespace vanyx
