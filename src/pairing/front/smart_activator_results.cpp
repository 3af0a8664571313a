// The front's result reports: every result of a run reaches the app's delegate by its step, and the run's
// analytics get at most one success or failure record (gated by the manager's hasSuccess and isReported),
// its full-link events, the stop records and the drivers' analytics hooks.
#include <fmt/format.h>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "pairing/activators/sub_device_activator_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_status_listener.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

// Mini-program (AP+ resume) runs record these instead of the success and failure points.
constexpr std::string_view kActivatorResultsMiniSuccessEvent = "vanyx_4v4joouknrqeutegxefmbghwqbssd66m";
constexpr std::string_view kActivatorResultsMiniFailureEvent = "vanyx_kkx0okfir6m4ll05oywpl1g2tjzpwkgw";

bool activatorResultsDomesticApp() {
  return VanyxSDKUtil::isDomesticApp(VanyxSmartSDK::sharedInstance().appKey());
}

std::string activatorResultsOrDash(const std::string& text) { return text.empty() ? "-" : text; }

void activatorResultsMerge(Value& attributes, const Value& extensions) {
  if (!extensions.is_object()) return;
  for (const auto& [key, value] : extensions.items()) attributes[key] = value;
}

}  // namespace

std::string VanyxSmartActivator::managerType() { return pairMgr()->type(); }

std::string VanyxSmartActivator::isResumeText() const { return isAPPairingResumed_ ? "1" : "0"; }

void VanyxSmartActivator::postFullLink(const Value& attributes, std::string_view trackType) {
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, Value{{"step", step_}},
                                                trackType, identifier_);
}

Value VanyxSmartActivator::withPairId(Value attributes) const {
  if (!attributes.is_object()) attributes = Value::object();
  if (!miniPairId_.empty()) attributes["pairId"] = miniPairId_;
  return attributes;
}

void VanyxSmartActivator::pairingWithResult(const Value& result, const std::optional<VanyxError>& error,
                                            uint64_t step) {
  if (hopToMain([=](VanyxSmartActivator& a) { a.pairingWithResult(result, error, step); })) return;
  if (runEnded_) {
    // The run was stopped or ended by sign-out and has had its last report: what a driver or service
    // still had under way is dropped.
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> result of an ended run dropped. step:{}", step);
    return;
  }
  deliverResult(result, error, step);
}

bool VanyxSmartActivator::isFinalAnswer(const std::optional<VanyxError>& error, uint64_t step) const {
  if (step == VanyxPairingStepFailedBeforeFound) return error.has_value();
  if (step == VanyxPairingStepTimeout) return true;
  return step == VanyxPairingStepActivated && !error && !runMultiDevice_;
}

void VanyxSmartActivator::deliverResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) {
  if (isFinalAnswer(error, step)) runOpen_ = false;
  auto manager = pairMgr();
  if (const std::string pairStep = manager->pairStep(); !pairStep.empty()) step_ = pairStep;
  VANYX_LOGI(kVanyxActivatorCoreKitModule,
             "[AC]<VanyxSmartActivator> did received pairing result. step:{} pairingStep:{} result:{} error:{}", step,
             step_, vanyxsdk_redacted(result).dump(), error ? error->message : std::string("null"));

  std::shared_ptr<VanyxSmartDeviceModel> model = VanyxSmartDeviceModel::modelWithDictionary(result);
  if (model) {
    Value origin = result;
    origin["token"] = manager->token();
    model->setOriginJson(origin);
  }

  // The run's records come before the app hears of the result: an app that stops the run from its step-3
  // callback would otherwise turn the run's success into a cancel record.
  recordResult(model, error, step);
  reportToDelegate(model, error, step);
  if (!error && model && !model->devId().empty()) {
    if (auto device = VanyxSmartDevice::deviceWithDeviceId(model->devId())) {
      device->syncLocationToDeviceWithSucecess(nullptr, nullptr);
    }
  }
}

void VanyxSmartActivator::reportToDelegate(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                           const std::optional<VanyxError>& error, uint64_t step) {
  if (auto d = delegate()) {
    if (step == 0 || step == 3 || step == 4) d->activatorDidReceiveDevice(*this, model, error);
    d->activatorDidReceiveDeviceStep(*this, model, step, error);
    if (step == 3 || step == 4) {
      d->meshActivatorDidReceiveDeviceId(*this, model ? model->devId() : std::string(),
                                         model ? model->parentId() : std::string(), error);
    }
  }
}

