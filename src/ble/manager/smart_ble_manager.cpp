/*
 * Holds the process-wide BLE manager: its construction, its settings, the scanner it shares with
 * pairing, and its reactions to app, account and device notifications. Notifications enter through
 * observe() and are passed to member handlers, which look the device up in the status registry and
 * act through its config manager or the service hooks. Plain state sits behind mutex_, and calls
 * into scanner, registry or hooks are made after the lock is released. Delayed work carries
 * generation_, so blocks queued before a reset do nothing.
 */
#include "ble/manager/smart_ble_manager.h"

#include <algorithm>
#include <typeinfo>

#include "ble/frame/packet_service.h"
#include "ble/scanner/pairing_scan.h"
#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/chip_cert/ble_chip_cert_service.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/core/log_event_service.h"
#include "ble/manager/point_event_service.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "ble/session/secret_new_config.h"
#include "cloud_api/smart_request.h"
#include "device/device_event_helper.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_notifications.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_config.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/messaging/message_notifications.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/app_lifecycle.h"
#include "sdk/session_end.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

// The flag is kept beside the pointer so that exists() can ask whether the manager was made
// without making it. The slot is never destroyed, so late callers during process exit still find
// it.
struct ManagerSlot {
  std::once_flag once;
  std::shared_ptr<VanyxSmartBLEManager> manager;
  std::atomic<bool> made{false};
};

ManagerSlot& managerSlot() {
  static NeverDestroyed<ManagerSlot> slot;
  return *slot;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// Settings arrive as booleans, numbers or text. Text is matched exactly: "1", "true", "YES" and
// "yes" are on, while "TRUE", "on" or "2" are off, although the number 2 is on.
bool boolOf(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    return text == "1" || text == "true" || text == "YES" || text == "yes";
  }
  return false;
}

// Reads an id or state out of a notification payload. Integers become decimal text, so 42 gives
// "42"; a payload that is no object, a missing key, a fraction or a boolean gives empty text,
// which callers treat as nothing to do.
std::string infoText(const Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

}  // namespace

// ---- construction ----

VanyxSmartBLEManager& VanyxSmartBLEManager::sharedInstance() { return *shared(); }

// Built in two steps because construct() calls weak_from_this(), which works only once a
// shared_ptr owns the object. Nothing run by construct() may call shared() or sharedInstance() on
// the same thread: it would enter the same call_once again and hang. The made flag is set last, so
// exists() turns true only after the observers are in place.
std::shared_ptr<VanyxSmartBLEManager> VanyxSmartBLEManager::shared() {
  auto& slot = managerSlot();
  std::call_once(slot.once, [&slot] {
    slot.manager = std::shared_ptr<VanyxSmartBLEManager>(new VanyxSmartBLEManager());
    slot.manager->construct();
    slot.made = true;
  });
  return slot.manager;
}

bool VanyxSmartBLEManager::exists() { return managerSlot().made.load(); }

VanyxSmartBLEManager::VanyxSmartBLEManager() = default;
// The actions hold weak references only, so removing them is about not leaving dead entries in the
// session's lists; the observers go with observers_.
VanyxSmartBLEManager::~VanyxSmartBLEManager() {
  vanyxsdk_removeSessionEndAction(sessionEndToken_);
  vanyxsdk_removeSessionClosingAction(sessionClosingToken_);
}

// The helpers are created before observe(), because a notification may arrive as soon as an
// observer is registered and its handler may use them, as clearRemovedActiveList() does with
// mgrUtils_.
void VanyxSmartBLEManager::construct() {
  request_ = std::make_shared<VanyxSmartRequest>();
  vanyxSmartBLEManagerServiceHooks().startListenMQTTState();
  chipService_ = std::make_shared<VanyxBLEChipCertService>();
  activeAction_ = std::make_shared<VanyxBLEActiveAction>();
  mgrUtils_ = std::make_shared<VanyxBLEManagerUtils>();
  bizTools_ = std::make_shared<VanyxBLEBizTools>();
  adoptRegistry();
  observe();
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  // Both session actions capture the manager weakly, so the session code does not keep it alive
  // and an action that outlives it does nothing.
  sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endPairingAtSessionEnd();
  });
  sessionClosingToken_ = vanyxsdk_addSessionClosingAction([weak] {
    if (auto self = weak.lock()) self->endPairingAtSignOut();
  });
}

