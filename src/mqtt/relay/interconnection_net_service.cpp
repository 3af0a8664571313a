#include "mqtt/relay/interconnection_net_service.h"

#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/safe_id.h"
#include "foundation/sdk_config.h"
#include "foundation/value_convert.h"
#include "mqtt/relay/qel_net_coder.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/app_lifecycle.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

constexpr std::string_view kQelNetDpSourceTag = "qel_net";
constexpr std::string_view kQelNetBackgroundCloseKey = "qel.background.close";

std::string qelNetItemDevId(const Value& item) {
  return item.is_object() ? vanyxsdk_toString(item.value("devId", Value())) : std::string();
}

// The lines logged when the entry or one of its operations is missing.
void logEntryNotImpl(VanyxSmartQelNetRegEntryProtocol::Operation operation) {
  VANYX_LOGD(kVanyxSmartKitLogModule, "Not impl '{}' - '{}'", kVanyxSmartQelNetRegEntryProtocol,
             VanyxSmartQelNetRegEntryProtocol::operationName(operation));
}

void logEntryNoImpl(VanyxSmartQelNetRegEntryProtocol::Operation operation) {
  VANYX_LOGW(kVanyxSmartKitLogModule, "No impl '{}' - '{}'", kVanyxSmartQelNetRegEntryProtocol,
             VanyxSmartQelNetRegEntryProtocol::operationName(operation));
}

}  // namespace

VanyxQelNetDeviceHooks& vanyxsdk_qelNetDeviceHooks() {
  static NeverDestroyed<VanyxQelNetDeviceHooks> hooks;
  return *hooks;
}

std::shared_ptr<VanyxInterconnectionNetService> VanyxInterconnectionNetService::shared() {
  static NeverDestroyed<std::shared_ptr<VanyxInterconnectionNetService>> instance(
      std::make_shared<VanyxInterconnectionNetService>());
  return *instance;
}

VanyxInterconnectionNetService& VanyxInterconnectionNetService::sharedInstance() { return *shared(); }

