#include "ble/wifi_pairing/ble_wifi_multi_module.h"

#include <atomic>

#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"

namespace vanyx {

namespace {

std::atomic<bool>& bleWifiMultiRegistered() {
  static std::atomic<bool> registered{false};
  return registered;
}

void installBleWifiMultiHooks() {
  std::weak_ptr<VanyxBLEBWHelper> weak = VanyxBLEBWHelper::shared();
  VanyxSmartBLEManagerServiceHooks manager;
  manager.beaconWiFiDiscovered = [weak](const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
    if (auto helper = weak.lock()) helper->discoveryBWDevice(frame);
  };
  vanyxInstallSmartBLEManagerServiceHooks(manager);
  VanyxSmartBLEWifiActivatorHooks activator;
  activator.checkMaster = [weak] {
    if (auto helper = weak.lock()) helper->checkMaster();
  };
  activator.startActTalvexWithMaster = [weak](const std::shared_ptr<VanyxSmartDeviceModel>& master) {
    if (auto helper = weak.lock()) helper->startActTalvexWithMaster(master);
  };
  vanyxInstallSmartBLEWifiActivatorHooks(activator);
}

}  // namespace

void vanyxsdk_registerBleWifiMulti() {
  installBleWifiMultiHooks();
  bleWifiMultiRegistered() = true;
}

void vanyxsdk_resetBleWifiMulti() {
  VanyxBLEBWHelper::sharedInstance().resetForTesting();
  if (bleWifiMultiRegistered()) installBleWifiMultiHooks();
}

}  // namespace vanyx
