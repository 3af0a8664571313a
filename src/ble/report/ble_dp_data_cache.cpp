/*
 * Stores device reports that have to wait and sends them to the cloud in batches once the MQTT
 * channel is connected. Public calls hand their work to queue_, where the stores, replays,
 * counters and listening state are used; only the run id and the login observer have locks of
 * their own. A replay goes through one type's devices in turn: nextBatch() sends the oldest
 * entries, onAnswer() drops what the cloud took and schedules the next batch, and a failure or
 * silence ends that device's turn. Batches in flight elsewhere are kept as pending and filed as
 * offline entries by a later run if nobody settled them.
 */
#include "ble/report/ble_dp_data_cache.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/process_exit.h"
#include "foundation/random.h"
#include "foundation/safe_id.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/user_notifications.h"

namespace vanyx {
namespace {

constexpr int kCacheConnected = 2;

// Checked before a type is used as an index into the per-type arrays.
bool cacheTypeKnown(int type) { return type == 0 || type == 1; }

// Entries a batch may file offline: of a known type, a safe device id and at least one entry.
bool cacheFileable(int type, const std::string& devId, const Value& entries) {
  return cacheTypeKnown(type) && vanyxsdk_isSafeId(devId) && entries.is_array() && !entries.empty();
}

std::string cacheBatchVersion(int type) { return type == 0 ? "1.0" : "2.0"; }

// Eight random bytes give 16 hex characters. Pending batch ids that start with this id and a colon
// belong to the present run.
std::string cacheNewRunId() { return vanyxsdk_hexString(vanyxsdk_randomBytes(8)); }

// The entry as the cloud gets it: without the document's number.
Value cacheSentForm(const Value& entry) {
  // Works on a copy: the stored entry must keep its number, because the drop after the answer goes
  // by it.
  Value sent = entry;
  if (sent.is_object()) sent.erase(std::string(kVanyxBLEDPCacheSeqKey));
  return sent;
}

}  // namespace

std::shared_ptr<VanyxBLEDPDataCache> VanyxBLEDPDataCache::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEDPDataCache>> cache([] {
    std::shared_ptr<VanyxBLEDPDataCache> made(new VanyxBLEDPDataCache());
    // Reports handed over just before the process leaves (a sign-out's batches, say) are on this queue
    // only: they reach the disk while the queues that write kept state still run.
    vanyxsdk_addProcessExitStep(VanyxProcessExitStage::KeptState,
                                [queue = made->queue_](std::chrono::steady_clock::time_point deadline) {
                                  // Shared with the queued task, which may run only after the
                                  // deadline has passed and this step has returned.
                                  auto ran = std::make_shared<std::promise<void>>();
                                  auto done = ran->get_future();
                                  // An empty task at the end of the queue: once it has run, the
                                  // work handed over before it is done.
                                  queue->async([ran] { ran->set_value(); });
                                  done.wait_until(deadline);
                                });
    return made;
  }());
  return *cache;
}

VanyxBLEDPDataCache::VanyxBLEDPDataCache()
    : queue_(DispatchQueue::create("com.vanyx.unsync.dpcache.cache")),
      request_(std::make_shared<VanyxSmartRequest>()),
      runId_(cacheNewRunId()) {}

VanyxBLEDPDataCache::~VanyxBLEDPDataCache() = default;

// Sorts the pending document in three: batches of this run go to kept, usable batches of earlier
// runs are returned, and what is left appears in neither, by which adoptLeftoverPending()
// recognises it as waste.
std::vector<VanyxBLEDPDataCache::PendingLeftover> VanyxBLEDPDataCache::leftoverPendingBatches(const Value& content,
                                                                                             const std::string& runId,
                                                                                             Value* kept) {
  std::vector<PendingLeftover> leftovers;
  if (kept) *kept = Value::object();
  if (!content.is_object()) return leftovers;
  const std::string prefix = runId + ":";
  for (const auto& [batchId, batch] : content.items()) {
    // Matches at the start only: with run id ab12, the batch ab12:7 is this run's and cd34:ab12:7
    // is not. A batch of this run is kept whatever its form.
    if (batchId.rfind(prefix, 0) == 0) {
      if (kept) (*kept)[batchId] = batch;  // this run's own: still in flight or waiting
      continue;
    }
    if (!batch.is_object()) continue;
    PendingLeftover leftover;
    leftover.batchId = batchId;
    leftover.devId = vanyxsdk_toString(batch.value("devId", Value()));
    const Value type = batch.value("type", Value(-1));
    // A missing or foreign type becomes -1, which cacheFileable() turns down just below.
    leftover.type = type.is_number_integer() && (type == 0 || type == 1) ? type.get<int>() : -1;
    leftover.entries = batch.value("batchDps", Value());
    if (!cacheFileable(leftover.type, leftover.devId, leftover.entries)) continue;
    leftovers.push_back(std::move(leftover));
  }
  return leftovers;
}

