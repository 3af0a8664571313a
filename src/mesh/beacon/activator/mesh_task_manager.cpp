/*
 * Takes beacon-mesh devices from discovery to the air. Appended tasks wait in one list, get a
 * publish address where needed, a node id and a pair key from the cloud in batches, then move to
 * the result list and are handed to the advertising manager. An optional pre-fetch does the same
 * cloud work ahead of time, and start() takes over what it has gathered. A repeating check starts
 * further batches and ends the run once both lists are empty and no request is open.
 * resetTaskWithActivator() has to come before tasks are appended, as it clears the lists and sets
 * the activator. Callbacks compare a generation number so that answers from before a reset are
 * dropped.
 */
#include "mesh/beacon/activator/mesh_task_manager.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "cloud_api/smart_request.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/beacon/activator/smart_beacon_mesh_activator.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

constexpr std::string_view kTmLog = kVanyxSmartBLEMeshKitLogModule;
// Keys of the delayed calls in timers_: "check" is the repeating look at the lists, "batch" limits
// the node id and pair key step, "pub" the address allocation, and "prefetch" a pre-fetch as a
// whole.
constexpr const char* kTmCheckKey = "check";
constexpr const char* kTmBatchKey = "batch";
constexpr const char* kTmPreFetchKey = "prefetch";
constexpr const char* kTmPubKey = "pub";
constexpr auto kTmCheckInterval = std::chrono::milliseconds(500);
// Both the largest number of devices in one request and, while the check timer runs, the number
// that must be waiting before an unforced fetch starts.
constexpr size_t kTmBatch = 5;
// Empty answers a task may collect before it is failed; counting from 0, the fourth one fails it.
constexpr int64_t kTmMaxCycles = 4;
constexpr std::string_view kTmApiLocalIdAlloc = "vanyx.m.device.ble.mesh.local.id.alloc";

// One value for all managers, atomic so that it can be set and read from different threads. The
// default is 20 seconds.
std::atomic<int64_t>& tmTimeoutMs() {
  static std::atomic<int64_t> ms{20000};
  return ms;
}

bool tmHas(const std::vector<std::string>& list, const std::string& mac) {
  return std::find(list.begin(), list.end(), mac) != list.end();
}

// "AA:BB:CC" becomes "AABBCC"; upper and lower case stay as they are, so a comparison with the
// result is case sensitive.
std::string tmWithoutColons(std::string mac) {
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  return mac;
}

// The cloud's answer read as hexadecimal text; none when it is not.
std::optional<int64_t> tmHexNumber(const Value& answer) {
  // A number is turned into its decimal digits and those are then read as hexadecimal: the number
  // 12 becomes "12" and gives 18, just as the text "12" does. A negative number fails at its minus
  // sign.
  std::string text = answer.is_string() ? answer.get<std::string>() : answer.is_number_integer() ? std::to_string(answer.get<int64_t>()) : "";
  // Eight digits give at most 0xFFFFFFFF, so the sum below cannot overflow 64 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// High byte first: 0x1234 gives 12 34. Bits above the lowest 16 are dropped.
Bytes tmTwoBytes(int64_t value) {
  return Bytes{static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
}

}  // namespace

// Every error made here carries the code -1, so only the text tells one cause from another.
VanyxError vanyxBeaconMeshError(std::string_view text) {
  return VanyxError(std::string(kVanyxMeshKitErrorDomain), -1, std::string(text));
}

// Cut to whole milliseconds. Each timer reads the value when it is set, so waits already running
// keep their old length.
void VanyxMeshTaskManager::setRequestTimeout(Duration timeout) {
  tmTimeoutMs() = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
}

Duration VanyxMeshTaskManager::requestTimeout() {
  return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(tmTimeoutMs().load()));
}

// Made in two steps because the delegate is held as a weak pointer, which needs a shared owner to
// exist first; the constructor could not hand one out.
std::shared_ptr<VanyxMeshTaskManager> VanyxMeshTaskManager::create() {
  auto manager = std::shared_ptr<VanyxMeshTaskManager>(new VanyxMeshTaskManager());
  manager->advertiseManager_ = VanyxMeshAdvertisingPeripheralManager::create();
  manager->advertiseManager_->setDelegate(manager);
  return manager;
}

