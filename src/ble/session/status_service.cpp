/*
 * Keeps the registry of BLE sessions and acts on their connection and update states. The service
 * guards its maps with one mutex, while the handler listens for update notifications, carries out
 * disconnects and writes the results back into the service. Sessions are taken out of the maps and
 * the lock is released before a session or its manager is called, because such a call may come
 * back to the registry. A disconnect goes from the handler to the session's manager, then to the
 * notification, and ends in the service, which marks the session offline.
 */
#include "ble/session/status_service.h"

#include <algorithm>
#include <cctype>

#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/platform/bluetooth_util.h"
#include "ble/core/config_protocol.h"
#include "ble/session/device_info.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {
constexpr uint64_t kStatusServiceDisconnectRecord = 3;

// Brings a MAC into the form used as a registry key: colons go and letters are lowered, so
// AA:BB:0C becomes aabb0c.
std::string statusServiceMacKey(const std::string& mac) {
  std::string key;
  for (char c : mac) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    if (c != ':') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return key;
}
}  // namespace

VanyxBLEStatusService& VanyxBLEStatusService::sharedInstance() {
  static NeverDestroyed<VanyxBLEStatusService> service;
  return *service;
}

// The returned pointer shares ownership, so the session stays alive for the caller even if another
// thread removes it from the map right after the lock is released.
VanyxBLEDevicePtr VanyxBLEStatusService::storedUnder(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(key);
  return it == devices_.end() ? nullptr : it->second;
}

// Looks under the uuid first and asks the delegate for a MAC only when MAC finding is switched on.
// Without a delegate, or with an empty answer, the search ends with the uuid.
VanyxBLEDevicePtr VanyxBLEStatusService::findDeviceInfoWithUUID(const std::string& uuid) const {
  std::shared_ptr<VanyxBLEFindMacDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(uuid);
    if (it != devices_.end()) return it->second;
    if (!macFindEnabled_) return nullptr;
    // Locking the weak reference here gives an owning one, which keeps the delegate alive through
    // the call made after the mutex is released.
    delegate = findMacDelegate_.lock();
  }
  // Asked outside the lock: the delegate may look in the registry itself.
  const std::string mac = delegate ? delegate->findDeviceMacFromUUID(uuid) : std::string();
  // The overload searches the uuid again, which also catches a session added while the delegate
  // was being asked.
  return findDeviceInfoWithUUID(uuid, mac);
}

// A uuid match wins over a MAC match. This overload does not look at the MAC-find switch: a caller
// that passes a MAC gets the fallback either way.
VanyxBLEDevicePtr VanyxBLEStatusService::findDeviceInfoWithUUID(const std::string& uuid, const std::string& mac) const {
  if (auto found = storedUnder(uuid)) return found;
  if (mac.empty()) return nullptr;
  return storedUnder(statusServiceMacKey(mac));
}

// Hands out a copy of the map, so callers can disconnect or remove sessions while looping over it
// without breaking their iteration. Sessions added meanwhile are not in it.
std::map<std::string, VanyxBLEDevicePtr> VanyxBLEStatusService::findAllDeviceInfo() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

// Searches a snapshot in uuid order, so if two sessions share a device id, the one with the lower
// uuid is returned. An empty id is refused because it would match a session that has no device id
// yet.
VanyxBLEDevicePtr VanyxBLEStatusService::findDeviceInfoWithDevId(const std::string& devId) const {
  if (devId.empty()) return nullptr;
  for (const auto& [uuid, device] : findAllDeviceInfo()) {
    if (device->fields().devId == devId) return device;
  }
  return nullptr;
}

bool VanyxBLEStatusService::bleMacFind_enable() const {
  std::lock_guard lock(mutex_);
  return macFindEnabled_;
}

void VanyxBLEStatusService::setBleMacFind_enable(bool enable) {
  std::lock_guard lock(mutex_);
  macFindEnabled_ = enable;
}

