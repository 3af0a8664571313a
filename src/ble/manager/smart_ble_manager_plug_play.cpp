// The manager's plug-and-play forms: the work is done in the BLE Wi-Fi pairing part, which installs it in the
// manager's service hooks at start-up (uninstalled, each form fails with 1501 "not offered").
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "foundation/dispatch.h"

namespace vanyx {

namespace {

VanyxFailureError plugPlayFormFailureOnMain(VanyxFailureError failure) {
  return [failure = std::move(failure)](const VanyxError& error) {
    if (!failure) return;
    vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
}

}  // namespace

void VanyxSmartBLEManager::activatorDualDeviceWithBleChannel(
    const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
    std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activatorDualDeviceWithBleChannel(advModel, homeId, token, std::move(success),
                                                                       plugPlayFormFailureOnMain(std::move(failure)));
}

void VanyxSmartBLEManager::activeDualDeviceWifiChannel(
    const std::string& devId, const std::string& ssid, const std::string& password, double timeout,
    std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activeDualDeviceWifiChannel(devId, ssid, password, timeout, std::move(success),
                                                                 plugPlayFormFailureOnMain(std::move(failure)));
}

void VanyxSmartBLEManager::activatorZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                                  VanyxSuccessID success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().activatorZigbeeSubDeviceWithBleChannel(device, homeId, std::move(success),
                                                                            std::move(failure));
}

void VanyxSmartBLEManager::switchZigbeeSubDeviceToZigbeeActivator(const VanyxBLEDevicePtr& device, int64_t homeId,
                                                                  VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().switchZigbeeSubDeviceToZigbeeActivator(device, homeId, std::move(success),
                                                                            std::move(failure));
}

}  // namespace vanyx
