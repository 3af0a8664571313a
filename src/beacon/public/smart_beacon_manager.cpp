/*
 * Joins the beacon parts behind one shared object: commands go from the app down to the peripheral
 * manager, and adverts come up from the scanner through the receiver to the cloud upload or the
 * app's delegate. sharedInstance() makes the object and then runs init(), whose blocks need a
 * shared pointer to exist. The radio parts come from setup(), which is put off while the
 * capability is disabled, so their users take a copy through a locked getter and cope with null.
 * lock_ guards these pointers and is released before the app's delegate is called.
 */
#include "beacon/public/smart_beacon_manager.h"

#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/b_dp_data_cache.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_meta_object.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "device/device_event_util.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/byte_reader.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/session_end.h"

namespace vanyx {
namespace {

// The flag lives beside the manager and not in it, because it can be set before the manager exists
// and init() must then find it. Being atomic, it can be read without waiting for a set-up on
// another thread.
struct BeaconManagerHolder {
  std::recursive_mutex mutex;  // a set-up may ask for the shared manager again
  std::shared_ptr<VanyxSmartBeaconManager> manager;
  std::atomic<bool> disabled{false};
};

// Never destroyed, so that a call late in process exit still finds a valid mutex and manager
// pointer.
BeaconManagerHolder& beaconManagerHolder() {
  static NeverDestroyed<BeaconManagerHolder> holder;
  return *holder;
}

// Tells whether the device speaks beacon version 2, which decides how resetWithDevId() reads the
// answer. A device that the cache lacks, or one without a meta object, counts as not quick.
bool beaconManagerIsQuick(const std::string& devId) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!device) return false;
  auto meta = getMetaObject(*device);
  return meta && meta->isBeaconVer2();
}

}  // namespace

// The answer to a command when there is no peripheral manager. No scanner stands either at that
// point to ask for the radio's state, so the message carries the number of
// BleManagerState::unknown.
VanyxError vanyxBeaconPowerGuardError() {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] =
      vanyxbFormatMessage(kVanyxBMsgPeripheralState, {std::to_string(static_cast<int>(BleManagerState::unknown))});
  userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = 106;
  return vanyxbErrorWithCodeUserInfo(VanyxBeaconErrorPeripheralState, userInfo);
}

// Used in two places: here as the fallback when a failed reset brings no error of its own, and in
// the device object as the outer error that wraps the cause.
VanyxError vanyxBeaconResetFailureError() {
  return VanyxError(std::string(kVanyxBeaconModelSubscriptionDomain), kVanyxBeaconResetFailureCode,
                    std::string(kVanyxBeaconResetFailureMessage));
}

std::shared_ptr<VanyxSmartBeaconManager> VanyxSmartBeaconManager::sharedInstance() {
  auto& holder = beaconManagerHolder();
  std::lock_guard lock(holder.mutex);
  if (!holder.manager) {
    holder.manager = std::shared_ptr<VanyxSmartBeaconManager>(new VanyxSmartBeaconManager());
    // Runs after the pointer is stored and still under the holder's mutex. Another thread waits
    // until the set-up is complete, while a call from within init() on this thread gets this
    // manager instead of making a second one.
    holder.manager->init();
  }
  return holder.manager;
}

void VanyxSmartBeaconManager::disableBLECapability(bool disabled) {
  beaconManagerHolder().disabled.store(disabled);
  // The flag is cleared first, so a manager that this very call creates sets itself up in init(),
  // and the second setup() finds its parts in place. For an older manager this makes up for the
  // set-up init() skipped. Disabling only stores the flag; parts that exist stay.
  if (!disabled) sharedInstance()->setup();
}

bool VanyxSmartBeaconManager::isBLECapabilityDisabled() { return beaconManagerHolder().disabled.load(); }

void VanyxSmartBeaconManager::resetForTesting() {
  auto& holder = beaconManagerHolder();
  std::shared_ptr<VanyxSmartBeaconManager> old;
  {
    std::lock_guard lock(holder.mutex);
    // Taken out under the mutex but torn down after it, so that stopping the scan does not hold up
    // a callback on another thread that asks for sharedInstance().
    old = std::move(holder.manager);
    holder.disabled.store(false);
  }
  if (old) old->tearDown();
  // These settings belong to the process and outlive the manager, so they are put back one by one;
  // otherwise one test's time-out or device list would reach the next test.
  setGatewayGroupRequestTimeout(30.0);
  VanyxBDPDataCache::sharedInstance().stopListenMQTTStateForTesting();
  vanyxbSetDeviceListProvider({});
}