VanyxMeshTaskManager::~VanyxMeshTaskManager() { timers_.cancelAll(); }

// Null for an unknown MAC. Tasks that finished or failed are still found, since the map is emptied
// only by stopAndReset().
VanyxMeshTaskPtr VanyxMeshTaskManager::taskForMac(const std::string& mac) const {
  auto it = taskMap_.find(mac);
  return it == taskMap_.end() ? nullptr : it->second;
}

void VanyxMeshTaskManager::resetTaskWithActivator(const std::shared_ptr<VanyxSmartBeaconMeshActivator>& activator) {
  // The reset must come first, because it also clears currentActivator_.
  stopAndReset();
  currentActivator_ = activator;
}

void VanyxMeshTaskManager::appendBeaconTaskList(const std::vector<VanyxMeshTaskPtr>& list) {
  auto activator = currentActivator_.lock();
  if (!activator) return;
  for (const auto& task : list) {
    if (!task) continue;
    const std::string mac = task->mac();
    // The MAC stays in the map after its task has finished or failed, so the same device is
    // accepted again only after a reset.
    if (taskMap_.count(mac)) {
      VANYX_LOGI(kTmLog, "This beacon mesh task is exist! Mac: {}", mac);
      continue;
    }
    taskMap_[mac] = task;
    if (task->quickFrame && task->quickFrame->supportRecovery()) {
      auto state = activator->meshState();
      auto manager = state ? VanyxSmartBleMeshSIGMesh::getSIGMeshManager(state->meshId()) : nullptr;
      if (manager) {
        for (const auto& device : manager->getCurrentSigMeshDeviceList()) {
          // The mesh's list may write the MAC with colons while the task's has none; without
          // stripping them the two would not match.
          if (!device || tmWithoutColons(device->mac()) != mac) continue;
          Bytes k2 = VanyxSDKOpenSSLHelper().calculateK2WithN(state->netKey(), Bytes{0x00});
          Bytes node = vanyxsdk_dataFromHexString(device->nodeId());
          // Recovery is prepared only when both parts are usable: a K2 result, whose first byte
          // becomes the nid, and a node id of exactly two bytes. Otherwise the task goes through
          // ordinary pairing.
          if (!k2.empty() && node.size() == 2) {
            task->canRecover = true;
            task->recoverNodeId = node;
            task->nid = Bytes{k2[0]};
          }
          break;
        }
      }
    }
    // A task of another type, or without a MAC, stays in taskMap_ but is not queued, so no batch
    // picks it up.
    if (task->taskType == kVanyxMeshTaskTypeQuickFrame && !mac.empty()) {
      VANYX_LOGI(kTmLog, "[Beacon Mesh]: Append Beacon Mesh Task {}", mac);
      meshWaitList_.push_back(task);
    } else {
      VANYX_LOGI(kTmLog, "[Beacon Mesh]: task type or mac is not right, type:{},mac:{}", task->taskType, mac);
    }
  }
}

// Does the cloud work before start() for up to five devices. The results stay in the pre-fetched
// task objects until checkTaskHasPrepared() copies them. A call during a running pre-fetch is
// ignored.
void VanyxMeshTaskManager::prefetchNodeAndPairKey(const std::vector<VanyxMeshTaskPtr>& list) {
  if (list.empty() || preFetching_) return;
  preFetchMeshTaskList_ = list;
  std::vector<std::string> macs;
  std::vector<VanyxMeshTaskPtr> needPub;
  for (const auto& task : list) {
    if (!task || !task->quickFrame) continue;
    macs.push_back(task->mac());
    if (task->quickFrame->needPublishAddr()) needPub.push_back(task);
    if (macs.size() == kTmBatch) break;
  }
  preFetching_ = true;
  // Each pre-fetch has its own number, separate from generation_, so its late answers can be told
  // from those of a newer one.
  const uint64_t preFetch = ++preFetchGeneration_;
  std::weak_ptr<VanyxMeshTaskManager> weak = weak_from_this();
  auto onFetched = [weak, preFetch](const std::vector<std::string>& answered) {
    auto self = weak.lock();
    if (!self || preFetch != self->preFetchGeneration_) return;
    self->preFetching_ = false;
    self->timers_.cancel(kTmPreFetchKey);
    for (const auto& task : self->preFetchMeshTaskList_)
      if (task && tmHas(answered, task->mac())) task->isSendAdvertise = true;
  };
  // A pre-fetch that never hears back ends by itself; its devices are then fetched in the ordinary cycles.
  timers_.perform(kTmPreFetchKey, requestTimeout(), mainQueue(), [weak, preFetch] {
    auto self = weak.lock();
    if (self && preFetch == self->preFetchGeneration_) {
      self->preFetching_ = false;
      // Raising the number makes onFetched and the address callback ignore an answer that arrives
      // after the time-out.
      ++self->preFetchGeneration_;
    }
  });
  if (!needPub.empty()) {
    fetchPubAddressForTask(needPub, [weak, macs, onFetched, preFetch](std::optional<std::vector<Value>> records) {
      auto self = weak.lock();
      if (!self || preFetch != self->preFetchGeneration_) return;
      if (records) {
        self->preFetchNodeAndPairKeyForMacs(macs, onFetched);
      } else {
        self->preFetching_ = false;
      }
    });
  } else {
    preFetchNodeAndPairKeyForMacs(macs, onFetched);
  }
}

