/*
 * Puts advertisements on air one after another through the platform's peripheral manager. Requests
 * are moved to the main thread and sorted by level: level 0 joins t0Task_, which is served before
 * advertiseTask_, levels 2 and 3 join the back or the front of advertiseTask_, and level 1 goes
 * straight on air without being queued. checkRemainTasking() is the step that drives the queues:
 * it removes finished tasks, marks the next one, starts its timer and advertises it, and the timer
 * calls the step again. A queued task therefore stays in its queue while on air and leaves it in a
 * later step.
 */
#include "ble/platform/peripheral_advertising_manager.h"

#include <algorithm>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

namespace {

constexpr auto kAdvertiseNotReadyRetry = std::chrono::milliseconds(500);
// Shared by all retries, so that pendingCount() and cancel() treat them as one chain.
constexpr std::string_view kAdvertiseRetryKey = "retry";

#define ADVERTISING_LOG(...) VANYX_LOGI(kVanyxSmartKitLogModule, __VA_ARGS__)

}  // namespace

// The platform peripheral manager's delegate: any state report makes the scheduler ready.
class VanyxSmartPeripheralAdvertisingManager::PlatformBridge : public BlePeripheralManagerDelegate {
 public:
  explicit PlatformBridge(VanyxSmartPeripheralAdvertisingManager* owner) : owner_(owner) {}
  void peripheralManagerDidUpdateState(BlePeripheralManager&) override { owner_->onPlatformState(); }

 private:
  VanyxSmartPeripheralAdvertisingManager* owner_;  // never destroyed
};

VanyxSmartPeripheralAdvertisingManager& VanyxSmartPeripheralAdvertisingManager::sharedInstance() {
  static NeverDestroyed<VanyxSmartPeripheralAdvertisingManager> instance;
  return *instance;
}

// The manager comes from the radio installed at the first sharedInstance() call, so the radio has
// to be installed before that. State reports are asked for on the main queue, where the tasks are
// handled too.
VanyxSmartPeripheralAdvertisingManager::VanyxSmartPeripheralAdvertisingManager() : retry_(mainQueue()) {
  bridge_ = std::make_shared<PlatformBridge>(this);
  manger_ = installedBleRadio()->makePeripheralManager(bridge_, mainQueue());
}

// Runs synchronously, so the caller finds both queues empty on return. Asking installedBleRadio()
// again picks up a radio installed since, and nothing queued goes on air until its manager reports
// a state.
void VanyxSmartPeripheralAdvertisingManager::resetForTesting() {
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    retry_.cancelAll();
    resetTimer();
    if (manger_) manger_->stopAdvertising();
    advertiseTask_.clear();
    t0Task_.clear();
    isReadyToAdvertise_ = false;
    isEmergenceyAdvertising_ = false;
    bridge_ = std::make_shared<PlatformBridge>(this);
    manger_ = installedBleRadio()->makePeripheralManager(bridge_, mainQueue());
  });
}

// Sets the flag without starting a step: tasks already waiting go out at the next retry, up to 500
// ms later, or when a submission runs the step sooner.
void VanyxSmartPeripheralAdvertisingManager::onPlatformState() { isReadyToAdvertise_ = true; }

// ---- requests ----

void VanyxSmartPeripheralAdvertisingManager::startAdvertise(VanyxAdvertiseRequestPtr request, uint64_t level,
                                                            double seconds) {
  if (!request) return;
  auto task = std::make_shared<VanyxBaseBLEAdvertiseTask>(std::move(request), seconds);
  task->level = level;
  vanyxsdk_dispatch_async_on_main_thread([this, task] { submitOnMain(task); });
}