void VanyxSmartActivator::recordResult(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                       const std::optional<VanyxError>& error, uint64_t step) {
  auto manager = pairMgr();
  const std::string type = managerType();
  const std::string registerString = manager->registerString();
  if (error && !manager->hasSuccess()) {
    postFullLink(Value{{"type", type}, {"isResume", isResumeText()}, {"identifier", identifier_}, {"errorCode", error->code}},
                 "track");
    if (error->code != kVanyxActivatorTimeoutCode && VanyxActivatorLogTrack::vanyxsdk_activatorEventStepNeedChange(step_)) {
      step_ = "error";
    }
    if (type == kVanyxSubDeviceActivatorType) {
      subDeviceActivateFailurewithParentId(subActivatorService_ ? subActivatorService_->gwId() : std::string(), type,
                                           step_, registerString, static_cast<uint64_t>(error->code), error->message);
    } else {
      activatorEventFailureWithType(type, isResumeText(), step_, registerString, *error, manager->dataExt());
    }
    postFullLink(Value{{"type", type},
                       {"isResume", isResumeText()},
                       {"token", vanyxsdk_pairingTokenForEvent(registerString)},
                       {"config_result", "failure"}},
                 "end");
    isAPPairingResumed_ = false;
    return;
  }
  if (!error && step == VanyxPairingStepActivated && !manager->hasSuccess()) {
    const double elapsed = freeDate_ ? std::chrono::duration<double>(Clock::wallNow() - *freeDate_).count() : 0.0;
    manager->setHasSuccess(true);
    activatorEventSuccessWithDevId(model ? model->devId() : std::string(), type, isResumeText(), registerString,
                                   fmt::format("{:.0f}", elapsed), manager->dataExt());
    postFullLink(Value{{"type", type},
                       {"isResume", isResumeText()},
                       {"config_result", "success"},
                       {"token", vanyxsdk_pairingTokenForEvent(registerString)}},
                 "end");
  }
  isAPPairingResumed_ = false;
}

void VanyxSmartActivator::activatorEventSuccessWithDevId(const std::string& devId, const std::string& type,
                                                         const std::string& isResume, const std::string& token,
                                                         const std::string& time, const Value& extensions) {
  if (type.empty()) return;
  auto manager = pairMgr();
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (miniProgramPair_) {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorResultsMiniSuccessEvent, withPairId(manager->dataExt()));
  } else {
    Value attributes{{"devId", devId},
                     {"pid", cached ? cached->productId() : std::string()},
                     {"uuid", cached ? cached->uuid() : std::string()},
                     {"capability", cached ? cached->capability() : uint64_t{0}},
                     {"type", type},
                     {"isResume", isResume},
                     {"time", time},
                     {"token", vanyxsdk_pairingTokenForEvent(token)},
                     {"currentTime", VanyxActivatorLogTrack::currentTimeText()}};
    activatorResultsMerge(attributes, extensions);
    if (activatorResultsDomesticApp()) attributes["router_ssid"] = activatorResultsOrDash(router_ssid_);
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> --- network config success {}",
               vanyxsdk_redacted(attributes).dump());
    pointHelper_->pairSuccessWithAttributes(attributes);
  }
  manager->setIsReported(true);
}

void VanyxSmartActivator::addFailureContext(Value& attributes, const std::string& type, const Value& extensions) {
  if (type == kVanyxActivatorTypeGateway) {
    attributes["pid"] = pairMgr()->productId();
    attributes["uuid"] = pairMgr()->gwId();
  }
  activatorResultsMerge(attributes, extensions);
  if (activatorResultsDomesticApp()) {
    attributes["router_ssid"] = activatorResultsOrDash(router_ssid_);
    if (type.find("wifi_config_ap") != std::string::npos) attributes["device_ap"] = activatorResultsOrDash(device_ap_);
  }
}