void VanyxMeshTaskManager::start() {
  if (checkTimerRunning_) return;
  // The order matters: pre-fetched tasks leave the wait list first, so the first batch does not
  // ask for them again. That batch is fetched before the timer runs, when the minimum of five does
  // not yet apply, so even a single device is requested at once.
  checkTaskHasPrepared();
  fetchPairKey(false);
  startCheckTimer();
}

// Matches waiting tasks to pre-fetched ones by MAC and copies the results across, since the two
// may be different objects for one device. A non-empty nodeId marks a pre-fetched task as usable;
// the others stay waiting for an ordinary batch.
void VanyxMeshTaskManager::checkTaskHasPrepared() {
  std::vector<VanyxMeshTaskPtr> collected;
  std::map<std::string, std::string> nodes;
  for (const auto& task : meshWaitList_) {
    if (collected.size() >= preFetchMeshTaskList_.size()) break;
    for (const auto& pre : preFetchMeshTaskList_) {
      if (!pre || pre->mac() != task->mac() || pre->nodeId.empty()) continue;
      task->localId = pre->localId;
      task->pubaddressResult = pre->pubaddressResult;
      task->nodeId = pre->nodeId;
      task->unicastAddr = pre->unicastAddr;
      task->pairKey = pre->pairKey;
      task->isSendAdvertise = pre->isSendAdvertise;
      collected.push_back(task);
      nodes[task->mac()] = task->nodeId;
      break;
    }
  }
  if (!collected.empty()) {
    // A pre-fetch does not report its node ids to the activator, so this is where it learns them,
    // before the devices are advertised.
    if (auto activator = currentActivator_.lock()) activator->updateNodeIDMap(nodes);
    // Moved only now, as removing tasks inside the loop above would invalidate its iterators.
    for (const auto& task : collected) {
      removeFromWaitList(task);
      resultList_.push_back(task);
    }
    startAdvertiseTaskList(collected);
  }
  // Ends the pre-fetch even if it is still under way: its timer is cancelled and the new number
  // shuts out its late callbacks.
  preFetching_ = false;
  ++preFetchGeneration_;
  timers_.cancel(kTmPreFetchKey);
  preFetchMeshTaskList_.clear();
}