std::string VanyxBLEDPDataCache::runId() const {
  // The id is read on the queue and by other callers, while resetForTesting() replaces it outside
  // the queue.
  std::lock_guard lock(runMutex_);
  return runId_;
}

std::string VanyxBLEDPDataCache::getCachePathWithType(int type) {
  if (!cacheTypeKnown(type)) return "";
  return std::string(VanyxBLEDPCacheStore::kOfflineDocuments[static_cast<size_t>(type)]);
}

std::string VanyxBLEDPDataCache::getReportDpsTime(const std::optional<std::string>& dpsTime) {
  if (dpsTime && !dpsTime->empty()) return *dpsTime;
  // Whole seconds, rounded down: 1700000000.9 becomes 1700000000. An empty time counts as none.
  return std::to_string(static_cast<int64_t>(std::floor(vanyxsdk_serverTimeIntervalSince1970())));
}

// For these reasons onAnswer() drops the entries as if they had been accepted, so they are not
// sent again. After any other error they stay for a later pass.
bool VanyxBLEDPDataCache::ignoreCacheError(const VanyxError& error) {
  const std::string reason = error.failureReason();
  return reason == "ILLEGAL" || reason == "PERMISSION_DENIED" || reason == "NOT_EXISTS";
}

// Gives the owner's store, opening it if needed, and keeps stores_ ordered by use with the latest
// at the back. Call it on the queue only. It answers null when the owner has no document path, so
// callers check.
std::shared_ptr<VanyxBLEDPCacheStore> VanyxBLEDPDataCache::storeOf(const VanyxBLELocalOwner& owner) {
  auto path = VanyxBLELocalEncryption::documentPath(kVanyxBLEDPCacheJournal, owner);
  if (!path) return nullptr;
  auto found = std::find_if(stores_.begin(), stores_.end(), [&](const auto& store) {
    // The path is compared as well as the owner: if the same owner's files now lie elsewhere, the
    // store held for the old place does not fit any more.
    return store->owner() == owner && store->journalPath() == *path;
  });
  if (found == stores_.end()) {
    // The front is the store that has gone unused the longest.
    if (stores_.size() >= kStoresKept) {
      // Nothing it holds stays unwritten; a task that still holds it only writes it.
      stores_.front()->write();
      stores_.erase(stores_.begin());
    }
    stores_.push_back(std::make_shared<VanyxBLEDPCacheStore>(owner));
  } else {
    // Moves the store found to the back and keeps the order of the others: A, B, C becomes B, C, A
    // when A is asked for.
    std::rotate(found, found + 1, stores_.end());
  }
  return stores_.back();
}

void VanyxBLEDPDataCache::appendEntries(const VanyxBLELocalOwner& owner, int type, const std::string& devId,
                                        const Value& entries) {
  if (auto store = storeOf(owner)) {
    store->addEntries(type, devId, entries);
    // Written within the same task, so a report does not wait in memory for a later one.
    store->write();
  }
}

void VanyxBLEDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                               const std::optional<std::string>& dpsTime, int type) {
  // The owner is settled at the moment of the call. Read later on the queue, it could be another
  // user's, and the report would land in the wrong documents.
  restoreDataWithDevId(devId, dps, dpsTime, type, VanyxBLELocalEncryption::currentOwner());
}

void VanyxBLEDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                               const std::optional<std::string>& dpsTime, int type,
                                               const VanyxBLELocalOwner& owner) {
  if (!cacheTypeKnown(type) || !vanyxsdk_isSafeId(devId) || !dps.is_object() || dps.empty()) return;
  // Built before the work is queued, so a report without a time gets the time it was handed over
  // and not the time the queue reached it.
  const Value entries = Value::array({Value{{"dpsTime", getReportDpsTime(dpsTime)}, {"dps", dps}}});
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, devId, entries, type, owner] {
    if (auto self = weak.lock()) self->appendEntries(owner, type, devId, entries);
  });
}

