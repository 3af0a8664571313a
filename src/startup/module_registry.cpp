#include "sdk/module_registry.h"

#include <mutex>

#include "account/account_module.h"
#include "beacon/beacon_module.h"
#include "ble/ble_module.h"
#include "ble/session/type_command_handlers.h"
#include "ble/wifi_pairing/ble_wifi_multi_module.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_holder.h"
#include "device/device_core_entry.h"
#include "device/device_module.h"
#include "foundation/dispatch.h"
#include "device/relay_module.h"
#include "device_model/cache/device_model_module.h"
#include "foundation/anti_replay_service.h"
#include "foundation/log.h"
#include "foundation/sdk_config.h"
#include "home/home_module.h"
#include "lan/socket_service.h"
#include "mesh/beacon/beacon_mesh_module.h"
#include "mesh/mesh_module.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mqtt/channel/mqtt_channel_module.h"
#include "mqtt/messaging/messaging_module.h"
#include "ota/ota_module.h"
#include "pairing/pairing_module.h"
#include "platform/net/network_status_listener.h"
#include "scene/scene_module.h"
#include "sdk/smart_sdk.h"
#include "services/sharing/sharing_module.h"

namespace vanyx {

void vanyxsdk_registerAllModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each subsystem adds its register...() call here, in subsystem order.
    vanyxsdk_registerAccountModule();
    registerDeviceModelModule();
    vanyxsdk_registerMQTTChannelModule();
    vanyxsdk_registerMessagingModule();
    vanyxsdk_registerLanModule();
    vanyxsdk_registerDeviceModule();
    VanyxSmartDeviceCoreEntry::registerWithRouter();
    vanyxsdk_registerRelayModule();
    vanyxsdk_registerHomeModule();
    vanyxsdk_registerPairingModule();
    vanyxInstallBLESessionTypeCommandHandlers();
    vanyxsdk_registerBleModule();
    vanyxsdk_registerBleWifiMulti();
    vanyxsdk_registerBeaconMeshModule();
    vanyxsdk_registerMeshModule();
    vanyxsdk_registerBeaconModule();
    vanyxsdk_registerOtaModule();
    vanyxsdk_registerSceneModule();
    vanyxsdk_registerSharingModule();
  });
}

void vanyxsdk_resetAllSingletons() {
  // Work still queued from before the reset (a cache snapshot, a report) reads the hooks and singletons the
  // reset replaces: it runs to its end first.
  vanyxsdk_settleTaskLines();
  // Each subsystem adds the reset of its singletons here, later subsystems first. The data directory is the
  // caller's to choose (tests give each test its own).
  // Sharing.
  vanyxsdk_resetSharingModule();
  // Scenes.
  vanyxsdk_resetSceneModule();
  // Firmware update centre.
  vanyxsdk_resetOtaModule();
  // Beacon devices.
  vanyxsdk_resetBeaconModule();
  // Mesh.
  vanyxsdk_resetMeshModule();
  VanyxSmartSIGMeshManager::resetSharedInstanceForTesting();
  // BLE devices.
  vanyxsdk_resetBleModule();
  vanyxsdk_resetBleWifiMulti();
  // Homes.
  vanyxsdk_resetHomeModule();
  // Device control.
  vanyxsdk_resetRelayModule();
  vanyxsdk_resetDeviceModule();
  VanyxSmartDeviceCoreEntry::sharedInstance().resetForTesting();
  // LAN device channel.
  vanyxsdk_resetLanModule();
  // Device messaging.
  vanyxsdk_resetMessagingModule();
  // MQTT channel.
  vanyxsdk_resetMQTTChannelModule();
  // Device model and caches.
  resetDeviceModelModule();
  // User account.
  vanyxsdk_resetAccountModule();
  // SDK entry.
  VanyxSmartSDK::sharedInstance().resetForTesting();
  // Cloud API client.
  VanyxCloudEnvironment::shared().reset();
  VanyxCoreCredentialHolder::sharedInstance().clear();
  // Foundation and platform.
  VanyxNetworkStatusListener::sharedInstance().resetForTesting();
  VanyxAntiReplayService::sharedInstance().resetForTesting();
  VanyxSDKConfig::sharedInstance().resetForTesting();
  VanyxLogSettings::setDebugMode(false);
  VanyxLogSettings::setForwardingEnabled(false);
}

}  // namespace vanyx
