// VanyxSmartBeaconManager: the app's entry to advertising-only beacon devices and the owner of their
// machinery. It builds and wires the peripheral manager (with its node records and its own upload object),
// the advert receiver and the scanner; it turns what the receiver hears into delegate calls and DP uploads,
// publishes DPs, resets devices, answers the remote-control agent channel and keeps the beacon online table
// fresh on demand (smart_beacon_manager_connect.cpp). App-facing callbacks run on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "beacon/beacon_manager/b_batch_activator_request.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/public/beacon_scene_dp_action.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "beacon/scanner/b_adversting_scanner.h"
#include "ble/manager/smart_ble_manager_delegates.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "mesh/beacon/service/beacon_adv_service.h"

namespace vanyx {

class DispatchQueue;
class VanyxBCloudUpload;
class VanyxBLEAdvModel;
class VanyxBLEGCDTimer;
class VanyxBNodeSnConfig;
class VanyxSmartDeviceModel;
class VanyxSmartRequest;
struct Notification;

// A reset that failed without an error of its own.
inline constexpr std::string_view kVanyxBeaconModelSubscriptionDomain = "com.vanyx.modelsubscription";
inline constexpr int64_t kVanyxBeaconResetFailureCode = 205502;
inline constexpr std::string_view kVanyxBeaconResetFailureMessage = "vanyxbeacon delete device failure";
VanyxError vanyxBeaconResetFailureError();
// The power guard's error (16), answered at once while Bluetooth work is disabled.
VanyxError vanyxBeaconPowerGuardError();

// "kVanyxBeaconWillActivator" (mesh/beacon/service/beacon_adv_service.h, whose control adverts stop at it) is
// posted at the start of every single and batch pairing call.
// Single pairing without a model or a MAC.
inline constexpr int64_t kVanyxBeaconInvalidAdvModelCode = 110;
inline constexpr std::string_view kVanyxBeaconInvalidAdvModelMessage = "Please input a valid advModel";

// Action numbers of the remote-control agent channel.
inline constexpr int64_t kVanyxBeaconChannelActionAuth = -1;
inline constexpr int64_t kVanyxBeaconChannelActionCheck = 0;
inline constexpr int64_t kVanyxBeaconChannelActionDeleteGroup = 1;

// The app's answer to a remote control's request.
struct VanyxSmartBeaconRequestModel {
  bool authResult = false;
  bool checkResult = false;
  uint64_t groupId = 0;  // only its low byte is sent
  std::optional<std::string> authDeviceMac;  // a request without it is not sent
};

// A remote control's request, read from the device's 9 data bytes.
struct VanyxSmartBeaconResponseModel {
  uint64_t groupId = 0;        // byte 6
  std::string authDeviceMac;   // bytes 0-5, lower-case hex
  std::string authDeviceS1;    // bytes 7-8, lower-case hex
};

// A public value object of the mesh record kind; nothing in the SDK reads or writes it.
struct VanyxSmartBeaconMeshModel {
  std::string id, networkKey, appKey, meshKey, localKey, meshId, password, name;
  int64_t ownerId = 0;
};

// What updateBeaconMesh reads of a mesh record.
struct VanyxBeaconMeshKeys {
  int64_t homeId = 0;
  std::string meshId;
  std::string appKey;
};

// ---- groups ----
inline constexpr std::string_view kVanyxBeaconGroupDomain = "com.vanyx.beacon.group";
// What creating a beacon group needs; groupType 4 makes a version 1 group, 7 a quick-beacon group.
struct VanyxSmartBeaconGroupParamsModel {
  std::optional<std::string> groupName;
  int64_t homeId = 0;
  std::optional<std::string> productId;
  std::optional<std::string> beaconCategory;  // the group record's pcc, the cloud's "category"
  uint64_t groupType = 0;
};

// One group change a gateway was asked for and has not answered yet. Only an answer from `gwId` (the
// gateway the request went to) with the same node, action and address completes it.
struct VanyxGroupHandleDevicesByGateWayDelegate {
  int32_t action = 0;  // 0 add, 1 remove
  double timeInterval = 0;  // creation time, milliseconds since 1970
  std::string devId;
  std::string macId;  // the device's node id under its gateway
  std::string gwId;
  std::string groupId;
  std::string localId;
  int32_t localIdValue = 0;
  VanyxSuccessID successBlock;
  VanyxFailureError failureBlock;
  std::shared_ptr<VanyxBLEGCDTimer> timeoutTimer;  // ends the wait for an answer that never comes
};
using VanyxGroupGatewayRequestPtr = std::shared_ptr<VanyxGroupHandleDevicesByGateWayDelegate>;

// The app's delegate: the BLE manager's discovery callbacks, the channel requests and the device list of the
// current home. Every method is optional.
class VanyxSmartBeaconManagerDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  virtual void didReceiveChannelResponseWithAction(int64_t /*action*/, const std::string& /*deviceId*/,
                                                   const VanyxSmartBeaconResponseModel& /*model*/) {}
  // The devices the lookups search; none lets them search the whole device cache. Asked on the caller's
  // thread of each lookup.
  virtual std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> deviceListDataSource() {
    return std::nullopt;
  }
};

