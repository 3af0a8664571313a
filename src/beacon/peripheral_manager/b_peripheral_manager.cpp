/*
 * Runs Bluetooth advertising commands for beacon devices one at a time and ends them by the
 * answers heard from those devices. One slot in mergedTasks_ holds the running task and
 * queuedMergedTasks_ the waiting ones; both are touched on one serial queue, entered through
 * onTaskQueue. Version 1 answers go through sameDevice to finishRunning or failRunning, after
 * which the next task may start. Quick-beacon answers other than activation take a longer path:
 * handleQuick finds the device and its home's record, processQuick decrypts and judges the serial,
 * and deliverQuick finishes the task or uploads the payload. Configuration pointers have their own
 * lock, configLock_.
 */
#include "beacon/peripheral_manager/b_peripheral_manager.h"

#include <algorithm>

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/b_adv_base_frame.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/receiver/b_window_tag.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/platform/advertise_request.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/kept_marks.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/redact.h"
#include "foundation/text_util.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/keychain.h"
#include "platform/system/sdk_device.h"

namespace vanyx {
namespace {

constexpr std::string_view kPmModule = kVanyxSmartBeaconKitLogModule;
constexpr std::string_view kPmQuickModule = kVanyxSmartKitLogModule;
// The single key ever used in mergedTasks_, so the map holds one entry or none: an entry means a
// task is running, an empty map means the slot is free.
const std::string kPmSlot(KBeaconDataSyncTaskIdentifier);

// Brings an address to the form task macIds are compared in: colons dropped, letters lowered.
// "AA:BB:0C" becomes "aabb0c"; text already in that form comes back unchanged.
std::string pmNormalisedMac(std::string_view mac) {
  std::string out;
  for (char c : mac) {
    // std::tolower takes an int that must fit an unsigned char, so the character is cast first; a
    // negative char would be undefined behaviour.
    if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// A quick command's source address: the node id as four hex digits.
std::string pmFourDigits(const std::string& nodeId) {
  // Pads with zeros on the left: "1a" becomes "001a". An id of four digits or more is returned as
  // it is, never cut, and the size test keeps the unsigned subtraction from wrapping for longer
  // ones.
  return nodeId.size() >= 4 ? nodeId : std::string(4 - nodeId.size(), '0') + nodeId;
}

// Task handlers get device bytes as hex text in a Value, not as raw bytes.
Value pmBytesResponse(const Bytes& bytes) { return Value(vanyxsdk_hexString(bytes)); }

}  // namespace

// The queue is a function static, so every manager in the process shares it and their work is
// serialised together. It is made at the first call and kept until the process ends; the UUID
// gives its label a different ending in each process.
std::shared_ptr<DispatchQueue> VanyxBPeripheralManager::taskQueue() {
  static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(
      DispatchQueue::create("com.zv.beacon.task.serialQueue-" + VanyxSDKDevice::vanyxsdk_generateUUID()));
  return *queue;
}

// Construction takes two steps because the platform, the observer and weak_from_this need an
// object a shared_ptr already owns. Nothing here may move into the constructor if it hands out the
// manager.
std::shared_ptr<VanyxBPeripheralManager> VanyxBPeripheralManager::create() {
  std::shared_ptr<VanyxBPeripheralManager> manager(new VanyxBPeripheralManager());
  // Set before the manager is handed to the platform: the quick-beacon methods use quickWindows_
  // without testing it for null.
  manager->quickWindows_ = std::make_unique<VanyxBQuickWindowKeeper>(std::make_unique<VanyxKeptMarks>(
      std::string(kKeptWindowsRecordKey), std::string(kKeptWindowsPurpose),
      VanyxKeychain::shared()->secret(kKeptWindowsSecretName), kKeptWindowsStep));
  // Its first state report may come on main before the assignment: the report carries its manager.
  auto platform = installedBleRadio()->makePeripheralManager(manager, mainQueue());
  {
    // Main may be reading peripheralManager_ through state() at this moment, since a state report
    // can arrive before this assignment; the lock keeps the two apart.
    std::lock_guard lock(manager->configLock_);
    manager->peripheralManager_ = std::move(platform);
  }
  // The manager keeps the observer in becameActive_, so the handler holds it weakly; a strong
  // capture would make the two keep each other alive.
  std::weak_ptr<VanyxBPeripheralManager> weak = manager;
  // Waiting tasks get another chance when the app becomes active, for instance those that stayed
  // queued because the radio was not powered on at the last attempt.
  manager->becameActive_ = NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->safelyStartNextTaskIfNecessary();
      });
  return manager;
}

VanyxBPeripheralManager::~VanyxBPeripheralManager() = default;

// Runs work on the task queue and returns when it is done, which is why the callers' lambdas may
// capture locals by reference. Code already on the queue runs inline: a sync onto the queue it
// occupies would never return. This lets methods here call one another freely. Do not call it
// while holding configLock_, because queued work takes that lock through state().
void VanyxBPeripheralManager::onTaskQueue(const std::function<void()>& work) {
  auto queue = taskQueue();
  if (queue->isCurrent()) {
    work();
  } else {
    queue->sync(work);
  }
}

void VanyxBPeripheralManager::setDelegate(std::weak_ptr<VanyxBPeripheralManagerDelegate> delegate) {
  std::lock_guard lock(configLock_);
  // Held weakly: the manager does not keep its delegate alive, and an expired one is simply not
  // told.
  delegate_ = std::move(delegate);
}

void VanyxBPeripheralManager::setNodeSnConfig(std::shared_ptr<VanyxBNodeSnConfig> config) {
  std::lock_guard lock(configLock_);
  nodeSnConfig_ = std::move(config);
}

std::shared_ptr<VanyxBNodeSnConfig> VanyxBPeripheralManager::nodeSnConfig() const {
  std::lock_guard lock(configLock_);
  // Returns a shared copy, so a caller goes on with its config even if setNodeSnConfig replaces it
  // meanwhile.
  return nodeSnConfig_;
}

void VanyxBPeripheralManager::setCloudUpload(std::shared_ptr<VanyxBQuickBeaconUploadSink> sink) {
  std::lock_guard lock(configLock_);
  cloudUpload_ = std::move(sink);
}

// Copies the pointer under the lock and asks the platform after releasing it, so no foreign code
// runs with configLock_ held. Before create has stored the platform manager the answer is unknown,
// which startNextTaskIfNecessary treats like a radio that is off.
BleManagerState VanyxBPeripheralManager::state() const {
  std::shared_ptr<BlePeripheralManager> platform;
  {
    std::lock_guard lock(configLock_);
    platform = peripheralManager_;
  }
  return platform ? platform->state() : BleManagerState::unknown;
}

bool VanyxBPeripheralManager::isAdvertising() const {
  std::shared_ptr<BlePeripheralManager> platform;
  {
    std::lock_guard lock(configLock_);
    platform = peripheralManager_;
  }
  return platform && platform->isAdvertising();
}

// ---- the queue ----

bool VanyxBPeripheralManager::isRunning(const VanyxBAdverstingTask& task) const {
  // Must run on the task queue. Tasks are compared by identifier rather than by address, and an
  // empty slot answers false.
  auto it = mergedTasks_.find(kPmSlot);
  return it != mergedTasks_.end() && it->second->identifier == task.identifier;
}

// Expects the task queue and a free slot. The slot and the floor are set before startAdvertising,
// because events the task sends from there are checked against the slot through isRunning.
void VanyxBPeripheralManager::startTask(const std::shared_ptr<VanyxBAdverstingTask>& task) {
  mergedTasks_[kPmSlot] = task;
  // Cleared first, so a device never heard before does not inherit the floor of the previous
  // task's device. With 120 as the last serial heard from this device, sameDevice will refuse an
  // answer numbered 119 but accept 120 or 121. The floor stays fixed while the task runs, even as
  // lastFrameSerial_ moves on.
  runningTaskFloor_.reset();
  if (auto it = lastFrameSerial_.find(task->macId); it != lastFrameSerial_.end()) runningTaskFloor_ = it->second;
  task->startAdvertising();
}

// Starts the task at once when the slot is free, otherwise queues it. A null task is ignored.
void VanyxBPeripheralManager::scheduleTask(const std::shared_ptr<VanyxBAdverstingTask>& task) {
  if (!task) return;
  onTaskQueue([&] {
    // The manager learns of a task's start, stop and end as its delegate. One set by the caller
    // and still alive is kept.
    if (task->delegate.expired()) task->delegate = weak_from_this();
    if (mergedTasks_.count(kPmSlot)) {
      queuedMergedTasks_.push_back(task);
      // A task with bActivingDevice set is appended without sorting, so it waits behind what is
      // already queued. The next task scheduled without the flag sorts the whole list, that one
      // included.
      if (!task->bActivingDevice) {
        std::stable_sort(queuedMergedTasks_.begin(), queuedMergedTasks_.end(), [](const auto& a, const auto& b) {
          // Higher priority first, then the older task. Priority 1 created at 5, priority 5 at 20
          // and priority 5 at 10 run as 5 at 10, 5 at 20, 1 at 5. The stable sort keeps the order
          // of arrival when both values are equal.
          if (a->taskPriority != b->taskPriority) return a->taskPriority > b->taskPriority;
          return a->createTime < b->createTime;
        });
      }
      return;
    }
    startTask(task);
  });
}

// May be called at any point, since it does nothing unless a task waits, the slot is free and the
// radio is on. The answer handlers therefore end with it whether or not they finished a task.
void VanyxBPeripheralManager::startNextTaskIfNecessary() {
  onTaskQueue([&] {
    if (queuedMergedTasks_.empty() || mergedTasks_.count(kPmSlot) || state() != BleManagerState::poweredOn) return;
    auto next = queuedMergedTasks_.front();
    // Taken off the list before it starts: starting can lead back into this class, which must not
    // find the same task still waiting.
    queuedMergedTasks_.erase(queuedMergedTasks_.begin());
    startTask(next);
  });
}

void VanyxBPeripheralManager::safelyStartNextTaskIfNecessary() { startNextTaskIfNecessary(); }

// Used when the radio is back: a task still in the slot advertises again from where it stands in
// the slot, and with an empty slot the queue moves on.
void VanyxBPeripheralManager::safelyResumeTask() {
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end()) {
      // The copy keeps the task alive during startAdvertising even if an event empties the slot
      // meanwhile.
      auto task = it->second;
      task->startAdvertising();
      return;
    }
    startNextTaskIfNecessary();
  });
}