// All or nothing: the completion gets one record per task, or none if any call failed, was
// unreadable or came too late. An empty task list counts as success, and a missing mesh state as
// failure; both are answered before the function returns.
void VanyxMeshTaskManager::fetchPubAddressForTask(const std::vector<VanyxMeshTaskPtr>& tasks,
                                                  std::function<void(std::optional<std::vector<Value>>)> completion) {
  auto activator = currentActivator_.lock();
  auto state = activator ? activator->meshState() : nullptr;
  if (!state || tasks.empty()) {
    completion(tasks.empty() ? std::optional<std::vector<Value>>(std::vector<Value>{}) : std::nullopt);
    return;
  }
  // The allocation of the mesh groups, called directly: one call per task, joined when all have answered
  // (or the time-out ends the wait, counted as a failure).
  struct Join {
    size_t pending = 0;
    bool done = false;
    bool failed = false;
    std::vector<Value> records;
    std::function<void(std::optional<std::vector<Value>>)> completion;
  };
  auto join = std::make_shared<Join>();
  join->pending = tasks.size();
  join->completion = std::move(completion);
  std::weak_ptr<VanyxMeshTaskManager> weak = weak_from_this();
  auto finish = [weak, tasks, join] {
    // The last answer and the time-out can both arrive here; the first one wins and the other does
    // nothing.
    if (join->done) return;
    join->done = true;
    if (auto self = weak.lock()) self->timers_.cancel(kTmPubKey);
    VANYX_LOGI(kTmLog, "[Beacon Mesh]: PubAddress pull success");
    // With three tasks and one unreadable answer there are two records, so the whole allocation
    // fails and no task is changed.
    if (join->failed || join->records.size() < tasks.size()) {
      join->completion(std::nullopt);
      return;
    }
    // Records stand in the order the answers came. Every call sends the same parameters, so any
    // answer suits any task, and pairing them by index gives each task its own.
    for (size_t i = 0; i < tasks.size(); ++i) {
      const Value& record = join->records[i];
      tasks[i]->localId = vanyxsdk_dataFromHexString(record.value("localId", ""));
      tasks[i]->pubaddressResult = record.value("pubR", int64_t{0});
    }
    join->completion(join->records);
  };
  timers_.perform(kTmPubKey, requestTimeout(), mainQueue(), [join, finish] {
    join->failed = true;
    finish();
  });
  const Value post{{"meshId", state->meshId()}, {"type", state->firstAppKey() ? "1" : "0"}};
  for (size_t i = 0; i < tasks.size(); ++i) {
    auto request = std::make_shared<VanyxSmartRequest>();
    request->requestWithApiName(
        kTmApiLocalIdAlloc, post, "2.0",
        [request, join, finish](const Value& answer) {
          if (join->done) return;
          if (auto value = tmHexNumber(answer)) {
            // The local id is the value plus 0x4000, kept to 16 bits: the answer "1a" gives
            // localId "401a" and pubR 26.
            join->records.push_back(Value{{"localId", fmt::format("{:04x}", (*value + 0x4000) & 0xFFFF)}, {"pubR", *value}});
          }
          if (--join->pending == 0) finish();
        },
        [request, join, finish](const VanyxError&) {
          if (join->done) return;
          if (--join->pending == 0) finish();
        });
  }
}

// Erases from the list, so callers that loop must go over a copy and not over meshWaitList_
// itself.
void VanyxMeshTaskManager::removeFromWaitList(const VanyxMeshTaskPtr& task) {
  meshWaitList_.erase(std::remove(meshWaitList_.begin(), meshWaitList_.end(), task), meshWaitList_.end());
}

void VanyxMeshTaskManager::failTask(const VanyxMeshTaskPtr& task, std::string_view text) {
  removeFromWaitList(task);
  if (auto activator = currentActivator_.lock()) activator->beaconMeshFailed(task->mac(), vanyxBeaconMeshError(text));
}

