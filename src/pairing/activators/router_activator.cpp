#include "pairing/activators/router_activator.h"

#include "account/smart_user.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/sdk_log_utils.h"
#include "pairing/activators/activator_home_devices.h"
#include "pairing/activators/auto_activator.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/pairing_log.h"
#include "pairing/register_string.h"

namespace vanyx {

VanyxSmartRouterActivator::VanyxSmartRouterActivator() = default;

VanyxSmartRouterActivator::~VanyxSmartRouterActivator() {
  *alive_ = false;
  observer_.reset();
  if (routerService_) routerService_->stopConfigWiFi();
}

VanyxPollDeviceService& VanyxSmartRouterActivator::routerService() {
  if (!routerService_) routerService_ = std::make_shared<VanyxPollDeviceService>();
  return *routerService_;
}

VanyxActivatorApiService& VanyxSmartRouterActivator::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

void VanyxSmartRouterActivator::getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure) {
  activatorApiService().getTokenSuccess(
      [this, alive = alive_, success](const Value& answer) {
        if (!*alive) return;
        routerService().setStep(std::string(kVanyxActivatorStepGetToken));
        if (success) success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer));
      },
      [this, alive = alive_, failure](const VanyxError& error) {
        if (*alive) routerService().setStep(std::string(kVanyxActivatorStepGetTokenFailure));
        if (failure) failure(error);
      });
}

void VanyxSmartRouterActivator::startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds, int64_t type,
                                                              double timeout, VanyxSuccessHandler success,
                                                              VanyxFailureError failure) {
  startDiscoverRouterWithDevIds(devIds, "", type, timeout, std::move(success), std::move(failure));
}

void VanyxSmartRouterActivator::startDiscoverRouterWithDevIds(const std::vector<std::string>& devIds,
                                                              const std::string& token, int64_t type, double timeout,
                                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  stopRouterService();
  currentRouterIds_ = devIds;
  freeDate_ = Clock::wallSecondsSince1970();
  observer_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationRouterDeviceStateUpdate),
                                                              [this](const Notification& n) { stateUpdate(n); });
  routerService().setNotificationName(std::string(kNotificationRouterDeviceStateUpdate));
  routerService().setType(std::string(kVanyxActivatorTypeRoute));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventRouteStart, Value{{"type", routerService().type()}});
  if (!token.empty()) {
    sendStart(devIds, token, type, timeout);
    if (success) success();
    return;
  }
  getTokenSuccess(
      [this, devIds, type, timeout, success](const std::string& registerString) {
        sendStart(devIds, registerString, type, timeout);
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartRouterActivator::sendStart(const std::vector<std::string>& devIds, const std::string& registerString,
                                          int64_t type, double timeout) {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[router] discovery through {} routers, token {}", devIds.size(),
             vanyxsdk_pairingTokenForLog(registerString));
  vanyxsdk_sendAgentMessage(devIds, vanyxsdk_routerDiscoveryStartMessage(type, registerString, timeout),
                            kVanyxRouterDiscoveryProtocol);
  routerService().startDiscoverWithRegisterString(registerString, timeout);
  if (timeout == 0) stopRouterService();
}

void VanyxSmartRouterActivator::stopDiscover() { stopRouterService(); }

void VanyxSmartRouterActivator::stopRouterService() {
  observer_.reset();
  // The poll ends with the road: a poll left running would keep asking the cloud with nobody listening.
  routerService().stopConfigWiFi();
  const std::string token = routerService().token();
  if (!token.empty()) {
    vanyxsdk_sendAgentMessage(currentRouterIds_, vanyxsdk_routerDiscoveryStopMessage(token),
                              kVanyxRouterDiscoveryProtocol);
  }
}

void VanyxSmartRouterActivator::stateUpdate(const Notification& notification) {
  const auto report = vanyxsdk_pollReportFromNotification(notification);
  // Reports of another run (another activator's poll, an earlier token) are neither handed on nor counted.
  if (!vanyxsdk_pollReportIsCurrent(report, routerService())) return;
  if (auto d = delegate()) d->routerActivatorDidReceiveAutoConfigDevice(*this, report.deviceModel, report.error);
  vanyxsdk_activatorRecordReportOnce(report, routerService(), freeDate_);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartRouterActivator::autoActiveRouterDeviceListWithHomeId(
    int64_t homeId) {
  return vanyxsdk_activatorHomeDevicesWithAttribute(homeId, kVanyxDevAttributeRouterDiscovery);
}

void VanyxSmartRouterActivator::bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds,
                                                     VanyxSuccessID success, VanyxFailureError failure) {
  vanyxsdk_activatorBindDevicesToHome(homeId, devIds, std::move(success), std::move(failure));
}

}  // namespace vanyx
