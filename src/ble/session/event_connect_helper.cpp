#include "ble/session/event_connect_helper.h"

#include <algorithm>
#include <cmath>

#include "ble/frame/ble_device_error.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

// Bluetooth was not powered on when the connection was asked for.
constexpr int32_t kConnectEventBluetoothOffCode = 114;

int64_t connectEventMillis(const std::optional<double>& seconds) {
  return seconds ? static_cast<int64_t>(std::llround(*seconds * 1000.0)) : 0;
}

int64_t connectEventNonNegative(int64_t span) { return span < 0 ? -1 : span; }

}  // namespace

std::optional<Value> VanyxBleEventConnectInfo::buildEvent() const {
  const int64_t trigger = connectEventMillis(trigger_date);
  const int64_t find = connectEventMillis(find_date);
  const int64_t connectEnd = connectEventMillis(connect_end_date);
  const int64_t onlineEnd = connectEventMillis(online_end_date);
  if (onlineEnd <= trigger) return std::nullopt;
  int64_t dft = 0;
  if (trigger_date) dft = isFindBeforeTrigger ? -1 : find - trigger;
  int64_t time = 0;
  if (result) time = trigger_date && !isFindBeforeTrigger ? onlineEnd - trigger : onlineEnd - find;
  return Value{{"devId", devId},
               {"pid", pid},
               {"uuid", uuid},
               {"actId", actIdArray.empty() ? actId : actIdArray.back()},
               {"src", src},
               {"result", result},
               {"trigger_d", trigger},
               {"find_d", find},
               {"cnt_s_d", connectEventMillis(connect_start_date)},
               {"cnt_e_d", connectEnd},
               {"dft", dft},
               {"ct", connectEventNonNegative(connectEnd - find)},
               {"act", connectEventNonNegative(onlineEnd - connectEnd)},
               {"time", time},
               {"directly", false},
               {"earlyFind", isFindBeforeTrigger}};
}

VanyxBleEventConnectHelper& VanyxBleEventConnectHelper::sharedInstance() {
  static NeverDestroyed<VanyxBleEventConnectHelper> helper;
  return *helper;
}

VanyxBleEventConnectHelper::VanyxBleEventConnectHelper() {
  logoutObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationLogout), [this](const Notification&) { logoutAction(); });
}

void VanyxBleEventConnectHelper::recordBleConnectEvent(const std::string& uuid, const std::string& devId, int64_t src,
                                                       const std::string& actId, const Value& extra) {
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[ble_cnt_event] will record: {}, {}, {}, {}", uuid, devId, src, actId);
  if (uuid.empty()) return;
  {
    std::lock_guard lock(lock_);
    auto it = events_.find(uuid);
    if (it != events_.end() && it->second.trigger_date) {
      VanyxBleEventConnectInfo& old = it->second;
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[ble_cnt_event] has event: {}, {}, {}, {}. old: {}, {}", uuid, devId,
                 src, actId, old.actId, old.src);
      if (old.src == kVanyxBleConnectSourceManager && src == kVanyxBleConnectSourceApp) {
        old.src = src;
        old.actId = actId;
        old.actIdArray.push_back(actId);
      } else if (!actId.empty() &&
                 std::find(old.actIdArray.begin(), old.actIdArray.end(), actId) == old.actIdArray.end()) {
        old.actIdArray.push_back(actId);
      }
      return;
    }
    VanyxBleEventConnectInfo& info = events_[uuid];
    info.uuid = uuid;
    info.src = src;
    info.actId = actId;
    const Value* dictionary = vanyxsdk_toDictionary(extra);
    info.pid = dictionary ? vanyxsdk_toString(dictionary->value("pid", Value())) : std::string();
    info.devId = devId;
    info.trigger_date = Clock::wallSecondsSince1970();
    if (!actId.empty()) info.actIdArray.push_back(actId);
  }
  if (!vanyxSmartBLEManagerHooks().isPoweredOn()) {
    updateFailure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(kConnectEventBluetoothOffCode),
                  kVanyxBLEConnectStageTriggered, devId, uuid);
  }
}