std::shared_ptr<VanyxBLEFindMacDelegate> VanyxBLEStatusService::findMacDelegate() const {
  std::lock_guard lock(mutex_);
  return findMacDelegate_.lock();
}

void VanyxBLEStatusService::setFindMacDelegate(std::weak_ptr<VanyxBLEFindMacDelegate> delegate) {
  std::lock_guard lock(mutex_);
  findMacDelegate_ = std::move(delegate);
}

// Stores the session under its own uuid and replaces any other one there. Adding the same object
// again resets nothing; a different predecessor has its parameters reset through its manager.
VanyxBLEDevicePtr VanyxBLEStatusService::addDeviceInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return nullptr;
  const std::string uuid = device->uuid();
  VanyxBLEDevicePtr replaced;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(uuid);
    if (it != devices_.end() && it->second != device) replaced = it->second;
    devices_[uuid] = device;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[blekit] -- ble secret deviceInfo isa:{},uuid:{}",
             static_cast<const void*>(device.get()), uuid);
  // Outside the lock: the session's reset may come back to the registry.
  if (replaced) {
    if (auto config = replaced->configManager()) config->resetAllparameters();
  }
  return device;
}

VanyxBLEDevicePtr VanyxBLEStatusService::createDeviceInfoWithUUID(const std::string& uuid, const std::string& mac) const {
  return VanyxBLEDeviceInfo::initWithUUID(uuid, mac);
}

// When the power hook reports Bluetooth off, offline is stored whatever state was asked for. The
// lookup is by uuid only, without the MAC fallback, and an unregistered uuid is ignored.
void VanyxBLEStatusService::updateDeviceInfo(const std::string& uuid, uint64_t state) {
  auto device = storedUnder(uuid);
  if (!device) return;
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// currect deviceInfo state {}", device->state());
  const bool powered = vanyxSmartBLEManagerHooks().isPoweredOn();
  const uint64_t applied = powered ? state : VanyxBLEDeviceStateOffline;
  bool changed = false;
  // The comparison sits inside the update block so that it and the write belong to one update. The
  // result only picks the log line below.
  device->updateFields([&](VanyxBLEDeviceFields& fields) {
    changed = fields.state != applied;
    fields.state = applied;
  });
  if (!powered) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// update deviceInfo state {} {}", applied, uuid);
  } else if (changed) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "--// update deviceInfo state {} {}", applied, uuid);
  } else {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// deviceInfo state is not change {}  {}", applied, uuid);
  }
}

// Acts only when this very object is registered. A session that has been replaced under the same
// uuid is left alone, so a late call for it cannot disturb its successor.
void VanyxBLEStatusService::offlineDevcieInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  if (storedUnder(device->uuid()) != device) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// deviceInfoList did not has deviceInfo uuid {}", device->uuid());
    return;
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// deviceInfoList offline {}  currect state {}", device->uuid(),
             device->state());
  device->updateFields([](VanyxBLEDeviceFields& fields) {
    fields.state = VanyxBLEDeviceStateOffline;
    fields.networkStatus = -1;
  });
  auto config = device->configManager();
  // The cast gives null for a missing manager and for any other cryptology type, so only a Classic
  // session has its random cleared. That keeps the random from outlasting the connected state.
  if (auto classic = std::dynamic_pointer_cast<VanyxBLEClassicNewCryptology>(config ? config->cryptologyManager()
                                                                                      : nullptr)) {
    classic->setRandom("");
    classic->setRandomHex("");
  }
}

// Works in three steps: check that this object is the registered one, clean up without the lock,
// then erase under a second lock. During the cleanup the session can still be found in the
// registry.
void VanyxBLEStatusService::removeDevcieInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  // One snapshot serves all steps, so the erase uses the same uuid as the check even if the reset
  // changes the live fields.
  const auto fields = device->fields();
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(fields.uuid);
    if (it == devices_.end() || it->second != device) {
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// deviceInfoList did not has deviceInfo uuid {}", fields.uuid);
      return;
    }
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "--// deviceInfoList remove {}", fields.uuid);
  if (fields.peripheral) {
    VanyxBluetoothUtil::removeAdvertisingDataWithIdentifier(fields.peripheral->UUIDString(), fields.uuid);
  }
  if (auto config = device->configManager()) config->resetAllparameters();
  std::lock_guard lock(mutex_);
  // Checked again because another session may have been stored under this uuid while the lock was
  // free; erasing by key alone would drop the newcomer.
  auto it = devices_.find(fields.uuid);
  if (it != devices_.end() && it->second == device) devices_.erase(it);
}