// Two uploads are kept apart: one is for received reports and for the state shown after a send,
// the other is handed to the peripheral manager. Both exist before any set-up, which is why the
// receiver callbacks use cloudUpload_ without a null check.
VanyxSmartBeaconManager::VanyxSmartBeaconManager()
    : cloudUpload_(std::make_shared<VanyxBCloudUpload>()),
      peripheralUpload_(std::make_shared<VanyxBCloudUpload>()),
      batchDp_(makeBatchDpState()) {}

// The session actions hold the manager weakly, so one that runs before its removal finds nothing
// to act on.
VanyxSmartBeaconManager::~VanyxSmartBeaconManager() {
  vanyxsdk_removeSessionEndAction(sessionEndToken_);
  vanyxsdk_removeSessionClosingAction(sessionClosingToken_);
}

void VanyxSmartBeaconManager::init() {
  if (!isBLECapabilityDisabled()) setup();
  // Empty until a shared_ptr owns the object, so this work cannot move into the constructor. The
  // blocks below are held by process-wide registries, where a strong pointer would keep the
  // manager from ever being destroyed.
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endActivatingAtSessionEnd();
  });
  sessionClosingToken_ = vanyxsdk_addSessionClosingAction([weak] {
    if (auto self = weak.lock()) self->endActivatingAtSignOut();
  });
  // The lookups of beacon devices search what the app calls the current home; without the app's list, the
  // device cache (whose indexes they then use).
  vanyxbSetDeviceListProvider([weak]() -> std::optional<VanyxBDeviceList> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    if (auto d = self->delegate()) return d->deviceListDataSource();
    return std::nullopt;
  });
  auto& center = NotificationCenter::defaultCenter();
  std::lock_guard lock(lock_);
  observers_.push_back(center.addObserver(std::string(kNotificationCheckBLEDevice), [weak](const Notification&) {
    if (auto self = weak.lock()) self->checkBLEDevice();
  }));
  // Gateways answer group changes on their own, later.
  observers_.push_back(center.addObserver(std::string(kNotificationZigbeeLocalGroup), [weak](const Notification& n) {
    if (auto self = weak.lock()) self->beaconGroupUpdateDevice(n);
  }));
  // Failed beacon reports wait in the store the BLE reports share; its one replay must run even when the
  // app never starts the BLE manager.
  VanyxBDPDataCache::sharedInstance().startListenMQTTState();
}

// May run more than once: a part is made only where it is missing. The receiver and the node
// serial config are made together with the peripheral manager, so one null check covers all three.
void VanyxSmartBeaconManager::setup() {
  std::shared_ptr<VanyxBAdverstingScanner> madeScanner;
  {
    std::lock_guard lock(lock_);
    if (!peripheralManager_) {
      peripheralManager_ = VanyxBPeripheralManager::create();
      peripheralManager_->setDelegate(weak_from_this());
      nodeSnConfig_ = VanyxBNodeSnConfig::create();
      peripheralManager_->setNodeSnConfig(nodeSnConfig_);
      peripheralManager_->setCloudUpload(peripheralUpload_);
      advReceiver_ = VanyxBAdverstingReceiver::create();
      advReceiver_->addDelegate(shared_from_this());
      advReceiver_->addDelegate(peripheralManager_);
      // The running task is the one that waits: a version 1 command to one device, with a time for its answer.
      std::weak_ptr<VanyxBPeripheralManager> tasks = peripheralManager_;
      advReceiver_->setAnswerAwaited([tasks](const std::string& mac) {
        auto manager = tasks.lock();
        auto task = manager ? manager->runningTask() : nullptr;
        return task && task->bAdvTaskType == 0 && !task->isGroupControl && task->timeoutInterval > 0 &&
               task->macId == mac;
      });
    }
    if (!scanner_) {
      scanner_ = VanyxBAdverstingScanner::create();
      madeScanner = scanner_;
    }
  }
  // Set after lock_ is released, since the scanner may report its radio state at once and that
  // callback takes lock_ again through the getters. By now the receiver is in place for the first
  // advert.
  if (madeScanner) madeScanner->setDelegate(weak_from_this());
}