// Sends the next batch from the front of the wait list. While the check timer runs, fewer than
// five waiting tasks are left for it unless force is set: of seven devices, five go at start() and
// the last two wait for a later check.
void VanyxMeshTaskManager::fetchPairKey(bool force) {
  if (checkTimerRunning_ && meshWaitList_.size() < kTmBatch && !force) {
    requesting_ = false;
    return;
  }
  std::vector<std::string> macs;
  std::vector<VanyxMeshTaskPtr> needPub;
  for (const auto& task : meshWaitList_) {
    macs.push_back(task->mac());
    if (task->quickFrame && task->quickFrame->needPublishAddr()) needPub.push_back(task);
    if (macs.size() == kTmBatch) break;
  }
  if (macs.empty()) {
    requesting_ = false;
    return;
  }
  // Stays set through address, node id and key requests. It keeps checkRemainTasking() from
  // starting a second batch or ending the run in between.
  requesting_ = true;
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxMeshTaskManager> weak = weak_from_this();
  auto fetch = [weak, macs, generation] {
    auto self = weak.lock();
    if (!self || !self->current(generation)) return;
    self->fetchNodeAndPairKeyForMacs(macs, [weak, macs, generation](const std::vector<std::string>& answered) {
      auto self = weak.lock();
      if (!self || !self->current(generation)) return;
      // Collected anew from the wait list, so a task that left it during the request is not
      // handled twice.
      std::vector<VanyxMeshTaskPtr> batch;
      for (const auto& task : self->meshWaitList_)
        if (tmHas(macs, task->mac())) batch.push_back(task);
      if (!answered.empty()) {
        std::vector<VanyxMeshTaskPtr> ready;
        for (const auto& task : batch) {
          if (!tmHas(answered, task->mac())) continue;
          task->isSendAdvertise = true;
          ready.push_back(task);
        }
        VANYX_LOGI(kTmLog, "[Beacon Mesh]: needOutList count：{}", ready.size());
        for (const auto& task : ready) {
          // Goes into the result list before advertising starts, so the device still counts as
          // open work when the run is checked.
          self->removeFromWaitList(task);
          self->resultList_.push_back(task);
        }
        self->startAdvertiseTaskList(ready);
      } else {
        for (const auto& task : batch) {
          // Tasks below the limit keep their place in the wait list and are asked for again in a
          // later batch.
          if (++task->retryTimes >= kTmMaxCycles) self->failTask(task, kVanyxBeaconMeshRequestTimeoutText);
        }
      }
      // Checked again because the activator was called above and may have reset this manager
      // meanwhile; a new batch must not start for the old run.
      if (self->current(generation)) self->fetchPairKey(false);
    });
  };
  if (!needPub.empty()) {
    fetchPubAddressForTask(needPub, [weak, needPub, fetch, force, generation](std::optional<std::vector<Value>> records) {
      auto self = weak.lock();
      if (!self || !self->current(generation)) return;
      if (!records) {
        // Only the tasks that needed an address fail. The rest of the batch is still waiting and
        // goes into the next fetch, with the same force.
        for (const auto& task : needPub) self->failTask(task, kVanyxBeaconMeshRequestTimeoutText);
        if (self->current(generation)) self->fetchPairKey(force);
        return;
      }
      fetch();
    });
  } else {
    fetch();
  }
}

void VanyxMeshTaskManager::fetchNodeAndPairKeyForMacs(const std::vector<std::string>& macs, VanyxMeshMacListBlock completion) {
  fetchNodeAndPairKey(macs, true, std::move(completion));
}

void VanyxMeshTaskManager::preFetchNodeAndPairKeyForMacs(const std::vector<std::string>& macs,
                                                         VanyxMeshMacListBlock completion) {
  fetchNodeAndPairKey(macs, false, std::move(completion));
}