// A running timer means something is on air, so a queued task just waits for the timer's step.
// Level 3 goes ahead even of the marked task on air: with A on air and B pushed to the front, the
// next step airs B, and the one after removes both.
void VanyxSmartPeripheralAdvertisingManager::submitOnMain(const TaskPtr& task) {
  switch (task->level) {
    case 0:
      t0Task_.push_back(task);
      if (!advertiseTimer_) {
        ADVERTISING_LOG("Send Package: Time Start!");
        checkRemainTasking();
      }
      return;
    case 1:
      // A level 1 task yields to any t0 task, waiting or on air, and is then dropped rather than
      // queued.
      if (t0Task_.empty()) {
        isEmergenceyAdvertising_ = true;
        startEmergencyAdvertise(task);
      } else {
        ADVERTISING_LOG("Send Package: Have t0 Task, no way!");
        isEmergenceyAdvertising_ = false;
      }
      return;
    case 2:
      advertiseTask_.push_back(task);
      break;
    case 3:
      advertiseTask_.push_front(task);
      break;
    default:
      break;
  }
  if (!advertiseTimer_ && !isEmergenceyAdvertising_) {
    ADVERTISING_LOG("Send Package: Time Start!");
    checkRemainTasking();
  }
}

bool VanyxSmartPeripheralAdvertisingManager::checkRequestWillAdvertising(
    const VanyxBaseBLEPeripheralAdvertiseRequest& request) {
  // Without this, a request with no identifier would match queued ones that have none either.
  if (!request.identifier) return false;
  bool found = false;
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    // A task on air still counts, since it stays queued until its time is over. Levels 0 and 1 are
    // not looked up here.
    found = std::any_of(advertiseTask_.begin(), advertiseTask_.end(),
                        [&](const TaskPtr& task) { return task->request->identifier == request.identifier; });
  });
  return found;
}

void VanyxSmartPeripheralAdvertisingManager::cancelAdvertisingWithIdentifier(const std::string& identifier) {
  vanyxsdk_dispatch_async_on_main_thread([this, identifier] {
    // Taken before the erase, because afterwards the front of the queue may be another task.
    auto onAir = taskOnAir();
    size_t removed = std::erase_if(advertiseTask_, [&](const TaskPtr& task) {
      return task->request->identifier == identifier;
    });
    if (removed > 0) endIfOnAirWasRemoved(onAir);
  });
}

void VanyxSmartPeripheralAdvertisingManager::cancelAdvertiseWithServerList(
    const std::vector<VanyxAdvertiseRequestPtr>& requests) {
  vanyxsdk_dispatch_async_on_main_thread([this, requests] {
    auto onAir = taskOnAir();
    auto listed = [&](const TaskPtr& task) {
      // Matches the request pointer, not its identifier, and in both queues.
      return std::find(requests.begin(), requests.end(), task->request) != requests.end();
    };
    std::erase_if(advertiseTask_, listed);
    std::erase_if(t0Task_, listed);
    endIfOnAirWasRemoved(onAir);
  });
}

void VanyxSmartPeripheralAdvertisingManager::cancelAllAdvertiseTask() {
  vanyxsdk_dispatch_async_on_main_thread([this] {
    auto onAir = taskOnAir();
    bool t0OnAir = onAir && !t0Task_.empty() && t0Task_.front() == onAir;
    advertiseTask_.clear();
    if (t0OnAir) return;  // nothing of it was cancelled: it keeps its time
    // An emergency or normal task on air ends; clearing the flag keeps later submissions from stalling.
    isEmergenceyAdvertising_ = false;
    resetTimer();
    // t0 tasks survive the cancel: one that was waiting behind an emergency task goes on air now.
    // With none, the step stops the radio.
    checkRemainTasking();
  });
}

VanyxSmartPeripheralAdvertisingManager::TaskPtr VanyxSmartPeripheralAdvertisingManager::taskOnAir() const {
  // An emergency task is in neither queue, so the front of a queue is not what is on air.
  if (isEmergenceyAdvertising_) return nullptr;
  const auto& list = t0Task_.empty() ? advertiseTask_ : t0Task_;
  if (list.empty() || !list.front()->isAdvertised || !advertiseTimer_) return nullptr;
  return list.front();
}