void VanyxInterconnectionNetService::installObservers() {
  auto& service = sharedInstance();
  std::lock_guard<std::mutex> guard(service.lock_);
  if (!service.loginObservers_.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  service.loginObservers_.push_back(center.addObserver(std::string(kNotificationLoginSuccess), mainQueue(),
                                                       [](const Notification&) { sharedInstance().loginAction(); }));
  service.loginObservers_.push_back(center.addObserver(std::string(kNotificationLogout), mainQueue(),
                                                       [](const Notification&) { sharedInstance().logoutAction(); }));
}

// --- Which devices take part ---------------------------------------------------------------------------

bool VanyxInterconnectionNetService::hasSupportQelNetAbility(const VanyxSmartDeviceModel* model) {
  if (!model) return false;
  Value metas = model->configMetas();
  return metas.is_object() && !metas.empty() && metas.contains(std::string(kQelDeviceCode));
}

bool VanyxInterconnectionNetService::isSupportQelNetDevice(const VanyxSmartDeviceModel* model) {
  if (VanyxSDKConfig::sharedInstance().enableQelNetMqtt()) return true;
  return hasSupportQelNetAbility(model);
}

bool VanyxInterconnectionNetService::isRelayCapable(const VanyxSmartDeviceModel* model) {
  return model && model->capabilityIsSupport(kQelNetCapabilityBit) && isSupportQelNetDevice(model);
}

bool VanyxInterconnectionNetService::isReachedDirectly(const VanyxSmartDeviceModel& model) {
  return VanyxBLEOnlineStatus::sharedInstance().onlineStatus(model);
}

// --- The relay entry -----------------------------------------------------------------------------------

std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> VanyxInterconnectionNetService::entry() const {
  std::lock_guard<std::mutex> guard(entryLock_);
  if (!entry_) {
    entry_ = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartQelNetRegEntryProtocol>(
        kVanyxSmartQelNetRegEntryProtocol);
  }
  return entry_;
}

std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> VanyxInterconnectionNetService::entryAnswering(
    EntryOperation operation) const {
  auto held = entry();
  return held && held->respondsTo(operation) ? held : nullptr;
}

int64_t VanyxInterconnectionNetService::getCurrentVersion() const {
  auto held = entryAnswering(EntryOperation::getCurrentVersion);
  if (!held) {
    logEntryNotImpl(EntryOperation::getCurrentVersion);
    return 0;
  }
  return held->getCurrentVersion();
}

// --- Registration --------------------------------------------------------------------------------------

bool VanyxInterconnectionNetService::registerQelNetServiceWithMeshId(const std::string& meshId,
                                                                     const std::string& meshKey,
                                                                     const std::string& clientId) {
  if (!vanyxsdk_isSafeId(meshId) || meshKey.size() < kVanyxQelNetMinKeyLength || clientId.empty()) {
    // The key is never logged.
    VANYX_LOGW(kVanyxSmartKitLogModule, "[qel] registration refused: unsafe relay id or short key");
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;
    return false;
  }
  auto held = entryAnswering(EntryOperation::registQelNet);
  if (!held) {
    logEntryNotImpl(EntryOperation::registQelNet);
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;  // the stored values keep what they held
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = true;
    meshId_ = meshId;
    meshKey_ = meshKey;
    clientId_ = clientId;
  }
  std::shared_ptr<VanyxSmartQelNetChannelDelegate> self = shared_from_this();
  mainQueue()->sync([&] {
    held->registQelNetWithQelId(meshId, meshKey, clientId, self);
    if (held->respondsTo(EntryOperation::registerLocal)) held->registerLocal();
    if (held->respondsTo(EntryOperation::registerCloud)) held->registerCloud();
  });
  return true;
}

bool VanyxInterconnectionNetService::registerAgain() {
  std::optional<std::string> meshId, meshKey, clientId;
  {
    std::lock_guard<std::mutex> guard(lock_);
    meshId = meshId_;
    meshKey = meshKey_;
    clientId = clientId_;
  }
  if (!meshId || !meshKey || !clientId) return false;
  return registerQelNetServiceWithMeshId(*meshId, *meshKey, *clientId);
}

void VanyxInterconnectionNetService::unRegisterQelNetService() {
  if (!enabled()) return;
  auto held = entry();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_ || !meshId_ || !meshKey_ || !clientId_ || !held) return;
    enabled_ = false;
  }
  mainQueue()->sync([&] {
    if (held->respondsTo(EntryOperation::closeCloudService)) held->closeCloudService();
    if (held->respondsTo(EntryOperation::closeLocalService)) held->closeLocalService();
  });
  std::lock_guard<std::mutex> guard(lock_);
  directList_.clear();
}

bool VanyxInterconnectionNetService::enabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}

std::set<std::string> VanyxInterconnectionNetService::directList() const {
  std::lock_guard<std::mutex> guard(lock_);
  return directList_;
}

bool VanyxInterconnectionNetService::hasQelCloudOnlineWithDevId(const std::string& devId) const {
  if (!enabled()) return false;
  auto held = entryAnswering(EntryOperation::hasQelCloudOnline);
  if (!held) {
    logEntryNoImpl(EntryOperation::hasQelCloudOnline);
    return false;
  }
  return held->hasQelCloudOnlineWithDevId(devId);
}

void VanyxInterconnectionNetService::synchronousOnlineStatus() {
  if (!enabled()) return;
  if (auto held = entryAnswering(EntryOperation::synchronousOnlineStatus)) {
    held->synchronousOnlineStatus();
  } else {
    logEntryNoImpl(EntryOperation::synchronousOnlineStatus);
  }
}

void VanyxInterconnectionNetService::synchronousDeviceOnlineStatus() {
  if (!enabled()) return;
  if (auto held = entryAnswering(EntryOperation::synchronousDeviceOnlineStatus)) held->synchronousDeviceOnlineStatus();
}

void VanyxInterconnectionNetService::publishMessageWithDevId(const std::string& devId, const Value& dps, bool isCloud,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!enabled()) {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "relay not enabled"));
    return;
  }
  auto held = entryAnswering(EntryOperation::publishMessage);
  if (!held) {
    logEntryNoImpl(EntryOperation::publishMessage);
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "relay entry cannot publish"));
    return;
  }
  Value item = {{"devId", devId}, {"dps", vanyxsdk_JSONString(dps).value_or("{}")}};
  held->publishMessageWithDeviceId(devId, Value::array({item}), isCloud, std::move(success), std::move(failure));
}

// --- Life cycle ----------------------------------------------------------------------------------------

