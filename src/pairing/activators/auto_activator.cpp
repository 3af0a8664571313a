#include "pairing/activators/auto_activator.h"

#include "account/smart_user.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "pairing/activators/activator_home_devices.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/pairing_log.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

double autoActivatorAgentTimeout(double timeout) {
  return timeout <= 0 ? kVanyxAutoActivationDefaultTimeout : timeout;
}

}  // namespace

void vanyxsdk_sendAgentMessage(const std::vector<std::string>& devIds, const Value& message, int64_t protocol) {
  for (const auto& devId : devIds) {
    if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) {
      device->publishCustomMessageWithData(message, protocol, nullptr, nullptr);
    }
  }
}

Value vanyxsdk_routerDiscoveryStartMessage(int64_t type, const std::string& registerString, double timeout) {
  return Value{{"type", type}, {"token", registerString}, {"time", timeout}};
}

Value vanyxsdk_routerDiscoveryStopMessage(const std::string& token) {
  return Value{{"type", 0}, {"token", token}, {"time", 0}};
}

VanyxSmartAutoActivator& VanyxSmartAutoActivator::sharedInstance() {
  static NeverDestroyed<VanyxSmartAutoActivator> instance;
  return *instance;
}

VanyxSmartAutoActivator::VanyxSmartAutoActivator() = default;
VanyxSmartAutoActivator::~VanyxSmartAutoActivator() = default;

VanyxPollDeviceService& VanyxSmartAutoActivator::pollService() {
  if (!pollService_) pollService_ = std::make_shared<VanyxPollDeviceService>();
  return *pollService_;
}

VanyxActivatorApiService& VanyxSmartAutoActivator::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

void VanyxSmartAutoActivator::getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure) {
  activatorApiService().getTokenSuccess(
      [this, success](const Value& answer) {
        pollService().setStep(std::string(kVanyxActivatorStepGetToken));
        if (success) success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer));
      },
      [this, failure](const VanyxError& error) {
        pollService().setStep(std::string(kVanyxActivatorStepGetTokenFailure));
        if (failure) failure(error);
      });
}

void VanyxSmartAutoActivator::startDiscoverWithDevIds(const std::vector<std::string>& devIds, double timeout,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  if (devIds.empty()) return;
  autoDiscoverDevIds(devIds, "", timeout, std::move(success), std::move(failure));
}

void VanyxSmartAutoActivator::startDiscoverWithDevIds(const std::vector<std::string>& devIds, const std::string& token,
                                                      double timeout, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  if (devIds.empty() || token.empty()) return;
  autoDiscoverDevIds(devIds, token, timeout, std::move(success), std::move(failure));
}

void VanyxSmartAutoActivator::observePoll() {
  pollObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationPollDeviceStateUpdate), [this](const Notification& n) { stateUpdate(n); });
}

void VanyxSmartAutoActivator::autoDiscoverDevIds(const std::vector<std::string>& devIds,
                                                 const std::string& registerString, double timeout,
                                                 VanyxSuccessHandler success, VanyxFailureError failure) {
  stopAutoDiscover();
  currentDeviceList_ = devIds;
  freeDate_ = Clock::wallSecondsSince1970();
  pollService().setType(std::string(kVanyxActivatorTypeAuto));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventStart, Value{{"type", pollService().type()}});
  observePoll();
  pollService().setNotificationName(std::string(kNotificationPollDeviceStateUpdate));
  if (!registerString.empty()) {
    sendAutoDiscover(devIds, registerString, timeout);
    if (success) success();
    return;
  }
  getTokenSuccess(
      [this, devIds, timeout, success](const std::string& fresh) {
        sendAutoDiscover(devIds, fresh, timeout);
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartAutoActivator::sendAutoDiscover(const std::vector<std::string>& devIds,
                                               const std::string& registerString, double timeout) {
  // Agents and the poll share one time-out: a 0 that told agents 120 s must not leave the poll on another.
  const double effective = autoActivatorAgentTimeout(timeout);
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[auto] start {} agents, token {}, timeout {}", devIds.size(),
             vanyxsdk_pairingTokenForLog(registerString), effective);
  vanyxsdk_sendAgentMessage(devIds, Value{{"stat", "start"}, {"token", registerString}, {"timeout", effective}},
                            kVanyxAutoActivationProtocol);
  pollService().startDiscoverWithRegisterString(registerString, effective);
}

void VanyxSmartAutoActivator::startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds, int64_t type,
                                                            double timeout, VanyxSuccessHandler success,
                                                            VanyxFailureError failure) {
  if (devIds.empty()) return;
  stopRouterService();
  currentRouterIds_ = devIds;
  freeDate_ = Clock::wallSecondsSince1970();
  observePoll();
  pollService().setType(std::string(kVanyxActivatorTypeRoute));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventRouteStart, Value{{"type", pollService().type()}});
  getTokenSuccess(
      [this, devIds, type, timeout, success](const std::string& registerString) {
        VANYX_LOGI(kVanyxActivatorCoreKitModule, "[auto] router discovery through {} routers, token {}", devIds.size(),
                   vanyxsdk_pairingTokenForLog(registerString));
        vanyxsdk_sendAgentMessage(devIds, vanyxsdk_routerDiscoveryStartMessage(type, registerString, timeout),
                                  kVanyxRouterDiscoveryProtocol);
        pollService().startDiscoverWithRegisterString(registerString, timeout);
        if (timeout == 0) stopRouterService();
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartAutoActivator::stopAutoDiscover() {
  pollService().stopConfigWiFi();
  pollObserver_.reset();
  if (!currentDeviceList_.empty()) {
    vanyxsdk_sendAgentMessage(currentDeviceList_, Value{{"stat", "stop"}}, kVanyxAutoActivationProtocol);
  }
}

void VanyxSmartAutoActivator::stopRouterService() {
  pollService().stopConfigWiFi();
  pollObserver_.reset();
  const std::string token = pollService().token();
  if (!token.empty()) {
    vanyxsdk_sendAgentMessage(currentRouterIds_, vanyxsdk_routerDiscoveryStopMessage(token), kVanyxRouterDiscoveryProtocol);
  }
}

void VanyxSmartAutoActivator::stopDiscover() {
  stopAutoDiscover();
  stopRouterService();
}

void VanyxSmartAutoActivator::stateUpdate(const Notification& notification) {
  const auto report = vanyxsdk_pollReportFromNotification(notification);
  // Reports of another run (another activator's poll, an earlier token) are neither handed on nor counted.
  if (!vanyxsdk_pollReportIsCurrent(report, pollService())) return;
  if (auto d = delegate()) d->autoActivatorDidReceiveAutoConfigDevice(*this, report.deviceModel, report.error);
  vanyxsdk_activatorRecordReportOnce(report, pollService(), freeDate_);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartAutoActivator::autoActiveSupportedDeviceListWithHomeId(
    int64_t homeId) {
  return vanyxsdk_activatorHomeDevicesWithAttribute(homeId, kVanyxDevAttributeAutoActivation);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartAutoActivator::autoActiveRouterDeviceListWithHomeId(
    int64_t homeId) {
  return vanyxsdk_activatorHomeDevicesWithAttribute(homeId, kVanyxDevAttributeRouterDiscovery);
}

void VanyxSmartAutoActivator::bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds,
                                                   VanyxSuccessID success, VanyxFailureError failure) {
  vanyxsdk_activatorBindDevicesToHome(homeId, devIds, std::move(success), std::move(failure));
}

}  // namespace vanyx