void VanyxSmartBeaconManager::tearDown() {
  std::shared_ptr<VanyxBAdverstingScanner> scanner;
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  std::shared_ptr<VanyxBAdverstingReceiver> receiver;
  std::vector<ObserverToken> observers;
  {
    // Everything is gathered under lock_ and stopped after it: stopScanning() may come back
    // through scannerDidStopScanning(), which needs lock_ to find the receiver.
    std::lock_guard lock(lock_);
    scanner = scanner_;
    timer = std::move(afterTimer_);
    receiver = advReceiver_;
    observers = std::move(observers_);
    delegate_.reset();
  }
  // Cleared before the scan stops, so that a radio that comes on in between does not start it
  // again.
  scanAsked_.store(false);
  observers.clear();
  if (timer) timer->invalidate();
  if (receiver) receiver->removeAllDelegates();
  if (scanner) scanner->stopScanning();
}

void VanyxSmartBeaconManager::setDelegate(std::weak_ptr<VanyxSmartBeaconManagerDelegate> delegate) {
  {
    std::lock_guard lock(lock_);
    delegate_ = std::move(delegate);
  }
  // Another delegate may answer another list of the current home.
  vanyxbDeviceListChanged();
}

// Null when no delegate was set or the app has let it go. The strong pointer returned keeps the
// delegate alive while the caller uses it.
std::shared_ptr<VanyxSmartBeaconManagerDelegate> VanyxSmartBeaconManager::delegate() const {
  std::lock_guard lock(lock_);
  return delegate_.lock();
}

// This getter and the three after it give null until setup() has made the part. The copy keeps the
// part alive after lock_ is released, so callers should test and use one copy and not call the
// getter twice.
std::shared_ptr<VanyxBPeripheralManager> VanyxSmartBeaconManager::peripheralManager() const {
  std::lock_guard lock(lock_);
  return peripheralManager_;
}
std::shared_ptr<VanyxBAdverstingReceiver> VanyxSmartBeaconManager::advReceiver() const {
  std::lock_guard lock(lock_);
  return advReceiver_;
}
std::shared_ptr<VanyxBAdverstingScanner> VanyxSmartBeaconManager::scanner() const {
  std::lock_guard lock(lock_);
  return scanner_;
}
std::shared_ptr<VanyxBNodeSnConfig> VanyxSmartBeaconManager::nodeSnConfig() const {
  std::lock_guard lock(lock_);
  return nodeSnConfig_;
}

// Asks the scanner when there is one and stores its answer; without a scanner the last stored
// value stands.
bool VanyxSmartBeaconManager::isPoweredOn() {
  if (auto s = scanner()) isPoweredOn_.store(s->isManagerStatePoweredOn());
  return isPoweredOn_.load();
}

void VanyxSmartBeaconManager::setPoweredOn(bool on) { isPoweredOn_.store(on); }

void VanyxSmartBeaconManager::resetReceiverCache() {
  if (auto receiver = advReceiver()) receiver->resetCache();
}

// ---- DP publish and reset ----

void VanyxSmartBeaconManager::publishDpsWithDevicId(const std::string& devId, const Value& dps,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  auto manager = peripheralManager();
  if (!manager) {
    // Bluetooth work is disabled: nothing can be sent, and the caller hears so now.
    if (failure) VanyxBAsyncOnMain([failure] { failure(vanyxBeaconPowerGuardError()); });
    return;
  }
  // Weak, so that a command still waiting to be sent does not keep the upload alive after the
  // manager is gone.
  std::weak_ptr<VanyxBCloudUpload> upload = cloudUpload_;
  manager->sendDps(
      dps, devId,
      [success, failure](bool ok, const Value&, const std::optional<VanyxError>& error) {
        if (ok) {
          if (success) success();
        } else if (failure) {
          // A failure that brings no error is given as 1501, so the caller's block receives an
          // error either way.
          failure(error.value_or(VanyxError(std::string(kVanyxErrorDomain), 1501, "beacon dp publish failed")));
        }
      },
      // The new state is shown at once, but only for a command that will go on the air.
      [upload, dps, devId] {
        if (auto u = upload.lock()) u->uploadDps(dps, devId);
      });
  // The control event records the request, whatever its outcome. A device that the cache lacks
  // gives empty fields rather than no event, and null dps become an empty object.
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  Value attributes = Value::object();
  attributes["pid"] = device ? device->productId() : std::string();
  attributes["subId"] = devId;
  attributes["device_group_id"] = "";
  attributes["category"] = device ? device->category() : std::string();
  attributes["category_code"] = device ? device->categoryCode() : std::string();
  attributes["dps"] = dps.is_null() ? Value::object() : dps;
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(attributes);
}

