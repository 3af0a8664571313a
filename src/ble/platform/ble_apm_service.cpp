/*
 * Collects BLE event records in memory and posts them in groups as one notification. Records come
 * in through the put methods, which drop unusable ones and stamp the time, then wait in a queue
 * guarded by a mutex. A full batch, the app entering the background or terminating, or a Bluetooth
 * state report empties that queue. Reconnect results skip the queue and are posted directly. The
 * lock covers the queue alone; posting happens after it is released.
 */
#include "ble/platform/ble_apm_service.h"

#include <fmt/format.h>

#include "ble/platform/ble_core_error.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {

namespace {

constexpr size_t kBLEAPMBatchSize = 10;

void postBLEAPMEvent(std::string_view eventId, Value attributes) {
  Value userInfo = {{"event", std::string(eventId)}, {"attributes", std::move(attributes)}};
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxSmartAPMEventNotification, nullptr, std::move(userInfo));
}

}  // namespace

Value VanyxSmartBLEAPMMessageModel::attributes() const {
  Value out = Value::object();
  if (!devId.empty()) out["devId"] = devId;
  out["type"] = type;
  if (!dps.is_null()) out["dps"] = dps;
  if (!des.empty()) out["des"] = des;
  // Rounded to whole milliseconds, so a time of 1.5 seconds is posted as "1500".
  out["time"] = fmt::format("{:.0f}", time * 1000);
  if (!extInfo.is_null()) out["extInfo"] = extInfo;
  return out;
}

// ---- state manager ----

std::shared_ptr<VanyxBLELogStateManager> VanyxBLELogStateManager::create(
    std::weak_ptr<VanyxBLELogStateManagerDelegate> delegate) {
  auto manager = std::make_shared<VanyxBLELogStateManager>();
  // Set before the agent is joined, so that a state report arriving during the join already finds
  // its receiver.
  manager->delegate_ = std::move(delegate);
  // Joining now, not on the first state read, is what lets Bluetooth changes reach the service at all.
  manager->agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
  // Without an agent the manager still exists, but it gets no state reports and state() answers
  // powered off.
  if (manager->agent_) manager->agent_->addDelegate(manager);
  return manager;
}

int VanyxBLELogStateManager::state() const {
  if (!agent_) return static_cast<int>(BleManagerState::poweredOff);
  BleManagerState state = agent_->cManager()->cbManager()->state();
  switch (state) {
    case BleManagerState::poweredOn:
    case BleManagerState::poweredOff:
    case BleManagerState::unauthorized:
      return static_cast<int>(state);
    default:
      return static_cast<int>(BleManagerState::poweredOff);
  }
}

// Passes the reported number on as it is, without the folding into three states that state() does.
void VanyxBLELogStateManager::onBLECentralDidUpdateState(int state) {
  if (auto delegate = delegate_.lock()) delegate->stateManagerDidChangeState(*this, state);
}

// ---- service ----

VanyxSmartBLEAPMService& VanyxSmartBLEAPMService::sharedInstance() {
  static NeverDestroyed<VanyxSmartBLEAPMService> instance;
  return *instance;
}

VanyxSmartBLEAPMService::VanyxSmartBLEAPMService() {
  auto& center = NotificationCenter::defaultCenter();
  // Both blocks capture a bare this, which stays valid for the shared instance because that is
  // never destroyed.
  backgroundObserver_ = center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification),
                                           [this](const Notification&) { sendApms(); });
  terminateObserver_ = center.addObserver(std::string(UIApplicationWillTerminateNotification),
                                          [this](const Notification&) { sendApms(); });
  stateManager_ = VanyxBLELogStateManager::create(selfHandle());
}

// The service lives for the process; the state manager holds it through a handle that owns nothing.
std::shared_ptr<VanyxBLELogStateManagerDelegate> VanyxSmartBLEAPMService::selfHandle() {
  // The state manager keeps only a weak pointer, so a handle made afresh for each call would
  // expire at once and state changes would stop arriving; the static keeps it alive.
  static NeverDestroyed<std::shared_ptr<VanyxBLELogStateManagerDelegate>> handle(
      std::shared_ptr<VanyxBLELogStateManagerDelegate>(this, [](VanyxBLELogStateManagerDelegate*) {}));
  return *handle;
}