// A missing status is ignored and does not clear the entry; clearing takes
// removeOtaStatusDeviceWithKey.
void VanyxBLEStatusService::addOtaStatusDevice(std::optional<int64_t> status, const std::string& uuid) {
  if (!status || uuid.empty()) return;
  std::lock_guard lock(mutex_);
  otaStatus_[uuid] = *status;
}

// Keeps "no entry" (nullopt) apart from a stored VanyxBLEOTAStatusNone, whereas otaStatusOf
// answers both with VanyxBLEOTAStatusNone.
std::optional<int64_t> VanyxBLEStatusService::getOtaStatusDeviceWithKey(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = otaStatus_.find(uuid);
  if (it == otaStatus_.end()) return std::nullopt;
  return it->second;
}

void VanyxBLEStatusService::removeAllOtaStatusDevice() {
  std::lock_guard lock(mutex_);
  otaStatus_.clear();
}

void VanyxBLEStatusService::removeOtaStatusDeviceWithKey(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  otaStatus_.erase(uuid);
}

int64_t VanyxBLEStatusService::otaStatusOf(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = otaStatus_.find(uuid);
  return it == otaStatus_.end() ? VanyxBLEOTAStatusNone : it->second;
}

// The map shares ownership of the peripheral, which therefore stays alive until its entry is
// replaced or removed.
void VanyxBLEStatusService::addReconnectDevice(std::shared_ptr<VanyxBLEPeripheral> peripheral, const std::string& uuid) {
  if (!peripheral || uuid.empty()) return;
  std::lock_guard lock(mutex_);
  reconnect_[uuid] = std::move(peripheral);
}

std::shared_ptr<VanyxBLEPeripheral> VanyxBLEStatusService::getReconnectDeviceWithKey(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = reconnect_.find(uuid);
  return it == reconnect_.end() ? nullptr : it->second;
}

void VanyxBLEStatusService::removeReconnectDeviceWithKey(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  reconnect_.erase(uuid);
}

void VanyxBLEStatusService::removeAllReconnectDevice() {
  std::lock_guard lock(mutex_);
  reconnect_.clear();
}

// Keyed by device id, unlike the uuid-keyed maps above. Newer info replaces the stored record as a
// whole; nothing is merged.
void VanyxBLEStatusService::addDeviceCategoryInfo(std::optional<VanyxBLEDeviceCategoryInfo> info,
                                                  const std::string& devId) {
  if (!info || devId.empty()) return;
  std::lock_guard lock(mutex_);
  categories_[devId] = std::move(*info);
}

std::optional<VanyxBLEDeviceCategoryInfo> VanyxBLEStatusService::getDeviceCategoryInfoWithKey(
    const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = categories_.find(devId);
  if (it == categories_.end()) return std::nullopt;
  return it->second;
}

void VanyxBLEStatusService::removeDeviceCategoryInfoWithKey(const std::string& devId) {
  std::lock_guard lock(mutex_);
  categories_.erase(devId);
}

void VanyxBLEStatusService::removeAllDeviceCategoryInfo() {
  std::lock_guard lock(mutex_);
  categories_.clear();
}

// Null info is ignored and leaves an earlier entry in place, so a lookup gives either real info or
// nullopt.
void VanyxBLEStatusService::setPskSecurityConfigInfo(const Value& info, const std::string& key) {
  if (info.is_null() || key.empty()) return;
  std::lock_guard lock(mutex_);
  psk_[key] = info;
}