// Makes the manager the registry's helper for finding MAC addresses and switches that search on.
// It runs at construction and again after a test reset, which also undoes a "bwMacConfigEnable"
// setting of off.
void VanyxSmartBLEManager::adoptRegistry() {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  registry.setFindMacDelegate(weak_from_this());
  registry.setBleMacFind_enable(true);
}

void VanyxSmartBLEManager::observe() {
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  // Registers one observer and keeps its token in observers_. The weak reference avoids a cycle
  // between manager and center, and the strong one taken for each delivery keeps the manager alive
  // until the handler returns.
  auto on = [&](std::string_view name, std::function<void(VanyxSmartBLEManager&, const Notification&)> handler) {
    observers_.push_back(center.addObserver(std::string(name), [weak, handler](const Notification& n) {
      if (auto self = weak.lock()) handler(*self, n);
    }));
  };
  on(kNotificationBLEDeviceConnecting, [](auto& m, const Notification& n) { m.deviceConnected(n); });
  on(kNotificationSharedListUpdate, [](auto& m, const Notification&) { m.clearRemovedActiveList(); });
  on(kNotificationClearRmActiveList, [](auto& m, const Notification&) { m.clearRemovedActiveList(); });
  on(kNotificationLogout, [](auto& m, const Notification&) { m.stopListeningWhenLogout(); });
  on(kNotificationCheckBLEDevice, [](auto& m, const Notification&) { m.checkBleDebounceTime(); });
  on(kVanyxNetworkReachabilityChangedNotification, [](auto& m, const Notification& n) { m.reachabilityChanged(n); });
  on(kNotificationGatewayInfoUpdate, [](auto& m, const Notification& n) { m.checkDualModuleDevice(n); });
  on(kNotificationBLEBigDataReport, [](auto& m, const Notification& n) { m.receiveBigDataNotification(n); });
  // This one goes straight to the service hooks; the manager itself has no part in it.
  on(kNotificationMQTTNetworkChange,
     [](auto&, const Notification& n) { vanyxSmartBLEManagerServiceHooks().checkDualModuleNetWorkChagne(n); });
  on(kNotificationGatewayRemoved, [](auto& m, const Notification& n) { m.gatewayRemoved(n); });
  // Termination has two observers, this one for the links and a later one for unsent reports.
  // Logout is split in the same way, so neither handler should rely on the other having done its
  // work.
  on(UIApplicationWillTerminateNotification, [](auto& m, const Notification& n) { m.appWillTerminate(n); });
  // Reports not yet sent survive the app's end: kept at background and termination, filed at sign-out.
  on(UIApplicationDidEnterBackgroundNotification, [](auto& m, const Notification&) { m.keepReportBatches(); });
  on(UIApplicationWillTerminateNotification, [](auto& m, const Notification&) { m.keepReportBatches(); });
  on(kNotificationLogout, [](auto& m, const Notification&) { m.fileReportBatches(); });
}

// Puts the manager back to its starting settings without making a new one, so the observers and
// session tokens stay registered. The helper reset and the registry calls come after the lock is
// released.
void VanyxSmartBLEManager::resetForTesting() {
  {
    std::lock_guard lock(mutex_);
    disableBLECapability_ = false;
    delegate_.reset();
    localDataDelegate_.reset();
    alexaAudioDelegate_.reset();
    commonAudioDelegate_.reset();
    findMacDelegatel_.reset();
    adoptedScan_.reset();
    scanHandler_ = nullptr;
    scanProtocolMap_.clear();
    devMap_.clear();
    resultDic_ = Value::object();
    currentDialogId_.clear();
    logEventService_.reset();
    packetService_.reset();
    homeId_.reset();
    currentActiveDeviceUuid_.clear();
    success_ = nullptr;
    failureHandler_ = nullptr;
    pairingRegisteredDevId_.clear();
    pairingRegisteredUuid_.clear();
    // Counting on instead of returning to zero keeps a number held from an earlier run from
    // matching a new one.
    ++pairingRun_;
    abandonedPairingUuid_.clear();
    scanType_ = 0;
    dualModeDeviceUnbindEnable_ = true;
    callbackWithScanDevicesCache_ = false;
    bJudgmentedDoubleV2_ = false;
    // The timer is stopped before it is let go, because another holder of the pointer could
    // otherwise keep it running.
    if (checkDebounceTimer_) checkDebounceTimer_->invalidate();
    checkDebounceTimer_.reset();
    reportServiceDic_.clear();
    reportService_.reset();
    qrListening_.reset();
    // Delayed blocks compare the number they captured with this one: a block queued at generation
    // 3 finds 4 after the reset and returns without touching the new state.
    ++generation_;
  }
  bizTools_->resetForTesting();
  adoptRegistry();
}