// A running task has to be ended as well as answered; a queued one never started, so its handlers
// are just called. Callers take the task out of the slot or the list first, so events or handlers
// that come back here no longer find it.
void VanyxBPeripheralManager::cancelTask(const std::shared_ptr<VanyxBAdverstingTask>& task, bool running) {
  const VanyxError cancelled = vanyxbErrorWithCode(VanyxBeaconErrorTaskCancelled, std::string(kVanyxBMsgTaskCancelled));
  if (running) {
    task->endTaskAndCallbackWithError(cancelled);
  } else {
    task->callbackWithError(cancelled);
  }
}

// Answers the waiting tasks with the given error, or with the cancelled error when there is none.
// The running task is not touched.
void VanyxBPeripheralManager::safelyRemoveAllQueuedTasks(const std::optional<VanyxError>& error) {
  onTaskQueue([&] {
    std::vector<std::shared_ptr<VanyxBAdverstingTask>> dropped;
    // The list is emptied before any handler runs. A task scheduled from a handler then lands in
    // the fresh list, where it is neither dropped by this loop nor able to disturb the iteration.
    dropped.swap(queuedMergedTasks_);
    for (auto& task : dropped) {
      if (error) {
        task->callbackWithError(*error);
      } else {
        cancelTask(task, false);
      }
    }
  });
}

// Cancels the running task if both type and device match, and at most one queued task, the first
// that matches. The overload without an address removes all queued matches. The address may be
// written with colons or capitals.
void VanyxBPeripheralManager::stopAndRemoveTaskByCommandType(uint8_t commandType, std::string_view macId) {
  const std::string mac = pmNormalisedMac(macId);
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot);
        it != mergedTasks_.end() && it->second->commandType == commandType && it->second->macId == mac) {
      // Copied before the erase, which would otherwise destroy the slot's reference, and perhaps
      // the task, before it is told.
      auto task = it->second;
      mergedTasks_.erase(it);
      cancelTask(task, true);
    }
    auto found = std::find_if(queuedMergedTasks_.begin(), queuedMergedTasks_.end(), [&](const auto& t) {
      return t->commandType == commandType && t->macId == mac;
    });
    if (found != queuedMergedTasks_.end()) {
      // Erasing invalidates the iterator, so the task is copied out first.
      auto task = *found;
      queuedMergedTasks_.erase(found);
      cancelTask(task, false);
    }
  });
}

// Matches by command type whatever the device, in the slot and throughout the queue.
void VanyxBPeripheralManager::stopAndRemoveTaskByCommandType(uint8_t commandType) {
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && it->second->commandType == commandType) {
      auto task = it->second;
      mergedTasks_.erase(it);
      cancelTask(task, true);
    }
    std::vector<std::shared_ptr<VanyxBAdverstingTask>> removed;
    // The matches are collected while the list is filtered and told afterwards. Their handlers may
    // schedule or stop tasks, and that must not change the list erase_if is still walking.
    std::erase_if(queuedMergedTasks_, [&](const auto& t) {
      if (t->commandType != commandType) return false;
      removed.push_back(t);
      return true;
    });
    for (auto& task : removed) cancelTask(task, false);
  });
}