// Common path for both kinds of fetch. With waitList it works on meshWaitList_, drops answers from
// before a reset and sets its own time-out; without it, it works on the pre-fetch list and relies
// on the timer set by prefetchNodeAndPairKey().
void VanyxMeshTaskManager::fetchNodeAndPairKey(const std::vector<std::string>& macs, bool waitList,
                                               VanyxMeshMacListBlock completion) {
  auto activator = currentActivator_.lock();
  if (!activator) {
    completion({});
    return;
  }
  // Exactly one answer reaches the completion: the cloud's, or the time-out's (an empty one for a batch,
  // which counts a failed cycle, and fails the batch at once when nothing answered at all).
  auto once = std::make_shared<VanyxMeshMacListBlock>(std::move(completion));
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxMeshTaskManager> weak = weak_from_this();
  const char* timerKey = waitList ? kTmBatchKey : kTmPreFetchKey;
  auto answer = [once, weak, timerKey](const std::vector<std::string>& answered) {
    if (!*once) return;
    // Taken out and emptied before it runs, so a second answer finds nothing to call.
    auto block = std::move(*once);
    *once = nullptr;
    // Must come before the block: the block may start the next batch, which sets a timer under
    // this same key, and cancelling afterwards would remove that new one.
    if (auto self = weak.lock()) self->timers_.cancel(timerKey);
    block(answered);
  };
  if (waitList) {
    timers_.perform(kTmBatchKey, requestTimeout(), mainQueue(), [weak, once, macs, generation] {
      auto self = weak.lock();
      if (!self || !*once || !self->current(generation)) return;
      *once = nullptr;
      VANYX_LOGI(kTmLog, "[Beacon Mesh]: node ids or pair keys did not answer in time");
      // A separate copy, because failTask() erases from the wait list.
      std::vector<VanyxMeshTaskPtr> batch;
      for (const auto& task : self->meshWaitList_)
        if (tmHas(macs, task->mac())) batch.push_back(task);
      for (const auto& task : batch) self->failTask(task, kVanyxBeaconMeshRequestTimeoutText);
      if (self->current(generation)) self->fetchPairKey(false);
    });
  }
  activator->fetchNodeIDforNumber(static_cast<int64_t>(macs.size()), [weak, macs, waitList, answer, generation](
                                                                          const std::vector<int64_t>& ids) {
    auto self = weak.lock();
    // After a reset the completion is deliberately left uncalled; stopAndReset() has already
    // cancelled the timer and cleared requesting_.
    if (!self || (waitList && !self->current(generation))) return;
    if (ids.empty()) {
      answer({});
      return;
    }
    if (waitList) {
      VANYX_LOGI(kTmLog, "fetch Node ID complete");
    } else {
      VANYX_LOGI(kTmLog, "pre fetch Node ID complete");
    }
    auto& list = waitList ? self->meshWaitList_ : self->preFetchMeshTaskList_;
    std::vector<VanyxSmartMeshBeaconPairKeyParamModel> records;
    std::map<std::string, std::string> nodes;
    // Ids beyond the MACs asked for are ignored; MACs without one get no record.
    for (size_t i = 0; i < ids.size() && i < macs.size(); ++i) {
      for (const auto& task : list) {
        if (!task || task->mac() != macs[i] || !task->quickFrame) continue;
        // The same id in two forms: 18 becomes the bytes 00 12 and the text "0012".
        task->unicastAddr = tmTwoBytes(ids[i]);
        task->nodeId = fmt::format("{:04x}", ids[i] & 0xFFFF);
        records.push_back(VanyxSmartMeshBeaconPairKeyParamModel{macs[i], task->quickFrame->device_rand.value_or(""),
                                                                task->quickFrame->auth.value_or("")});
        if (waitList) nodes[macs[i]] = task->nodeId;
        VANYX_LOGI(kTmLog, "【Beacon Mesh】fetch nodeID: {} for Mac: {}", task->nodeId, macs[i]);
      }
    }
    if (records.empty()) {
      answer({});
      return;
    }
    auto activator = self->currentActivator_.lock();
    if (!activator) {
      answer({});
      return;
    }
    activator->fetchPairKey(records, [weak, records, nodes, waitList, answer, generation](
                                         const std::optional<std::map<std::string, std::string>>& keys,
                                         const std::optional<VanyxError>& error) {
      auto self = weak.lock();
      if (!self || (waitList && !self->current(generation))) return;
      // Done before the error check, so the activator knows the node ids even when the keys could
      // not be fetched.
      if (waitList) {
        if (auto activator = self->currentActivator_.lock()) activator->updateNodeIDMap(nodes);
      }
      if (error || !keys) {
        answer({});
        return;
      }
      auto& list = waitList ? self->meshWaitList_ : self->preFetchMeshTaskList_;
      for (const auto& [mac, key] : *keys) {
        for (const auto& task : list) {
          if (task && task->mac() == mac) {
            task->pairKey = key;
            break;
          }
        }
      }
      // Names every device asked for, also one the cloud returned no key for: three asked and two
      // keys still give three MACs. The missing key is caught in startAdvertiseTaskList().
      std::vector<std::string> asked;
      for (const auto& record : records) asked.push_back(record.mac);
      answer(asked);
    });
  });
}

// Builds each task's packages and hands it to the advertising manager. A device whose package
// cannot be built is reported and skipped, and the others go on.
void VanyxMeshTaskManager::startAdvertiseTaskList(const std::vector<VanyxMeshTaskPtr>& tasks) {
  auto activator = currentActivator_.lock();
  if (!activator) return;
  for (const auto& task : tasks) {
    VANYX_LOGI(kTmLog, "[Beacon Mesh]: Task Data has prepared, go send package {}", task->mac());
    // Sub-packages are used while fewer than four beacon-mesh devices have been scanned; the count
    // is read anew for each task.
    const bool subPackage = VanyxSmartSIGMeshSearch::sharedInstance().scannedBeaconMeshCount() < 4;
    task->resetAdvertiseData = activator->calculateUnbindMessage(*task);
    // A key the cloud did not give (or of another length) cannot encrypt a package the device reads:
    // the device fails at once instead of being advertised something undecryptable.
    if (activator->calculateRequestPackage(*task, subPackage)) {
      activator->beaconMeshFailed(task->mac(), vanyxBeaconMeshError(kVanyxBeaconMeshPairKeyInvalidText));
      continue;
    }
    advertiseManager_->startAdvertising(task);
  }
}