std::optional<Value> VanyxBLEStatusService::getPskSecurityConfigInfoWithKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = psk_.find(key);
  if (it == psk_.end()) return std::nullopt;
  return it->second;
}

void VanyxBLEStatusService::resetForTesting() {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released before the sessions are let go, and their destructors may use the registry.
  std::map<std::string, VanyxBLEDevicePtr> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(devices_);
  macFindEnabled_ = false;
  findMacDelegate_.reset();
  otaStatus_.clear();
  reconnect_.clear();
  categories_.clear();
  psk_.clear();
}

// ---- VanyxBLEStatusHandler ----

VanyxBLEStatusHandler& VanyxBLEStatusHandler::sharedInstance() {
  static NeverDestroyed<VanyxBLEStatusHandler> handler;
  return *handler;
}

// Subscribes when the handler is first created, so update notifications posted before the first
// sharedInstance() call are not seen. The callbacks capture a raw this, which requires the handler
// to outlive its registrations; sharedInstance() holds it in a NeverDestroyed static.
VanyxBLEStatusHandler::VanyxBLEStatusHandler() {
  auto& center = NotificationCenter::defaultCenter();
  for (auto name : {kNotificationBLSecretEDeviceOTAStatus, kNotificationBLEDeviceOTAStatus}) {
    observers_.push_back(
        center.addObserver(std::string(name), [this](const Notification& n) { otaStatusChanged(n); }));
  }
  for (auto name : {kNotificationBLSecretEDeviceOTAStatusEnd, kNotificationBLEDeviceOTAStatusEnd}) {
    observers_.push_back(center.addObserver(std::string(name), [this](const Notification& n) { otaStatusEnd(n); }));
  }
}

namespace {
// Gives an empty string for a payload that is no object, a missing key or a value that is no
// string, so the handlers need just one check.
std::string statusHandlerText(const Value& info, const char* key) {
  if (!info.is_object()) return {};
  auto it = info.find(key);
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

void VanyxBLEStatusHandler::otaStatusChanged(const Notification& notification) {
  const std::string uuid = statusHandlerText(notification.userInfo, "uuid");
  if (uuid.empty()) return;
  // A non-empty uuid already proves that userInfo is an object, so find needs no further check.
  const auto status = notification.userInfo.find("status");
  // True and any nonzero number count as success. False, 0, a missing status and other types, even
  // the text "1", are recorded as failed.
  const bool ok = status != notification.userInfo.end() && ((status->is_boolean() && status->get<bool>()) ||
                                                            (status->is_number() && status->get<double>() != 0));
  VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(ok ? VanyxBLEOTAStatusEnded : VanyxBLEOTAStatusFailed,
                                                             uuid);
}

// Returns a session to the connected state after an update and gives it the characteristic that
// came with the notification. Without a uuid or a matching session nothing changes.
void VanyxBLEStatusHandler::otaStatusEnd(const Notification& notification) {
  const std::string uuid = statusHandlerText(notification.userInfo, "uuid");
  if (uuid.empty()) return;
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto device = registry.findDeviceInfoWithUUID(uuid);
  if (!device) return;
  // The session may have been found by its MAC, so its own uuid is used from here on, that being
  // the key addDeviceInfo stored it under.
  registry.updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateConnected);
  registry.addOtaStatusDevice(VanyxBLEOTAStatusNone, device->uuid());
  std::shared_ptr<VanyxBLECharacteristic> notify;
  if (auto it = notification.userInfoObjects.find(std::string(kVanyxBLEOTAStatusEndNotifyKey));
      it != notification.userInfoObjects.end()) {
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, so an
    // object of another type leaves notify null.
    if (auto held = std::any_cast<std::shared_ptr<VanyxBLECharacteristic>>(&it->second)) notify = *held;
  }
  const auto model = device->fields().advModel;
  const int64_t bleType = model ? model->bleType : 0;
  // Classic and Plus sessions take the delivered characteristic, or null if none came. Other types
  // are set to null, so a characteristic held from before does not remain.
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    f.notifyCharacteristic = (bleType == VanyxBLETypeClassic || bleType == VanyxBLETypePlus) ? notify : nullptr;
  });
  if (bleType == VanyxBLETypeClassic || bleType == VanyxBLETypePlus || bleType == VanyxBLETypeSecurity) {
    registry.addOtaStatusDevice(VanyxBLEOTAStatusFailed, device->uuid());
  }
}

