// VanyxSmartBLEManager: the app's one entry to single (non-mesh) BLE devices. It holds the app's delegates and
// settings, follows the phone's Bluetooth state through the process-wide scanner (whose delegate it is),
// offers the listening primitives the listening policy builds on, and disconnects sessions at logout, at app
// termination and when their gateway is removed. The start-up list makes it (so that logout, home changes
// and reachability are followed also by a host that never asks for it); the scanner is made on first use.
//
// Threads: every method is safe from any thread; the fields are guarded by the manager's lock, which is
// never held while calling out. App delegates are called on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/frame/scan/ble_scan.h"
#include "ble/manager/smart_ble_manager_delegates.h"
#include "ble/manager/status_service.h"
#include "ble/session/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartRequest;
class VanyxSmartDeviceModel;
class VanyxSmartBLEConfigPackageNotify;
class VanyxBLEManagerUtils;
class VanyxBLEBizTools;
class VanyxBLELogEventService;
class VanyxBLEPacketService;
class VanyxBLEGCDTimer;

inline constexpr std::string_view kNotificationClearRmActiveList = "kNotificationClearRmActiveList";
inline constexpr std::string_view kNotificationBLEBigDataReport = "kNotificationBLEBigDataReport";
inline constexpr std::string_view kVanyxSmartReachabilityChangedNotification =
    "kVanyxSmartReachabilityChangedNotification";

// How long after a gateway's removal its BLE session is dropped (seconds).
inline constexpr double kVanyxBLEGatewayRemovedDelay = 3.0;
// Bits of a session's BLE capability text: an extension module, and (in the firmware record's Bluetooth
// capability) accessories to query once connected.
inline constexpr uint32_t kVanyxBLECapabilityExtModule = 4;
inline constexpr uint32_t kVanyxBLECapabilityFitting = 9;