// ---- settings and state ----

void VanyxSmartBLEManager::setValue(const Value& value, std::string_view key, const std::any& object) {
  if (key == "autoScanning") {
    VanyxBLEStatusHandler::sharedInstance().setAutoScanning(boolOf(value));
  } else if (key == "scanProtocol") {
    // The pointer form of any_cast gives null for an empty or differently typed object instead of
    // throwing, so a wrong "scanProtocol" argument is ignored. The plug-in must be passed as
    // exactly a shared_ptr to VanyxBLEScanPlugin, not to a derived class.
    auto plugin = std::any_cast<std::shared_ptr<VanyxBLEScanPlugin>>(&object);
    if (!plugin || !*plugin) return;
    const VanyxBLEScanPlugin& instance = **plugin;
    const std::string name = typeid(instance).name();
    std::lock_guard lock(mutex_);
    // Keyed by the type name, so registering a second plug-in under the same type name replaces
    // the first and does not add another.
    scanProtocolMap_[name] = *plugin;
  } else if (key == "bwAutoResetEnable") {
    const bool on = boolOf(value);
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEManager === bwAutoResetEnable {}", yesNo(on));
    std::lock_guard lock(mutex_);
    dualModeDeviceUnbindEnable_ = on;
  } else if (key == "supportPlugplay") {
    const bool on = boolOf(value);
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEManager === supportPlugplay {}", yesNo(on));
    vanyxSmartBLEManagerServiceHooks().setSupportPlugplay(on);
  } else if (key == "callbackWithScanDevicesCache") {
    const bool on = boolOf(value);
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEManager === callbackWithScanDevicesCache {}", yesNo(on));
    std::lock_guard lock(mutex_);
    callbackWithScanDevicesCache_ = on;
  } else if (key == "bwMacConfigEnable") {
    const bool on = boolOf(value);
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEManager === bwMacConfigEnable {}", yesNo(on));
    VanyxBLEStatusService::sharedInstance().setBleMacFind_enable(on);
  } else if (key == "homeId") {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEManager === homeId {}", value.dump());
    // A value that is no number clears the home id. A fraction is cut toward zero, so 12.9 is
    // stored as 12.
    std::optional<int64_t> homeId;
    if (value.is_number_integer()) homeId = value.get<int64_t>();
    else if (value.is_number()) homeId = static_cast<int64_t>(value.get<double>());
    std::lock_guard lock(mutex_);
    homeId_ = homeId;
  }
}

// Asking for the state goes through scan(), so it can create the scanner. With BLE disabled, or
// with no agent, the answer is false, the same as for Bluetooth switched off.
bool VanyxSmartBLEManager::isPoweredOn() {
  auto scanner = scan();
  auto agent = scanner ? scanner->agent() : nullptr;
  return agent && agent->isPoweredOn();
}

// Same answer as isPoweredOn(), with a log entry when it is false.
bool VanyxSmartBLEManager::checkBLEStatus() {
  const bool on = isPoweredOn();
  if (!on) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> {} -> {}", "", "checkBLEStatus",
               "Bluetooth is not powered on. Please check the bluetooth status.");
  }
  return on;
}