void VanyxInterconnectionNetService::loginAction() {
  auto& center = NotificationCenter::defaultCenter();
  std::vector<ObserverToken> observers;
  observers.push_back(center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification), mainQueue(),
                                         [](const Notification&) { sharedInstance().enterBackground(); }));
  observers.push_back(center.addObserver(std::string(UIApplicationDidBecomeActiveNotification), mainQueue(),
                                         [](const Notification&) { sharedInstance().didBecomeActive(); }));
  observers.push_back(center.addObserver(std::string(kNotificationDeviceDpsUpdate), mainQueue(),
                                         [](const Notification& n) { sharedInstance().deviceDpsUpdate(n.object); }));
  observers.push_back(center.addObserver(std::string(kNotificationDeviceOnlineUpdate), mainQueue(),
                                         [](const Notification& n) { sharedInstance().deviceOnlineUpdate(n.object); }));
  observers.push_back(center.addObserver(std::string(kVanyxNetworkReachabilityChangedNotification), mainQueue(),
                                         [](const Notification&) { sharedInstance().reachabilityChanged(); }));
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(sessionObservers_, observers);  // repeated logins leave one of each
  }
  // The replaced observers end here, outside the lock: ending one waits for a delivery in progress, which
  // may itself be waiting for this lock.
}

void VanyxInterconnectionNetService::logoutAction() {
  unRegisterQelNetService();
  delayed_.cancel(kQelNetBackgroundCloseKey);
  std::lock_guard<std::mutex> guard(lock_);
  directList_.clear();
  meshId_.reset();
  meshKey_.reset();
  clientId_.reset();
}

void VanyxInterconnectionNetService::enterBackground() {
  if (!entryAnswering(EntryOperation::closeCloudService)) {
    logEntryNotImpl(EntryOperation::closeCloudService);
    return;  // no close is scheduled
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] will close in 10s");
  delayed_.cancel(kQelNetBackgroundCloseKey);
  delayed_.perform(std::string(kQelNetBackgroundCloseKey), secondsToDuration(kBackgroundCloseDelay),
                   [] { sharedInstance().backgroundCloseService(); });
}

void VanyxInterconnectionNetService::backgroundCloseService() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] close service");
  unRegisterQelNetService();
}

void VanyxInterconnectionNetService::didBecomeActive() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "didBecomeActive : Qel Net Service Start handler -- ");
  delayed_.cancel(kQelNetBackgroundCloseKey);
  registerAgain();
}

void VanyxInterconnectionNetService::reachabilityChanged() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "reachabilityChanged : Qel Net Service Register -- ");
  registerAgain();
}

// --- Device notifications ------------------------------------------------------------------------------

void VanyxInterconnectionNetService::deviceDpsUpdate(const Value& object) {
  if (!enabled() || !object.is_object()) return;
  if (vanyxsdk_toString(object.value("tag", Value())) == kQelNetDpSourceTag) return;  // came through the relay
  std::string devId = vanyxsdk_toString(object.value("devId", Value()));
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model || !isSupportQelNetDevice(model.get())) return;
  bool direct = isReachedDirectly(*model);
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] dps update: {}, isconnected: {}", devId, direct ? 1 : 0);
  if (!direct) return;
  Value dps = object.value("dps", Value::object());
  Value item = {{"devId", devId}, {"dps", vanyxsdk_JSONString(dps.is_object() ? dps : Value::object()).value_or("{}")}};
  if (auto held = entryAnswering(EntryOperation::reportMessage)) {
    held->reportMessageWithDeviceId(devId, Value::array({item}), nullptr, nullptr);
  } else {
    logEntryNoImpl(EntryOperation::reportMessage);
  }
}

void VanyxInterconnectionNetService::deviceOnlineUpdate(const Value& object) {
  if (!enabled() || !object.is_object()) return;
  std::string devId = vanyxsdk_toString(object.value("gwId", Value()));
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!isRelayCapable(model.get())) return;
  bool contained = directList().count(devId) > 0;
  bool direct = isReachedDirectly(*model);
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] online update: {}, directly: {}, ble: {}", devId, contained ? 1 : 0,
             direct ? 1 : 0);
  if (contained == direct) return;
  // Announce first: a device just lost is still in the list, so it goes out as an offline entry.
  synchronousDeviceOnlineStatus();
  std::lock_guard<std::mutex> guard(lock_);
  if (contained) {
    directList_.erase(devId);
  } else {
    directList_.insert(devId);
  }
}