void VanyxBLEDPDataCache::restoreDataWithDevIdBatchDps(const std::string& devId, const Value& batchDps, int type,
                                                       const VanyxBLELocalOwner& owner) {
  if (!cacheTypeKnown(type) || !vanyxsdk_isSafeId(devId) || !batchDps.is_array() || batchDps.empty()) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  // The queued task holds the cache weakly and copies of the arguments, so it neither keeps the
  // cache alive nor depends on the caller's data.
  queue_->async([weak, devId, batchDps, type, owner] {
    if (auto self = weak.lock()) self->appendEntries(owner, type, devId, batchDps);
  });
}

// ---- pending batches ----

void VanyxBLEDPDataCache::savePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId,
                                           const std::string& devId, int type, const Value& batchDps) {
  savePendingBatches({PendingBatch{owner, batchId, devId, type, batchDps}});
}

void VanyxBLEDPDataCache::savePendingBatches(std::vector<PendingBatch> batches) {
  // Such a batch could not be addressed later or has no list to file. Type and device id are not
  // checked until the batch is filed.
  std::erase_if(batches, [](const PendingBatch& batch) { return batch.batchId.empty() || !batch.batchDps.is_array(); });
  if (batches.empty()) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, batches = std::move(batches)] {
    auto self = weak.lock();
    if (!self) return;
    self->recordBatches(batches, [](VanyxBLEDPCacheStore& store, const PendingBatch& batch) {
      // leftoverPendingBatches() reads these same three keys in a later run, so both places have
      // to change together.
      store.keepPending(batch.batchId, Value{{"devId", batch.devId}, {"type", batch.type}, {"batchDps", batch.batchDps}});
    });
  });
}

void VanyxBLEDPDataCache::removePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId) {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, owner, batchId] {
    auto self = weak.lock();
    auto store = self ? self->storeOf(owner) : nullptr;
    // A batch that has already been filed or removed costs no journal record.
    if (!store || !store->pending().contains(batchId)) return;
    store->forgetPending(batchId);
    store->write();
  });
}

void VanyxBLEDPDataCache::filePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId,
                                           const std::string& devId, int type, const Value& batchDps) {
  filePendingBatches({PendingBatch{owner, batchId, devId, type, batchDps}});
}

void VanyxBLEDPDataCache::filePendingBatches(std::vector<PendingBatch> batches) {
  if (batches.empty()) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, batches = std::move(batches)] {
    auto self = weak.lock();
    if (!self) return;
    // A batch's entries and its leaving the pending document share a record.
    self->recordBatches(batches, [](VanyxBLEDPCacheStore& store, const PendingBatch& batch) {
      // Entries are added whether or not the batch was ever saved as pending. A batch that cannot
      // be filed adds none but still leaves the pending document below.
      if (cacheFileable(batch.type, batch.devId, batch.batchDps)) {
        store.addEntries(batch.type, batch.devId, batch.batchDps);
      }
      if (store.pending().contains(batch.batchId)) store.forgetPending(batch.batchId);
    });
  });
}

// Applies the change to each batch in its owner's store and writes once per store at the end. Five
// batches of one owner make five records and one append.
void VanyxBLEDPDataCache::recordBatches(const std::vector<PendingBatch>& batches,
                                        const std::function<void(VanyxBLEDPCacheStore&, const PendingBatch&)>& change) {
  std::vector<std::shared_ptr<VanyxBLEDPCacheStore>> touched;
  for (const auto& batch : batches) {
    auto store = storeOf(batch.owner);
    if (!store) continue;
    change(*store, batch);
    // Ending the record here makes each batch whole by itself: after a crash some batches may be
    // there and others not, but none in part.
    store->closeRecord();
    if (std::find(touched.begin(), touched.end(), store) == touched.end()) touched.push_back(store);
  }
  for (const auto& store : touched) store->write();
}