bool VanyxBLEStatusHandler::autoScanning() const {
  std::lock_guard lock(mutex_);
  return autoScanning_;
}

void VanyxBLEStatusHandler::setAutoScanning(bool enabled) {
  std::lock_guard lock(mutex_);
  autoScanning_ = enabled;
}

// Tells whether the previous call for this uuid lies within the window. The time is stored on
// refused calls too, so a steady stream keeps being refused: with a window of 5 seconds, calls at
// 100, 104 and 108 give false, true, true.
bool VanyxBLEStatusHandler::isRefuseOfflineNotification(const std::string& uuid) {
  const double now = Clock::wallSecondsSince1970();
  std::lock_guard lock(mutex_);
  auto [it, fresh] = bleOfflineNotiProtect_.try_emplace(uuid, now);
  // try_emplace has just stored now for a new uuid. Taking 0 instead keeps the first call from
  // being measured against itself, which would give a gap of 0 and refuse it.
  const double last = fresh ? 0 : it->second;
  it->second = now;
  return last > 0 && now - last < kVanyxBLEOfflineNoticeWindow;
}

int64_t VanyxBLEStatusHandler::getPeripheralRSSI(const std::string& uuid) { return getPeripheralRSSI(uuid, ""); }

// Returns the RSSI stored so far and starts a read whose result is for later calls. 0 also stands
// for a session that is not found or has no peripheral.
int64_t VanyxBLEStatusHandler::getPeripheralRSSI(const std::string& uuid, const std::string& mac) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid, mac);
  auto peripheral = device ? device->fields().peripheral : nullptr;
  if (!peripheral) return 0;
  const int64_t previous = peripheral->RSSI();
  // A weak reference, so a pending read does not keep the peripheral alive; if it is gone by then,
  // the result is discarded.
  std::weak_ptr<VanyxBLEPeripheral> weak = peripheral;
  peripheral->readRSSIValueCompletion([weak](std::optional<int> rssi, const std::optional<VanyxError>&) {
    if (auto p = weak.lock(); p && rssi) p->setRSSI(*rssi);
  });
  return previous;
}

// Leaves the notification observers in place, since the constructor that adds them will not run
// again for the shared handler.
void VanyxBLEStatusHandler::resetForTesting() {
  std::lock_guard lock(mutex_);
  autoScanning_ = true;
  bleOfflineNotiProtect_.clear();
}

bool VanyxBLEStatusHandler::isOTA(const std::string& uuid) const {
  return getOTAStatus(uuid) == VanyxBLEOTAStatusRunning;
}

int64_t VanyxBLEStatusHandler::getOTAStatus(const std::string& uuid) const {
  return VanyxBLEStatusService::sharedInstance().otaStatusOf(uuid);
}

