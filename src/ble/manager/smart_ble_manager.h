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

#include "ble/core/cmd_token.h"
#include "ble/scanner/ble_scan.h"
#include "ble/frame/voice/voice_models.h"
#include "ble/manager/smart_ble_manager_delegates.h"
#include "ble/manager/smart_ble_connect_params.h"
#include "ble/session/status_service.h"
#include "ble/core/device_info_protocol.h"
#include "ble/core/active_protocols.h"
#include "device/firmware_upgrade_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSignOutHold;

class VanyxSmartRequest;
class VanyxSmartDeviceModel;
class VanyxSmartBLEConfigPackageNotify;
class VanyxBLEManagerUtils;
class VanyxBLEBizTools;
class VanyxBLELogEventService;
class VanyxBLEPointEventService;
class VanyxBLEPacketService;
class VanyxBLEGCDTimer;
class VanyxBLEActiveAction;
class VanyxBLEChipCertService;
class VanyxBLEAdvModel;
class VanyxBLEReportService;
class VanyxSmartVoiceBase;
struct VanyxSmartBLEDeviceCheckModel;

inline constexpr std::string_view kNotificationClearRmActiveList = "kNotificationClearRmActiveList";
inline constexpr std::string_view kNotificationBLEBigDataReport = "kNotificationBLEBigDataReport";
inline constexpr std::string_view kNotificationBLEUnActiveDeviceUpdate = "kNotificationBLEUnActiveDeviceUpdate";

// Connect road: the scanner's search time, the delay of the retry after the connection limit made room, and
// the listening debounce (seconds).
inline constexpr double kVanyxBLEConnectLimitRetryDelay = 0.2;
inline constexpr double kVanyxBLECheckDebounceInterval = 0.8;
// Connect stages recorded for the connection events: the keyed connect started, and it failed.
inline constexpr int64_t kVanyxBLEConnectStageStart = 200;
inline constexpr int64_t kVanyxBLEConnectStageFailed = 299;
// The disconnect of a device without session.
inline constexpr int32_t kVanyxBLEErrorNotConnected = 122;
// Connect types of the connection policy: the default (connect whenever seen), whose strategy is not
// reported, and those that listening never connects on its own.
inline constexpr uint64_t kVanyxBLEConnectTypeOnDemand = 1;
inline constexpr uint64_t kVanyxBLEConnectTypeManual = 2;
inline constexpr uint64_t kVanyxBLEConnectTypeNever = 4;
inline constexpr std::string_view kVanyxBLEKeysCreateApi = "m.vanyx.device.keys.get.create";
inline constexpr std::string_view kVanyxBLEMetaSaveApi = "vanyx.m.device.meta.save";
inline constexpr std::string_view kVanyxBLEExtPropBatchApi = "vanyx.m.device.ext.prop.batch.get";

// The "enable" of a "btScyChannel" meta stored as JSON text; none when it is not text or does not read as a
// dictionary.
std::optional<bool> vanyxBLESecureChannelEnableOfMeta(const Value& value);

// A pairing's success (the device's record) and its failure (no argument, as the app's pairing calls have it).
using VanyxBLEPairingSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;
using VanyxBLEPairingFailure = std::function<void()>;
// The key correction's failure: an error, or none when the session does not take part.
using VanyxBLEOptionalFailure = std::function<void(const std::optional<VanyxError>&)>;

// How long after a gateway's removal its BLE session is dropped (seconds).
inline constexpr double kVanyxBLEGatewayRemovedDelay = 3.0;
// Bits of a session's BLE capability text: an extension module, and (in the firmware record's Bluetooth
// capability) accessories to query once connected.
inline constexpr uint32_t kVanyxBLECapabilityExtModule = 4;
inline constexpr uint32_t kVanyxBLECapabilityFitting = 9;