// Files what earlier runs left pending as offline entries. It runs on the queue, both when
// listening starts and at the start of each replay, and is cheap when nothing is left over.
void VanyxBLEDPDataCache::adoptLeftoverPending(const VanyxBLELocalOwner& owner) {
  auto store = storeOf(owner);
  if (!store || store->pending().empty()) return;
  Value kept;
  const auto leftovers = leftoverPendingBatches(store->pending(), runId(), &kept);
  // Equal sizes mean that everything pending belongs to this run.
  if (kept.size() == store->pending().size()) return;
  size_t adopted = 0;
  for (const auto& leftover : leftovers) {
    store->addEntries(leftover.type, leftover.devId, leftover.entries);
    // Shares a record with the entries added above. In separate records, a crash between the two
    // could leave the batch pending and filed at once, and the next run would file it again.
    store->forgetPending(leftover.batchId);
    store->closeRecord();
    adopted += leftover.entries.size();
  }
  // What an earlier run left and cannot be filed goes too.
  std::vector<std::string> unfiled;
  // The batches just filed are gone from the pending document by now, so whatever is neither there
  // for this run nor filed shows up here.
  for (const auto& [batchId, unused] : store->pending().items()) {
    if (!kept.contains(batchId)) unfiled.push_back(batchId);
  }
  // A loop of its own, because forgetPending() removes from the very object the loop above walks.
  // These removals form one record, which write() closes.
  for (const auto& batchId : unfiled) store->forgetPending(batchId);
  store->write();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[dp cache] {} entries of an earlier run filed for replay", adopted);
}

// ---- listening ----

void VanyxBLEDPDataCache::startListenMQTTState() {
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->counters_ = {0, 0};
    // An answer to a call sent before this start carries the old number, and onAnswer() then does
    // not count it against the new allowance.
    ++self->listeningRun_;
    self->listening_ = true;
    // What an earlier run left pending is filed for replay now (and again before each replay).
    self->adoptLeftoverPending(VanyxBLELocalEncryption::currentOwner());
  });
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationLoginSuccess), [weak](const Notification&) {
          if (auto self = weak.lock()) self->rejoinAfterLogin();
        });
  }
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  // Removed first so that a second start does not leave the cache registered twice.
  channel.removeDelegate(this);
  channel.addDelegate(shared_from_this());
  // A channel that is already up has no change of state to announce, so the replay is started from
  // here.
  if (channel.isConnected()) connected();
}

// Joins the channel again and replays for the user now signed in. The counters stay as they are: a
// login gives no new allowance, only startListenMQTTState() does.
void VanyxBLEDPDataCache::rejoinAfterLogin() {
  if (!isListening()) return;
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  channel.addDelegate(shared_from_this());
  if (channel.isConnected()) connected();
}

void VanyxBLEDPDataCache::stopListenMQTTState() {
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_.reset();
  }
  VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this);
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  // A pass under way is not cut short by this, since nextBatch() does not look at listening_.
  queue_->async([weak] {
    if (auto self = weak.lock()) self->listening_ = false;
  });
}

bool VanyxBLEDPDataCache::isListening() const {
  bool listening = false;
  // Waits its turn on the queue, so a start or stop made just before is already reflected in the
  // answer.
  queue_->sync([&] { listening = listening_; });
  return listening;
}

void VanyxBLEDPDataCache::mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>&) {
  if (state != kCacheConnected) return;
  connected();
}

void VanyxBLEDPDataCache::connected() {
  // The batch limit is not reset here: it holds from one start of listening to the next, so a link that
  // keeps dropping and coming back does not get a fresh allowance at each connection.
  reportDataToServiceWithType(0);
  reportDataToServiceWithType(1);
}

// ---- replay ----

void VanyxBLEDPDataCache::reportDataToServiceWithType(int type) {
  if (!cacheTypeKnown(type)) return;
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  queue_->async([weak, type] {
    if (auto self = weak.lock()) self->replayNow(type);
  });
}

void VanyxBLEDPDataCache::replayNow(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  // One pass per type at a time. Several requests during a pass are remembered as one, and
  // nextBatch() starts the new pass when the devices run out.
  if (replay.running) {
    // The pass under way knows only the devices it started with: another pass follows it.
    replay.again = true;
    return;
  }
  const VanyxBLELocalOwner owner = VanyxBLELocalEncryption::currentOwner();
  auto store = storeOf(owner);
  if (!store) return;  // nobody signed in
  // Comes before the devices are listed, so entries just filed from an earlier run are part of
  // this pass.
  adoptLeftoverPending(owner);
  // Fixed for the whole pass: if another user signs in meanwhile, the remaining batches are still
  // read from the store the device list came from.
  replay.owner = owner;
  replay.devices.clear();
  // Only the ids are noted. The entries are read when a device's turn comes, so those stored in
  // the meantime go along.
  for (const auto& [devId, unused] : store->offline(type).items()) {
    if (devId != kVanyxBLEDPCacheNextSeqKey) replay.devices.push_back(devId);
  }
  replay.running = true;
  nextBatch(type);
}