void VanyxSmartBeaconManager::resetWithDevId(const std::string& devId, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  auto manager = peripheralManager();
  if (!manager) {
    if (failure) VanyxBAsyncOnMain([failure] { failure(vanyxBeaconPowerGuardError()); });
    return;
  }
  // Read before the reset is sent: the device may have left the cache when the answer comes, and a
  // quick beacon would then be judged by the version 1 rule.
  const bool quick = beaconManagerIsQuick(devId);
  manager->resetDevice(devId, [quick, success, failure](bool ok, const Value& response,
                                                        const std::optional<VanyxError>& error) {
    // A quick beacon confirms its reset with a management answer whose code is 0x02; a version 1 reset
    // succeeds when its advert went out (or the device confirmed).
    bool done = ok;
    if (done && quick) {
      const std::string hex = response.is_string() ? response.get<std::string>() : std::string();
      // The response is a hex string, so its first byte is two characters: "0200" passes, while
      // "01", an empty string or a response of another type fails even though ok was true.
      done = hex.size() >= 2 && (hex.compare(0, 2, "02") == 0);
    }
    if (done) {
      if (success) success();
      return;
    }
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] reset device did failed with error:{}",
               error ? error->message : std::string("(null)"));
    // A quick beacon that answered with another code can arrive here without an error, and the
    // fixed reset error then stands in.
    if (failure) failure(error.value_or(vanyxBeaconResetFailureError()));
  });
}

// There is nothing to connect here, so success is reported at once on the calling thread and the
// failure block is not called.
void VanyxSmartBeaconManager::connectWithDeviceInfo(const Value&, VanyxSuccessHandler success, VanyxFailureError) {
  if (success) success();
}

// ---- the remote-control agent channel ----

void VanyxSmartBeaconManager::publishChannelRequestWithAction(int64_t action, const std::string& deviceId,
                                                              const VanyxSmartBeaconRequestModel& request) {
  VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][publishChannelRequestWithAction] requestAction={}, deviceId={}",
             action, deviceId);
  // Without a mac there is no device to address, and the request is dropped; like an unknown
  // action, this gives the caller no sign.
  if (!request.authDeviceMac) return;
  auto manager = peripheralManager();
  if (!manager) return;
  // Only the low byte of the group id is sent: 258 (0x102) goes out as 2.
  const auto offset = static_cast<uint8_t>(request.groupId & 0xFF);
  switch (action) {
    case kVanyxBeaconChannelActionAuth:
      manager->sendAgentAuthResult(request.authResult, offset, request.authDeviceMac, deviceId, {});
      break;
    case kVanyxBeaconChannelActionCheck:
      manager->sendAgentCheckResult(request.checkResult, offset, request.authDeviceMac, deviceId, {});
      break;
    case kVanyxBeaconChannelActionDeleteGroup:
      manager->deleteRemoteControlGroup(request.authDeviceMac, offset, deviceId, {});
      break;
    default:
      break;
  }
}