// Compares through the quick command's own equality, so a task without a quick command never
// matches. The running match is cancelled first, then the queued ones.
void VanyxBPeripheralManager::stopAndRemoveTaskByActivation(bool activation, std::string_view headerCmd, uint8_t subCmd,
                                                            std::string_view dstAddr) {
  VANYX_LOGD(kPmQuickModule, "stop beacon2.0 task: {} {} {} {}", activation ? 1 : 0, headerCmd, subCmd, dstAddr);
  auto matches = [&](const std::shared_ptr<VanyxBAdverstingTask>& t) {
    auto quick = t->quickCommand();
    return quick && quick->equalWithActivation(activation, headerCmd, subCmd, dstAddr);
  };
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && matches(it->second)) {
      auto task = it->second;
      mergedTasks_.erase(it);
      cancelTask(task, true);
    }
    std::vector<std::shared_ptr<VanyxBAdverstingTask>> removed;
    std::erase_if(queuedMergedTasks_, [&](const auto& t) {
      if (!matches(t)) return false;
      removed.push_back(t);
      return true;
    });
    for (auto& task : removed) cancelTask(task, false);
  });
}

// Narrower than the method above in leaving activation commands alone, wider in that subCmdManage
// may be left out to match every value. Addresses are compared in lower case on both sides: "00A1"
// stops a task sent to "00a1".
void VanyxBPeripheralManager::stopAndRemoveQuickTaskByTarget(std::string_view headerCmd, uint8_t subCmd,
                                                             std::optional<uint8_t> subCmdManage,
                                                             std::string_view dstAddr) {
  const std::string dst = vanyxsdk_asciiLower(dstAddr);
  auto matches = [&](const std::shared_ptr<VanyxBAdverstingTask>& t) {
    auto quick = t->quickCommand();
    return quick && !quick->isActivation && quick->headerCmd == headerCmd && quick->sub_cmd == subCmd &&
           (!subCmdManage || quick->sub_cmd_manage == *subCmdManage) && vanyxsdk_asciiLower(quick->dst_addr) == dst;
  };
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && matches(it->second)) {
      auto task = it->second;
      mergedTasks_.erase(it);
      cancelTask(task, true);
    }
    std::vector<std::shared_ptr<VanyxBAdverstingTask>> removed;
    std::erase_if(queuedMergedTasks_, [&](const auto& t) {
      if (!matches(t)) return false;
      removed.push_back(t);
      return true;
    });
    for (auto& task : removed) cancelTask(task, false);
  });
}

// Joins a request to an equal task instead of sending the same content twice: the handler is added
// to the running task, or else to the first queued one with this digest. True means the handler
// was attached; false means it was not kept and the caller has to schedule a task of its own.
// Without a digest nothing matches.
bool VanyxBPeripheralManager::isTaskScheduledByQueryContentMD5(const std::optional<std::string>& md5,
                                                               const VanyxBTaskHandler& result) {
  if (!md5) return false;
  bool scheduled = false;
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && it->second->contentMD5 == md5) {
      it->second->addTaskAdverstingCallbackHandler(result);
      VANYX_LOGI(kPmModule, "[VanyxBeacon] Task is Syncing {}\n", it->second->description());
      scheduled = true;
      return;
    }
    auto found = std::find_if(queuedMergedTasks_.begin(), queuedMergedTasks_.end(),
                              [&](const auto& t) { return t->contentMD5 == md5; });
    if (found == queuedMergedTasks_.end()) return;
    (*found)->addTaskAdverstingCallbackHandler(result);
    VANYX_LOGI(kPmModule, "[VanyxBeacon] Task has been queued {}\n", (*found)->description());
    // The task may be waiting although the slot is free, for instance after the radio was off, so
    // the request also nudges the queue.
    startNextTaskIfNecessary();
    scheduled = true;
  });
  return scheduled;
}

// Cancels the running task and all queued ones with this digest. No digest means nothing is
// stopped, not everything.
void VanyxBPeripheralManager::stopAndRemoveTaskByContentMD5(const std::optional<std::string>& md5) {
  if (!md5) return;
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && it->second->contentMD5 == md5) {
      auto task = it->second;
      mergedTasks_.erase(it);
      cancelTask(task, true);
    }
    std::vector<std::shared_ptr<VanyxBAdverstingTask>> removed;
    std::erase_if(queuedMergedTasks_, [&](const auto& t) {
      if (t->contentMD5 != md5) return false;
      removed.push_back(t);
      return true;
    });
    for (auto& task : removed) cancelTask(task, false);
  });
}

std::string VanyxBPeripheralManager::quickSourceAddress(const std::string& nodeId) { return pmFourDigits(nodeId); }

// Looks at the running task first, then along the queue in its order; null when none matches. The
// task returned may finish or be cancelled as soon as the queue is released.
std::shared_ptr<VanyxBAdverstingTask> VanyxBPeripheralManager::queryTaskByContentMD5(const std::optional<std::string>& md5) {
  if (!md5) return nullptr;
  std::shared_ptr<VanyxBAdverstingTask> found;
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && it->second->contentMD5 == md5) {
      found = it->second;
      return;
    }
    for (auto& t : queuedMergedTasks_) {
      if (t->contentMD5 == md5) {
        found = t;
        return;
      }
    }
  });
  return found;
}

// Answers for the moment of the call: another thread may fill or empty the slot right after the
// return. The same holds for the three queries below.
bool VanyxBPeripheralManager::isSchedulingTasks() {
  bool running = false;
  onTaskQueue([&] { running = mergedTasks_.count(kPmSlot) > 0; });
  return running;
}

bool VanyxBPeripheralManager::hasTasksInQueue() {
  bool any = false;
  onTaskQueue([&] { any = !queuedMergedTasks_.empty(); });
  return any;
}

std::shared_ptr<VanyxBAdverstingTask> VanyxBPeripheralManager::runningTask() {
  std::shared_ptr<VanyxBAdverstingTask> task;
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end()) task = it->second;
  });
  return task;
}

std::vector<std::shared_ptr<VanyxBAdverstingTask>> VanyxBPeripheralManager::queuedTasks() {
  std::vector<std::shared_ptr<VanyxBAdverstingTask>> tasks;
  // The list is copied on the queue, so the caller can walk it while the real one changes.
  onTaskQueue([&] { tasks = queuedMergedTasks_; });
  return tasks;
}

// ---- the scheduler ----

void VanyxBPeripheralManager::startAdvertising(const BleAdvertisementData& advertisement) {
  // Translates the task's advertisement into a request for the shared advertising manager: service
  // UUIDs as text, and an empty name when the advertisement has none.
  auto request = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
  for (const auto& uuid : advertisement.serviceUuids) request->serviceUUIDs.emplace_back(uuid.uuidString());
  request->identifier = std::string(kVanyxBAdvertiseIdentifier);
  request->deviceName = advertisement.localName.value_or("");
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().startAdvertise(request, kAdvertiseLevel, kAdvertiseSeconds);
}

// ---- task events ----