class VanyxSmartBLEManager : public VanyxBLEScanDelegate,
                             public VanyxBLEFindMacDelegate,
                             public VanyxSmartBLEActiveDelegate,
                             public VanyxBLEActiveDelegate,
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
  // Reports the connection strategy of devices this manager connects.
  std::shared_ptr<VanyxBLEPointEventService> pointEventService();
  // Records that a connection of the device was asked for (src -1: by this manager itself; 1 or more: by the
  // app, with its action id). `extra` is a dictionary (anything else counts as empty); the cached device's
  // product id is set in it under "pid". An empty device id records nothing.
  void recordBleConnectEventWithDevId(const std::string& devId, int64_t src, const std::string& actId,
                                      const Value& extra);

  std::optional<int64_t> homeId() const;
  void setHomeId(std::optional<int64_t> homeId);
  std::string current_active_devcie_uuid() const;
  void setCurrent_active_devcie_uuid(std::string uuid);
  int64_t scanType() const;
  void setScanType(int64_t type);
  bool dual_mode_device_unbind_enable() const;
  bool callbackWithScanDevicesCache() const;

  // The service objects the manager's parts share.
  const std::shared_ptr<VanyxSmartRequest>& request() const { return request_; }
  const std::shared_ptr<VanyxBLEManagerUtils>& mgrUtils() const { return mgrUtils_; }
  const std::shared_ptr<VanyxBLEBizTools>& bizTools() const { return bizTools_; }
  const std::shared_ptr<VanyxBLEActiveAction>& activeAction() const { return activeAction_; }
  const std::shared_ptr<VanyxBLEChipCertService>& chipService() const { return chipService_; }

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

  // ==== connect and disconnect (smart_ble_manager_connect.cpp) ====
  // App-facing connects by uuid. Exactly one block runs, on the main queue (failures carry no error): a
  // gateway-prior device whose gateway is online fails at once (`force` skips that test and the local-node
  // test); otherwise the device is looked for (40 s) and connected with its stored or corrected keys.
  void connectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success, VanyxSuccessHandler failure);
  void forceConnectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success, VanyxSuccessHandler failure);
  void connectWithUUID(const std::string& uuid, bool force, VanyxSuccessHandler success, VanyxSuccessHandler failure);
  // As connectBLEWithUUID, and the connect way is reported for devices whose connect type is not 1.
  void connectBLEWithUUID(const std::string& uuid, const std::string& productKey, VanyxSuccessHandler success,
                          VanyxSuccessHandler failure);
  // Connects the registry's session of `device` with the given keys (the model's where empty); no blocks.
  void connect(const VanyxBLEDevicePtr& device, const std::string& localKey, const std::string& secretKey,
               const std::optional<std::string>& sign);
  // YES: the stored-key process; NO: the corrected-key process. Sets the session's history flag to match.
  bool historyBleConnectProcess(const VanyxBLEDevicePtr& device);
  // The second-generation secret correction: success with the cloud's keys (or null when the cache already
  // has them), failure with the error, or with none for a session that does not take part.
  void correctBleSecretKey(const VanyxBLEDevicePtr& device, VanyxSuccessDict success, VanyxBLEOptionalFailure failure);
  void disconnectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);
  // Connect with keys: stage 200, the session's connect, registry state 3 on success; on failure stage 299,
  // state 1, the session disconnected and removed from the registry. Blocks on the main queue.
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                             const std::optional<std::string>& secKey, const std::optional<std::string>& sign,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  // The scan-and-connect core with the connection-limit check (one retry 0.2 s later, without it).
  void connectWithParamsModel(const VanyxSmartBleConnectParams& params, VanyxSuccessHandler success,
                              VanyxSuccessHandler failure);
  void connectWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t capability, const std::string& productId,
                             const std::string& localKey, const Value& configMetas,
                             std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                             VanyxBLEScanDeviceHandler scanHandler, VanyxSuccessHandler success,
                             VanyxSuccessHandler failure);
  void connectWithUUID(const std::string& uuid, uint64_t capability, const std::string& productId,
                       const std::string& localKey, const Value& configMetas,
                       std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate, VanyxBLEScanDeviceHandler scanHandler,
                       VanyxSuccessHandler success, VanyxSuccessHandler failure);
  void disconnectWithUUID(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);
  // 122 "device is not connect" without a session; else the session's disconnect, marked offline on success.
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  // The session's forced delete (a bound device that is not the user's); 1501 for a session without one.
  void forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure);
  // Starts the session's pairing manager with `handlerDelegate` as its cloud-work delegate.
  void activeBLEWithDevice(const VanyxBLEDevicePtr& device, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate);

  // ==== pairing (smart_ble_manager_pairing.cpp) ====
  // The app's pairing entries: exactly one block runs, on the main queue; results also reach the delegate.
  // A later call answers an earlier, unfinished one's failure block first.
  void activeBLEWithUUID(const std::string& uuid, int64_t homeId, const std::string& productKey,
                         VanyxBLEPairingSuccess success, VanyxBLEPairingFailure failure);
  void activeBLE(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, VanyxBLEPairingSuccess success,
                 VanyxBLEPairingFailure failure, bool needCheck = true);
  // Pairs from raw advertising bytes (fails at once without bytes or with home id 0).
  void activeBLEWithAdvertisingData(const Bytes& data, int64_t homeId, VanyxBLEPairingSuccess success,
                                    VanyxBLEPairingFailure failure);
  // The device record after pairing, with the manager's home id, into the session's keys and the cache.
  void syncDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID handler, VanyxFailureError failure);
  // The failure end of a pairing: the device this pairing registered is removed (none for 400, 101, 109),
  // then the caller's failure block.
  void handActiveError(const std::optional<VanyxError>& error, const std::string& uuid);
  void activateExtendedModule(const std::string& devId, const Value& params, VanyxSuccessHandler success,
                              VanyxFailureError failure);

  // ==== plug-and-play activation (smart_ble_manager_plug_play.cpp; served by the installed hooks) ====
  // BLE-only activation of the scanned dual-mode device of `advModel` into `homeId` with the 8-character
  // token: success with the cached device model or failure, once, on the main queue.
  void activatorDualDeviceWithBleChannel(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
                                         const std::string& token,
                                         std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                                         VanyxFailureError failure);
  // Gives the BLE-activated device `devId` its Wi-Fi credentials and waits up to `timeout` seconds until it
  // reports its Wi-Fi link up; once, on the main queue.
  void activeDualDeviceWifiChannel(const std::string& devId, const std::string& ssid, const std::string& password,
                                   double timeout,
                                   std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                                   VanyxFailureError failure);
  // The BLE half of a Zigbee sub-device pairing, and the connection of a device about to leave BLE pairing:
  // both make the manager the session pairing manager's cloud-work delegate and hand it the blocks.
  void activatorZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device, int64_t homeId, VanyxSuccessID success,
                                              VanyxFailureError failure);
  void switchZigbeeSubDeviceToZigbeeActivator(const VanyxBLEDevicePtr& device, int64_t homeId,
                                              VanyxSuccessHandler success, VanyxFailureError failure);

  // ---- the cloud-work delegate of sessions and pairing managers ----
  void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& advModel, uint64_t encKeyType,
                               VanyxSuccessDict handler, VanyxFailureError failure) override;
  void registerToServe(const std::string& uuid, const std::string& devId, const std::string& encryptedAuthKey,
                       const std::string& productKey, const std::string& pv, const std::string& sv,
                       const std::string& mac, bool isRegisterKey, bool isShare, const Value& options,
                       VanyxSuccessDict success, VanyxFailureError failure) override;
  int64_t getExtModuleType(const std::string& devId) override;
  void activateExtendedModule(const std::string& devId, bool automatic, VanyxSuccessHandler success,
                              VanyxFailureError failure) override;
  void activateExtendedWiFiModule(const std::string& devId, bool automatic, const std::string& ssid,
                                  const std::string& password, VanyxSuccessHandler success,
                                  VanyxFailureError failure) override;
  void validateBLEBeaconCapability(const VanyxBLEDevicePtr& device) override;
  void handleChipEncrypt(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void syncDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& devId, VanyxSuccessID handler,
                      VanyxFailureError failure) override;
  void activeFailed(const std::string& devId) override;
  void unbindDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler handler, VanyxFailureError failure) override;
  void updateDeviceInfo(const VanyxBLEDevicePtr& device) override;
  void updateBLEOnlineStatus(const VanyxBLEDevicePtr& device, bool isOnline) override;
  void discoverBleChannel(const VanyxBLEDevicePtr& device, const Value& services) override;
  void transferPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict handler, VanyxFailureError failure) override;
  void queryDeviceProductInfo(const std::string& uuid, const std::string& productKey, VanyxSuccessID success,
                              VanyxFailureError failure) override;

  // ---- the pairing manager's delegate ----
  void activeManagerDidActiveSuccess(VanyxBLEActiveProtocol& manager, const VanyxBLEDevicePtr& device,
                                     const Value& record, const std::optional<VanyxError>& error) override;
  void activeManagerActiveFailRes(VanyxBLEActiveProtocol& manager, const VanyxBLEDevicePtr& device,
                                  const Value& result, const std::optional<VanyxError>& error) override;
  bool implementsActiveFailRes() const override { return true; }
  // The same, for a result that is already a device model.
  void activeManagerDidActiveSuccessWithModel(const VanyxBLEDevicePtr& device,
                                              const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                              const std::optional<VanyxError>& error);

  // ==== record upkeep (smart_ble_manager_records.cpp) ====
  // "vanyx.m.device.meta.save" with the metas as JSON text; the blocks get the cloud's answer.
  void uploadDeviceMetasWithDevId(const std::string& devId, const Value& metas, VanyxSuccessID success,
                                  VanyxFailureError failure);
  // The device's extension-property records from the cloud into the cache; success once stored.
  void updateLocalOtaModelWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Brings the secure-channel and capability metas of the session's device up to date, locally and in the cloud.
  void validateBLEBeaconCapabilityWithDeviceInfo(const VanyxBLEDevicePtr& device);
  void queryDeviceInfoWithUUID(const std::string& uuid, const std::string& productId, VanyxSuccessDict success,
                               VanyxFailureError failure);
  void queryNameWithUUID(const std::string& uuid, const std::string& productKey, VanyxSuccessString success,
                         VanyxFailureError failure);

  // ==== removal and factory reset (smart_ble_manager_biz.cpp) ====
  // Take a device the cloud already removed (reset) off the phone: a follower is detached from its leader
  // first, then the device's session unpairs (resets) it and is dropped. Without a session nothing is sent
  // and the failure block, when given, gets 122 "device is not connect". Blocks on the main queue.
  void _removeDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model, VanyxSuccessHandler success,
                          VanyxFailureError failure);
  void _resetFactoryDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  void _remove(const std::string& uuid, const std::string& mac, VanyxSuccessHandler success,
               VanyxFailureError failure);
  void _resetFactory(const std::string& uuid, const std::string& mac, VanyxSuccessHandler success,
                     VanyxFailureError failure);

  // The small device questions, answered by the manager's utilities.
  bool otaUpgradeStatusWithUUID(const std::string& uuid);
  int64_t getPeripheralRSSI(const std::string& uuid);
  bool deviceStatueWithUUID(const std::string& uuid);
  std::shared_ptr<VanyxBLEAdvModel> createAdvModelWithUUID(const std::string& uuid);
  void getBLECapabilityWithUUID(const std::string& uuid, VanyxSuccessID success, VanyxFailureError failure);
  // A network loss ("hasNetwork" not true) restarts listening when the current home has a device of type 1
  // or 14, so its BLE link can stand in for the cloud.
  void checkDualModuleNetWorkChagne(const Notification& notification);
  // Manual accessory activation: when the device's extension-property record has the accessory bit (9), its
  // session asks the device for its accessories (a passive query, no blocks); the answer comes back through
  // the dispatcher like every device frame.
  void handActiveFittingWithMainDeviceId(const std::string& devId);

  // ==== QR-code reset (smart_ble_manager_qrcode.cpp) ====
  // Listening for one device: each found session with that uuid gets the manager as its handler delegate and
  // is reported like a newly found unpaired device. Runs until the app stops listening.
  void startListeningWithUUID(const std::string& uuid);
  // Listening for one device not bound to this phone, at most 10 s (the manual clock under test): the first
  // such session ends it with `success`, else the time-out with `failure`. Exactly one of them runs, once,
  // on the main queue; listening stops either way. A newer call ends an older one's listening with failure.
  void startListeningWithUUID(const std::string& uuid, std::function<void(const VanyxBLEDevicePtr&)> success,
                              std::function<void()> failure);
  // The reset key of a device found by uuid, from the short URL of its QR code. Success gets the cloud's
  // verdict (business code 207228-207230); a cloud failure gives 207231 with the cloud's code as message;
  // 122 "device is not connect" when the registry has no session. Blocks on the main queue.
  void fetchResetKeyWithUUID(const std::string& uuid, const std::string& shortUrl,
                             std::function<void(const VanyxSmartBLEDeviceCheckModel&)> success,
                             VanyxFailureError failure);
  // Resets the device with the fetched key and random. Any refusal or failure at the device is 207231 with an
  // empty reason; 122 "device is not connect" without a session. Blocks on the main queue.
  void scanQRCodeToResetDeviceWithUUID(const std::string& uuid, const std::string& encryptedAuthKey,
                                       const std::string& random, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  // Reports found sessions to the app's delegate (on the main queue) and in one
  // "kNotificationBLEUnActiveDeviceUpdate"; an active device of business type 1 without its product id.
  void _didScanDevices(const std::vector<VanyxBLEDevicePtr>& devices);

  // ==== DP queries (smart_ble_manager_dp_query.cpp) ====
  // Asks the device to report the DPs of `dpIds` (decimal ids) that its schema has, in the given order.
  // Success says whether the device took the query; 124 "device is not connect" without a connected session.
  // Blocks on the main queue.
  void publishQueryDpCommand(const std::string& devId, const Value& dpIds, VanyxSuccessBOOL success,
                             VanyxFailureError failure);
  // The same for a session, without the schema filter.
  void publishQueryDpCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, const Value& dpIds,
                                           VanyxSuccessBOOL success, VanyxFailureError failure);
  // The byte form: one DP id per byte.
  void publishQueryDpCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& dpsData,
                                           VanyxSuccessBOOL success, VanyxFailureError failure);
  // Whether bit `bit` of the BLE capability word (hex text) is set.
  static bool bleCapabilityIsSupport(uint32_t bit, std::string_view hex);

  // ==== data publishing (smart_ble_manager_publish.cpp) ====
  // Transparent data (type 35) to the device of `devId`; success gets the device's reply. 124 "device is not
  // connect" when the device is not BLE-online and a plain BLE device (type 1), or when the registry has no
  // session for it. Blocks on the main queue.
  void publishBleTransparentData(const std::string& devId, const Bytes& data, VanyxBLEDataSuccess success,
                                 VanyxFailureError failure);
  // IoT transparent data (type 32794): the same checks; 1501 for a session that does not carry it.
  void publishIoTTransparentData(const Bytes& data, const std::string& devId, VanyxSuccessHandler success,
                                 VanyxFailureError failure);
  // App transparent data: 124 also for an offline device of another type whose capability bits 10 and 0 are
  // both set (it would otherwise wait on a link it does not have).
  void publishTransparentData(const Bytes& data, const std::string& devId, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  // Transparent data (type 35) through a given session, or the registry's session of `uuid` (124 without one).
  void publishBleTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                               VanyxBLEDataSuccess success, VanyxFailureError failure);
  void publishBleTransparentDataWithUUID(const std::string& uuid, const Bytes& data, VanyxBLEDataSuccess success,
                                         VanyxFailureError failure);
  // The phone's system time (type 8013), sent without blocks, only to a device with a registry session that
  // is online but not cloud-online.
  void publishSystemTimeWithDeviceId(const std::string& devId);
  // Sends `data` in sub-packages of `packageMaxSize`, each a command of `type` the device acknowledges within
  // 10 s (the manager's packet service). Blocks on the main queue.
  void sendPacketInfoWithDev(const VanyxBLEDevicePtr& device, const Bytes& data, uint64_t type,
                             int64_t packageMaxSize, VanyxSuccessHandler success, VanyxFailureError failure);
  // Whether the registry holds a session for the device of this raw advertisement.
  bool pairBLEAdvertisingData(const Bytes& advertisementData);
  // ==== DP reports (smart_ble_manager_report.cpp) ====
  // `reportDps:devId:dpsTime:mode:reportType:`: the report check, then the main entry of the device's report
  // service without blocks. A failed check drops the report (logged).
  void reportDps(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t mode,
                 uint64_t reportType) override;
  // `reportDps:mac:dpsTime:mode:reportType:`: a local device's DPs (uuid or mac as the key), into the device
  // cache through the key's report service; no check.
  void reportDpsWithMac(const Value& dps, const std::string& mac, const std::string& dpsTime, uint64_t mode,
                        uint64_t reportType) override;
  // `reportDps:devId:dpsTimeMap:mode:reportType:`: the report check, then the service's time-map entry.
  void reportDpsWithTimeMap(const Value& dps, const std::string& devId, const Value& dpsTimeMap, uint64_t mode,
                            uint64_t reportType) override;
  // `reportQelNetDps:devId:dpsTime:mode:reportType:`: DPs received over the relay network, as reportDps
  // without the check.
  void reportQelNetDps(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t mode,
                       uint64_t reportType);
  // False for an empty id, and for a dual-mode device with a session whose BLE control is not allowed and
  // whose plan does not start with BLE (its DPs reach the cloud over its other link); else true.
  bool _preCheckCanBeReportBleDpsWithDevId(const std::string& devId);
  // The key's service, made and stored in one step under the manager's lock; none for an empty key.
  std::shared_ptr<VanyxBLEReportService> _fetchReportServiceWithKeyId(const std::string& key);
  // The service of the latest report; none before one.
  std::shared_ptr<VanyxBLEReportService> reportService() const;
  // The report-service table (a copy).
  std::map<std::string, std::shared_ptr<VanyxBLEReportService>> reportServiceDic() const;
  // Life-cycle events: the batches not yet sent are kept in their owners' pending documents (background,
  // termination), or filed offline (sign-out).
  void keepReportBatches();
  void fileReportBatches();

  // ==== listening (smart_ble_manager_listening.cpp) ====
  void startListening(bool cacheStatu);
  void startListeningWithType(int64_t scanType, bool cacheStatu);
  // The listening scan's handler: the routing below (sessions restarting the scan use it too).
  VanyxBLEScanDeviceHandler routingHandler();
  // The routing of one session the listening scan hands over.
  void routeScannedDevice(const VanyxBLEDevicePtr& device, bool willRestoreState);
  void processMultiUserDevice(const VanyxBLEDevicePtr& device);
  // A timed scan that reports only the user's own paired devices (by device id).
  void scanActivatedDeviceWithTimeInterval(double seconds, std::function<void(const std::string& devId)> scanHandler,
                                           std::function<void()> finishHandler);
  void checkBleDebounceTime();
  void checkBLEDevice();
  void checkDualModuleDevice(const Notification& notification);
  void reachabilityChanged(const Notification& notification);
  void checkBLEDeviceWithNotReachable();
  void sendMessageWithDoubleDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model);
  // The item a scan plug-in reported for the uuid (its advertisement model), or none.
  VanyxBLEDevicePtr pluginDeviceMapping(const std::string& uuid) const { return deviceMapping(uuid); }

  // ==== firmware update (smart_ble_manager_ota.cpp) ====
  // The app's entry by uuid: the shorter forms with an empty pid, then OTA type 0 and an empty version. Fails
  // (no argument, main queue) when Bluetooth is off or no session is known; a session a scan plug-in reported
  // updates directly, a registered one gets the pid (the given one, else the cached product id), the manager as
  // handler delegate and, after the transfer, the reconnection of handleOTASuccess.
  void sendOTAPack(const std::string& uuid, const Bytes& otaData, VanyxSuccessHandler success,
                   VanyxSuccessHandler failure);
  void sendOTAPack(const std::string& uuid, const std::string& pid, const Bytes& otaData, VanyxSuccessHandler success,
                   VanyxSuccessHandler failure);
  void sendOTAPack(const std::string& uuid, const std::string& pid, const Bytes& otaData, uint32_t otaType,
                   const std::string& otaVersion, VanyxSuccessHandler success, VanyxSuccessHandler failure);
  // The update centre's entry: 114 with Bluetooth off, 122 without the carrying session (the device's own, or
  // the one of the device that carries it: base attribute bit 6 and a local communication node). A session in
  // need of boot mode gets command 24, is disconnected whatever its answer and is reconnected 4 s later
  // (15000 ms) before the transfer; the transfer reports status 2, the progress and, on failure, status 4.
  void sendOTAPack(const Bytes& otaData, const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                   const VanyxFirmwareUpgradeModelPtr& upgradeModel, VanyxSuccessHandler success,
                   VanyxFailureError failure);
  void handleSinglePackOTA(const Bytes& otaData, const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                           const VanyxFirmwareUpgradeModelPtr& upgradeModel, VanyxSuccessHandler success,
                           VanyxFailureError failure);
  void handleOTAPack(const Bytes& otaData, const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                     const VanyxBLEDevicePtr& deviceInfo, const VanyxFirmwareUpgradeModelPtr& upgradeModel,
                     VanyxSuccessHandler success, VanyxFailureError failure);
  // After a transfer: exactly one of the blocks is given. OTA type 1 calls it at once; any other disconnects,
  // reconnects with `localKey`, waits up to 10 s for state 3, records the reconnection and then calls it.
  void handleOTASuccess(VanyxSuccessHandler success, VanyxSuccessHandler failure, const VanyxBLEDevicePtr& devInfo,
                        const std::string& localKey, uint32_t otaType);
  // Handler delegate: reports the new version (channel 1 for type 0, 9 for type 1, else the type); type 0 also
  // disconnects and restarts listening 5 s later.
  void updateOTAVersion(const VanyxBLEDevicePtr& device, uint64_t otaType, const std::string& otaVersion) override;
  // Two hex digits of an OTA type ("00", "01", else upper-case hex).
  static std::string otaTypeString(uint32_t otaType);

  // ==== voice by device id (smart_ble_manager_voice.cpp; served by the voice channel's installed hooks) ====
  // The first assistant family's config types; the session is found from the cached record's uuid or mac.
  // Blocks run on the main queue and end once (a device without a session fails at once with -1).
  // A new assistant entity: the first family's for 0, the second family's for any other type.
  std::shared_ptr<VanyxSmartVoiceBase> buildVoiceEntityWithType(uint64_t type);
  static Bytes getBaseVoiceControlData(uint64_t kind);
  // Sent only for the current dialog id.
  void publishAudioStartSpeech(int64_t ackState, const std::string& devId, const std::optional<std::string>& dialogId);
  void publishAudioProvideSpeech(const std::string& devId, const std::optional<std::string>& dialogId);
  void publishAudioSpeechState(int64_t state, const std::string& devId);
  void publishAudioEndpoint(const std::string& devId, const std::optional<std::string>& dialogId);
  void publishAudioStopSpeech(int64_t errorCode, const std::string& devId, const std::optional<std::string>& dialogId);
  void publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type, const std::string& devId);
  void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& devId,
                                        VanyxSuccessHandler success, VanyxFailureError failure);
  void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId, VanyxBLEAudioTokenSuccess success,
                                       VanyxFailureError failure);
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId);
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId,
                            VanyxSuccessHandler success, VanyxFailureError failure);
  void publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  void clearAuthorizationToken(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  // The device's token report: completes the oldest pending token request of the device.
  void sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token);
  // Removes and returns the oldest pending token request of the device.
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> getTokenWithDeviceId(const std::string& devId);

  // ==== file transfer (smart_ble_manager_file.cpp) ====
  // Sends a file to a Security device by device id: 124 when it is not BLE-online, "-1" / "Device info is nil !"
  // without a session; the session's transfer otherwise. Blocks (progress in percent) on the main queue.
  void publishFileWithDevId(const std::string& devId, int64_t fileId, const std::string& fileIdentifier,
                            int64_t fileVersion, const Bytes& fileData, uint32_t fileType,
                            std::function<void(float)> progressBlock, VanyxSuccessHandler success,
                            VanyxFailureError failure);
  // The same with file type 0.
  void publishFileWithDevId(const std::string& devId, int64_t fileId, const std::string& fileIdentifier,
                            int64_t fileVersion, const Bytes& fileData, std::function<void(float)> progressBlock,
                            VanyxSuccessHandler success, VanyxFailureError failure);
  // Stops the device's running transfer when it is BLE-online and has a session.
  void stopFileTransfer(const std::string& devId);

  // Back to the state after construction: settings, delegates, maps and the installed wrapper; pending
  // gateway removals are forgotten. The registry's mac finder is the manager again (tests).
  void resetForTesting();

 private:
  // The manager's own bookkeeping, no host's business: whether the dual-mode channel check was made, the
  // automatic listening's debounce timer, and the lock of the beacon-Wi-Fi hand-off.
  bool bJudgmentedDoubleV2() const;
  void setBJudgmentedDoubleV2(bool done);
  std::shared_ptr<VanyxBLEGCDTimer> checkDebounceTimer() const;
  void setCheckDebounceTimer(std::shared_ptr<VanyxBLEGCDTimer> timer);
  std::mutex& bwLock() { return bwLock_; }

  VanyxSmartBLEManager();
  void construct();
  void observe();
  void adoptRegistry();
  std::shared_ptr<VanyxBLEScan> scanIfMade() const;
  VanyxBLEScanDeviceHandler wrap(VanyxBLEScanDeviceHandler handler,
                                 std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify) const;
  void gatewayRemovedLater(const std::string& gwId, uint64_t generation);
  uint64_t generation() const;
  // Takes the current pairing's blocks (so that each runs at most once).
  std::pair<VanyxBLEPairingSuccess, VanyxBLEPairingFailure> takePairingBlocks();
  // At the end of the signed-in session: the running pairing of the app's entries ends at once with the
  // cancel error (its failure block and the delegate, queued on main before sign-out answers), its device's
  // pairing manager is stopped, and whatever that run still asks or reports is refused or dropped.
  void endPairingAtSessionEnd();
  // Sign-out's closing (sdk/session_end.h): the same end, while the session still works; the record the
  // pairing registered is taken back, and sign-out waits for a registration still under way to take its
  // record back too.
  void endPairingAtSignOut();
  // Whether `uuid` is the device of a pairing the session end stopped.
  bool pairingAbandoned(const std::string& uuid) const;
  void startPairing(const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, bool check);
  void connectCore(const VanyxSmartBleConnectParams& params, bool checkLimit, VanyxSuccessHandler success,
                   VanyxSuccessHandler failure);
  VanyxBLEScanDeviceHandler connectScanHandler(const std::shared_ptr<VanyxSmartDeviceModel>& model, bool force,
                                               VanyxSuccessHandler success, VanyxSuccessHandler failure);
  void reportUnpaired(const VanyxBLEDevicePtr& device);
  void forceDeleteUnknown(const VanyxBLEDevicePtr& device, const std::shared_ptr<VanyxSmartDeviceModel>& model,
                          bool multiUser);

  std::shared_ptr<VanyxSmartRequest> request_;
  std::shared_ptr<VanyxBLEManagerUtils> mgrUtils_;
  std::shared_ptr<VanyxBLEBizTools> bizTools_;
  std::shared_ptr<VanyxBLEActiveAction> activeAction_;
  std::shared_ptr<VanyxBLEChipCertService> chipService_;
  std::mutex bwLock_;
  std::vector<ObserverToken> observers_;
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
  uint64_t sessionClosingToken_ = 0;  // and in sign-out's closing list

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
  std::shared_ptr<VanyxBLEPointEventService> pointEventService_;
  std::optional<int64_t> homeId_;
  std::string currentActiveDeviceUuid_;
  int64_t scanType_ = 0;
  bool dualModeDeviceUnbindEnable_ = true;
  bool callbackWithScanDevicesCache_ = false;
  bool bJudgmentedDoubleV2_ = false;
  std::shared_ptr<VanyxBLEGCDTimer> checkDebounceTimer_;
  // The current pairing of the app's entries: its blocks, and the device id its registration made.
  VanyxBLEPairingSuccess success_;
  VanyxBLEPairingFailure failureHandler_;
  std::string pairingRegisteredDevId_;
  std::string pairingRegisteredUuid_;
  uint64_t pairingRun_ = 0;  // bumped by each pairing start and by the session end
  std::string abandonedPairingUuid_;  // the device of the pairing the session end stopped
  // The registration under way (its uuid), and, once sign-out's closing ended that pairing, the hold that
  // keeps sign-out waiting for its answer, whose record is then taken back.
  std::string registeringUuid_;
  std::shared_ptr<VanyxSignOutHold> registrationHold_;
  // The record the registration put in the home (one the home did not hold before), for the closing.
  std::string activatedUuid_;
  std::string activatedDevId_;
  std::map<std::string, std::shared_ptr<VanyxBLEReportService>> reportServiceDic_;
  std::shared_ptr<VanyxBLEReportService> reportService_;
  uint64_t generation_ = 0;  // bumped by resetForTesting, so delayed work of an earlier test does nothing
  // The QR listening with blocks that is running (its timer and blocks), until it ends.
  struct QRListening;
  std::shared_ptr<QRListening> qrListening_;
};

}  // namespace vanyx