void VanyxSmartBLEAPMService::putBLEAPMInDevId(std::string_view devId, uint64_t type, std::string_view des,
                                               const Value& dps, const Value& extInfo) {
  // The same test follows in putBLEAPMWithMessageModel, which can be called directly; here it
  // saves copying the values.
  if (type == 0 || devId.empty()) return;
  VanyxSmartBLEAPMMessageModel model;
  model.devId = std::string(devId);
  model.type = type;
  model.des = std::string(des);
  model.dps = dps;
  model.extInfo = extInfo;
  putBLEAPMWithMessageModel(std::move(model));
}

void VanyxSmartBLEAPMService::putBLEAPMWithMessageModel(VanyxSmartBLEAPMMessageModel model) {
  if (model.type == 0 || model.devId.empty()) return;
  // Stamped before queueing and not at posting, since a record may wait long for its batch.
  if (model.time == 0) model.time = Clock::wallSecondsSince1970();
  VANYX_LOGD(kVanyxBluetoothLogModule, "\n-- BLE log begin devId:{}--\n {} \n-- BLE log end devId:{}--", model.devId,
             model.attributes().dump(), model.devId);
  sendAPMsWithMessage(model);
}

// Neither filters nor stamps: a record handed in directly with time 0 is posted with "0".
void VanyxSmartBLEAPMService::sendAPMsWithMessage(const VanyxSmartBLEAPMMessageModel& model) {
  // The full batch is taken under the same lock that added the record: checked and taken apart, a record
  // another thread added in between went out in a batch of 11.
  std::vector<VanyxSmartBLEAPMMessageModel> batch;
  {
    std::lock_guard lock(mutex_);
    apmEvents_.push_back(model);
    // Nine records stay queued; the tenth swaps all ten into the local batch and leaves the queue
    // empty.
    if (apmEvents_.size() >= kBLEAPMBatchSize) batch.swap(apmEvents_);
  }
  // Posted outside the lock because the mutex is not recursive: an observer that queues another
  // record during the post would otherwise deadlock.
  postBatch(std::move(batch));
}

void VanyxSmartBLEAPMService::sendApms() {
  std::vector<VanyxSmartBLEAPMMessageModel> batch;
  {
    std::lock_guard lock(mutex_);
    // Of two flushes running together, one takes the records and the other gets an empty batch, so
    // nothing is posted twice.
    batch.swap(apmEvents_);
  }
  postBatch(std::move(batch));
}

void VanyxSmartBLEAPMService::postBatch(std::vector<VanyxSmartBLEAPMMessageModel> batch) {
  // The usual case while a batch is still filling, and for a flush with nothing queued.
  if (batch.empty()) return;
  Value data = Value::array();
  for (const auto& record : batch) data.push_back(record.attributes());
  postBLEAPMEvent(kBLEAPMBatchEventId, Value{{"data", std::move(data)}});
}

void VanyxSmartBLEAPMService::logReconnectEvent(std::string_view type, int64_t reconnectCount, int64_t errorCode) {
  Value data = {{"type", std::string(type)}, {"reconnectCount", std::to_string(reconnectCount)}};
  // Numbers travel as text: a count of 3 with error code 0 gives "reconnectCount" "3" and no
  // "error" key.
  if (errorCode != 0) data["error"] = std::to_string(errorCode);
  VANYX_LOGD(kVanyxBluetoothLogModule, "logReconnectEvent {}", data.dump());
  postBLEAPMEvent(kBLEAPMConnectionEventId, Value{{"data", std::move(data)}});
}

// Ranges from 0 to 9, as the tenth record empties the queue under the same lock.
size_t VanyxSmartBLEAPMService::queuedCount() const {
  std::lock_guard lock(mutex_);
  return apmEvents_.size();
}

void VanyxSmartBLEAPMService::stateManagerDidChangeState(VanyxBLELogStateManager&, int) { sendApms(); }

void VanyxSmartBLEAPMService::resetForTesting() {
  // Made before the lock is taken, since a state report during creation would call sendApms, which
  // needs that lock.
  auto fresh = VanyxBLELogStateManager::create(selfHandle());
  std::lock_guard lock(mutex_);
  apmEvents_.clear();
  stateManager_ = std::move(fresh);
}

}  // namespace vanyx
