/*
 * Builds the attributes of device events and hands them to the service that records them. Control,
 * LAN, pipeline and DP report events go to the SDK log utilities, some of them through postLimited
 * with an identify key and a limit. Publish and failure records go to the DP event helpers, and
 * the local connect record goes to the online cache helper. The methods keep no state here, so
 * each call stands alone.
 */
#include "device/device_event_util.h"

#include <fmt/format.h>

#include <cmath>

#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device/smart_device.h"
#include "device_model/cache/device_online_cache_helper.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

constexpr std::string_view kDpReportEnableKey = "dpReportEnable";

constexpr std::string_view kLanControlEvent = "vanyx_9v0xeqce2f0372pviw9lwroggvj5hemn";
constexpr std::string_view kLanConnectedEvent = "vanyx_hzwqxmyf0qtfpkqal5nd79o1p0euc5ff";
constexpr std::string_view kControlEvent = "vanyx_hsWFRJ2mP4AyG0H1fWwVo2qCm1Hb6WFW";
constexpr std::string_view kVanyxModelControlEvent = "vanyx_vlt9u1rn677ht6wxpnxlt9em1p4pfp2u";
constexpr std::string_view kPipelineSuccessEvent = "4c60cefc47a93a315dc67c7e484b3029";
constexpr std::string_view kPipelineFailedEvent = "98bd46b17e9a04829851a8a9d9decccd";
constexpr std::string_view kDpReportEvent = "vanyx_h7qdb1k9nuo0s41sfe8u25fv9u8nuiib";

// The limited form: the consumer receives what it gathered under "data".
void postLimited(std::string_view type, const Value& attribute, std::string_view identify, int64_t limit) {
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentify(type, attribute, identify, limit,
                                                   [](const Value& collected) { return Value{{"data", collected}}; });
}

}  // namespace

void VanyxSmartDeviceEventUtil::vanyxsdkLanControlEventWithAttribute(const Value& attribute) {
  postLimited(kLanControlEvent, attribute, "instruction_lan_send", 30);
}

void VanyxSmartDeviceEventUtil::vanyxsdkLanConnectedEventWithAttribute(const Value& attribute) {
  postLimited(kLanConnectedEvent, attribute, "instruction_lan_connect", 100);
}

void VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(const Value& attribute) {
  // Sent through the plain form: no identify key, no limit and no "data" wrapper are passed.
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kControlEvent, attribute);
}

void VanyxSmartDeviceEventUtil::vanyxsdkVanyxModelControlWithAttribute(const Value& attribute) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxModelControlEvent, attribute);
}

void VanyxSmartDeviceEventUtil::successEventWithPipelineType(uint64_t pipelineType) {
  postLimited(kPipelineSuccessEvent, Value{{"pipelineType", pipelineType}}, "instruction_message_send_success", 30);
}

void VanyxSmartDeviceEventUtil::failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                                            const Value& extendInfo) {
  // An empty dictionary passes; null or another kind of value drops the event with just a debug
  // line.
  if (!extendInfo.is_object()) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "pipeline failed event without extra information: {}", pipelineType);
    return;
  }
  // The time is rounded to a whole number, so 12.6 becomes 13, and the error code is sent as text,
  // so -1 becomes "-1".
  const Value attributes{{"pipelineType", pipelineType},
                         {"pv", vanyxsdk_toString(Value(pv))},
                         {"t", static_cast<int64_t>(std::llround(vanyxsdk_serverTimeIntervalSince1970()))},
                         {"errDes", error.message},
                         {"errCode", std::to_string(error.code)},
                         {"extend", extendInfo}};
  postLimited(kPipelineFailedEvent, attributes, "instruction_message_send_failed", 30);
}

void VanyxSmartDeviceEventUtil::reportDps(const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                          uint64_t communicationType, bool isPublish, const Value& extend) {
  // The switch is read anew at each call and comes first, so a disabled report builds nothing.
  if (!vanyxsdk_toBool(VanyxSmartSDK::sharedInstance().valueForKey(kDpReportEnableKey))) return;
  const std::string devId = model ? model->devId() : std::string();
  const std::string pid = model ? model->productId() : std::string();
  // A null model yields two empty strings above and so returns here; the code below relies on this
  // when it dereferences model.
  if (devId.empty() || pid.empty() || !dps.is_object()) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "dp report event without device, product or dps: {}", devId);
    return;
  }
  // Wall time in milliseconds as text without decimals: 1700000000.25 s becomes "1700000000250".
  // The type is 0 for a publish and 1 otherwise.
  Value attributes{{"timestamp", fmt::format("{:.0f}", Clock::wallSecondsSince1970() * 1000.0)},
                   {"devId", devId},
                   {"dps", dps},
                   {"source", communicationType},
                   {"type", isPublish ? 0 : 1},
                   {"pid", pid}};
  const std::string parentId = model->parentId();
  // The parent is named only if a device object can be had for its id; otherwise the report goes
  // out without it.
  if (!parentId.empty() && VanyxSmartDevice::deviceWithDeviceId(parentId)) attributes["parentId"] = parentId;
  // Unlike in the failed pipeline event, an extend that is no dictionary is left out and the
  // report is still sent.
  if (extend.is_object()) attributes["extend"] = extend;
  postLimited(kDpReportEvent, attributes, kDpReportEvent, 10);
}

void VanyxSmartDeviceEventUtil::vanyxsdkRecordEventForPubishDps(const Value& dps, const std::string& devId,
                                                                uint64_t src) {
  // The same DPs, device id and source go to both helpers; vanyxsdkDpBuriedPublishDevice reports
  // to the second of them through updatePublish.
  VanyxDpEventErrorAnalysis::sharedInstance().monitorPublishSameDps(dps, devId, src);
  VanyxSmartDpEventHelper::sharedInstance().startPublish(devId, nullptr, dps, src);
}

void VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                              const Value& dps, int64_t pipeline,
                                                              const std::optional<VanyxError>& error,
                                                              const Value& orders) {
  // orders and error change places on the way: updatePublish takes the error last.
  VanyxSmartDpEventHelper::sharedInstance().updatePublish(model, dps, pipeline, orders, error);
}

void VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishGroup(const VanyxSmartGroupModel&, const Value&, int64_t,
                                                             const std::optional<VanyxError>&, double, double) {}

void VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedReportFailWithDevId(const std::optional<std::string>& devId,
                                                                    const std::optional<std::string>&,
                                                                    const Value& dps,
                                                                    const std::optional<VanyxError>& error) {
  // An absent id is dropped, while an empty one is still passed on. The second argument is not
  // used.
  if (!devId) return;
  VanyxSmartDpEventHelper::sharedInstance().reportFailWithDevId(*devId, dps, error);
}

void VanyxSmartDeviceEventUtil::vanyxsdkRecordLocalConnectWithDevId(const std::string& devId) {
  VanyxDeviceOnlineCacheHelper::sharedInstance().reportConnectDevId(devId);
}

}  // namespace vanyx
