/*
 * Builds the attributes of one-off pairing events, logs them and hands them to the SDK event call;
 * it also turns failure steps into errors. The event methods keep no state and send nothing when
 * the type is empty. The plain run events pick a common or a route id by type, while the network,
 * sub-device and device variants send the common id for every type. The error builder and the step
 * check share one list of failure steps.
 */
#include "pairing/front/activator_log_track.h"

#include <fmt/format.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/sdk_log_utils.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/pairing_models.h"
#include "pairing/register_string.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

// Both the error builder and the step check read this list, so a step added here changes both: its
// error keeps the caller's code instead of becoming a time-out, and the step check returns false
// for it.
bool isFailureStep(std::string_view step) {
  return step == kVanyxActivatorStepUpdateDeviceFailure || step == kVanyxActivatorStepTokenFailure ||
         step == kVanyxActivatorStepGetDevInfoFailure;
}

std::string_view failureEvent(std::string_view type) {
  return type == kVanyxActivatorTypeRoute ? kVanyxActivatorEventRouteFailure : kVanyxActivatorEventFailure;
}

std::string_view successEvent(std::string_view type) {
  return type == kVanyxActivatorTypeRoute ? kVanyxActivatorEventRouteSuccess : kVanyxActivatorEventSuccess;
}

void postFailure(std::string_view type, const Value& attributes) {
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC] pairing failure {}", attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(failureEvent(type), attributes);
}

void postSuccess(std::string_view type, const Value& attributes) {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC] pairing success {}", attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(successEvent(type), attributes);
}

// The step stays a Value and is sent as given, whatever its kind. "currentTime" is read here, so
// it marks when the attributes were built.
Value baseAttributes(std::string_view type, const Value& step, std::string_view token) {
  return Value{{"step", step},
               {"type", std::string(type)},
               {"token", vanyxsdk_pairingTokenForEvent(token)},
               {"currentTime", VanyxActivatorLogTrack::currentTimeText()}};
}

}  // namespace

// The format rounds to the nearest millisecond and writes no decimals or exponent: 1.2346 s
// becomes 1234.6 and then "1235".
std::string VanyxActivatorLogTrack::currentTimeText() {
  return fmt::format("{:.0f}", Clock::wallSecondsSince1970() * 1000.0);
}

void VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType(std::string_view type, const Value& step,
                                                                    std::string_view token) {
  if (type.empty()) return;
  postFailure(type, baseAttributes(type, step, token));
}

void VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType(std::string_view type, const Value& step,
                                                                    std::string_view token, uint64_t errorCode,
                                                                    uint64_t /*pwdLen*/) {
  if (type.empty()) return;
  Value attributes = baseAttributes(type, step, token);
  attributes["errorCode"] = errorCode;
  // The handler owns a copy of the attributes, so it does not depend on this call's locals if the
  // answer comes later; mutable lets it add the last fields to that copy. "currentTime" was set
  // before the check, so it tells when the failure was reported, not when the permission answer
  // came.
  VanyxSmartLocalNetworkAuther::checkLocalNetWorkPermissionWithHandler([attributes](int status) mutable {
    attributes["localnw"] = status == VanyxSmartLocalNetworkAuther::kStatusDenied ? "Unable" : "Enable";
    attributes["WiFi"] = VanyxNetworkStatusListener::sharedInstance().isReachableViaWiFi();
    // Always the common failure id, whatever the type.
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC] pairing failure {}", attributes.dump());
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventFailure, attributes);
  });
}

void VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithParentId(std::string_view parentId,
                                                                        std::string_view type, const Value& step,
                                                                        std::string_view token, uint64_t errorCode,
                                                                        std::string_view errorMsg) {
  if (type.empty()) return;
  // An empty parent id skips the cache lookup. That case and a gateway without a cached record
  // both send "pid" as empty text, so the event keeps the same keys.
  auto gateway = parentId.empty() ? nullptr
                                  : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(std::string(parentId));
  Value attributes = baseAttributes(type, step, token);
  attributes["parentId"] = std::string(parentId);
  attributes["pid"] = gateway ? gateway->productId() : std::string();
  attributes["errorCode"] = errorCode;
  attributes["errorMsg"] = std::string(errorMsg);
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC] pairing failure {}", attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventFailure, attributes);
}

void VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType(std::string_view type, std::string_view token,
                                                                    std::string_view time) {
  if (type.empty()) return;
  postSuccess(type, Value{{"type", std::string(type)},
                          {"time", std::string(time)},
                          {"token", vanyxsdk_pairingTokenForEvent(token)},
                          {"currentTime", currentTimeText()}});
}

void VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithDevId(std::string_view devId, std::string_view type,
                                                                     std::string_view token, std::string_view time,
                                                                     uint64_t /*pwdLen*/) {
  if (type.empty()) return;
  // The lookup happens at sending time, so the device must already be in the cache for its
  // product, uuid and capability to appear. Without a model the event still goes out.
  auto model = devId.empty() ? nullptr : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(std::string(devId));
  Value attributes{{"devId", std::string(devId)},
                   {"pid", model ? model->productId() : std::string()},
                   {"uuid", model ? model->uuid() : std::string()},
                   {"capability", model ? model->capability() : uint64_t{0}},
                   {"type", std::string(type)},
                   {"time", std::string(time)},
                   {"token", vanyxsdk_pairingTokenForEvent(token)},
                   {"currentTime", currentTimeText()}};
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC] pairing success {}", attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventSuccess, attributes);
}

// For example, "token_failure" with 1500 gives an error of code 1500 described as "token_failure".
// With "wifi_config_route" and 1500 the passed code is dropped and the result is 1512.
// "dev_over_limit" is not in the failure list, so it takes the time-out path too.
VanyxError VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(std::string_view stepOrType,
                                                                         int64_t errorCode) {
  if (isFailureStep(stepOrType)) {
    Value userInfo{{std::string(kVanyxErrorDescriptionKey), std::string(stepOrType)}};
    return VanyxError(std::string(kVanyxActivatorErrorDomain), errorCode, std::string(stepOrType), userInfo);
  }
  // 1512 fits in 32 bits, so the narrowing cast loses nothing.
  return vanyxsdk_errorWithErrorCode(static_cast<int32_t>(kVanyxActivatorTimeoutCode),
                                     vanyxsdk_localizedStringForKey("timeout", ""));
}

// "dev_over_limit" needs its own test because isFailureStep does not hold it. An empty step passes
// both tests and gives true.
bool VanyxActivatorLogTrack::vanyxsdk_activatorEventStepNeedChange(std::string_view step) {
  return !isFailureStep(step) && step != kVanyxActivatorStepDevOverLimit;
}

}  // namespace vanyx