// Reads 6 bytes of mac, 1 of group and 2 of S1, so at least 9 are needed. With 8 bytes the mac and
// group are read but S1 is not, and the whole report is dropped; bytes after the ninth are
// ignored.
void VanyxSmartBeaconManager::handleReceiveData(const Bytes& data, const std::string& deviceId, int64_t action) {
  ByteReader reader(data);
  auto mac = reader.bytes(6);
  auto group = reader.u8();
  auto s1 = reader.bytes(2);
  if (!mac || !group || !s1) return;
  VanyxSmartBeaconResponseModel model;
  model.authDeviceMac = vanyxsdk_hexString(*mac);
  model.groupId = *group;
  model.authDeviceS1 = vanyxsdk_hexString(*s1);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  // The block carries the parsed model and not the receiver's data. The delegate is looked up when
  // the block runs, so one set in the meantime gets the report.
  VanyxBAsyncOnMain([weak, model, deviceId, action] {
    auto self = weak.lock();
    auto delegate = self ? self->delegate() : nullptr;
    if (!delegate) {
      VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] handleReceiveData delegate nil or method unrecognized");
      return;
    }
    delegate->didReceiveChannelResponseWithAction(action, deviceId, model);
  });
}

void VanyxSmartBeaconManager::updateBeaconMesh(const std::optional<VanyxBeaconMeshKeys>& mesh) {
  if (!mesh || mesh->homeId == 0) return;
  auto config = nodeSnConfig();
  if (!config) return;
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  const VanyxBeaconMeshKeys keys = *mesh;
  // The key is passed on once the node query has answered, and neither its model nor its error is
  // looked at, so a failed query does not hold the key back. An empty app key causes no update.
  config->queryNodeWithHomeId(keys.homeId, keys.meshId, [weak, keys](std::shared_ptr<VanyxBNodeSnModel>,
                                                                      std::optional<VanyxError>) {
    auto self = weak.lock();
    if (!self || keys.appKey.empty()) return;
    if (auto c = self->nodeSnConfig()) c->updateBeaconKey(keys.appKey, keys.homeId);
  });
}

// An empty list from the app is a valid answer and is returned as it is. Only a missing delegate,
// or one that gives no list, leads to the cache's list.
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartBeaconManager::getDevicesOfCurrentHome() {
  if (auto d = delegate()) {
    if (auto list = d->deviceListDataSource()) return *list;
  }
  return VanyxCoreCacheService::sharedInstance().getAllDeviceList();
}

// Both ends must be up: the gateway itself, and the device as the cloud sees it. A gateway that is
// online but has lost this device gives false.
bool VanyxSmartBeaconManager::isGatewayOnlineOfDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  if (!device) return false;
  const std::string parentId = device->parentId();
  if (parentId.empty()) return false;
  auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(parentId);
  return gateway && gateway->isOnline() && device->isCloudOnline();
}

// Starts a scan without being asked by the host, so it first wants auto scanning to be on and at
// least one beacon in the cache. It also brings back a scan the host asked for that is no longer
// running.
void VanyxSmartBeaconManager::checkBLEDevice() {
  if (!VanyxBLEStatusHandler::sharedInstance().autoScanning()) return;
  auto beacons = queryAllBeaconDeviceFromCache();
  if (!beacons || beacons->empty()) return;
  auto s = scanner();
  if (!s) return;
  // The scan the host asked for already hears every beacon. Started again, it would empty the receiver's
  // caches under a pairing that began right after power-on, 2 s before this check, and lose its answer.
  if (scanAsked_.load() && s->isScanning()) return;
  s->startScanning();
}

// ---- scanner ----

void VanyxSmartBeaconManager::scannerWillStartScanning(VanyxBAdverstingScanner&) { resetReceiverCache(); }

// The receiver's caches last for one scan: they are emptied when it starts and again here, so
// nothing carries over to the next.
void VanyxSmartBeaconManager::scannerDidStopScanning(VanyxBAdverstingScanner&) { resetReceiverCache(); }

void VanyxSmartBeaconManager::scannerDidDiscoverAdvertisementData(VanyxBAdverstingScanner&,
                                                                  const BleAdvertisementData& advertisement, int) {
  if (auto receiver = advReceiver()) receiver->didReceivedAdverstingData(advertisement);
}