// Sends one batch for the first device that still has entries and returns; the answer or the timer
// brings control back here. Devices without entries are passed over in the loop, and when none is
// left the pass ends.
void VanyxBLEDPDataCache::nextBatch(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  auto store = storeOf(replay.owner);
  // The owner has no document path any more: emptying the list ends the pass through the normal
  // way out below.
  if (!store) replay.devices.clear();
  while (!replay.devices.empty()) {
    const std::string devId = replay.devices.front();
    const Value& content = store->offline(type);
    const auto found = content.find(devId);
    if (found == content.end() || !found->is_array() || found->empty()) {
      // An emptied list is removed from the store, so later passes do not visit the device again.
      // A device that is already gone needs no record.
      if (found != content.end()) {
        store->eraseDevice(type, devId);
        store->write();
      }
      replay.devices.pop_front();
      continue;
    }
    const Value& list = *found;
    const size_t count = std::min(list.size(), kBatchSize);
    Value batch = Value::array();
    std::set<int64_t> seqs;
    for (size_t i = 0; i < count; ++i) {
      batch.push_back(cacheSentForm(list[i]));
      // The numbers do not travel with the entries; they stay here so that the answer can drop
      // just this batch.
      seqs.insert(VanyxBLEDPCacheStore::entrySeq(list[i]));
    }
    // A new number for each batch lets the timer and the answer tell whether the pass still waits
    // for them.
    replay.attempt = nextAttempt_++;
    const uint64_t attempt = replay.attempt;
    const uint64_t run = listeningRun_;
    std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
    // Set before the call goes out, so that a call that is never answered still ends the device's
    // turn.
    replay.timer = queue_->after(secondsToDuration(kAnswerSeconds), [weak, type, attempt] {
      auto self = weak.lock();
      if (!self || self->replays_[static_cast<size_t>(type)].attempt != attempt) return;
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] batch of type {} unanswered", type);
      self->endDeviceTurn(type);
    });
    // The timer set above keeps running, so a pass that stops here does not stay open for good: it
    // moves on to the next device after kAnswerSeconds, and finishes when no device is left.
    if (counters_[static_cast<size_t>(type)] > kBatchesPerListening) return;  // this listening sends no more
    const Value params = {{"devId", devId}, {"batchDps", batch}, {"gwId", devId}};
    const VanyxBLELocalOwner owner = replay.owner;
    // Success and failure meet here and move to the queue, because the replay state may only be
    // touched there. The device, owner and numbers travel along, as the pass may have moved on
    // when the answer comes.
    auto answer = [weak, type, attempt, run, owner, devId, seqs](bool success, std::optional<VanyxError> error) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, type, attempt, run, owner, devId, seqs, success, error] {
        if (auto me = weak.lock()) me->onAnswer(type, attempt, run, owner, devId, seqs, success, error);
      });
    };
    request_->requestWithApiName(
        kVanyxDpBatchReportApi, params, cacheBatchVersion(type), [answer](const Value&) { answer(true, std::nullopt); },
        [answer](const VanyxError& error) { answer(false, error); });
    return;
  }
  replay.running = false;
  replay.attempt = 0;
  // The wish is cleared before the new pass begins; otherwise that pass would end by starting yet
  // another.
  if (std::exchange(replay.again, false)) replayNow(type);
}