void VanyxBleEventConnectHelper::updateFoundWithUUID(const std::string& uuid, const std::string& peripheralUUID) {
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[ble_cnt_event] update find: {}, {}", uuid, peripheralUUID);
  if (uuid.empty()) return;
  std::lock_guard lock(lock_);
  auto it = events_.find(uuid);
  if (it == events_.end()) {
    it = events_.emplace(uuid, VanyxBleEventConnectInfo{}).first;
    it->second.uuid = uuid;
    it->second.isFindBeforeTrigger = true;
  }
  VanyxBleEventConnectInfo& info = it->second;
  if (!info.find_date) {
    info.peripheral_uuid = peripheralUUID;
    info.find_date = Clock::wallSecondsSince1970();
    info.stage = kVanyxBLEConnectStageFound;
  } else if (info.stage == kVanyxBLEConnectStageFound) {
    info.peripheral_uuid = peripheralUUID;
    info.find_date = Clock::wallSecondsSince1970();
  }
}

void VanyxBleEventConnectHelper::updateStage(uint64_t stage, const std::string& devId, const std::string& uuid) {
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[ble_cnt_event] update stage: {}: {}, {}", stage, devId, uuid);
  std::optional<VanyxBleEventConnectInfo> completed;
  {
    std::lock_guard lock(lock_);
    auto it = events_.find(uuid);
    if (it == events_.end()) return;
    VanyxBleEventConnectInfo& info = it->second;
    if (info.devId.empty()) info.devId = devId;
    const double now = Clock::wallSecondsSince1970();
    switch (stage) {
      case kVanyxBLEConnectStageConnectStarted: info.connect_start_date = now; break;
      case kVanyxBLEConnectStageLinkUp: info.connect_end_date = now; break;
      case kVanyxBLEConnectStagePairStarted: info.online_start_date = now; break;
      case kVanyxBLEConnectStagePairDone:
        info.online_end_date = now;
        info.result = true;
        break;
      default: return;
    }
    info.stage = stage;
    if (stage == kVanyxBLEConnectStagePairDone) completed = takeLocked(uuid);
  }
  if (completed) report(*completed);
}

void VanyxBleEventConnectHelper::updateFailure(const VanyxError& error, uint64_t stage, const std::string& devId,
                                               const std::string& uuid) {
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[ble_cnt_event] report error stage: {}: {}, {}, {}", stage, devId, uuid,
             error.message);
  std::optional<VanyxBleEventConnectInfo> failed;
  {
    std::lock_guard lock(lock_);
    auto it = events_.find(uuid);
    if (it == events_.end()) return;
    if (it->second.devId.empty()) it->second.devId = devId;
    it->second.result = false;
    it->second.error = error;
    failed = takeLocked(uuid);
  }
  report(*failed);
}

void VanyxBleEventConnectHelper::logoutAction() {
  std::lock_guard lock(lock_);
  events_.clear();
}

std::optional<VanyxBleEventConnectInfo> VanyxBleEventConnectHelper::takeLocked(const std::string& uuid) {
  auto it = events_.find(uuid);
  if (it == events_.end()) return std::nullopt;
  VanyxBleEventConnectInfo info = std::move(it->second);
  events_.erase(it);
  return info;
}

void VanyxBleEventConnectHelper::report(const VanyxBleEventConnectInfo& info) {
  const std::optional<Value> attributes = info.buildEvent();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "record ble connect: {}", attributes ? attributes->dump() : "null");
  // Attempts that only the manager itself started are not the app's connections: they are not posted.
  if (attributes && info.src >= kVanyxBleConnectSourceApp) {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBleConnectAttemptEventId, *attributes);
  }
}

std::optional<VanyxBleEventConnectInfo> VanyxBleEventConnectHelper::eventOf(const std::string& uuid) const {
  std::lock_guard lock(lock_);
  auto it = events_.find(uuid);
  if (it == events_.end()) return std::nullopt;
  return it->second;
}

void VanyxBleEventConnectHelper::resetForTesting() {
  std::lock_guard lock(lock_);
  events_.clear();
}

}  // namespace vanyx