void VanyxSmartActivator::activatorEventFailureWithType(const std::string& type, const std::string& isResume,
                                                        const Value& step, const std::string& token,
                                                        const VanyxError& error, const Value& extensions) {
  auto manager = pairMgr();
  if (type.empty() || manager->isReported()) return;
  manager->setIsReported(true);
  if (miniProgramPair_) {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorResultsMiniFailureEvent, withPairId(manager->dataExt()));
    return;
  }
  Value attributes{{"step", step},
                   {"type", type},
                   {"isResume", isResume},
                   {"token", vanyxsdk_pairingTokenForEvent(token)},
                   {"currentTime", VanyxActivatorLogTrack::currentTimeText()},
                   {"errorCode", std::to_string(error.code)},
                   {"errorMsg", error.message},
                   {"WiFi", VanyxNetworkStatusListener::sharedInstance().isReachableViaWiFi()},
                   {"apNameGet", VanyxSDKUtil::vanyxsdk_currentWifiSSID().value_or("").empty() ? 0 : 1},
                   {"noRoute2Host", noRoute2Host_}};
  addFailureContext(attributes, type, extensions);
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> --- network config failure {}",
             vanyxsdk_redacted(attributes).dump());
  pointHelper_->pairFailWithAttributes(attributes);
}

void VanyxSmartActivator::subDeviceActivateFailurewithParentId(const std::string& parentId, const std::string& type,
                                                               const Value& step, const std::string& token,
                                                               uint64_t errorCode, const std::string& errorMsg) {
  auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(parentId);
  Value attributes{{"parentId", parentId},
                   {"pid", gateway ? gateway->productId() : std::string()},
                   {"step", step},
                   {"type", type},
                   {"token", vanyxsdk_pairingTokenForEvent(token)},
                   {"currentTime", VanyxActivatorLogTrack::currentTimeText()},
                   {"errorCode", errorCode},
                   {"errorMsg", errorMsg}};
  pointHelper_->pairFailWithAttributes(attributes);
}

void VanyxSmartActivator::recordStop() {
  auto manager = pairMgr();
  const std::string type = managerType();
  if (isTimeout()) {
    Value attributes{{"step", 4},
                     {"type", type},
                     {"currentTime", VanyxActivatorLogTrack::currentTimeText()},
                     {"errorCode", std::to_string(kVanyxActivatorTimeoutCode)},
                     {"apNameGet", VanyxSDKUtil::vanyxsdk_currentWifiSSID().value_or("").empty() ? 0 : 1},
                     {"errorMsg", "Time Out"},
                     {"token", manager->token()},
                     {"noRoute2Host", noRoute2Host_}};
    addFailureContext(attributes, type, Value());
    pointHelper_->pairFailWithAttributes(attributes);
    postFullLink(Value{{"type", type},
                       {"isResume", isResumeText()},
                       {"token", vanyxsdk_pairingTokenForEvent(manager->registerString())},
                       {"config_result", "failure"}},
                 "end");
    return;
  }
  const double elapsed = freeDate_ ? std::chrono::duration<double>(Clock::wallNow() - *freeDate_).count() : 0.0;
  pointHelper_->pairCancelWithAttributes(Value{{"type", type},
                                               {"currentTime", VanyxActivatorLogTrack::currentTimeText()},
                                               {"time", fmt::format("{:.0f}", elapsed)},
                                               {"token", manager->token()}});
}

// --- Analytics hooks of the drivers ----------------------------------------------------------------------

void VanyxSmartActivator::logTrackStartWithAttribute(const Value& attribute, const Value& domesticExtensions) {
  Value attributes = attribute.is_object() ? attribute : Value::object();
  if (activatorResultsDomesticApp() && domesticExtensions.is_object()) {
    router_ssid_ = vanyxsdk_toString(domesticExtensions.value("router_ssid", Value()));
    device_ap_ = vanyxsdk_toString(domesticExtensions.value("device_ap", Value()));
    activatorResultsMerge(attributes, domesticExtensions);
  }
  freeDate_ = Clock::wallNow();
  pointHelper_->pairStartWithAttributes(attributes);
}

void VanyxSmartActivator::logTrackStartWithAttribute(const Value& attribute) {
  freeDate_ = Clock::wallNow();
  pointHelper_->pairStartWithAttributes(attribute);
}

void VanyxSmartActivator::logTrackFullLinkWithAttribute(const Value& attribute, const Value& infos,
                                                        const std::string& trackType) {
  Value attributes = attribute;
  if (attributes.is_object()) {
    if (auto it = attributes.find("token"); it != attributes.end() && it->is_string()) {
      *it = vanyxsdk_pairingTokenForEvent(it->get<std::string>());
    }
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, infos, trackType, identifier_);
}

void VanyxSmartActivator::logTrackDeviceWithAttribute(const Value& attribute) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventDeviceLog, attribute);
}

}  // namespace vanyx