bool VanyxSmartBLEManager::disableBLECapability() const {
  std::lock_guard lock(mutex_);
  return disableBLECapability_;
}
void VanyxSmartBLEManager::setDisableBLECapability(bool disable) {
  std::lock_guard lock(mutex_);
  disableBLECapability_ = disable;
}
// Delegates are held weakly: the caller owns them, and a getter gives null once the owner has let
// go. The returned strong pointer keeps the delegate alive while the caller uses it. The other
// delegate accessors follow the same rule.
std::shared_ptr<VanyxSmartBLEManagerDelegate> VanyxSmartBLEManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void VanyxSmartBLEManager::setDelegate(std::weak_ptr<VanyxSmartBLEManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<VanyxSmartBLELocalDataDelegate> VanyxSmartBLEManager::localDataDelegate() const {
  std::lock_guard lock(mutex_);
  return localDataDelegate_.lock();
}
void VanyxSmartBLEManager::setLocalDataDelegate(std::weak_ptr<VanyxSmartBLELocalDataDelegate> delegate) {
  std::lock_guard lock(mutex_);
  localDataDelegate_ = std::move(delegate);
}
std::shared_ptr<VanyxSmartBLEAlexaAudioDelegate> VanyxSmartBLEManager::alexaAudioDelegate() const {
  std::lock_guard lock(mutex_);
  return alexaAudioDelegate_.lock();
}
void VanyxSmartBLEManager::setAlexaAudioDelegate(std::weak_ptr<VanyxSmartBLEAlexaAudioDelegate> delegate) {
  std::lock_guard lock(mutex_);
  alexaAudioDelegate_ = std::move(delegate);
}
std::shared_ptr<VanyxSmartBLEAudioNotifyDelegate> VanyxSmartBLEManager::commonAudioDelegate() const {
  std::lock_guard lock(mutex_);
  return commonAudioDelegate_.lock();
}
void VanyxSmartBLEManager::setCommonAudioDelegate(std::weak_ptr<VanyxSmartBLEAudioNotifyDelegate> delegate) {
  std::lock_guard lock(mutex_);
  commonAudioDelegate_ = std::move(delegate);
}
std::shared_ptr<VanyxBLEFindMacDelegate> VanyxSmartBLEManager::findMacDelegatel() const {
  std::lock_guard lock(mutex_);
  return findMacDelegatel_.lock();
}
void VanyxSmartBLEManager::setFindMacDelegatel(std::weak_ptr<VanyxBLEFindMacDelegate> delegate) {
  std::lock_guard lock(mutex_);
  findMacDelegatel_ = std::move(delegate);
}

// The single way to the shared pairing scanner. The manager becomes its delegate the first time it
// sees a given scanner, remembered in adoptedScan_; later calls leave the delegate as it is. Null
// while BLE is disabled, so callers must check the result.
std::shared_ptr<VanyxBLEScan> VanyxSmartBLEManager::scan() {
  if (disableBLECapability()) return nullptr;
  auto scanner = vanyxBLEPairingScanner();
  bool adopt = false;
  {
    std::lock_guard lock(mutex_);
    // The weak pointer is compared after locking, so a scanner that has gone counts as different
    // and its successor is adopted. Checking and marking under one lock lets only one of several
    // threads adopt it.
    if (adoptedScan_.lock() != scanner) {
      adoptedScan_ = scanner;
      adopt = true;
    }
  }
  // Done outside the lock, so that scanner code run by this call may come back into the manager.
  if (adopt) scanner->setDelegate(weak_from_this());
  return scanner;
}

// For the stop paths: stopping must not create a scanner just to stop it.
std::shared_ptr<VanyxBLEScan> VanyxSmartBLEManager::scanIfMade() const {
  if (disableBLECapability()) return nullptr;
  auto scanner = vanyxBLEPairingScannerIfMade();
  if (!scanner) return nullptr;
  // A scanner made by another road gets the manager as its delegate on its first use through the manager.
  return const_cast<VanyxSmartBLEManager*>(this)->scan();
}

// scan() runs first and may install the manager as delegate, so the caller's delegate is put in
// after it. Since the scanner is then marked as adopted, later scan() calls do not take the
// delegate back.
void VanyxSmartBLEManager::setScanDelegate(std::weak_ptr<VanyxBLEScanDelegate> delegate) {
  if (auto scanner = scan()) scanner->setDelegate(std::move(delegate));
}

// Returns a copy, so callers can run the plug-ins without holding the lock and without being
// disturbed by a registration. The order is that of the map, not of registration.
std::vector<std::shared_ptr<VanyxBLEScanPlugin>> VanyxSmartBLEManager::scanProtocolMap() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<VanyxBLEScanPlugin>> plugins;
  for (const auto& [name, plugin] : scanProtocolMap_) plugins.push_back(plugin);
  return plugins;
}

VanyxBLEDevicePtr VanyxSmartBLEManager::deviceMapping(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = devMap_.find(uuid);
  return it == devMap_.end() ? nullptr : it->second;
}

// An empty uuid or null device is dropped, so deviceMapping() returning null means that no device
// was stored under that uuid. A later device with the same uuid replaces the earlier one.
void VanyxSmartBLEManager::storeScannedDevice(const std::string& uuid, const VanyxBLEDevicePtr& device) {
  if (uuid.empty() || !device) return;
  std::lock_guard lock(mutex_);
  devMap_[uuid] = device;
}

