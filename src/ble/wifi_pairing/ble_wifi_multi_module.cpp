#include "ble/wifi_pairing/ble_wifi_multi_module.h"

#include <atomic>

#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "foundation/dispatch.h"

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
  // Called from inside the activator's result funnel: the next first-master pairing starts after the
  // funnel has finished reporting the failed one, not in the middle of it.
  activator.checkMaster = [weak] {
    mainQueue()->async([weak] {
      if (auto helper = weak.lock()) helper->checkMaster();
    });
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