void VanyxMeshTaskManager::startCheckTimer() {
  timers_.cancel(kTmCheckKey);
  std::weak_ptr<VanyxMeshTaskManager> weak = weak_from_this();
  timers_.performRepeating(kTmCheckKey, kTmCheckInterval, mainQueue(), [weak] {
    if (auto self = weak.lock()) self->checkRemainTasking();
  });
  // Set before the first check, which returns at once while the flag is false.
  checkTimerRunning_ = true;
  checkRemainTasking();
}

// Runs every 500 ms and once at start. Tasks being advertised keep the run open through
// resultList_ even when nothing waits.
void VanyxMeshTaskManager::checkRemainTasking() {
  if (!checkTimerRunning_) return;
  if (meshWaitList_.empty() && resultList_.empty() && !requesting_) {
    VANYX_LOGI(kTmLog, "[Beacon Mesh]: No Task, NO request，no continue tasks");
    timers_.cancel(kTmCheckKey);
    // Cleared before the activator is told, because start() does nothing while it is set.
    checkTimerRunning_ = false;
    advertiseManager_->stopAdvertise();
    if (auto activator = currentActivator_.lock()) activator->beaconMeshFinishAll();
    return;
  }
  // With fewer than five waiting, a batch goes out only when checkCanMeshFetch() is false, which
  // forces it.
  if (!meshWaitList_.empty() && !requesting_) fetchPairKey(!checkCanMeshFetch());
}

// Handles a device's answer and returns its task, or null for an unknown MAC. A recoverable device
// that answers without the recovery mark is advertised a second time and stays in the result list;
// otherwise the device is finished and removed from it.
VanyxMeshTaskPtr VanyxMeshTaskManager::taskComplete(const std::string& mac,
                                                    const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& info) {
  auto task = taskForMac(mac);
  const bool restored = info && info->extendInfo.is_object() &&
                        info->extendInfo.value(std::string(kVanyxQuickRecoverSuccess), false) == true;
  if (task && task->canRecover && task->recoverNodeId && task->nid && !restored) {
    advertiseManager_->deviceHasPaird(mac);
    // Clearing both is what ends the detour: the next answer for this MAC fails the test above and
    // completes the task.
    task->nid.reset();
    task->recoverNodeId.reset();
    startAdvertiseTaskList({task});
    return task;
  }
  advertiseManager_->deviceHasPaird(mac);
  // A restored device's info keeps the node id it came with; any other gets the one fetched here,
  // or an empty text when the task is unknown.
  if (info && !restored) info->nodeId = task ? task->nodeId : std::string();
  resultList_.erase(std::remove_if(resultList_.begin(), resultList_.end(),
                                   [&](const VanyxMeshTaskPtr& t) { return t && t->mac() == mac; }),
                    resultList_.end());
  if (task) task->canRecover = false;
  return task;
}

void VanyxMeshTaskManager::beaconMeshTaskTimeout(const std::string& mac) {
  if (auto activator = currentActivator_.lock()) activator->beaconMeshFailed(mac, vanyxBeaconMeshError(kVanyxBeaconMeshAdvertiseTimeoutText));
}

void VanyxMeshTaskManager::stopAndReset() {
  // Raised first, so callbacks of the old run that are still on their way find a different number
  // and stop. The pre-fetch list, number and timer are left alone, so its results can still serve
  // the next start().
  ++generation_;
  timers_.cancel(kTmCheckKey);
  timers_.cancel(kTmBatchKey);
  timers_.cancel(kTmPubKey);
  checkTimerRunning_ = false;
  advertiseManager_->stopAndReset();
  currentActivator_.reset();
  requesting_ = false;
  meshWaitList_.clear();
  resultList_.clear();
  taskMap_.clear();
}

}  // namespace vanyx