Value VanyxSmartBLEManager::resultDic() const {
  std::lock_guard lock(mutex_);
  return resultDic_;
}
void VanyxSmartBLEManager::setResultDic(Value results) {
  std::lock_guard lock(mutex_);
  resultDic_ = std::move(results);
}
std::string VanyxSmartBLEManager::currentDialogId() const {
  std::lock_guard lock(mutex_);
  return currentDialogId_;
}
void VanyxSmartBLEManager::setCurrentDialogId(std::string dialogId) {
  std::lock_guard lock(mutex_);
  currentDialogId_ = std::move(dialogId);
}
// Created on first use under the lock, so two threads asking at once get the same object.
// pointEventService() and packetService() work alike.
std::shared_ptr<VanyxBLELogEventService> VanyxSmartBLEManager::logEventService() {
  std::lock_guard lock(mutex_);
  if (!logEventService_) logEventService_ = std::make_shared<VanyxBLELogEventService>();
  return logEventService_;
}
std::shared_ptr<VanyxBLEPointEventService> VanyxSmartBLEManager::pointEventService() {
  std::lock_guard lock(mutex_);
  if (!pointEventService_) pointEventService_ = std::make_shared<VanyxBLEPointEventService>();
  return pointEventService_;
}
std::shared_ptr<VanyxBLEPacketService> VanyxSmartBLEManager::packetService() {
  std::lock_guard lock(mutex_);
  if (!packetService_) packetService_ = std::make_shared<VanyxBLEPacketService>();
  return packetService_;
}
std::optional<int64_t> VanyxSmartBLEManager::homeId() const {
  std::lock_guard lock(mutex_);
  return homeId_;
}
void VanyxSmartBLEManager::setHomeId(std::optional<int64_t> homeId) {
  std::lock_guard lock(mutex_);
  homeId_ = homeId;
}
std::string VanyxSmartBLEManager::current_active_devcie_uuid() const {
  std::lock_guard lock(mutex_);
  return currentActiveDeviceUuid_;
}
void VanyxSmartBLEManager::setCurrent_active_devcie_uuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  currentActiveDeviceUuid_ = std::move(uuid);
}
int64_t VanyxSmartBLEManager::scanType() const {
  std::lock_guard lock(mutex_);
  return scanType_;
}
void VanyxSmartBLEManager::setScanType(int64_t type) {
  std::lock_guard lock(mutex_);
  scanType_ = type;
}
bool VanyxSmartBLEManager::dual_mode_device_unbind_enable() const {
  std::lock_guard lock(mutex_);
  return dualModeDeviceUnbindEnable_;
}
bool VanyxSmartBLEManager::callbackWithScanDevicesCache() const {
  std::lock_guard lock(mutex_);
  return callbackWithScanDevicesCache_;
}
bool VanyxSmartBLEManager::bJudgmentedDoubleV2() const {
  std::lock_guard lock(mutex_);
  return bJudgmentedDoubleV2_;
}
void VanyxSmartBLEManager::setBJudgmentedDoubleV2(bool done) {
  std::lock_guard lock(mutex_);
  bJudgmentedDoubleV2_ = done;
}
std::shared_ptr<VanyxBLEGCDTimer> VanyxSmartBLEManager::checkDebounceTimer() const {
  std::lock_guard lock(mutex_);
  return checkDebounceTimer_;
}
// Only swaps the pointer; the timer held before is not invalidated here, so a caller replacing a
// running one has to stop it first.
void VanyxSmartBLEManager::setCheckDebounceTimer(std::shared_ptr<VanyxBLEGCDTimer> timer) {
  std::lock_guard lock(mutex_);
  checkDebounceTimer_ = std::move(timer);
}

// ---- listening primitives ----

VanyxBLEScanDeviceHandler VanyxSmartBLEManager::wrap(VanyxBLEScanDeviceHandler handler,
                                                     std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify) const {
  return [handler = std::move(handler), configNotify](const VanyxBLEDevicePtr& device, bool willRestoreState) {
    if (!device) return;
    // The config's package listener is filled in only when it has none, so a listener set earlier
    // is kept. This happens before the handler runs, so the handler already sees the device with
    // its listener. The listener is captured weakly and may be gone by then.
    if (auto config = device->configManager(); config && !config->packageNotify()) config->setPackageNotify(configNotify);
    if (handler) handler(device, willRestoreState);
  };
}

// Starts the shared listening scan. The first caller's handler is stored in scanHandler_ and used
// for later starts as well: if A starts and then B, the scanner gets A's handler again, and B's
// handler and package listener are dropped. The beacon handler is not stored and is the one of the
// current call.
void VanyxSmartBLEManager::startListenCore(bool needConnect, VanyxBLEScanDeviceHandler handler,
                                           VanyxBLEBeaconWiFiHandler beaconWiFiHandler,
                                           std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                                           int64_t /*scanType*/) {
  auto scanner = scan();
  if (!scanner) return;
  VanyxBLEScanDeviceHandler installed;
  {
    std::lock_guard lock(mutex_);
    if (!scanHandler_) scanHandler_ = wrap(std::move(handler), std::move(configNotify));
    installed = scanHandler_;
  }
  // Uses the copy taken under the lock, since scanHandler_ may change once the lock is released.
  scanner->startScan(needConnect, installed, std::move(beaconWiFiHandler));
}