std::optional<uint32_t> VanyxBPeripheralManager::taskDidAssignNewSerialNumber(VanyxBAdverstingTask& task, bool isGroup) {
  // A device's serials are counted per address, while a group command takes a random one. After a
  // device refuses a serial, updateSendSn corrects the count this lookup uses for the next
  // attempt.
  if (isGroup) return serialNumGenerator_.randomGroupSerialNumber();
  return serialNumGenerator_.querySendSnWithMac(task.macId);
}

// The delegate is looked up when the block runs on main, not when it is posted, so one replaced in
// between is not told. It is called after the lock is released, which lets it call setDelegate
// without deadlock. If the manager is gone by then, the event is dropped.
void VanyxBPeripheralManager::tellDelegateOnMain(
    std::function<void(VanyxBPeripheralManagerDelegate&, VanyxBPeripheralManager&)> tell) {
  std::weak_ptr<VanyxBPeripheralManager> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, tell = std::move(tell)] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<VanyxBPeripheralManagerDelegate> delegate;
    {
      std::lock_guard lock(self->configLock_);
      delegate = self->delegate_.lock();
    }
    if (delegate) tell(*delegate, *self);
  });
}

void VanyxBPeripheralManager::taskWillStartAdvertising(VanyxBAdverstingTask& task, const BleAdvertisementData& adv) {
  VANYX_LOGD(kPmModule, "[VanyxBeacon][{}] advertisinigData:{} task:{}\n", __func__, adv.toDictionary().dump(),
             task.description());
  // The advertisement is captured by value because the block runs after this method may have
  // returned. The task itself is not passed on.
  tellDelegateOnMain([adv](VanyxBPeripheralManagerDelegate& delegate, VanyxBPeripheralManager& self) {
    delegate.managerWillStartAdvertising(self, adv);
  });
}

void VanyxBPeripheralManager::taskDidStartAdvertising(VanyxBAdverstingTask& task, const BleAdvertisementData& adv) {
  VANYX_LOGD(kPmModule, "[VanyxBeacon][{}] advertisinigData:{} task:{}\n", __func__, adv.toDictionary().dump(),
             task.description());
  // The advertisement is handed to the platform here, in answer to the task's event; the delegate
  // hears of it afterwards.
  startAdvertising(adv);
  tellDelegateOnMain([adv](VanyxBPeripheralManagerDelegate& delegate, VanyxBPeripheralManager& self) {
    delegate.managerDidStartAdvertising(self, adv);
  });
}

void VanyxBPeripheralManager::taskDidStopAdvertising(VanyxBAdverstingTask& task, const BleAdvertisementData& adv) {
  onTaskQueue([&] {
    // A late stop from a task that has left the slot must not silence the advertisement of the
    // task that followed it. Acknowledgement tasks never hold the slot, so their stops end here
    // too.
    if (!isRunning(task)) return;
    VANYX_LOGD(kPmModule, "[VanyxBeacon][{}] advertisinigData:{} task:{}\n", __func__, adv.toDictionary().dump(),
               task.description());
    stopAdvertising();
  });
}

// Called by a task that finished by itself, not by a device's answer. Handlers of the running task
// get an empty Value; the response is just logged. It serves acknowledgement tasks as well, which
// are in ackTasks_ instead of the slot.
void VanyxBPeripheralManager::taskDidFinishedWithResponse(VanyxBAdverstingTask& task, const Value& response) {
  onTaskQueue([&] {
    if (isRunning(task)) {
      // The slot may hold the last reference, and the task is still needed for the log line after
      // the erase.
      auto keep = mergedTasks_[kPmSlot];
      // The handlers run while the slot is still taken, so a task they schedule is queued and
      // sorted with the rest; startNextTaskIfNecessary then picks the first.
      keep->callbackWithResponse(Value());
      mergedTasks_.erase(kPmSlot);
      VANYX_LOGI(kPmModule, "[VanyxBeacon][{}] responseData: {} task: {}\n", __func__, response.dump(), keep->description());
    }
    // Releases a finished acknowledgement; for an ordinary task this erases nothing. The task may
    // be destroyed here, so the reference must not be used after this line.
    ackTasks_.erase(task.shared_from_this());
    startNextTaskIfNecessary();
  });
}

// Follows the same order as taskDidFinishedWithResponse, with the error passed to the handlers.
void VanyxBPeripheralManager::taskDidFailedWithError(VanyxBAdverstingTask& task, const VanyxError& error) {
  onTaskQueue([&] {
    if (isRunning(task)) {
      auto keep = mergedTasks_[kPmSlot];
      VANYX_LOGE(kPmModule, "[VanyxBeacon][{}] error:{} task:{}\n", __func__, error.message, keep->description());
      keep->callbackWithError(error);
      mergedTasks_.erase(kPmSlot);
    }
    ackTasks_.erase(task.shared_from_this());
    startNextTaskIfNecessary();
  });
}

// ---- version 1 answers ----

namespace {

// Whether a version 1 serial (24 bits under the key) comes before `later`, a counter that wrapped being
// taken as the receiver's windows take it. An equal serial is not before: a device whose counter started
// again says it anew (a copy of the same bytes is caught as a repeat).
bool pmSerialBefore(uint32_t serial, uint32_t later) {
  // Both serials are reduced to the counter's range first. For 5 and 9 the gap is 4, so 5 comes
  // before 9 as long as 4 is under the wrap distance. From that distance on, the smaller number is
  // taken for a counter that has passed zero, and so as the later one. A serial above the other is
  // never before it.
  const uint64_t s = serial % VanyxBAdverstingReceiver::kReportSerialModulus;
  const uint64_t l = later % VanyxBAdverstingReceiver::kReportSerialModulus;
  return s < l && l - s < VanyxBAdverstingReceiver::kReportSerialWrapDistance;
}

// The two helpers leave three cases: before, after and equal. An equal serial is neither.
bool pmSerialAfter(uint32_t serial, uint32_t earlier) { return serial != earlier && !pmSerialBefore(serial, earlier); }

}  // namespace

// Must run on the task queue. It asks more than its name says: the slot is filled, the address is
// that of the running task, and the answer is not an old one. True thus guarantees a running task,
// and the handlers below rely on this when they read mergedTasks_[kPmSlot]; on an empty map that
// expression would insert a null task.
bool VanyxBPeripheralManager::sameDevice(const VanyxBFramePtr& frame) const {
  auto it = mergedTasks_.find(kPmSlot);
  if (it == mergedTasks_.end() || !frame || it->second->macId != frame->mac) return false;
  // A recording of an earlier answer, or an answer the device gave before the task began (a serial below the
  // last one heard then), answers an earlier command.
  if (frame->repeatsEarlierAnswer) return false;
  // Without a floor, when no serial was known for this device at the start of the task, each
  // answer that is not a repeat passes.
  return !runningTaskFloor_ || !pmSerialBefore(frame->decryptedSN, *runningTaskFloor_);
}

