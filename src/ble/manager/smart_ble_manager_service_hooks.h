// What the BLE manager asks of the services that sit beside it in the BLE module but are filled in by other
// parts of it (the beacon listener and the offline cache of ble/report, big data, the leader/follower service,
// extension modules, the beacon-Wi-Fi helper and the Wi-Fi activator of ble/wifi_pairing, the history
// channel). Each part installs its members at start-up; a member left empty does nothing, and one that
// completes a caller's blocks fails them with 1501 "not offered".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSmartBLEConfigPackageNotify;
class VanyxBLEBeaconWiFiAdvFrame;
class VanyxSmartDeviceModel;

struct VanyxSmartBLEManagerServiceHooks {
  // ---- beacon DP listening ----
  std::function<void()> startBleBeaconListening;
  std::function<void()> stopBleBeaconListening;
  std::function<void(const std::string& devId)> startBleBeaconListeningWithDeviceId;
  std::function<void(const std::string& devId)> stopBleBeaconListeningWithDeviceId;
  // ---- offline DP cache: starts following the MQTT state (called once when the manager is made) ----
  std::function<void()> startListenMQTTState;
  // ---- big data: a "kNotificationBLEBigDataReport" object ----
  std::function<void(const Value& object)> receiveBigData;
  // ---- leader and follower devices ----
  std::function<void(const std::string& slaveDeviceId, const std::string& masterDeviceId, VanyxSuccessHandler,
                     VanyxFailureError)>
      bindSlaveDevice;
  std::function<void(const std::string& slaveDeviceId, VanyxSuccessHandler, VanyxFailureError)> unBindSlaveDevice;
  // The leader's cached model (none when the cache lacks it).
  std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& master, VanyxSuccessHandler, VanyxFailureError)>
      syncSlaveInfo;
  std::function<void(const std::string& masterDeviceId, VanyxSuccessID, VanyxFailureError)> querySlaveInfo;
  std::function<void(const std::string& slaveDeviceId, VanyxSuccessID, VanyxFailureError)> querySlaveDps;
  // The followers of a leader device (none by default).
  std::function<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>(const std::string& masterDeviceId)>
      listOfSlaveDevices;
  // Tells a linked follower's leader that the follower is being removed (no outcome).
  std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& slave)> deleteSlaveDevice;
  // ---- the BLE gateway service: asks a gateway to connect to (disconnect from) its BLE sub-devices ----
  std::function<void(const std::vector<std::string>& devIds, const std::string& gatewayId)> gatewayConnectDevices;
  std::function<void(const std::vector<std::string>& devIds, const std::string& gatewayId)> gatewayDisconnectDevices;
  // ---- beacon DP listening: drops the beacon heartbeat of a device about to be connected ----
  std::function<void(const std::string& devId)> invalidateBeaconHeartbeat;
  // ---- history data channel: the GATT services a connection discovered ----
  std::function<void(const VanyxBLEDevicePtr& device, const Value& services)> discoverBleChannel;
  // ---- extension modules: activate the extended module of a device ----
  std::function<void(const std::string& devId, bool automatic, VanyxSuccessHandler, VanyxFailureError)>
      activateExtendedModule;
  // The device's module type; -1 by default (no valid module record).
  std::function<int64_t(const std::string& devId)> getExtModuleType;
  std::function<void(const std::string& devId, bool automatic, const std::string& ssid, const std::string& password,
                     VanyxSuccessHandler, VanyxFailureError)>
      activateExtendedWiFiModule;
  std::function<void(const std::string& devId, const Value& params, VanyxSuccessHandler, VanyxFailureError)>
      activateExtendedModuleWithParams;
  // ---- beacon-Wi-Fi batch pairing: a discovered beacon-Wi-Fi frame, handed over under the manager's bwLock ----
  std::function<void(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame)> beaconWiFiDiscovered;
  // ---- the Wi-Fi activator's plug-and-play switch ("supportPlugplay") ----
  std::function<void(bool support)> setSupportPlugplay;
  // ---- plug-and-play activation: the BLE stage, the Wi-Fi stage and the Zigbee sub-device pass-throughs ----
  std::function<void(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
                     std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>, VanyxFailureError)>
      activatorDualDeviceWithBleChannel;
  std::function<void(const std::string& devId, const std::string& ssid, const std::string& password, double timeout,
                     std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>, VanyxFailureError)>
      activeDualDeviceWifiChannel;
  std::function<void(const VanyxBLEDevicePtr& device, int64_t homeId, VanyxSuccessID, VanyxFailureError)>
      activatorZigbeeSubDeviceWithBleChannel;
  std::function<void(const VanyxBLEDevicePtr& device, int64_t homeId, VanyxSuccessHandler, VanyxFailureError)>
      switchZigbeeSubDeviceToZigbeeActivator;
  // ---- the network-change check of the removal side ----
  std::function<void(const Notification& notification)> checkDualModuleNetWorkChagne;
};

// The installed hooks (a copy) with every empty member filled by its default.
VanyxSmartBLEManagerServiceHooks vanyxSmartBLEManagerServiceHooks();
// Replaces the members of `hooks` that are set; members left empty keep what was installed before, so each
// part installs only its own.
void vanyxInstallSmartBLEManagerServiceHooks(const VanyxSmartBLEManagerServiceHooks& hooks);
// Forgets every installed member (tests).
void vanyxResetSmartBLEManagerServiceHooks();

// The receiver of every frame a connected device sends, which the manager gives each session manager it
// equips: the frame dispatcher of ble/report, which sits above the manager and installs itself at start-up.
// None until then. Kept apart from the service hooks: their reset leaves it in place.
std::shared_ptr<VanyxSmartBLEConfigPackageNotify> vanyxSmartBLEManagerPackageReceiver();
void vanyxInstallSmartBLEManagerPackageReceiver(
    std::function<std::shared_ptr<VanyxSmartBLEConfigPackageNotify>()> receiver);

// The error of a service nobody installed: general domain, 1501 "not offered".
VanyxError vanyxSmartBLEManagerNotOffered();

}  // namespace vanyx