void VanyxSmartBLEManager::startListenCore(bool needConnect, VanyxBLEScanDeviceHandler handler,
                                           std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                                           int64_t scanType) {
  startListenCore(needConnect, std::move(handler), nullptr, std::move(configNotify), scanType);
}

// Unlike startListenCore(), this wraps the caller's handler for this scan alone and leaves
// scanHandler_ untouched. The cache flag takes the place that needConnect has there.
void VanyxSmartBLEManager::startEnhancedQRListenWithCache(bool cache, VanyxBLEScanDeviceHandler handler,
                                                          std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                                                          int64_t /*scanType*/) {
  auto scanner = scan();
  if (!scanner) return;
  scanner->startScan(cache, wrap(std::move(handler), std::move(configNotify)));
}

void VanyxSmartBLEManager::startScanWithInterval(double seconds, std::function<void(const VanyxBLEDevicePtr&)> scanHandler,
                                                 std::function<void()> finishHandler) {
  auto scanner = scan();
  if (!scanner) return;
  // These devices go to the handler directly, without wrap(), so no package listener is attached
  // to them. With BLE disabled the method returned above, and then the finish handler is not
  // called.
  scanner->scanWithTimeInterval(
      seconds,
      [scanHandler = std::move(scanHandler)](const VanyxBLEDevicePtr& device, bool) {
        if (scanHandler) scanHandler(device);
      },
      std::move(finishHandler));
}

// Stops the scan alone; the flag has no effect here. Callers that want the list of inactive
// devices emptied use stopListening(true).
void VanyxSmartBLEManager::stopListenCore(bool /*clearCache*/) {
  if (auto scanner = scanIfMade()) scanner->stopScan();
}

// The list is cleared after the scan is stopped, so a running scan does not fill it again. It is
// cleared even when no scanner exists.
void VanyxSmartBLEManager::stopListening(bool clearCache) {
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "ble stop scan clearCache:{}", clearCache ? 1 : 0);
  if (auto scanner = scanIfMade()) scanner->stopScan();
  if (clearCache) VanyxBLEStatusHandler::sharedInstance().clearUnactiveList();
}

// ---- scanner callbacks ----

void VanyxSmartBLEManager::bleOnCentralDidUpdateState(bool poweredOn) {
  // With Bluetooth off no device can be online over BLE, so the list is emptied at once on the
  // calling thread, before the main queue hears of the change.
  if (!poweredOn) VanyxBLEOnlineStatus::sharedInstance().setBleList(nullptr);
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, poweredOn] {
    auto self = weak.lock();
    if (!self) return;
    // The delegate is told before the SDK config is updated, so a delegate that reads the config's
    // BLE state inside the callback still finds the previous one.
    if (auto d = self->delegate()) d->bluetoothDidUpdateState(poweredOn);
    VanyxSDKConfig::sharedInstance().setBleState(poweredOn);
  });
}

void VanyxSmartBLEManager::syncDevice2Cloud(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  // Only a dual-mode device whose BLE channel comes first is synced; the flag is tested first,
  // which spares the lookup by uuid for the others. The sync reports to no one, as both handlers
  // are null.
  if (!fields.isBLEChannelFirst || !VanyxBLEBizTools::isDualModeDevice(fields.uuid)) return;
  if (auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(fields.devId)) smartDevice->syncWithCloud(nullptr, nullptr);
}

// The waiting reconnects are dropped along with the scan.
void VanyxSmartBLEManager::scanHasStopped() { VanyxBLEStatusService::sharedInstance().removeAllReconnectDevice(); }

// ---- forwarders ----