void VanyxBPeripheralManager::noteFrameSerial(const VanyxBFramePtr& frame) {
  auto [it, added] = lastFrameSerial_.try_emplace(frame->mac, frame->decryptedSN);
  // The first serial is stored as it is; later ones only move it forward. From 40, a 41 replaces
  // it and a 38 does not, unless the wrap distance is so small that 38 counts as later. The
  // running task's floor is a copy taken at its start and does not follow.
  if (!added && pmSerialAfter(frame->decryptedSN, it->second)) it->second = frame->decryptedSN;
}

// Ends the running task on a device's answer; callers are on the task queue. The slot is emptied
// before the task is told, so an event it sends while ending finds isRunning false and does not
// answer its handlers through taskDidFinishedWithResponse too. Starting the next task is left to
// the caller.
void VanyxBPeripheralManager::finishRunning(const Value& response) {
  auto it = mergedTasks_.find(kPmSlot);
  if (it == mergedTasks_.end()) return;
  auto task = it->second;
  mergedTasks_.erase(it);
  task->endTaskAndCallbackWithResponse(response);
  VANYX_LOGI(kPmModule, "[VanyxBeacon][{}]-did finished task:{}\n", __func__, task->description());
}

// The counterpart of finishRunning for an error, with the same order: slot first, then the task.
void VanyxBPeripheralManager::failRunning(const VanyxError& error) {
  auto it = mergedTasks_.find(kPmSlot);
  if (it == mergedTasks_.end()) return;
  auto task = it->second;
  mergedTasks_.erase(it);
  task->endTaskAndCallbackWithError(error);
  VANYX_LOGI(kPmModule, "[VanyxBeacon][{}] error:{} task:{}\n", __func__, error.message, task->description());
}

void VanyxBPeripheralManager::receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&,
                                                          const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (!model || !model->mac) return;
  // An active device of the beacon type keeps its count. Any other model with an address, one not
  // active or of another type, has its send serial reset, so commands to it begin a new count.
  if (model->isActive && model->bleType == kVanyxBLETypeBeacon) return;
  serialNumGenerator_.resetSendSnWithMac(*model->mac);
}

void VanyxBPeripheralManager::receiverDidReceivedResponseAdverstingFrame(VanyxBAdverstingReceiver&,
                                                                         const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    auto it = mergedTasks_.find(kPmSlot);
    // For command 3 with subcommand 2 any fresh answer from the device is enough. sameDevice
    // stands first because it shows the slot is filled; after it the iterator may be dereferenced.
    if (sameDevice(frame) && it->second->commandType == 3 && it->second->subCommand == 2) finishRunning(Value());
    // Every answer the receiver passes on comes here first, before the call of its kind. An answer told
    // while its serial is still unconfirmed (far past the device's count) sets no floor for the next task: a
    // forged one would otherwise refuse the device's real answers until it counted past it.
    if (frame && !frame->repeatsEarlierAnswer && !frame->serialUnconfirmed) noteFrameSerial(frame);
    startNextTaskIfNecessary();
  });
}