class VanyxSmartBeaconManager : public VanyxBAdverstingReceiverProtocol,
                                public VanyxBAdverstingScannerProtocol,
                                public VanyxBPeripheralManagerDelegate,
                                public std::enable_shared_from_this<VanyxSmartBeaconManager> {
 public:
  using Result = VanyxBTaskHandler;  // (ok, response, error)
  static constexpr double kCheckBLEDeviceDelaySeconds = 2.0;
  static constexpr double kListCheckDelaySeconds = 0.5;
  static constexpr double kOneByOnePingSeconds = 12.0;
  static constexpr size_t kQuickBroadcastFrom = 8;

  // The one manager, made (and set up unless Bluetooth work is disabled) on first use.
  static std::shared_ptr<VanyxSmartBeaconManager> sharedInstance();
  // Stores the switch; false sets up the shared manager (making it when needed). True later takes nothing
  // apart.
  static void disableBLECapability(bool disabled);
  static bool isBLECapabilityDisabled();
  // Stops the shared manager's scanning and timers and drops it; the next sharedInstance() makes a new one.
  // The switch goes back to false.
  static void resetForTesting();
  ~VanyxSmartBeaconManager() override;

  // Safe to repeat: builds what is missing.
  void setup();

  void setDelegate(std::weak_ptr<VanyxSmartBeaconManagerDelegate> delegate);
  std::shared_ptr<VanyxSmartBeaconManagerDelegate> delegate() const;

  // Bluetooth (central side) is on; refreshed from the scanner on each read.
  bool isPoweredOn();

  std::shared_ptr<VanyxBPeripheralManager> peripheralManager() const;
  std::shared_ptr<VanyxBAdverstingReceiver> advReceiver() const;
  std::shared_ptr<VanyxBAdverstingScanner> scanner() const;
  std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig() const;
  std::shared_ptr<VanyxBCloudUpload> cloudUpload() const { return cloudUpload_; }

  // ---- DP publish and reset ----
  // Sends the DPs as the device's generation wants; success when the command went out, failure with the
  // refusal's or the task's error. The DPs become the device's local state once the command was accepted for
  // sending (nothing is recorded for a refused request). A device control event is recorded.
  void publishDpsWithDevicId(const std::string& devId, const Value& dps, VanyxSuccessHandler success,
                             VanyxFailureError failure);
  // The reset task's outcome: success when it succeeded (a quick beacon's answer begins 0x02); a failure
  // carries the task's error, or 205502 when the task reported none.
  void resetWithDevId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Succeeds at once.
  void connectWithDeviceInfo(const Value& info, VanyxSuccessHandler success, VanyxFailureError failure);

  // ---- the remote-control agent channel ----
  void publishChannelRequestWithAction(int64_t action, const std::string& deviceId,
                                       const VanyxSmartBeaconRequestModel& requestModel);
  // Data of at least 9 bytes becomes a response model for the delegate (main queue); shorter data is ignored.
  void handleReceiveData(const Bytes& data, const std::string& deviceId, int64_t action);

  // The app key of the mesh record becomes the beacon key of the home's quick-beacon node.
  void updateBeaconMesh(const std::optional<VanyxBeaconMeshKeys>& mesh);

  // ---- pairing (smart_beacon_manager_activate.cpp) ----
  using ActivateSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& device)>;
  // Pairs one version 1 device; exactly one of the blocks runs, on the main queue (a stop answers the BLE
  // error 100). No model or no MAC: failure 110 at once.
  void activateBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId, ActivateSuccess success,
                      VanyxFailureError failure);
  // Pairs a list: quick beacons through the batch, then version 1 devices one by one. Each device is
  // reported once and the finish runs once, all on the main queue. While a batch runs, a second call fails
  // each of its models and then its finish with 5 "beacon has a active".
  void activateBeaconListWithParams(const VanyxSmartBeaconActiveParamsModel& params,
                                    VanyxBBatchActivatorRequest::DeviceSuccess activatedDeviceSuccess,
                                    VanyxBBatchActivatorRequest::DeviceFailure activatedDeviceFailure,
                                    VanyxBBatchActivatorRequest::Finish activatedFinish);
  std::shared_ptr<VanyxBBatchActivatorRequest> batchRequest();
  // Quick-beacon models are cancelled in the batch and stay in the pairing table; version 1 models are
  // stopped (their beacon key withdrawn) and leave it.
  void stopActivatingBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model);
  // Then clears the batch flag when the pairing table is empty.
  void stopActivatingBeacons(const std::vector<std::shared_ptr<VanyxBLEAdvModel>>& models);
  void stopActivatingAllBeacons();
  // Sign-out's closing (sdk/session_end.h), while the cloud still takes the session's calls: every pairing
  // ends with the cancel error 100 and what the cloud registered for it is taken back, version 1 runs as
  // their stop takes them back, quick beacons past their cloud activation alike. Sign-out waits for those
  // take-backs.
  void endActivatingAtSignOut();
  // The end of the signed-in session (before sign-out answers): every pairing still running (none after a
  // closing, unless one started during the sign-out) ends with the cancel error 100, and nothing more
  // reaches the cloud (nothing is removed; there is no session left).
  void endActivatingAtSessionEnd();
  // The pairing table: inserting drops every model no longer pairing, then stores the model by its MAC.
  void insertAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& model);
  void removeCachedAdvModel(const std::shared_ptr<VanyxBLEAdvModel>& model);
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> cachedAdvModels() const;
  bool isBatchSetNetwork() const { return isBatchSetNetwork_.load(); }

  // The devices of the current home: the delegate's list, else every cached device.
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> getDevicesOfCurrentHome();
  // The record has a gateway that is online and is itself cloud-online.
  bool isGatewayOnlineOfDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device);
  bool gatewayOnlineOfDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
    return isGatewayOnlineOfDevice(device);
  }
  // Starts scanning when the automatic-scan switch is on and a beacon device is cached.
  void checkBLEDevice();

  // ---- online state (smart_beacon_manager_connect.cpp) ----
  void connectBeaconWithDeviceId(const std::optional<std::string>& devId);
  void checkDeviceOnlineStateWithDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device);
  // Beacon devices only: a virtual one is marked online; under an online gateway the gateway is asked to ping
  // its sub-device (MQTT protocol 64 and LAN type 64); otherwise the device is pinged over adverts.
  void checkOnlineStateForDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device);
  // The ping with a result (online, response, error), then the answer recorded. A virtual device is marked
  // online and answered online at once. Nothing for a device of another type.
  void checkOnlineStateForDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device, Result result);
  void checkLocalOnLineStateDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device);
  void checkGateWayOnLineStateDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device);
  // The list check, 0.5 s after the last call.
  void checkAllBeaconDeviceOnlineState(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  // Pings the devices one after another (each awaited at most 12 s).
  void checkBeacon2OneByOne(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  bool deviceStatueWithUUID(const std::optional<std::string>& uuid);
  void didDisconnectBeaconDevice();

  // ---- batch DP commands (smart_beacon_manager_batch_dp.cpp) ----
  // Sends a batch: beacon devices whose gateway is online get their command through the device layer at
  // once; the other actions go out over the beacon channel one every 0.2 s, in list order, without waiting
  // for each result (actions of other device types meet the device layer's refusal there). Each action's
  // own blocks answer once. A new batch ends the pacing of the one before: its actions not sent yet fail
  // with 150 "beacon task cancelled". The retry count is not used.
  void batchPublishDps(const std::vector<VanyxBleBeaconSceneDpActionPtr>& actions, int64_t retryCount);
  static constexpr double kBatchDpPaceSeconds = 0.2;

  // ---- the scan switches (smart_beacon_manager_scan.cpp) ----
  // The shared-beacon scan: one analytics event per device with a record and a MAC, then the scanner
  // starts. Every stop stops the one scanner, whatever started it.
  void scanForSharedBeaconWithDeviceId(const std::optional<std::string>& devId);
  void scanForSharedBeaconsWithDeviceIds(const std::vector<std::string>& devIds);
  void logEventWithStartScanDevice(const std::optional<std::string>& devId);
  void stopShareBeaconScan();
  void stopScanShareBeaconWithDeviceId(const std::string& devId);
  void stopScanSharedBeaconsWithDeviceIds(const std::vector<std::string>& devIds);
  // Starts the scanner. Asked before Bluetooth is powered on (the radio answers its first state a moment
  // after set-up), the scan starts as soon as it is; the request holds until stopScan(), so the scan also
  // comes back after Bluetooth was off.
  void startScan();
  void stopScan();
  // Older names of activateBeacon and stopActivatingAllBeacons.
  void activeBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId, ActivateSuccess success,
                    VanyxFailureError failure);
  void stopActive();
  // The old group creation without a home: no group can be made without one. It answers 1501 (the blocks
  // were never called before, which left a caller waiting for ever).
  static void createBeaconGroupWithGroupName(const std::string& name, const std::string& productId,
                                             const std::string& pcc, std::function<void(const std::string&)> success,
                                             VanyxFailureError failure);

  // ---- groups: creation and membership (smart_beacon_manager_group.cpp) ----
  using GroupIdSuccess = std::function<void(const std::string& groupId)>;
  // Creates the group in the cloud and caches it; success gets its id (on the cloud answer's thread).
  // Type 4 without a name, product id or category, and a home id below 1, fail with
  // "com.vanyx.beacon.group" -1.
  static void createBeaconGroupWithGroupParams(const std::optional<VanyxSmartBeaconGroupParamsModel>& params,
                                               GroupIdSuccess success, VanyxFailureError failure);
  // A version 1 group (type 4).
  static void createBeaconGroupWithGroupName(const std::string& name, int64_t homeId, const std::string& productId,
                                             const std::string& pcc, GroupIdSuccess success, VanyxFailureError failure);
  // Through the device's gateway when it is online (any failure but 205501 then falls back once to the
  // local addition), else by advert. Success gets the device's or the gateway's answer data.
  void addDeviceToGroupWithDevId(const std::string& devId, const std::string& groupId, VanyxSuccessID success,
                                 VanyxFailureError failure);
  // By advert: a device whose eight slots are full is corrected against the cloud and asked once more.
  void addDevice(const std::string& devId, const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);
  // The cloud relation (and the cached member list).
  static void addDeviceWithGroupId(const std::string& groupId, const std::string& deviceId, VanyxSuccessHandler success,
                                   VanyxFailureError failure);
  void removeDeviceWithGroupId(const std::string& groupId, const std::string& deviceId, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  // Through the device's gateway when it is online (no fallback), else by advert.
  void deleteDeviceFromGroupWithDevId(const std::string& devId, const std::string& groupId, VanyxSuccessID success,
                                      VanyxFailureError failure);
  void deleteLocalDeviceFromGroupWithDevId(const std::string& devId, const std::string& groupId, VanyxSuccessID success,
                                           VanyxFailureError failure);
  // The device's group parameter block (hex text).
  void queryGroupsWithDevId(const std::string& devId, VanyxSuccessID success, VanyxFailureError failure);

  // ---- groups: control and removal (smart_beacon_manager_group.cpp) ----
  // By the first member (in member-list order) under an online gateway, through that gateway only; else one
  // group advert. The DPs become the group's state once a road took the command.
  void publishGroupDps(const Value& dps, const std::string& firstDevId, const std::string& groupId,
                       VanyxSuccessHandler success, VanyxFailureError failure);
  // Over the LAN (type 13) when the LAN knows the gateway, else MQTT protocol 5 while connected, else the cloud.
  void updateDpsWithNodeId(const std::string& nodeId, const std::string& gwId, const std::string& groupId,
                           const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // Clears the group from every member: one removal message per gateway, one advert for the members no
  // online gateway reaches. Success once every road used succeeded, else the first error.
  void removeDeviceGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeLocalGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Dismisses the group in the cloud; the cache is left as it is.
  static void removeBeaconGroupGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  std::shared_ptr<VanyxSmartRequest> request();
  void setRequest(std::shared_ptr<VanyxSmartRequest> request);

  // ---- groups through gateways (smart_beacon_manager_group_gateway.cpp) ----
  static constexpr int64_t kGatewayGroupProtocol = 202;
  // How long a gateway group request waits for its answer (default 30 s); then it fails with
  // "com.vanyx.beacon.group" -1 "gateway group request timeout".
  static void setGatewayGroupRequestTimeout(double seconds);
  static double gatewayGroupRequestTimeout();
  void addGatewayDevice(const std::string& devId, const std::string& groupId, VanyxSuccessID success,
                        VanyxFailureError failure);
  // `success` gets the local removal's answer data (null when the local road was not taken).
  void handleGateWayDeleteDevList(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices,
                                  const std::string& groupId, bool bDeleteGroup, VanyxSuccessID success,
                                  VanyxFailureError failure);
  // A gateway's group answer ("kNotificationZigbeeLocalGroup"; user info "devId": the answering gateway).
  void beaconGroupUpdateDevice(const Notification& notification);
  void safelyAddGatewayCallbackDelegate(const VanyxGroupGatewayRequestPtr& request);
  // True when it was in the list (and is no longer).
  bool safelyRemoveGatewayCallbackDelegate(const VanyxGroupGatewayRequestPtr& request);
  // The oldest match, taken out of the list.
  VanyxGroupGatewayRequestPtr safelyGetGatewayDelegateWithPredicate(
      const std::function<bool(const VanyxGroupHandleDevicesByGateWayDelegate&)>& predicate);
  std::vector<VanyxGroupGatewayRequestPtr> addGatewayDeviceDelegates();
  void setAddGatewayDeviceDelegates(std::vector<VanyxGroupGatewayRequestPtr> list);

  // ---- VanyxBAdverstingScannerProtocol ----
  void scannerWillStartScanning(VanyxBAdverstingScanner&) override;
  void scannerDidStopScanning(VanyxBAdverstingScanner&) override;
  void scannerDidDiscoverAdvertisementData(VanyxBAdverstingScanner&, const BleAdvertisementData&, int rssi) override;
  void scannerCentralManagerDidUpdateState(VanyxBAdverstingScanner&, BleCentralManager&, BleManagerState) override;
  void scannerCentralManagerDidFailedToStartScanningWithState(VanyxBAdverstingScanner&, BleCentralManager&,
                                                              BleManagerState) override;
  // ---- VanyxBAdverstingReceiverProtocol ----
  void receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&, const std::shared_ptr<VanyxBLEAdvModel>&) override;
  void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes& data, const VanyxBFramePtr&) override;
  void receiverDidReceivedSharedDpData(VanyxBAdverstingReceiver&, const Bytes& data, const VanyxBFramePtr&) override;
  void receiverDidReceivedRemoteControlAgentAuthData(VanyxBAdverstingReceiver&, const Bytes& data,
                                                     const VanyxBFramePtr&) override;
  void receiverDidReceivedRemoteControlAgentCheckData(VanyxBAdverstingReceiver&, const Bytes& data,
                                                      const VanyxBFramePtr&) override;
  // ---- VanyxBPeripheralManagerDelegate ----
  void managerWillStartAdvertising(VanyxBPeripheralManager&, const BleAdvertisementData&) override;

  struct OneByOne;

 private:
  VanyxSmartBeaconManager();
  void init();
  void setPoweredOn(bool on);
  void resetReceiverCache();
  void runListCheck(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  void pingNext(const std::shared_ptr<OneByOne>& walk);
  void tearDown();
  // The batch side of the stop operations.
  void cancelQuickBeaconPairing(const std::shared_ptr<VanyxBLEAdvModel>& model);
  void cancelAllQuickBeaconPairing();
  struct BatchDpState;
  void publishDpActions(const std::vector<VanyxBleBeaconSceneDpActionPtr>& actions, size_t idx, uint64_t batch);
  void publishThroughDeviceLayer(const VanyxBleBeaconSceneDpActionPtr& action);
  static std::shared_ptr<BatchDpState> makeBatchDpState();
  void p_corretDeviceGroupWithMacId(const std::string& macId, const std::vector<std::string>& groupList,
                                    std::function<void(bool, const std::optional<VanyxError>&)> result);
  void p_corretQucikBeaconGroupWithDeviceId(const std::string& deviceId, const std::vector<std::string>& groupList,
                                            std::function<void(bool, const std::optional<VanyxError>&)> result);
  void p_resendAddDevice(const std::string& devId, const std::string& groupId, bool quick, Result result);
  // Adds the request to the list and arms its time-out.
  void p_registerGatewayRequest(const VanyxGroupGatewayRequestPtr& request);
  // Completes a request taken out of the list.
  static void p_finishGatewayRequest(const VanyxGroupGatewayRequestPtr& request, const std::optional<VanyxError>& error);

  mutable std::mutex lock_;  // guards the parts and the delegate below
  std::weak_ptr<VanyxSmartBeaconManagerDelegate> delegate_;
  std::shared_ptr<VanyxBPeripheralManager> peripheralManager_;
  std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig_;
  std::shared_ptr<VanyxBAdverstingReceiver> advReceiver_;
  std::shared_ptr<VanyxBAdverstingScanner> scanner_;
  const std::shared_ptr<VanyxBCloudUpload> cloudUpload_;
  // The peripheral manager's own upload object (the quick-beacon reports it hears).
  const std::shared_ptr<VanyxBCloudUpload> peripheralUpload_;
  std::shared_ptr<VanyxBLEGCDTimer> afterTimer_;
  std::atomic<bool> isPoweredOn_{false};
  // The host's startScan() holds until its stopScan(): a power-on starts the scan it asked for.
  std::atomic<bool> scanAsked_{false};
  mutable std::mutex advModelCacheSyncLock_;
  std::map<std::string, std::shared_ptr<VanyxBLEAdvModel>> advModelCacheDict_;  // by MAC
  std::atomic<bool> isBatchSetNetwork_{false};
  // Bumped by every accepted batch and every stop of all, so that only the current batch's finish clears
  // the busy flag.
  std::atomic<uint64_t> batchGeneration_{0};
  std::shared_ptr<VanyxBBatchActivatorRequest> batchRequest_;  // made on first use, under lock_
  std::vector<ObserverToken> observers_;
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
  uint64_t sessionClosingToken_ = 0;  // and in sign-out's closing list
  const std::shared_ptr<BatchDpState> batchDp_;
  std::mutex delegateLock_;  // guards the pending gateway requests
  std::vector<VanyxGroupGatewayRequestPtr> addGatewayDeviceDelegates_;
  std::mutex requestLock_;
  std::shared_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