void VanyxSmartBLEManager::startBleBeaconListening() { vanyxSmartBLEManagerServiceHooks().startBleBeaconListening(); }
void VanyxSmartBLEManager::stopBleBeaconListening() { vanyxSmartBLEManagerServiceHooks().stopBleBeaconListening(); }
void VanyxSmartBLEManager::startBleBeaconListeningWithDeviceId(const std::string& devId) {
  vanyxSmartBLEManagerServiceHooks().startBleBeaconListeningWithDeviceId(devId);
}
void VanyxSmartBLEManager::stopBleBeaconListeningWithDeviceId(const std::string& devId) {
  vanyxSmartBLEManagerServiceHooks().stopBleBeaconListeningWithDeviceId(devId);
}
void VanyxSmartBLEManager::bindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId,
                                                            const std::string& masterDeviceId,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().bindSlaveDevice(slaveDeviceId, masterDeviceId, std::move(success),
                                                     std::move(failure));
}
void VanyxSmartBLEManager::unBindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId,
                                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().unBindSlaveDevice(slaveDeviceId, std::move(success), std::move(failure));
}
// Takes an id but hands the hook the cached device model, unlike the neighbouring forwarders,
// which pass the id on. The lookup happens at the moment of the call.
void VanyxSmartBLEManager::syncSlaveDeviceWithMasterDeviceId(const std::string& masterDeviceId,
                                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().syncSlaveInfo(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(masterDeviceId),
                                                   std::move(success), std::move(failure));
}
void VanyxSmartBLEManager::querySlaveInfoWithMasterDeviceId(const std::string& masterDeviceId, VanyxSuccessID success,
                                                            VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().querySlaveInfo(masterDeviceId, std::move(success), std::move(failure));
}
void VanyxSmartBLEManager::querySlaveDpsWithSlaveDeviceId(const std::string& slaveDeviceId, VanyxSuccessID success,
                                                          VanyxFailureError failure) {
  vanyxSmartBLEManagerServiceHooks().querySlaveDps(slaveDeviceId, std::move(success), std::move(failure));
}
void VanyxSmartBLEManager::receiveBigDataNotification(const Notification& notification) {
  vanyxSmartBLEManagerServiceHooks().receiveBigData(notification.object);
}

// ---- other operations ----

void VanyxSmartBLEManager::disconnectAllBleDevicesExcludeDevIds(const std::vector<std::string>& devIds) {
  if (!VanyxSDKConfig::sharedInstance().enableBatchDisconnectBle()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "no enable batch disconnect ble");
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "space changed, disconnect devices, exclude: {}", Value(devIds).dump());
  for (const auto& [uuid, device] : VanyxBLEStatusService::sharedInstance().findAllDeviceInfo()) {
    const auto fields = device->fields();
    // An empty device id never matches the exclusion list, so an empty entry in the list does not
    // spare devices that have no id yet.
    if (!fields.devId.empty() && std::find(devIds.begin(), devIds.end(), fields.devId) != devIds.end()) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "skip disconnect:{}, {}", fields.devId, fields.uuid);
      continue;
    }
    if (fields.state != VanyxBLEDeviceStateConnected) continue;
    // A connected session without a cached device is taken as one being paired; cutting it would
    // break the pairing, so it is left alone.
    if (VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fields.devId)) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "will disconnect:{}, {}", fields.devId, fields.uuid);
      if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
    } else {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "skip disconnect(pair):{}, {}", fields.devId, fields.uuid);
    }
  }
}

// Searches the current home's devices in order and returns the first match, even if its MAC is
// empty. Empty text therefore means either no such device or no known MAC.
std::string VanyxSmartBLEManager::findDeviceMacFromUUID(const std::string& uuid) {
  if (uuid.empty()) return {};
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->uuid() == uuid) return model->mac();
  }
  return {};
}

// Activates the extension module 2 seconds from now, if the device's capability word names one.
// The capability is checked now, the generation both now and when the block runs.
void VanyxSmartBLEManager::activeExtModule(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  if (!vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kVanyxBLECapabilityExtModule, fields.bleCapability)) return;
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  // Only the device id is captured, so the wait does not keep the session object alive.
  mainQueue()->after(secondsToDuration(2.0), [weak, generation, devId = fields.devId] {
    auto self = weak.lock();
    if (!self) return;
    {
      // The lock covers the comparison alone and is released before the hook is called.
      std::lock_guard lock(self->mutex_);
      if (self->generation_ != generation) return;
    }
    vanyxSmartBLEManagerServiceHooks().activateExtendedModule(devId, true, [] {}, [](const VanyxError&) {});
  });
}

// Gives the registry the category data that goes with a device id. A model without an id is
// skipped, since the entry is stored under that id.
void VanyxSmartBLEManager::addLogCategoryInfoWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model || model->devId().empty()) return;
  VanyxBLEDeviceCategoryInfo info;
  info.devId = model->devId();
  info.category = std::to_string(VanyxSmartDeviceEventHelper::osCategoryByDevice(model));
  info.subCategory = model->category();
  info.thirdCategory = model->categoryCode();
  VanyxBLEStatusService::sharedInstance().addDeviceCategoryInfo(info, info.devId);
}