// Takes the serial a device reports. Either the running command asked for it and is finished, or
// the report means a refusal and the command is sent again. The frame must not be null.
void VanyxBPeripheralManager::receiverDidReceivedSerialNumber(VanyxBAdverstingReceiver&, const Bytes& data,
                                                              const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    VANYX_LOGD(kPmModule, "[VanyxBeacon][{}] receiver:{} data:{} frame:{}\n", __func__, "receiver", vanyxsdk_hexString(data),
               frame->description());
    if (data.size() >= 3) {
      // Three bytes, highest first: 01 02 03 gives 0x010203, or 66051. Shorter data leaves the
      // count alone.
      const uint32_t sn = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
      // Has to come before the restart below, which would otherwise advertise with the count the
      // device has just refused.
      serialNumGenerator_.updateSendSn(sn, frame->mac);
    }
    if (sameDevice(frame)) {
      auto task = mergedTasks_[kPmSlot];
      if (task->commandType == 3 && task->subCommand == 0) {
        // Command 3 with subcommand 0 wants this report itself, so its handlers get the frame's
        // parameters.
        finishRunning(pmBytesResponse(frame->params));
      } else {
        // The device refused our serial: the command goes out again with the one after the device's.
        task->startAdvertising();
      }
    }
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedActivateSuccessResponse(VanyxBAdverstingReceiver&,
                                                                         const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    if (sameDevice(frame)) {
      auto task = mergedTasks_[kPmSlot];
      // Two commands are confirmed by this answer: 3 with subcommand 1, and 2 with subcommand -1.
      // With anything else running the answer ends nothing, and the task goes on.
      if ((task->commandType == 3 && task->subCommand == 1) || (task->commandType == 2 && task->subCommand == -1)) {
        finishRunning(Value());
      }
    }
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedBeaconKeyResponse(VanyxBAdverstingReceiver& receiver,
                                                                   const VanyxBFramePtr& frame) {
  // Both kinds of answer finish the same commands, so this one is passed on unchanged.
  receiverDidReceivedActivateSuccessResponse(receiver, frame);
}

void VanyxBPeripheralManager::receiverDidReceivedCRCErrorResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    // Unlike the success handlers, this one looks at no command type: whatever is running for the
    // device fails.
    if (sameDevice(frame)) failRunning(vanyxbErrorWithCode(VanyxBeaconErrorCrcCheck, std::string(kVanyxBMsgCrcCheck)));
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedResetSuccessResponse(VanyxBAdverstingReceiver&,
                                                                      const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    if (sameDevice(frame)) {
      auto task = mergedTasks_[kPmSlot];
      // A reset answer finishes command 3 with subcommand 3 and no other.
      if (task->commandType == 3 && task->subCommand == 3) finishRunning(Value());
    }
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&,
                                                        const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    // sameDevice must stay on the left of the test, since it shows the slot is filled before it is
    // read. The handlers get the frame's parameters, not the data argument.
    if (sameDevice(frame) && mergedTasks_[kPmSlot]->commandType == 7) finishRunning(pmBytesResponse(frame->params));
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedGroupAddress(VanyxBAdverstingReceiver&, const Bytes&,
                                                              const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    if (sameDevice(frame)) {
      auto task = mergedTasks_[kPmSlot];
      // Command 8 is shared between two answers: subcommands 3 and 4 belong to
      // receiverDidReceivedCodeMatchingAddress, the others to this method. The conditions must
      // stay complementary, or one kind of answer would finish the other's task.
      if (task->commandType == 8 && task->subCommand != 3 && task->subCommand != 4) finishRunning(pmBytesResponse(frame->params));
    }
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedCodeMatchingAddress(VanyxBAdverstingReceiver&, const Bytes&,
                                                                     const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    if (sameDevice(frame)) {
      auto task = mergedTasks_[kPmSlot];
      // The other half of command 8; see receiverDidReceivedGroupAddress.
      if (task->commandType == 8 && (task->subCommand == 3 || task->subCommand == 4)) {
        finishRunning(pmBytesResponse(frame->params));
      }
    }
    startNextTaskIfNecessary();
  });
}

void VanyxBPeripheralManager::receiverDidReceivedRemoteControlHandleResponse(VanyxBAdverstingReceiver&, const Bytes& data,
                                                                             const VanyxBFramePtr& frame) {
  onTaskQueue([&] {
    // Two bytes are read below, so shorter data finishes nothing.
    if (sameDevice(frame) && data.size() >= 2) {
      auto task = mergedTasks_[kPmSlot];
      // The second byte has to repeat the task's reserve value, and the first becomes the
      // response. Data 00 05 finishes a task whose reserve is 5 with the value 0; with reserve 6
      // the task goes on waiting.
      if (task->commandType == 3 && task->subCommand == 8 && data[1] == task->reserve) finishRunning(Value(data[0]));
    }
    startNextTaskIfNecessary();
  });
}

// ---- quick-beacon answers ----

bool VanyxBPeripheralManager::snValidateWithSn(uint64_t sn, int64_t homeId, const std::string& nodeId) {
  // Serials are judged per home and node, in the windows processQuick uses too. No payload is
  // given here, and a serial that is held rather than taken answers false.
  const std::string key = VanyxBQuickWindowKeeper::windowKey(homeId, nodeId);
  bool valid = false;
  onTaskQueue([&] {
    QuickSerials& serials = quickWindows_->windowFor(key, 0);
    valid = quickWindows_->check(key, serials, sn, std::nullopt).outcome == VanyxBQuickSerialWindow::Outcome::taken;
  });
  return valid;
}

void VanyxBPeripheralManager::flushKeptWindows() { quickWindows_->flush(); }

void VanyxBPeripheralManager::finishCaptured(const std::shared_ptr<VanyxBAdverstingTask>& task, const Value& response) {
  // The record may have come from the cloud long after the answer: only the task it matched is finished.
  if (!task || !isRunning(*task)) return;
  // Emptied before the task is told, as in finishRunning.
  mergedTasks_.erase(kPmSlot);
  task->endTaskAndCallbackWithResponse(response);
  // The quick-beacon path has no closing call of its own, so the queue is moved on here. If the
  // handlers already started a task, this does nothing.
  startNextTaskIfNecessary();
}

void VanyxBPeripheralManager::upload(const Bytes& payload, const std::string& devId, uint64_t sn) {
  std::shared_ptr<VanyxBQuickBeaconUploadSink> sink;
  {
    std::lock_guard lock(configLock_);
    // Copied under the lock and called outside it. Without a sink the payload is dropped.
    sink = cloudUpload_;
  }
  if (sink) sink->uploadQucikBeaconDpData(payload, devId, sn);
}

void VanyxBPeripheralManager::receiverDidReceivedActivationResponseInQuickFrame(VanyxBAdverstingReceiver&,
                                                                                const VanyxBQuickFramePtr& frame) {
  onTaskQueue([&] {
    auto it = mergedTasks_.find(kPmSlot);
    if (it == mergedTasks_.end()) return;
    // A copy: finishing empties the slot the iterator points into.
    const auto running = it->second;
    auto quick = running->quickCommand();
    // The answer's source must be the address the activation was sent to. Activation answers need
    // no home record and bypass handleQuick and the serial windows.
    if (quick && quick->equalWithActivation(true, VanyxQuickBeaconCmdActivatePub, 0, frame->src_addr)) {
      // The payload is passed on as received; nothing is decrypted on this path.
      finishCaptured(running, pmBytesResponse(frame->encryptionPayload));
    }
  });
}

void VanyxBPeripheralManager::receiverDidReceivedManagerResponseUpInQuickFrame(VanyxBAdverstingReceiver&,
                                                                               const VanyxBQuickFramePtr& frame) {
  // This handler and the four below differ in the kind they name; deliverQuick makes the
  // distinction later.
  handleQuick(QuickKind::manager, frame);
}
void VanyxBPeripheralManager::receiverDidReceivedDpResponseInQuickFrame(VanyxBAdverstingReceiver&,
                                                                        const VanyxBQuickFramePtr& frame) {
  handleQuick(QuickKind::dp, frame);
}
void VanyxBPeripheralManager::receiverDidReceivedQueryUpResponsInQuickFrame(VanyxBAdverstingReceiver&,
                                                                            const VanyxBQuickFramePtr& frame) {
  handleQuick(QuickKind::queryUp, frame);
}
void VanyxBPeripheralManager::receiverDidReceivedAutoUpInQuickFrame(VanyxBAdverstingReceiver&,
                                                                    const VanyxBQuickFramePtr& frame) {
  handleQuick(QuickKind::autoUp, frame);
}
void VanyxBPeripheralManager::receiverDidReceivedAutoUpWithResponseInQuickFrame(VanyxBAdverstingReceiver&,
                                                                                const VanyxBQuickFramePtr& frame) {
  handleQuick(QuickKind::autoUpWithResponse, frame);
}

// Collects what belongs to the moment of arrival, then asks for the home's record. That answer may
// come before the query returns or much later on main, so the running task is captured now instead
// of being looked up afterwards. Frames from an unknown node, or without a config, are dropped.
void VanyxBPeripheralManager::handleQuick(QuickKind kind, const VanyxBQuickFramePtr& frame) {
  if (!frame) return;
  auto config = nodeSnConfig();
  if (!config) return;
  onTaskQueue([&] {
    auto device = queryQucikBeaconDeviceFromNodeId(frame->src_addr);
    if (!device) return;
    std::shared_ptr<VanyxBAdverstingTask> running;
    // Only tasks with bAdvTaskType 1 are candidates here; another running task is treated as none.
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end() && it->second->bAdvTaskType == 1) {
      running = it->second;
    }
    bool matchedBefore = false;
    if (kind == QuickKind::queryUp && running) {
      auto quick = running->quickCommand();
      // An answer with subcommand 9 belongs to a command sent with 8; other values must be equal.
      // The match is made now and carried along as matchedBefore.
      const uint8_t sub = frame->sub_cmd == 9 ? 8 : static_cast<uint8_t>(frame->sub_cmd);
      matchedBefore = quick && quick->equalWithActivation(false, VanyxQuickBeaconCmdByAddress, sub, frame->src_addr);
    }
    std::weak_ptr<VanyxBPeripheralManager> weak = weak_from_this();
    config->queryNodeWithHomeId(
        device->homeId(), [weak, kind, frame, running, matchedBefore, device](std::shared_ptr<VanyxBNodeSnModel> record,
                                                                               std::optional<VanyxError> error) {
          auto self = weak.lock();
          // A failed cloud query still brings a bare record, so the error has to be tested too:
          // that record has no beacon key to open the frame with.
          if (!self || error || !record) return;
          // Runs inline when the record was at hand and this is still the task queue, otherwise it
          // waits for the queue. Either way it ends before the lambda returns, so the captures by
          // reference hold.
          self->onTaskQueue([&] { self->processQuick(kind, frame, running, matchedBefore, device, record); });
        });
  });
}

// Works in a fixed order on the task queue: decrypt, find the sender's window, open frames
// restored from before a restart, judge the serial, acknowledge if due, bring the held frames up
// to date, and deliver last.
void VanyxBPeripheralManager::processQuick(QuickKind kind, const VanyxBQuickFramePtr& received,
                                           const std::shared_ptr<VanyxBAdverstingTask>& running, bool matchedBefore,
                                           const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                           const std::shared_ptr<VanyxBNodeSnModel>& record) {
  // Other delegates hold the same frame: decrypt a copy.
  auto frame = std::make_shared<VanyxBAdverstingQuickFrame>(*received);
  VanyxError error;
  // Success also requires a payload to be present, because deliverQuick and the acknowledgement
  // dereference it without a test.
  const bool decrypted =
      frame->decryptDataWithKey(record->beaconKey, record->beaconKey, &error, frame->check) && frame->decryptedPayload;
  VANYX_LOGD(kPmQuickModule, "[beacon2.0]--[receive data] -- beaconkey:{},decryptedData:{},sub_cmd:{}",
             vanyxsdk_redactSecret(record->beaconKey),
             decrypted ? vanyxsdk_hexString(*frame->decryptedPayload) : std::string("(null)"), frame->sub_cmd);
  if (!decrypted) {
    if (kind != QuickKind::manager && kind != QuickKind::autoUpWithResponse && running) {
      VANYX_LOGD(kPmQuickModule, "[beacon2.0] -- receiver data  data is error decryptedData:(null),sub_cmd:{}",
                 frame->sub_cmd);
    }
    // Leaves before the window is looked up, so a frame that does not open cannot move the
    // sender's count.
    return;
  }
  // Only a frame under the home's beacon key that passes its check, and is no replay, shows the device is
  // there. A device paired again gets another record or local key; a home given a new key has other frames.
  const std::string key = VanyxBQuickWindowKeeper::windowKey(record->homeId, frame->src_addr);
  const size_t pairingTag =
      quickWindows_->pairingTagFor(key, device->devId() + "/" + device->localKey() + "/" + record->beaconKey);
  // Taken over the payload as received, still encrypted. Together with the serial it tells the
  // same report sent again from a different one.
  const uint64_t payloadTag = vanyxbStableDigest(frame->encryptionPayload);
  QuickSerials& serials = quickWindows_->windowFor(key, pairingTag);
  // Frames held before a restart come back as heard: they open under the record this frame brings.
  for (auto it = serials.held.begin(); it != serials.held.end();) {
    HeldQuickFrame& kept = it->second;
    // A frame with a device was held since this process started and is already open. One without
    // it was restored and is handled below.
    if (kept.device) {
      ++it;
      continue;
    }
    VanyxError keptError;
    const bool opened = kept.frame->decryptDataWithKey(record->beaconKey, record->beaconKey, &keptError,
                                                       kept.frame->check) &&
                        kept.frame->decryptedPayload;
    // Filled in so that deliverQuick has a device to report, and so that this loop skips the frame
    // next time.
    kept.device = device;
    // A frame that does not open under the present key is dropped. erase returns the next
    // position, so the loop must not advance by itself.
    it = opened ? std::next(it) : serials.held.erase(it);
  }
  const size_t heldBefore = serials.held.size();
  // The verdict steers all that follows: whether this serial is taken, held or neither, and which
  // frames held earlier it confirms.
  const auto verdict = quickWindows_->check(key, serials, frame->sn, payloadTag);
  const bool taken = verdict.outcome == VanyxBQuickSerialWindow::Outcome::taken;
  // The reduced serial is the key in serials.held and in lastAcknowledged; uploads keep the full
  // frame->sn.
  const uint64_t serial = frame->sn % VanyxBQuickSerialWindow::kModulus;

  if (kind == QuickKind::autoUpWithResponse) {
    // The acknowledgement goes back to the device as a command carrying the report's payload, which the
    // device obeys as one unless it is its last report. So only a report taken as the next serial of the
    // track the window's count stands on (the one no other frame moves, see VanyxBQuickSerialWindow) is
    // acknowledged, and only when its payload is none the device sent lately under another serial (a
    // recording given the next serial carries one; the device saying the same again goes unacknowledged and
    // sends again, uploaded all the same); or that same report again while no later one was taken (the
    // device did not hear the acknowledgement). Never a refused frame, a held one, one taken on a track
    // opened ahead (a recording's as readily as the device's after a gap: it is uploaded, and the device
    // sends again) or a held one confirmed later (no longer the device's last).
    const bool next = taken && verdict.anchored && !verdict.recentPayload;
    // Both serial and payload must equal those of the last acknowledged report; the same serial
    // with other content gets no answer.
    const bool again = !taken && serials.lastAcknowledged == std::make_pair(serial, payloadTag);
    if (next || again) acknowledge(frame, *frame->decryptedPayload, *device, record);
    // A later report asking for an answer is the one the device awaits now.
    if (taken || !verdict.confirmed.empty()) {
      // Say report 20 is acknowledged and stored. Heard again, it is not taken but is acknowledged
      // once more. If 21 is then taken without qualifying as next, the entry is cleared, and a
      // further 20 gets no answer.
      serials.lastAcknowledged = next ? std::optional(std::make_pair(serial, payloadTag)) : std::nullopt;
    }
  }
  // The frames this one confirmed go first, in the order the device sent them.
  std::vector<HeldQuickFrame> confirmed;
  for (uint64_t held : verdict.confirmed) {
    // A confirmed serial without a kept frame is passed over. Found frames are moved out, so they
    // are not delivered a second time.
    if (auto it = serials.held.find(held); it != serials.held.end()) {
      confirmed.push_back(std::move(it->second));
      serials.held.erase(it);
    }
  }
  HeldQuickFrame current{kind, frame, running, matchedBefore, device};
  bool heldChanged = !confirmed.empty();
  if (verdict.outcome == VanyxBQuickSerialWindow::Outcome::held) {
    // The first frame held under a serial stays; a second one with that serial is not stored. The
    // insertion stands left of the || so that it happens even when heldChanged is already true.
    heldChanged = serials.held.try_emplace(serial, current).second || heldChanged;
  }
  // Keeps the map in step with the window: frames whose serial it no longer holds are dropped.
  // erase_if comes first in the expression, so no short circuit can skip it.
  heldChanged = std::erase_if(serials.held, [&](const auto& entry) { return !serials.window.holds(entry.first); }) > 0 ||
                heldChanged || serials.held.size() != heldBefore;
  // Held frames outlive a restart with the tracks they wait on.
  if (heldChanged) quickWindows_->keepHeldFrames(key, serials);
  // The window's state is settled before any task finishes: a finished task's handlers may come back here.
  for (const auto& earlier : confirmed) deliverQuick(earlier);
  // After the confirmed ones, which the device sent earlier. A held frame is delivered when a
  // later one confirms it, a refused one not at all.
  if (taken) deliverQuick(current);
}

// Acts on one accepted frame, whose payload must already be decrypted. The running task in it is
// the one from the frame's arrival and may have ended since; finishCaptured checks that again.
void VanyxBPeripheralManager::deliverQuick(const HeldQuickFrame& taken) {
  const auto& frame = taken.frame;
  const auto& running = taken.running;
  const Bytes& payload = *frame->decryptedPayload;
  // Comes before the kinds are told apart, so an accepted frame marks its device online even when
  // no task is running.
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId(taken.device->devId(), true);
  if (taken.kind == QuickKind::autoUpWithResponse) {
    // Uploaded whatever runs, and only once: a recorded report replayed later goes no further.
    upload(payload, taken.device->devId(), frame->sn);
    return;
  }
  // The remaining kinds concern a phone with a quick-beacon task running when the frame arrived;
  // without one they end here, automatic reports included.
  if (!running) return;
  auto dataError = [&] {
    VANYX_LOGD(kPmQuickModule, "[beacon2.0] -- receiver data  data is error decryptedData:{},sub_cmd:{}",
               vanyxsdk_hexString(payload), frame->sub_cmd);
  };
  auto quick = running->quickCommand();
  switch (taken.kind) {
    case QuickKind::manager: {
      // An empty payload counts as 0, so the comparison below always has a byte to work with.
      const uint8_t b = payload.empty() ? 0 : payload[0];
      bool equal = quick && quick->equalWithActivation(false, VanyxQuickBeaconCmdByAddress, 1, b, frame->src_addr);
      if (!equal && b == 0xA3 && quick) {
        // A3 answers three commands: a payload starting with A3 finishes a task whose own byte is
        // A3, A1 or A2. A payload starting with A1 finishes an A1 task alone.
        equal = quick->equalWithActivation(false, VanyxQuickBeaconCmdByAddress, 1, 0xA1, frame->src_addr) ||
                quick->equalWithActivation(false, VanyxQuickBeaconCmdByAddress, 1, 0xA2, frame->src_addr);
      }
      if (equal) {
        finishCaptured(running, pmBytesResponse(payload));
      } else {
        dataError();
      }
      break;
    }
    case QuickKind::dp: {
      // An answer with subcommand 7 belongs to a command sent with 6; other values must be equal.
      // An answer that does not match is ignored without a log line.
      const uint8_t sub = frame->sub_cmd == 7 ? 6 : static_cast<uint8_t>(frame->sub_cmd);
      if (quick && quick->equalWithActivation(false, VanyxQuickBeaconCmdByAddress, sub, frame->src_addr)) {
        finishCaptured(running, pmBytesResponse(payload));
      }
      break;
    }
    case QuickKind::queryUp:
      // Relies on the match made at arrival in handleQuick. The handlers get an empty Value, and
      // the data itself goes to the upload.
      if (taken.matchedBefore) {
        finishCaptured(running, Value());
        upload(payload, taken.device->devId(), frame->sn);
      }
      break;
    case QuickKind::autoUp:
      // Uploaded by the phone that is talking to the home's devices; other phones leave it to that one.
      upload(payload, taken.device->devId(), frame->sn);
      break;
    // Already dealt with above the switch; the case is listed so that the switch names each kind
    // handled here.
    case QuickKind::autoUpWithResponse:
      break;
  }
}

// Sends the report's own payload back to the node it came from, encrypted with the device's local
// key. The task is started directly, outside slot and queue, so it neither waits for the running
// command nor takes its place.
void VanyxBPeripheralManager::acknowledge(const VanyxBQuickFramePtr& frame, const Bytes& payload,
                                          const VanyxSmartDeviceModel& device,
                                          const std::shared_ptr<VanyxBNodeSnModel>& record) {
  // Never sent from a node the cloud did not allocate.
  if (record->nodeId.empty() || record->nodeId == kVanyxBNoNodeId) return;
  auto command = std::make_shared<VanyxBAdvQuickCommand>(false, std::string(VanyxQuickBeaconCmdByAddress), 1,
                                                         pmFourDigits(record->nodeId), frame->src_addr);
  command->beaconKey = record->beaconKey;
  command->fillWithEncryptPlainPayload(payload, device.localKey());
  auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, "", 3.0, 5.0, 0, false);
  task->snModel = record;
  // Makes the task's end arrive at taskDidFinishedWithResponse or taskDidFailedWithError, which
  // remove it from ackTasks_.
  task->delegate = weak_from_this();
  task->function = "-[VanyxBPeripheralManager receiver:didReceivedAutoUpWithResponseInQuickFrame:]";
  // The set owns the task once this method returns. It is inserted before the start, so that an
  // end reported during startAdvertising finds it there to remove.
  ackTasks_.insert(task);
  task->startAdvertising();
}