void VanyxBLEStatusHandler::disconnectDevice(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  // The decisions below go by this snapshot, because the disconnect request may change the live
  // state before the notification is considered.
  const auto fields = device->fields();
  if (fields.state == VanyxBLEDeviceStateUpgrading) {
    // Recorded before the disconnect request, so isOTA no longer reports a running update once the
    // session's manager is called.
    VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(VanyxBLEOTAStatusFailed, fields.uuid);
  }
  // A session that is still connecting gets no disconnect request and no APM record, but it does
  // get the notification and the offline mark below.
  if (fields.state == VanyxBLEDeviceStateConnected || fields.state == VanyxBLEDeviceStateUpgrading) {
    if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
    const bool powered = vanyxSmartBLEManagerHooks().isPoweredOn();
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(
        fields.devId, kStatusServiceDisconnectRecord, powered ? "smartphone bluetooth open" : "smartphone bluetooth close",
        nullptr, nullptr);
  }
  const bool linked = fields.state == VanyxBLEDeviceStateConnecting || fields.state == VanyxBLEDeviceStateConnected ||
                      fields.state == VanyxBLEDeviceStateUpgrading;
  if (linked) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "kNotificationBLESecretEDeviceDisconnect {}, state : {}", fields.uuid,
               fields.state);
    // An installed hook decides in place of the time window. Either is asked for linked sessions
    // only, so disconnecting an idle one does not restart the window for its uuid.
    const auto suppressed = vanyxSmartBLEManagerHooks().isOfflineNoticeSuppressed;
    if (!(suppressed ? suppressed(fields.uuid)
                     : VanyxBLEStatusHandler::sharedInstance().isRefuseOfflineNotification(fields.uuid))) {
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "kNotificationBLESecretEDeviceDisconnect send {}, state : {}",
                 fields.uuid, fields.state);
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLESecretEDeviceDisconnect, nullptr,
                                                          Value{{"uuid", fields.uuid}, {"deviceId", fields.devId}});
    }
  }
  // Comes last, after the disconnect request and the notification, and is reached for sessions
  // that were not linked as well.
  VanyxBLEStatusService::sharedInstance().offlineDevcieInfo(device);
}

void VanyxBLEStatusHandler::disconnectAllDevices() {
  for (const auto& [uuid, device] : VanyxBLEStatusService::sharedInstance().findAllDeviceInfo()) {
    disconnectDevice(device);
  }
}

// Makes room for a connection to uuid by dropping at most one session, and returns true only if it
// did. With a limit of 3, three other links cost the one with the lowest activeTime, while two
// cost none. If uuid itself is already linked, nothing is dropped.
bool VanyxBLEStatusHandler::handleConnectedDevices(const std::string& uuid) {
  std::vector<VanyxBLEDevicePtr> linked;
  for (const auto& [key, device] : VanyxBLEStatusService::sharedInstance().findAllDeviceInfo()) {
    const auto state = device->state();
    // Upgrading sessions are neither counted nor chosen, so a running update is not cut off to
    // make room.
    if (state == VanyxBLEDeviceStateConnecting || state == VanyxBLEDeviceStateConnected) {
      if (key == uuid) return false;
      linked.push_back(device);
    }
  }
  if (linked.size() < kVanyxBLEConnectionLimit) return false;
  // Dereferencing the result needs a non-empty list, which the check above ensures as long as the
  // limit is above zero. On equal times the first one wins, which is the lower uuid.
  auto oldest = std::min_element(linked.begin(), linked.end(), [](const auto& a, const auto& b) {
    return a->fields().activeTime < b->fields().activeTime;
  });
  disconnectDevice(*oldest);
  return true;
}

std::vector<VanyxBLEDevicePtr> VanyxBLEStatusHandler::getUnActivedListInfo() const {
  std::vector<VanyxBLEDevicePtr> listed;
  for (const auto& [uuid, device] : VanyxBLEStatusService::sharedInstance().findAllDeviceInfo()) {
    if (device->state() == VanyxBLEDeviceStateKnown) listed.push_back(device);
  }
  return listed;
}

void VanyxBLEStatusHandler::clearUnactiveList() {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  // Loops over a separate list, so removeDevcieInfo can erase from the registry meanwhile.
  for (const auto& device : getUnActivedListInfo()) {
    const auto fields = device->fields();
    // A listed session without an advertisement has nothing saying it is bound: it goes like an unbound one.
    const bool bound = fields.advModel && fields.advModel->isActive;
    // A bound session stays unless its business type is multi-user; an unbound one goes whatever
    // its type.
    if (!bound || fields.businessType == kVanyxBLEBusinessTypeMultiUser) registry.removeDevcieInfo(device);
  }
}

}  // namespace vanyx