// Expects the task that was on air before the erase. If it is gone from both queues, its remaining
// time is cut and the next task starts at once; removing tasks that were merely waiting leaves the
// timer alone.
void VanyxSmartPeripheralAdvertisingManager::endIfOnAirWasRemoved(const TaskPtr& onAir) {
  if (!onAir) return;
  bool stillQueued = std::find(advertiseTask_.begin(), advertiseTask_.end(), onAir) != advertiseTask_.end() ||
                     std::find(t0Task_.begin(), t0Task_.end(), onAir) != t0Task_.end();
  if (stillQueued) return;
  resetTimer();
  checkRemainTasking();
}

// ---- on air ----

void VanyxSmartPeripheralAdvertisingManager::advertise(const VanyxBaseBLEPeripheralAdvertiseRequest& request,
                                                       const char* kind) {
  auto payload = VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(request);
  manger_->stopAdvertising();
  if (!payload) return;  // the task takes its time with the radio silent
  std::string names = payload->localName.value_or("");
  if (kind) {
    ADVERTISING_LOG("Send Package: {} package has send! package is {} {}", kind, names, payload->serviceUuids.size());
  } else {
    ADVERTISING_LOG("Send Package: Emergency package has send! package is {} {}", names, payload->serviceUuids.size());
  }
  manger_->startAdvertising(*payload);
}

void VanyxSmartPeripheralAdvertisingManager::startEmergencyAdvertise(const TaskPtr& task) {
  if (!isReadyToAdvertise_) ADVERTISING_LOG("Send Package:State not right!");
  suspendNoramlTask();
  startCheckTimer(task->advertiseTime);
  advertise(*task->request, nullptr);
}

// The interrupted normal task keeps its mark, so the next step takes it as finished.
void VanyxSmartPeripheralAdvertisingManager::suspendNoramlTask() {
  ADVERTISING_LOG("Send Package: Suspend Noraml Task!");
  resetTimer();
}

void VanyxSmartPeripheralAdvertisingManager::resetTimer() {
  if (advertiseTimer_) advertiseTimer_->invalidate();
  advertiseTimer_.reset();
}

void VanyxSmartPeripheralAdvertisingManager::startCheckTimer(double seconds) {
  resetTimer();
  advertiseTimer_ = VanyxBaseBLEGCDTimer::timerWithTimeInterval(
      seconds, {}, false, mainQueue(), [this](VanyxBLEGCDTimer&) { checkRemainTasking(); });
  advertiseTimer_->fire();
}

// Example: A is on air, B waits behind it, and t0 task C arrives. When A's time ends, C is at the
// head and goes on air while A stays marked in its queue. The next step removes C, then A, and
// airs B, all in one pass of the loop.
void VanyxSmartPeripheralAdvertisingManager::checkRemainTasking() {
  while (true) {
    isEmergenceyAdvertising_ = false;
    if (t0Task_.empty() && advertiseTask_.empty()) {
      ADVERTISING_LOG("Send Package: NO Task, Stop Time!");
      manger_->stopAdvertising();
      resetTimer();
      return;
    }
    bool timeCritical = !t0Task_.empty();
    TaskPtr head = timeCritical ? t0Task_.front() : advertiseTask_.front();
    if (head->isAdvertised) {
      resetTimer();
      (timeCritical ? t0Task_ : advertiseTask_).pop_front();
      continue;
    }
    // The head is left unmarked, so the retry finds it still to be sent.
    if (!isReadyToAdvertise_) {
      ADVERTISING_LOG("Send Package:State not right,Wait!!");
      // One retry chain at a time: a chain per submission would end the task on air early.
      if (retry_.pendingCount(kAdvertiseRetryKey) == 0) {
        retry_.perform(std::string(kAdvertiseRetryKey), kAdvertiseNotReadyRetry, [this] { checkRemainTasking(); });
      }
      return;
    }
    retry_.cancel(kAdvertiseRetryKey);  // a later retry would take this task as finished
    head->isAdvertised = true;
    startCheckTimer(head->advertiseTime);
    advertise(*head->request, head->level == 0 ? "t0" : "normal");
    return;
  }
}

}  // namespace vanyx

#undef ADVERTISING_LOG