// Has two parts: first the stored entries are settled, even for an answer that comes late, then
// the pass moves on, but only if it still waits for this very call.
void VanyxBLEDPDataCache::onAnswer(int type, uint64_t attempt, uint64_t run, const VanyxBLELocalOwner& owner,
                                   const std::string& devId, const std::set<int64_t>& seqs, bool success,
                                   const std::optional<VanyxError>& error) {
  // Failures count as well as successes, so the allowance limits calls, not delivered batches.
  if (run == listeningRun_) ++counters_[static_cast<size_t>(type)];
  const bool drop = success || (error && ignoreCacheError(*error));
  if (drop) {
    // Exactly the entries this call sent, as the document stands now: entries stored meanwhile stay, and a
    // late answer cannot take entries of a newer pass.
    auto store = storeOf(owner);
    // If the device's list has been erased meanwhile there is nothing to drop, and the journal is
    // spared a record.
    if (store && store->offline(type).contains(devId)) {
      store->dropEntries(type, devId, seqs);
      store->write();
    }
  }
  Replay& replay = replays_[static_cast<size_t>(type)];
  if (replay.attempt != attempt || replay.devices.empty()) return;  // late: its wait ended the device's turn
  replay.timer.cancel();
  // From here until the next batch no call is awaited, so a timer that has already fired finds
  // another number and does nothing.
  replay.attempt = 0;
  // This holds for the ignorable errors too: their entries are gone, but what else the device has
  // waits for a later pass.
  if (!success) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[dp cache] batch of type {} failed: {} {}", type,
               error ? error->code : 0, error ? error->failureReason() : "");
    endDeviceTurn(type);
    return;
  }
  std::weak_ptr<VanyxBLEDPDataCache> weak = weak_from_this();
  // The device stays at the front, so the next batch takes its following entries. If none are
  // left, nextBatch() erases its list and goes on to the next device.
  replay.timer = queue_->after(secondsToDuration(kBetweenBatchesSeconds), [weak, type] {
    if (auto self = weak.lock()) self->nextBatch(type);
  });
}

// Leaves the device's remaining entries stored for a later pass. With the attempt cleared, a late
// answer can still drop what it delivered but no longer steers the pass.
void VanyxBLEDPDataCache::endDeviceTurn(int type) {
  Replay& replay = replays_[static_cast<size_t>(type)];
  replay.attempt = 0;
  if (!replay.devices.empty()) replay.devices.pop_front();
  nextBatch(type);
}

// ---- views ----

Value VanyxBLEDPDataCache::storedEntries(int type) {
  Value content = Value::object();
  if (!cacheTypeKnown(type)) return content;
  // Copies the document on the queue. The counter and the entry numbers are then taken out of the
  // copy, and the store keeps its own.
  queue_->sync([&] {
    if (auto store = storeOf(VanyxBLELocalEncryption::currentOwner())) content = store->offline(type);
  });
  content.erase(std::string(kVanyxBLEDPCacheNextSeqKey));
  for (auto& [devId, list] : content.items()) {
    if (!list.is_array()) continue;
    for (auto& entry : list) entry = cacheSentForm(entry);
  }
  return content;
}

Value VanyxBLEDPDataCache::pendingBatches() {
  Value content = Value::object();
  queue_->sync([&] {
    if (auto store = storeOf(VanyxBLELocalEncryption::currentOwner())) content = store->pending();
  });
  return content;
}

// The task runs on the queue behind the work handed over so far. An empty one is ignored.
void VanyxBLEDPDataCache::afterQueuedWork(std::function<void()> task) {
  if (task) queue_->async(std::move(task));
}

bool VanyxBLEDPDataCache::isReplaying(int type) {
  bool running = false;
  if (!cacheTypeKnown(type)) return false;
  queue_->sync([&] { running = replays_[static_cast<size_t>(type)].running; });
  return running;
}

// Answers of the current listening, failed ones included; a new start sets the count back to 0.
int VanyxBLEDPDataCache::answeredCalls(int type) {
  int count = 0;
  if (!cacheTypeKnown(type)) return 0;
  queue_->sync([&] { count = counters_[static_cast<size_t>(type)]; });
  return count;
}

void VanyxBLEDPDataCache::resetForTesting() {
  {
    std::lock_guard lock(observerMutex_);
    loginObserver_.reset();
  }
  VanyxSmartMQTTChannel::sharedInstance().removeDelegate(this);
  queue_->sync([&] {
    for (auto& replay : replays_) {
      // Cancelled before the state is replaced, so that no wait of the old pass acts on the new
      // one.
      replay.timer.cancel();
      replay = Replay{};
    }
    counters_ = {0, 0};
    // Answers still on their way carry the old number and do not count after the reset.
    ++listeningRun_;
    listening_ = false;
    // Every change is in the journal when its task ends: a new process reads it from there.
    stores_.clear();
  });
  std::lock_guard lock(runMutex_);
  // With a new id, batches still pending look like those of an earlier run, and the next
  // adoptLeftoverPending() files them as it would after a restart.
  runId_ = cacheNewRunId();
}

}  // namespace vanyx
