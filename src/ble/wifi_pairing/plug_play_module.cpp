/*
 * Connects the BLE manager and the Wi-Fi activator to plug-and-play activation by filling two hook
 * tables and installing them. The manager's hooks forward to the plug-and-play object through a
 * weak pointer; the activator's hook looks up its singleton on each call. Each table is filled
 * completely before it is installed.
 */
#include "ble/wifi_pairing/plug_play_module.h"

#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/wifi_pairing/ble_manager_plug_play.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"

namespace vanyx {

void vanyxsdk_registerBlePlugPlay() {
  // The hooks share this weak pointer, so an installed table does not keep the plug-and-play
  // object alive.
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = VanyxSmartBLEManagerPlugPlay::shared();
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.activatorDualDeviceWithBleChannel = [weak](const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                                   const std::string& token, VanyxPlugPlayModelSuccess success,
                                                   VanyxFailureError failure) {
    // The lock holds the object for the length of the call. If it no longer exists, the call ends
    // here and neither success nor failure runs; the three hooks below behave the same way.
    if (auto plugPlay = weak.lock()) {
      plugPlay->activatorDualDeviceWithBleChannel(advModel, homeId, token, std::move(success), std::move(failure));
    }
  };
  hooks.activeDualDeviceWifiChannel = [weak](const std::string& devId, const std::string& ssid,
                                             const std::string& password, double timeout,
                                             VanyxPlugPlayModelSuccess success, VanyxFailureError failure) {
    if (auto plugPlay = weak.lock()) {
      plugPlay->activeDualDeviceWifiChannel(devId, ssid, password, timeout, std::move(success), std::move(failure));
    }
  };
  hooks.activatorZigbeeSubDeviceWithBleChannel = [weak](const VanyxBLEDevicePtr& device, int64_t homeId,
                                                        VanyxSuccessID success, VanyxFailureError failure) {
    if (auto plugPlay = weak.lock()) {
      plugPlay->activatorZigbeeSubDeviceWithBleChannel(device, homeId, std::move(success), std::move(failure));
    }
  };
  hooks.switchZigbeeSubDeviceToZigbeeActivator = [weak](const VanyxBLEDevicePtr& device, int64_t homeId,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
    if (auto plugPlay = weak.lock()) {
      plugPlay->switchZigbeeSubDeviceToZigbeeActivator(device, homeId, std::move(success), std::move(failure));
    }
  };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);

  VanyxSmartBLEWifiActivatorHooks activatorHooks;
  activatorHooks.activatorDualDeviceWithBleChannel =
      [](const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
         std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success, VanyxFailureError failure) {
        // Goes through the activator, not straight to the plug-and-play object as the manager's
        // hook of the same name does, so the activation is handled as part of the activator's run.
        VanyxSmartBLEWifiActivator::sharedInstance().activateDualDeviceInRun(advModel, homeId, token, std::move(success),
                                                                            std::move(failure));
      };
  vanyxInstallSmartBLEWifiActivatorHooks(activatorHooks);
}

// Reaches the object through its singleton and not through the hooks, so it works whether or not
// registration has taken place.
void vanyxsdk_resetBlePlugPlay() { VanyxSmartBLEManagerPlugPlay::sharedInstance().resetForTesting(); }

}  // namespace vanyx