void VanyxSmartBeaconManager::scannerCentralManagerDidUpdateState(VanyxBAdverstingScanner&, BleCentralManager&,
                                                                  BleManagerState state) {
  const bool on = state == BleManagerState::poweredOn;
  setPoweredOn(on);
  // Any state but poweredOn counts as off. scanAsked_ is left as it is, so the host's scan can
  // come back with the radio.
  if (!on) {
    resetReceiverCache();
    return;
  }
  // The scanner does not start by itself when the radio comes on: a scan the host asked for while it was not
  // yet on (or while it was off) starts now, not at the host's next request.
  if (scanAsked_.load()) {
    if (auto s = scanner()) s->startScanning();
  }
  // The delayed check judges by the state at that later moment: if the host's scan is running by
  // then, checkBLEDevice() leaves it alone.
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  VanyxBDispatchAfterAsyncMain(
      [weak] {
        if (auto self = weak.lock()) self->checkBLEDevice();
      },
      kCheckBLEDeviceDelaySeconds);
}

void VanyxSmartBeaconManager::scannerCentralManagerDidFailedToStartScanningWithState(VanyxBAdverstingScanner&,
                                                                                     BleCentralManager&,
                                                                                     BleManagerState state) {
  // A scan can fail to start while the radio is on, so the state is compared here rather than
  // taken as off.
  setPoweredOn(state == BleManagerState::poweredOn);
  resetReceiverCache();
}

// Comes before the command goes on the air, so that a quick answer is not missed. The scan's start
// also empties the receiver's caches, through scannerWillStartScanning().
void VanyxSmartBeaconManager::managerWillStartAdvertising(VanyxBPeripheralManager&, const BleAdvertisementData&) {
  // The device answers in its own adverts: listen while the command is on the air.
  if (auto s = scanner()) s->startScanning();
}

// ---- receiver ----

void VanyxSmartBeaconManager::receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&,
                                                          const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model) return;
  VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][receiverDidReceivedAdvModel] advModel:{}",
             model->mac.value_or(""));
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  // The delegate gets two calls for one advert, in this order: the full model, then the uuid
  // alone, which is an empty string when the advert had none.
  VanyxBAsyncOnMain([weak, model] {
    auto self = weak.lock();
    auto delegate = self ? self->delegate() : nullptr;
    if (!delegate) return;
    delegate->didDiscoveryDeviceWithDeviceInfo(model);
    // The product key is never known here.
    delegate->didDiscoveryDeviceWithUUID(model->uuid.value_or(""), "");
  });
}

void VanyxSmartBeaconManager::receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes& data,
                                                        const VanyxBFramePtr& frame) {
  if (!frame) return;
  VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][receiverDidReceivedDpData] data:{}",
             vanyxsdk_hexString(data));
  // The upload works from the frame's decoded params; the raw data is only logged. A frame whose
  // device is not in the cache is still handed on, with an empty id.
  cloudUpload_->uploadDpData(frame->params, frame->queryDevIdFromCache().value_or(""), frame->sn);
}

void VanyxSmartBeaconManager::receiverDidReceivedSharedDpData(VanyxBAdverstingReceiver&, const Bytes& data,
                                                              const VanyxBFramePtr& frame) {
  if (!frame) return;
  VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon][receiverDidReceivedSharedDpData] data:{}",
             vanyxsdk_hexString(data));
  // Takes the same path as receiverDidReceivedDpData(), with the same empty id for an unknown
  // device, but ends in the upload's call for shared dps.
  cloudUpload_->uploadShareDpData(frame->params, frame->queryDevIdFromCache().value_or(""), frame->sn);
}

void VanyxSmartBeaconManager::receiverDidReceivedRemoteControlAgentAuthData(VanyxBAdverstingReceiver&,
                                                                            const Bytes& data,
                                                                            const VanyxBFramePtr& frame) {
  if (!frame) return;
  // Here the raw bytes go on and not frame->params, because handleReceiveData() does its own
  // parsing.
  handleReceiveData(data, frame->queryDevIdFromCache().value_or(""), kVanyxBeaconChannelActionAuth);
}

void VanyxSmartBeaconManager::receiverDidReceivedRemoteControlAgentCheckData(VanyxBAdverstingReceiver&,
                                                                             const Bytes& data,
                                                                             const VanyxBFramePtr& frame) {
  if (!frame) return;
  // Check reports share the layout and parser of auth reports; the action passed here is what lets
  // the delegate tell them apart.
  handleReceiveData(data, frame->queryDevIdFromCache().value_or(""), kVanyxBeaconChannelActionCheck);
}

}  // namespace vanyx