class VanyxSmartBLEManager : public VanyxBLEScanDelegate,
                             public VanyxBLEFindMacDelegate,
                             public std::enable_shared_from_this<VanyxSmartBLEManager> {
 public:
  // The one manager of the process, made on the first call (thread-safely) and never released.
  static VanyxSmartBLEManager& sharedInstance();
  static std::shared_ptr<VanyxSmartBLEManager> shared();
  // Whether the manager has been made (without making it).
  static bool exists();
  ~VanyxSmartBLEManager() override;

  // ---- settings and state ----
  // The settings by key: "autoScanning", "scanProtocol" (a std::shared_ptr<VanyxBLEScanPlugin> in `object`),
  // "bwAutoResetEnable", "supportPlugplay", "callbackWithScanDevicesCache", "bwMacConfigEnable", "homeId".
  // Other keys are ignored.
  void setValue(const Value& value, std::string_view key, const std::any& object = {});
  // YES while the scanner's agent reports Bluetooth on; makes the scanner when there is none yet. NO without
  // BLE capability.
  bool isPoweredOn();
  // The same, logging when Bluetooth is off.
  bool checkBLEStatus();

  bool disableBLECapability() const;
  void setDisableBLECapability(bool disable);
  std::shared_ptr<VanyxSmartBLEManagerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBLEManagerDelegate> delegate);
  std::shared_ptr<VanyxSmartBLELocalDataDelegate> localDataDelegate() const;
  void setLocalDataDelegate(std::weak_ptr<VanyxSmartBLELocalDataDelegate> delegate);
  std::shared_ptr<VanyxSmartBLEAlexaAudioDelegate> alexaAudioDelegate() const;
  void setAlexaAudioDelegate(std::weak_ptr<VanyxSmartBLEAlexaAudioDelegate> delegate);
  std::shared_ptr<VanyxSmartBLEAudioNotifyDelegate> commonAudioDelegate() const;
  void setCommonAudioDelegate(std::weak_ptr<VanyxSmartBLEAudioNotifyDelegate> delegate);
  // The app's own mac finder (the registry asks the manager itself).
  std::shared_ptr<VanyxBLEFindMacDelegate> findMacDelegatel() const;
  void setFindMacDelegatel(std::weak_ptr<VanyxBLEFindMacDelegate> delegate);

  // The scanner: the process-wide one of the pairing scan, made on first use with the manager as its
  // delegate. None without BLE capability.
  std::shared_ptr<VanyxBLEScan> scan();
  // Makes another object the scanner's delegate instead of the manager.
  void setScanDelegate(std::weak_ptr<VanyxBLEScanDelegate> delegate);
  std::vector<std::shared_ptr<VanyxBLEScanPlugin>> scanProtocolMap() const;
  // The session a scan plug-in reported for the uuid, or none.
  VanyxBLEDevicePtr deviceMapping(const std::string& uuid) const;
  void storeScannedDevice(const std::string& uuid, const VanyxBLEDevicePtr& device);
  Value resultDic() const;
  void setResultDic(Value results);
  std::string currentDialogId() const;
  void setCurrentDialogId(std::string dialogId);
  std::shared_ptr<VanyxBLELogEventService> logEventService();
  std::shared_ptr<VanyxBLEPacketService> packetService();

  std::optional<int64_t> homeId() const;
  void setHomeId(std::optional<int64_t> homeId);
  std::string current_active_devcie_uuid() const;
  void setCurrent_active_devcie_uuid(std::string uuid);
  int64_t scanType() const;
  void setScanType(int64_t type);
  bool dual_mode_device_unbind_enable() const;
  bool callbackWithScanDevicesCache() const;
  bool bJudgmentedDoubleV2() const;
  void setBJudgmentedDoubleV2(bool done);
  std::shared_ptr<VanyxBLEGCDTimer> checkDebounceTimer() const;
  void setCheckDebounceTimer(std::shared_ptr<VanyxBLEGCDTimer> timer);
  // Serialises the hand-off of beacon-Wi-Fi discoveries.
  std::mutex& bwLock() { return bwLock_; }

  // The service objects the manager's parts share.
  const std::shared_ptr<VanyxSmartRequest>& request() const { return request_; }
  const std::shared_ptr<VanyxBLEManagerUtils>& mgrUtils() const { return mgrUtils_; }
  const std::shared_ptr<VanyxBLEBizTools>& bizTools() const { return bizTools_; }

  // ---- listening primitives ----
  // Starts the scanner. The first call (while no wrapper is installed) installs one that gives each session
  // the scanner hands over `configNotify` when its session manager has none, then calls `handler`; later
  // calls restart the scanner with that first wrapper. `scanType` is the policy's.
  void startListenCore(bool needConnect, VanyxBLEScanDeviceHandler handler, VanyxBLEBeaconWiFiHandler beaconWiFiHandler,
                       std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, int64_t scanType);
  void startListenCore(bool needConnect, VanyxBLEScanDeviceHandler handler,
                       std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, int64_t scanType);
  // A scan with a fresh wrapper of its own, leaving the installed one alone (QR reset, pairing retries).
  void startEnhancedQRListenWithCache(bool cache, VanyxBLEScanDeviceHandler handler,
                                      std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, int64_t scanType);
  // A timed scan (40 s when `seconds` is not positive).
  void startScanWithInterval(double seconds, std::function<void(const VanyxBLEDevicePtr&)> scanHandler,
                             std::function<void()> finishHandler);
  // Stops the scanner (a scanner never made has nothing to stop).
  void stopListenCore(bool clearCache);
  // Stops the scanner and, with `clearCache`, drops the listed unpaired devices from the registry.
  void stopListening(bool clearCache);

  // ---- scanner callbacks ----
  void didScanDevices(const std::vector<VanyxBLEDevicePtr>& devices) override;
  void bleOnCentralDidUpdateState(bool poweredOn) override;
  void syncDevice2Cloud(const VanyxBLEDevicePtr& device) override;
  void scanHasStopped() override;

  // ---- forwarders ----
  void startBleBeaconListening();
  void stopBleBeaconListening();
  void startBleBeaconListeningWithDeviceId(const std::string& devId);
  void stopBleBeaconListeningWithDeviceId(const std::string& devId);
  void bindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId, const std::string& masterDeviceId,
                                        VanyxSuccessHandler success, VanyxFailureError failure);
  void unBindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId, VanyxSuccessHandler success,
                                          VanyxFailureError failure);
  void syncSlaveDeviceWithMasterDeviceId(const std::string& masterDeviceId, VanyxSuccessHandler success,
                                         VanyxFailureError failure);
  void querySlaveInfoWithMasterDeviceId(const std::string& masterDeviceId, VanyxSuccessID success,
                                        VanyxFailureError failure);
  void querySlaveDpsWithSlaveDeviceId(const std::string& slaveDeviceId, VanyxSuccessID success,
                                      VanyxFailureError failure);
  void receiveBigDataNotification(const Notification& notification);

  // ---- other operations ----
  // When the host allows batch disconnects: disconnects every connected session whose device is cached and
  // not among `devIds` (sessions of devices being paired are left alone).
  void disconnectAllBleDevicesExcludeDevIds(const std::vector<std::string>& devIds);
  // The mac of the current home's first device with that uuid; empty for an empty uuid or none found.
  std::string findDeviceMacFromUUID(const std::string& uuid) override;
  // Two seconds after, activates the extension module of a session whose BLE capability has bit 4.
  void activeExtModule(const VanyxBLEDevicePtr& device);
  // Stores the device's analytics category in the registry under its device id.
  void addLogCategoryInfoWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model);

  // ---- notification handlers ----
  void stopListeningWhenLogout();
  void appWillTerminate(const Notification& notification);
  void deviceConnected(const Notification& notification);
  void gatewayRemoved(const Notification& notification);
  void clearRemovedActiveList();

  // Back to the state after construction: settings, delegates, maps and the installed wrapper; pending
  // gateway removals are forgotten. The registry's mac finder is the manager again (tests).
  void resetForTesting();

 private:
  VanyxSmartBLEManager();
  void construct();
  void observe();
  void adoptRegistry();
  std::shared_ptr<VanyxBLEScan> scanIfMade() const;
  VanyxBLEScanDeviceHandler wrap(VanyxBLEScanDeviceHandler handler,
                                 std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify) const;
  void gatewayRemovedLater(const std::string& gwId, uint64_t generation);

  std::shared_ptr<VanyxSmartRequest> request_;
  std::shared_ptr<VanyxBLEManagerUtils> mgrUtils_;
  std::shared_ptr<VanyxBLEBizTools> bizTools_;
  std::mutex bwLock_;
  std::vector<ObserverToken> observers_;

  mutable std::mutex mutex_;  // guards everything below
  bool disableBLECapability_ = false;
  std::weak_ptr<VanyxSmartBLEManagerDelegate> delegate_;
  std::weak_ptr<VanyxSmartBLELocalDataDelegate> localDataDelegate_;
  std::weak_ptr<VanyxSmartBLEAlexaAudioDelegate> alexaAudioDelegate_;
  std::weak_ptr<VanyxSmartBLEAudioNotifyDelegate> commonAudioDelegate_;
  std::weak_ptr<VanyxBLEFindMacDelegate> findMacDelegatel_;
  std::weak_ptr<VanyxBLEScan> adoptedScan_;  // the scanner whose delegate the manager made itself
  VanyxBLEScanDeviceHandler scanHandler_;
  std::map<std::string, std::shared_ptr<VanyxBLEScanPlugin>> scanProtocolMap_;
  std::map<std::string, VanyxBLEDevicePtr> devMap_;
  Value resultDic_ = Value::object();
  std::string currentDialogId_;
  std::shared_ptr<VanyxBLELogEventService> logEventService_;
  std::shared_ptr<VanyxBLEPacketService> packetService_;
  std::optional<int64_t> homeId_;
  std::string currentActiveDeviceUuid_;
  int64_t scanType_ = 0;
  bool dualModeDeviceUnbindEnable_ = true;
  bool callbackWithScanDevicesCache_ = false;
  bool bJudgmentedDoubleV2_ = false;
  std::shared_ptr<VanyxBLEGCDTimer> checkDebounceTimer_;
  uint64_t generation_ = 0;  // bumped by resetForTesting, so delayed work of an earlier test does nothing
};

}  // namespace vanyx
