/*
 * Wires the Bluetooth parts together at start-up, by running each feature's registration and
 * installing sets of callbacks through which the manager and the sessions reach other services.
 * The callbacks hold weak pointers or look up a shared instance when called, so they keep no
 * manager alive. Registration depends on its order, with the hooks used while the manager is being
 * made installed before it, and sets a flag at its end. Reset clears the services' state and, if
 * that flag is set, installs most of the wiring again, so that the module can be used without a
 * second registration.
 */
#include "ble/ble_module.h"

#include <atomic>

#include "ble/extras/ext_module/ext_module_registration.h"
#include "ble/extras/firmware/firmware_module.h"
#include "ble/extras/voice/voice_module.h"
#include "ble/scanner/pairing_scan.h"
#include "ble/session/event_connect_helper.h"
#include "ble/manager/smart_ble_device.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/status_service.h"
#include "ble/report/ble_beacon_manager.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/report/big_data/ble_big_data_service.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/report/dp_upload_limit.h"
#include "ble/report/smart_ble_manager_channel.h"
#include "ble/session/session_scan_hook.h"
#include "ble/wifi_pairing/sub_devices/sub_devices_module.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/plug_play_module.h"
#include "foundation/dispatch.h"

namespace vanyx {

namespace {

// The flag is a function-local static, made on first use, so it does not depend on the order in
// which static objects of other files are set up.
std::atomic<bool>& bleModuleRegistered() {
  static std::atomic<bool> registered{false};
  return registered;
}

// Each callback that needs the manager locks the weak pointer at the time of the call. Once the
// manager is gone, a query answers false or an empty list and an action does nothing.
void installManagerHooks() {
  std::weak_ptr<VanyxSmartBLEManager> weak = VanyxSmartBLEManager::shared();
  VanyxSmartBLEManagerHooks hooks;
  hooks.isPoweredOn = [weak] {
    auto manager = weak.lock();
    return manager && manager->isPoweredOn();
  };
  hooks.bleCapabilityIsSupport = vanyxBLECapabilityBitIsSet;
  hooks.startEnhancedQRListenWithCache =
      [weak](bool cache, std::function<void(const std::shared_ptr<VanyxBLEDeviceInfoProtocol>&)> handler,
             std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, uint32_t scanType) {
        auto manager = weak.lock();
        if (!manager) return;
        // The manager's handler takes a second bool argument that the hook's signature lacks; this
        // wrapper drops it and tolerates an empty handler.
        manager->startEnhancedQRListenWithCache(
            cache,
            [handler = std::move(handler)](const VanyxBLEDevicePtr& device, bool) {
              if (handler) handler(device);
            },
            std::move(configNotify), scanType);
      };
  hooks.dual_mode_device_unbind_enable = [weak] {
    auto manager = weak.lock();
    return manager && manager->dual_mode_device_unbind_enable();
  };
  // This one needs no manager: it asks the status handler's shared instance at each call.
  hooks.isOfflineNoticeSuppressed = [](const std::string& uuid) {
    return VanyxBLEStatusHandler::sharedInstance().isRefuseOfflineNotification(uuid);
  };
  hooks.scanProtocolMap = [weak] {
    auto manager = weak.lock();
    return manager ? manager->scanProtocolMap() : std::vector<std::shared_ptr<VanyxBLEScanPlugin>>();
  };
  hooks.storeScannedDevice = [weak](const std::string& uuid, const std::shared_ptr<VanyxBLEDeviceInfoProtocol>& device) {
    if (auto manager = weak.lock()) manager->storeScannedDevice(uuid, device);
  };
  hooks.onCentralDidDisconnectFromDevice = [weak](const std::string& devId, const std::optional<VanyxError>& error) {
    auto manager = weak.lock();
    // The delegate is looked up now, not when the main thread gets to the call, so a delegate set
    // in between does not receive this event.
    auto delegate = manager ? manager->delegate() : nullptr;
    if (!delegate) return;
    // devId and error are captured by value because the references passed in may be gone by the
    // time the main thread runs this.
    vanyxsdk_dispatch_async_on_main_thread([delegate, devId, error] { delegate->onCentralDidDisconnectFromDevice(devId, error); });
  };
  vanyxInstallSmartBLEManagerHooks(std::move(hooks));
  // Only the fields this function answers for are filled; installBeaconHooks() and
  // installOfflineCacheHook() pass sets of the same type with their own fields.
  VanyxSmartBLEManagerServiceHooks serviceHooks;
  serviceHooks.checkDualModuleNetWorkChagne = [weak](const Notification& notification) {
    if (auto manager = weak.lock()) manager->checkDualModuleNetWorkChagne(notification);
  };
  serviceHooks.setSupportPlugplay = [](bool support) { VanyxSmartBLEWifiActivator::sharedInstance().setSupportPlugplay(support); };
  vanyxInstallSmartBLEManagerServiceHooks(serviceHooks);
  // Sessions restart the listening scan through the manager, which hands found sessions the shared packet
  // dispatcher.
  vanyxInstallBLEStartListenCoreHook(
      [weak](bool cache, std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, uint32_t scanType) {
        if (auto manager = weak.lock()) {
          // The routing handler is fetched from the manager at each restart, so a session passes
          // only the cache flag, its notify receiver and the scan type.
          manager->startListenCore(cache, manager->routingHandler(), std::move(configNotify), scanType);
        }
      });
}

// The beacon DP listener is made with the manager and answers its listening operations.
void installBeaconHooks() {
  // Calling shared() here is what makes the beacon manager during registration; the callbacks then
  // keep just a weak pointer and do nothing once it is gone.
  std::weak_ptr<VanyxBLEBeaconManager> weak = VanyxBLEBeaconManager::shared();
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.startBleBeaconListening = [weak] {
    if (auto beacon = weak.lock()) beacon->startBleBeaconListening();
  };
  hooks.stopBleBeaconListening = [weak] {
    if (auto beacon = weak.lock()) beacon->stopBleBeaconListening();
  };
  hooks.startBleBeaconListeningWithDeviceId = [weak](const std::string& devId) {
    if (auto beacon = weak.lock()) beacon->startBleBeaconListeningWithDeviceId(devId);
  };
  hooks.stopBleBeaconListeningWithDeviceId = [weak](const std::string& devId) {
    if (auto beacon = weak.lock()) beacon->stopBleBeaconListeningWithDeviceId(devId);
  };
  hooks.invalidateBeaconHeartbeat = [weak](const std::string& devId) {
    if (auto beacon = weak.lock()) beacon->invalidateHeartbeatForConnection(devId);
  };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
}

// Kept apart from the other installers because it must run before the manager exists: it touches
// no manager, and the cache is looked up only when the hook is called.
void installOfflineCacheHook() {
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.startListenMQTTState = [] { VanyxBLEDPDataCache::sharedInstance()->startListenMQTTState(); };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
}

}  // namespace

// To be called once at start-up. A new step that reads a hook belongs after the step that installs
// it, and anything the manager uses while it is being made belongs before the shared() call below.
void vanyxsdk_registerBleModule() {
  // What the manager and the sessions reach upward for on every path (the frame dispatcher as each session's
  // receiver, the scanner's pairing scan): in place before anything makes a session.
  vanyxInstallBLEConfigPackageNotifyHandler();
  vanyxInstallBLEPairingScanHooks();
  // The manager starts the offline DP cache's listening when it is made: installed first.
  installOfflineCacheHook();
  vanyxsdk_registerBleBigData();
  // Made here rather than on first use: a host that only controls paired devices must still have logout,
  // home changes and reachability followed. Making it points the registry's mac finder at it.
  VanyxSmartBLEManager::shared();
  VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  // Runs after the manager is made, and gives it and the sessions the callbacks that lead back to
  // it.
  installManagerHooks();
  // BLE device types get their device object through the device layer's class registry.
  VanyxSmartBLEDevice::registerDeviceClass();
  vanyxsdk_registerBleFirmware();
  vanyxsdk_registerBleSubDevices();
  vanyxsdk_registerBleChannel();
  installBeaconHooks();
  vanyxsdk_registerBleVoice();
  vanyxsdk_registerBlePlugPlay();
  vanyxsdk_registerBleExtModule();
  // Set last, so a reset before registration has finished clears state but installs no hooks.
  bleModuleRegistered() = true;
}

// Works in two phases: first the services, caches and scanner are cleared, then the wiring is put
// back if the module had been registered. The second phase has to come last, since resets above it
// also drop hooks, such as those of the Wi-Fi activator.
void vanyxsdk_resetBleModule() {
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  VanyxBLEStatusHandler::sharedInstance().resetForTesting();
  VanyxBleEventConnectHelper::sharedInstance().resetForTesting();
  vanyxsdk_resetBleFirmware();
  vanyxsdk_resetBleSubDevices();
  vanyxsdk_resetBleVoice();
  vanyxsdk_resetBleExtModule();
  VanyxBLEConfigPackageNotifyHandler::sharedInstance()->resetForTesting();
  VanyxSmartBLEWifiActivator::sharedInstance().resetForTesting();
  vanyxResetSmartBLEWifiActivatorHooks();
  vanyxsdk_resetBlePlugPlay();
  // Asks for the scanner only if there is one, so that a reset does not make one just to stop it.
  // The scan is stopped before the scanner is reset, while it can still be reached here.
  if (auto scanner = vanyxBLEPairingScannerIfMade()) scanner->stopScan();
  vanyxBLEResetPairingScannerForTesting();
  // The exists() test serves the same end: in a process that never made a manager, this step does
  // not create one.
  if (VanyxSmartBLEManager::exists()) VanyxSmartBLEManager::sharedInstance().resetForTesting();
  VanyxBLEDPDataCache::sharedInstance()->resetForTesting();
  VanyxBLEBigDataCache::sharedInstance().resetForTesting();
  VanyxBLEBigDataService::sharedInstance().resetForTesting();
  VanyxBleDpUploadLimitCacheResetForTesting();
  vanyxBLEResetChannelServicesForTesting();
  VanyxBLEBeaconManager::shared()->resetForTesting();
  // Without an earlier registration the reset ends here, and a later vanyxsdk_registerBleModule()
  // does the whole set-up.
  if (bleModuleRegistered()) {
    // Calls shared() again, so the new callbacks point at the manager that is current after the
    // reset.
    installManagerHooks();
    vanyxsdk_registerBleSubDevices();
    vanyxsdk_registerBleChannel();
    installBeaconHooks();
    vanyxsdk_registerBleVoice();
    vanyxsdk_registerBleExtModule();
    vanyxsdk_registerBleBigData();
    vanyxsdk_registerBlePlugPlay();
    // A new process's manager starts the offline cache's listening as it is made.
    VanyxBLEDPDataCache::sharedInstance()->startListenMQTTState();
  }
}

}  // namespace vanyx
