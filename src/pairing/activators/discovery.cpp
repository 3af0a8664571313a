#include "pairing/activators/discovery.h"

#include "account/smart_user.h"
#include "pairing/activators/activator_home_devices.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"

namespace vanyx {

VanyxSmartDiscovery::VanyxSmartDiscovery() = default;

VanyxSmartDiscovery::~VanyxSmartDiscovery() {
  *alive_ = false;
  observer_.reset();
  if (discoveryDeviceService_) discoveryDeviceService_->stopConfigWifiUnBind();
}

VanyxPollDeviceService& VanyxSmartDiscovery::discoveryDeviceService() {
  if (!discoveryDeviceService_) discoveryDeviceService_ = std::make_shared<VanyxPollDeviceService>();
  return *discoveryDeviceService_;
}

VanyxActivatorApiService& VanyxSmartDiscovery::activatorApiService() {
  if (!activatorApiService_) activatorApiService_ = std::make_shared<VanyxActivatorApiService>();
  return *activatorApiService_;
}

void VanyxSmartDiscovery::getTokenSuccess(VanyxSuccessString success, VanyxFailureError failure) {
  activatorApiService().getTokenSuccess(
      [this, alive = alive_, success](const Value& answer) {
        if (!*alive) return;
        discoveryDeviceService().setStep(std::string(kVanyxActivatorStepGetToken));
        if (success) success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), answer));
      },
      [this, alive = alive_, failure](const VanyxError& error) {
        if (*alive) discoveryDeviceService().setStep(std::string(kVanyxActivatorStepGetTokenFailure));
        if (failure) failure(error);
      });
}

void VanyxSmartDiscovery::startDiscoveryWithSsid(const std::string& ssid, const std::string& password, double timeout,
                                                 VanyxSuccessHandler success, VanyxFailureError failure) {
  startDiscoveryWithSsid(ssid, password, "", timeout, std::move(success), std::move(failure));
}

void VanyxSmartDiscovery::startDiscoveryWithSsid(const std::string& ssid, const std::string& password,
                                                 const std::string& token, double timeout, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  const double runTimeout = timeout <= 0 ? kDefaultTimeout : timeout;
  stopDiscovery();
  observer_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationDiscoveryDeviceStateUpdate),
                                                              [this](const Notification& n) { stateUpdate(n); });
  discoveryDeviceService().setNotificationName(std::string(kNotificationDiscoveryDeviceStateUpdate));
  auto start = [this, ssid, password, runTimeout, success](const std::string& registerString) {
    discoveryDeviceService().startDiscoveryWithWithSSID(ssid, password, registerString, runTimeout);
    if (success) success();
  };
  if (!token.empty()) {
    start(token);
    return;
  }
  getTokenSuccess(std::move(start), std::move(failure));
}

void VanyxSmartDiscovery::stopDiscovery() {
  discoveryDeviceService().stopConfigWifiUnBind();
  observer_.reset();
}

void VanyxSmartDiscovery::stateUpdate(const Notification& notification) {
  const auto report = vanyxsdk_pollReportFromNotification(notification);
  if (!vanyxsdk_pollReportIsCurrent(report, discoveryDeviceService())) return;
  if (auto d = delegate()) d->discoveryDidDiscoveryDevice(*this, report.deviceModel, report.error);
}

void VanyxSmartDiscovery::bindDeviceWithHomeId(int64_t homeId, const std::vector<std::string>& devIds,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  vanyxsdk_activatorBindDevicesToHome(homeId, devIds, std::move(success), std::move(failure));
}

}  // namespace vanyx
