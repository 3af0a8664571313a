#include "pairing/activators/home_kit_activator.h"

#include "account/smart_user.h"
#include "cloud_api/smart_request.h"
#include "foundation/clock.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "pairing/activators/activator_home_devices.h"
#include "pairing/activators/home_activator_api_service.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"

namespace vanyx {

VanyxSmartHomeKitActivator& VanyxSmartHomeKitActivator::sharedInstance() {
  static NeverDestroyed<VanyxSmartHomeKitActivator> instance;
  return *instance;
}

VanyxSmartHomeKitActivator::VanyxSmartHomeKitActivator() = default;
VanyxSmartHomeKitActivator::~VanyxSmartHomeKitActivator() = default;

VanyxPollDeviceService& VanyxSmartHomeKitActivator::activatorService() {
  if (!activatorService_) activatorService_ = std::make_shared<VanyxPollDeviceService>();
  return *activatorService_;
}

VanyxActivatorApiService& VanyxSmartHomeKitActivator::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

VanyxSmartRequest& VanyxSmartHomeKitActivator::pidService() {
  if (!pidService_) pidService_ = std::make_shared<VanyxSmartRequest>();
  return *pidService_;
}

void VanyxSmartHomeKitActivator::updateActivatorStep(const std::string& step) { activatorService().setStep(step); }

void VanyxSmartHomeKitActivator::getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure) {
  activatorApiService().getTokenSuccess(
      [this, success](const Value& answer) {
        if (!success) return;
        updateActivatorStep(std::string(kVanyxActivatorStepGetToken));
        success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer));
      },
      [this, failure](const VanyxError& error) {
        updateActivatorStep(std::string(kVanyxActivatorStepGetTokenFailure));
        if (failure) failure(error);
      });
}

void VanyxSmartHomeKitActivator::getTokenWithHomeID(int64_t homeId, VanyxSuccessString success,
                                                    VanyxFailureError failure) {
  VanyxHomeActivatorApiService().getTokenWithProductKey(
      "", homeId,
      [this, success](const Value& answer) {
        if (!success) return;
        updateActivatorStep(std::string(kVanyxActivatorStepGetToken));
        const Value texts{{"token", vanyxsdk_toString(answer.value("token", Value()))},
                          {"secret", vanyxsdk_toString(answer.value("secret", Value()))}};
        success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), texts));
      },
      [this, failure](const VanyxError& error) {
        updateActivatorStep(std::string(kVanyxActivatorStepGetTokenFailure));
        if (failure) failure(error);
      });
}

void VanyxSmartHomeKitActivator::observeAndAnnounce() {
  observer_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationPollDeviceStateUpdate),
                                                              [this](const Notification& n) { stateUpdate(n); });
  activatorService().setType(std::string(kVanyxActivatorTypeHomeKit));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventStart, Value{{"type", activatorService().type()}});
}

void VanyxSmartHomeKitActivator::startDiscoverHomeKitDeviceWithTimeout(double timeout, VanyxSuccessString success,
                                                                      VanyxFailureError failure) {
  observeAndAnnounce();
  freeDate_ = Clock::wallSecondsSince1970();
  getTokenSuccess(
      [this, timeout, success](const std::string& registerString) {
        activatorService().startDiscoverWithRegisterString(registerString, timeout);
        if (success) success(registerString);
      },
      std::move(failure));
}

void VanyxSmartHomeKitActivator::startDiscoverHomeKitDeviceWithTimeout(double timeout, const std::string& token,
                                                                      DeviceSuccess success, VanyxFailureError failure) {
  pollDeviceStateUpdateSuccessBlk_ = std::move(success);
  pollDeviceStateUpdateFalureBlk_ = std::move(failure);
  observeAndAnnounce();
  activatorService().startDiscoverWithRegisterString(token, timeout);
  freeDate_ = Clock::wallSecondsSince1970();
}

void VanyxSmartHomeKitActivator::stopDiscover() {
  activatorService().stopConfigWiFi();
  observer_.reset();
}

void VanyxSmartHomeKitActivator::stateUpdate(const Notification& notification) {
  auto& poll = activatorService();
  const auto report = vanyxsdk_pollReportFromNotification(notification);
  if (!vanyxsdk_pollReportIsCurrent(report, poll)) return;
  if (auto d = delegate()) d->homeKitActivatorDidReceiveHomeKitDevice(*this, report.deviceModel, report.error);
  // Copies: a block may start the next run, which replaces the stored ones.
  if (report.error) {
    if (auto failure = pollDeviceStateUpdateFalureBlk_) failure(*report.error);
    VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType(poll.type(), Value(poll.step()), poll.token());
    return;
  }
  if (auto success = pollDeviceStateUpdateSuccessBlk_) success(report.deviceModel);
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType(poll.type(), poll.token(),
                                                                 vanyxsdk_activatorElapsedText(freeDate_));
}

void VanyxSmartHomeKitActivator::getHomekitDeviceInfoWithProductId(const std::string& productId,
                                                                   VanyxSuccessID success, VanyxFailureError failure) {
  getHomekitDeviceInfoWithProductId(productId, "", std::move(success), std::move(failure));
}

void VanyxSmartHomeKitActivator::getHomekitDeviceInfoWithProductId(const std::string& productId,
                                                                   const std::string& uuid, VanyxSuccessID success,
                                                                   VanyxFailureError failure) {
  Value post = Value::object();
  if (!productId.empty()) post["productId"] = productId;
  if (!uuid.empty()) post["uuid"] = uuid;
  pidService().requestWithApiName("vanyx.m.product.info.get", post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeKitActivator::bindHomeKitDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds,
                                                             VanyxSmartHome::HomeModelSuccess success,
                                                             VanyxFailureError failure) {
  vanyxsdk_activatorBindDevicesToHome(
      homeId, devIds,
      [homeId, success, failure](const Value&) {
        VanyxSmartHome::homeWithHomeId(homeId)->getHomeDataWithSuccess(success, failure);
      },
      failure);
}

}  // namespace vanyx