// ---- notification handlers ----

void VanyxSmartBLEManager::stopListeningWhenLogout() {
  // Links are closed first, then the online list is emptied, and last the scan is stopped and the
  // inactive list cleared, so that nothing of the signed-out account's devices remains listed.
  VanyxBLEStatusHandler::sharedInstance().disconnectAllDevices();
  VanyxBLEOnlineStatus::sharedInstance().setBleList(nullptr);
  stopListening(true);
}

// Acts only if the config asks for links to be closed at termination. Scanning stops first, so
// that it finds no new devices while the links are being closed. The process may end before a
// disconnect completes, so the two blocks only log.
void VanyxSmartBLEManager::appWillTerminate(const Notification&) {
  const bool disconnect = VanyxSDKConfig::sharedInstance().disconnectBleTerminaled();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[ble] app terminal: {}", disconnect ? 1 : 0);
  if (!disconnect) return;
  stopListening(true);
  for (const auto& [key, device] : VanyxBLEStatusService::sharedInstance().findAllDeviceInfo()) {
    auto config = device->configManager();
    if (!config) continue;
    const std::string uuid = key;  // a copy the blocks can hold
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "termianl will disconnect: {}", uuid);
    config->disconnectWithDeviceInfo(
        device, [uuid] { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "termianl disconnect suc: {}", uuid); },
        [uuid](const VanyxError&) { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "termianl disconnect fail: {}", uuid); });
  }
}

// Follow-up work for a device that has just connected. Payloads with another state, devices
// missing from the cache and devices without a session in the registry are passed over.
void VanyxSmartBLEManager::deviceConnected(const Notification& notification) {
  const Value& info = notification.object;
  if (infoText(info, "state") != "CONNECTED") return;
  const std::string devId = infoText(info, "devId");
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  if (!device) return;
  const auto fields = device->fields();
  // Two separate sources decide the two steps: the session's capability word for the extension
  // module, and the cached firmware record for the remote controls. A device may get both, one or
  // neither.
  if (vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kVanyxBLECapabilityExtModule, fields.bleCapability)) {
    vanyxSmartBLEManagerServiceHooks().activateExtendedModule(model->devId(), true, [] {}, [](const VanyxError&) {});
  }
  auto ota = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(model->devId());
  if (ota && ota->deviceCapabilitySupport(kVanyxBLECapabilityFitting)) {
    // Only the VanyxBLESecretNewConfig family offers this query; for a session with another config
    // the cast gives null and the step is skipped.
    if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager())) {
      secret->queryFittingInfo(device, false, nullptr, nullptr);
    }
  }
}

// Does not act at once but waits kVanyxBLEGatewayRemovedDelay seconds, so that the later check
// sees whether the device is still gone. A payload without "gwId" is ignored.
void VanyxSmartBLEManager::gatewayRemoved(const Notification& notification) {
  const std::string gwId = infoText(notification.object, "gwId");
  if (gwId.empty()) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", gwId, "gatewayRemoved",
             "BLEStatusHandler gatewayRemovedDevice gwId " + gwId);
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  mainQueue()->after(secondsToDuration(kVanyxBLEGatewayRemovedDelay), [weak, gwId, generation] {
    if (auto self = weak.lock()) self->gatewayRemovedLater(gwId, generation);
  });
}

// Closes what is left of a removed gateway's BLE link after the delay. The state is read afresh
// here, because the device may have disconnected or been added again in the meantime.
void VanyxSmartBLEManager::gatewayRemovedLater(const std::string& gwId, uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return;
  }
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto device = registry.findDeviceInfoWithDevId(gwId);
  // All three must hold: a session exists, it is connected, and no device object can be had for
  // the id. If the device was added again during the delay, its link is kept.
  if (device && device->state() == VanyxBLEDeviceStateConnected && !VanyxSmartDevice::deviceWithDeviceId(gwId)) {
    if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
    VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
    // Removed from the registry last, after both disconnect calls have been made with the session
    // still registered.
    registry.removeDevcieInfo(device);
  }
  // Posted even when there was nothing to disconnect. The manager observes this notification
  // itself, so it leads to clearRemovedActiveList() and also reaches other observers.
  NotificationCenter::defaultCenter().post(kNotificationClearRmActiveList);
}

void VanyxSmartBLEManager::clearRemovedActiveList() { mgrUtils_->clearRemovedActiveList(); }

}  // namespace vanyx