// --- Channel delegate ----------------------------------------------------------------------------------

bool VanyxInterconnectionNetService::isQelNetDevice(const std::string& devId) {
  return isRelayCapable(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId).get());
}

std::optional<Value> VanyxInterconnectionNetService::requireDirectlyConnectedDevice() {
  Value entries = Value::array();
  for (const auto& model : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (!isRelayCapable(model.get())) continue;
    std::string devId = model->devId();
    std::lock_guard<std::mutex> guard(lock_);
    if (isReachedDirectly(*model) && !model->isVirtualDevice()) {
      entries.push_back({{"devId", devId}, {"dps", model->dps()}, {"online", true}});
      directList_.insert(devId);
    } else if (directList_.count(devId)) {
      entries.push_back({{"devId", devId}, {"dps", Value::object()}, {"online", false}});
    }
  }
  return entries;
}

void VanyxInterconnectionNetService::syncDevicStatusWithData(const Value& entry) {
  std::string devId = qelNetItemDevId(entry);
  if (devId.empty()) return;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (model && isReachedDirectly(*model)) {
    std::lock_guard<std::mutex> guard(lock_);
    directList_.insert(devId);
    return;
  }
  Value dps = dpsFormaterWithString(entry.value("dps", Value()));
  if (model && !dps.empty()) {
    // Through the DP funnel, so that the schema filter applies as to every other report.
    VanyxDeviceCacheService::sharedInstance().updateDeviceDpsFromQelNet(devId, dps, Value::object());
  }
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
}

void VanyxInterconnectionNetService::updateOnlineWithDevice(const std::set<std::string>& devIds) {
  for (const auto& devId : devIds) {
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    if (model && isReachedDirectly(*model)) {
      std::lock_guard<std::mutex> guard(lock_);
      directList_.erase(devId);
    } else {
      VanyxDeviceUtils::gatewayInfoUpdate(devId);
      VanyxDeviceUtils::deviceOnlineUpdate(devId);
    }
  }
}

bool VanyxInterconnectionNetService::entryDidReceivePublishData(VanyxSmartQelNetChannel&, const Value& item) {
  std::string devId = qelNetItemDevId(item);
  if (devId.empty()) return false;
  // Only a relay device that this phone reaches itself is commanded for another phone.
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!isRelayCapable(model.get()) || !isReachedDirectly(*model)) return false;
  auto& publish = vanyxsdk_qelNetDeviceHooks().publishRelayedDps;
  return publish && publish(devId, dpsFormaterWithString(item.value("dps", Value())));
}

void VanyxInterconnectionNetService::entryDidReceiveReportData(VanyxSmartQelNetChannel&, const Value& item) {
  std::string devId = qelNetItemDevId(item);
  if (devId.empty()) return;
  Value dps = dpsFormaterWithString(item.value("dps", Value()));
  Value dpsTime = Value::object();
  std::string time = dps.contains("dpsTime") ? vanyxsdk_toString(dps["dpsTime"]) : std::string();
  if (!time.empty()) {
    if (time.size() == 10) time += "000";  // seconds to milliseconds
    int64_t ms = vanyxsdk_toInt(Value(time));
    for (const auto& [dpId, value] : dps.items()) dpsTime[dpId] = ms;
  }
  // The funnel filters by the schema: "dpsTime" and unknown DPs are not stored.
  VanyxDeviceCacheService::sharedInstance().updateDeviceDpsFromQelNet(devId, dps, dpsTime);
}

Value VanyxInterconnectionNetService::dpsFormaterWithString(const Value& dps) {
  if (dps.is_object()) return dps;
  if (!dps.is_string()) return Value::object();
  std::string text = dps.get<std::string>();
  auto parsed = vanyxsdk_objectFromJSONString(text);
  return parsed && parsed->is_object() ? *parsed : Value::object();
}

void VanyxInterconnectionNetService::resetForTesting() {
  logoutAction();
  std::vector<ObserverToken> observers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;
    std::swap(sessionObservers_, observers);
  }
  std::shared_ptr<VanyxSmartQelNetRegEntryProtocol> released;
  {
    std::lock_guard<std::mutex> guard(entryLock_);
    std::swap(entry_, released);
  }
  // Ended outside the locks, as at login; the released entry closes the channel's sides.
}

}  // namespace vanyx
