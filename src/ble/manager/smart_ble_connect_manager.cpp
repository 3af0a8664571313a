/*
 * Decides from each device's own policy when its link is opened, or closed after a delay, as the
 * user moves through the app. The panel and app-state entries read the policy and then either ask
 * the BLE manager to connect or go to the timer pair that starts and cancels a device's pending
 * disconnect. The timers sit in one map keyed by uuid under a mutex, and they are invalidated only
 * after that mutex is released. The object must be owned by a shared_ptr, because a timer reaches
 * it through a weak reference.
 */
#include "ble/manager/smart_ble_connect_manager.h"

#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/smart_ble_manager.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

constexpr uint64_t kConnectPolicyCapabilityBle = 10;
constexpr uint64_t kConnectPolicyDefault = 1;

// The cached model of a valid BLE device that the manager reports BLE-online; none otherwise.
std::shared_ptr<VanyxSmartDeviceModel> connectPolicyOnlineModel(const std::string& devId) {
  // The model is looked up a second time after this check, so it is tested for null again: the
  // cache may have changed in between.
  if (!VanyxSmartBleConnectManager::validBleDevice(devId)) return nullptr;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model || !VanyxSmartBLEManager::sharedInstance().mgrUtils()->deviceStatueWithUUID(model->uuid())) {
    return nullptr;
  }
  return model;
}

bool connectPolicyParseField(std::string_view text, uint64_t& value) {
  // Nineteen digits are the limit because 9999999999999999999 still fits in 64 bits, so the loop
  // cannot overflow. On a refusal the caller's value stays untouched.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  value = v;
  return true;
}

}  // namespace

VanyxSmartBleConnectManager::~VanyxSmartBleConnectManager() { cancelAll(); }

uint64_t VanyxSmartBleConnectManager::connectTypeOfMeta(std::string_view meta, bool isConnect) {
  const size_t bar = meta.find('|');
  // Exactly one bar is accepted. "2|4" reads 2 on connect and 4 otherwise, while "3" and "1|2|3"
  // both read 1.
  if (bar == std::string_view::npos || meta.find('|', bar + 1) != std::string_view::npos) return kConnectPolicyDefault;
  uint64_t value = 0;
  if (!connectPolicyParseField(isConnect ? meta.substr(0, bar) : meta.substr(bar + 1), value)) {
    return kConnectPolicyDefault;
  }
  // Digits outside the range fall back too: "0|5" reads 1 on either side.
  return value >= 1 && value <= 4 ? value : kConnectPolicyDefault;
}

uint64_t VanyxSmartBleConnectManager::configConnectType(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                        bool isConnect) {
  if (!model) return kConnectPolicyDefault;
  const Value metas = model->configMetas();
  if (!metas.is_object()) return kConnectPolicyDefault;
  auto it = metas.find(std::string(kVanyxBLEConnectionMetaKey));
  if (it == metas.end() || !it->is_string()) return kConnectPolicyDefault;
  // The view points into a temporary string that lives until this statement ends, which is enough
  // because only a number is returned.
  return connectTypeOfMeta(it->get<std::string>(), isConnect);
}

bool VanyxSmartBleConnectManager::validBleDevice(const std::string& devId) {
  if (devId.empty()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEManager] didEnterRCTPanel notification,devId is nil");
    return false;
  }
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEManager] didEnterRCTPanel notification,deviceModel is nil");
    return false;
  }
  return model->capabilityIsSupport(kConnectPolicyCapabilityBle);
}

void VanyxSmartBleConnectManager::didEnterConsoleConnectWithDeviceId(const std::string& devId) {
  auto model = connectPolicyOnlineModel(devId);
  if (!model) return;
  const uint64_t policy = configConnectType(model, true);
  // Policy 4 is the one that does not connect here. A device without the meta reads 1 and so does
  // connect.
  if (policy == 1 || policy == 2 || policy == 3) {
    VanyxSmartBLEManager::sharedInstance().forceConnectBLEWithUUID(model->uuid(), {}, [] {});
  }
}

void VanyxSmartBleConnectManager::didExitConsoleConnectWithDeviceId(const std::string& devId) {
  auto model = connectPolicyOnlineModel(devId);
  if (!model) return;
  const uint64_t policy = configConnectType(model, false);
  // This reads the second field, so "1|2" starts the timer and "2|1" does not.
  if (policy == 2 || policy == 4) enableDisconnectTimedTask(model->uuid());
}

void VanyxSmartBleConnectManager::didEnterFrontDeskWithDeviceList(
    const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEManager] didEnterFrontDesk");
  for (const auto& model : devices) {
    // There is no online check here, so a pending timer is cancelled even if the device's link has
    // already dropped.
    if (!model || !model->capabilityIsSupport(kConnectPolicyCapabilityBle)) continue;
    const uint64_t policy = configConnectType(model, false);
    if (policy == 1 || policy == 4) disableDisconnectTimedTask(model->uuid());
  }
}

void VanyxSmartBleConnectManager::didEnterBackgroundWithDeviceList(
    const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  for (const auto& model : devices) {
    if (!model || !model->capabilityIsSupport(kConnectPolicyCapabilityBle)) continue;
    const uint64_t policy = configConnectType(model, false);
    // The policies must match those in didEnterFrontDeskWithDeviceList, or a timer started here
    // would not be cancelled on return.
    if (policy == 1 || policy == 4) enableDisconnectTimedTask(model->uuid());
  }
}

void VanyxSmartBleConnectManager::enableDisconnectTimedTask(const std::string& uuid) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "enableDisconnectTimedTask {}", uuid);
  // The map owns the timer, so a strong reference in its block would make a cycle and keep this
  // object alive.
  std::weak_ptr<VanyxSmartBleConnectManager> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kVanyxBLEDisconnectDelaySeconds, {}, false, mainQueue(),
                                                       [weak, uuid](VanyxBLEGCDTimer&) {
                                                         if (auto self = weak.lock()) self->disconnectBLEDevice(uuid);
                                                       });
  std::shared_ptr<VanyxBLEGCDTimer> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = timedTask_[uuid];
    replaced = std::move(slot);
    slot = timer;
  }
  if (replaced) replaced->invalidate();
  // The timer is already in the map when it is fired, so its action finds an entry to remove.
  timer->fire();
}

void VanyxSmartBleConnectManager::disableDisconnectTimedTask(const std::string& uuid) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "disableDisconnectTimedTask {}", uuid);
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = timedTask_.find(uuid);
    if (it == timedTask_.end()) return;
    timer = std::move(it->second);
    timedTask_.erase(it);
  }
  if (timer) timer->invalidate();
}

void VanyxSmartBleConnectManager::disconnectBLEDevice(const std::string& uuid) {
  if (uuid.empty()) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxSmartBLEManager] disconnectBLEDevice,uuid is nil");
    return;
  }
  VanyxSmartBLEManager::sharedInstance().disconnectBLEWithUUID(uuid, {}, {});
  // This also cancels a pending timer when the disconnect was called directly rather than by the
  // timer.
  disableDisconnectTimedTask(uuid);
}

std::vector<std::string> VanyxSmartBleConnectManager::pendingUuids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> uuids;
  for (const auto& [uuid, timer] : timedTask_) uuids.push_back(uuid);
  return uuids;
}

void VanyxSmartBleConnectManager::cancelAll() {
  std::map<std::string, std::shared_ptr<VanyxBLEGCDTimer>> timers;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the map in one step, so a second call finds nothing to cancel.
    timers.swap(timedTask_);
  }
  for (auto& [uuid, timer] : timers) {
    if (timer) timer->invalidate();
  }
}

}  // namespace vanyx