// ---- Bluetooth state ----

void VanyxBPeripheralManager::peripheralManagerDidUpdateState(BlePeripheralManager& platform) {
  // Reports of other states are not acted on at once: the radio gets kPowerCheckSeconds to come
  // back before tasks are failed. The delayed check holds the manager weakly and lapses with it.
  if (platform.state() == BleManagerState::poweredOn) return;
  std::weak_ptr<VanyxBPeripheralManager> weak = weak_from_this();
  VanyxBDispatchAfterAsyncMain(
      [weak] {
        if (auto self = weak.lock()) self->powerCheck();
      },
      kPowerCheckSeconds);
}

// Looks at the state anew after the delay. If the radio is on again, the interrupted task goes on
// and its handlers notice nothing; otherwise the running and the waiting tasks all fail with one
// error.
void VanyxBPeripheralManager::powerCheck() {
  if (state() == BleManagerState::poweredOn) {
    safelyResumeTask();
    return;
  }
  const VanyxError off = vanyxbErrorWithCode(VanyxBeaconErrorBlePoweredOffDuringTask, std::string(kVanyxBMsgBleOffDuringTask));
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end()) {
      auto task = it->second;
      // Emptied before the task is told, as in failRunning.
      mergedTasks_.erase(it);
      task->endTaskAndCallbackWithError(off);
      VANYX_LOGE(kPmModule, "[VanyxBeacon][{}] state:{} task:{}\n", __func__, static_cast<int>(state()), task->description());
    }
  });
  // The waiting tasks answer as the running one did, rather than being dropped silently.
  safelyRemoveAllQueuedTasks(off);
}

void VanyxBPeripheralManager::peripheralManagerDidStartAdvertising(BlePeripheralManager&,
                                                                   const std::optional<VanyxError>& error) {
  // A start without an error needs no action; the task goes on waiting for its answer.
  if (!error) return;
  onTaskQueue([&] {
    if (auto it = mergedTasks_.find(kPmSlot); it != mergedTasks_.end()) {
      auto task = it->second;
      mergedTasks_.erase(it);
      // The platform's error goes to the handlers unchanged. The queue then moves on, so one
      // advertisement that could not start does not hold up the rest.
      task->endTaskAndCallbackWithError(*error);
      VANYX_LOGE(kPmModule, "[VanyxBeacon][{}] error:{} task:{}\n", __func__, error->message, task->description());
    }
    startNextTaskIfNecessary();
  });
}

}  // namespace vanyx
