// VanyxBLEDPDataCache: the offline store of DP reports the cloud did not take, shared by the BLE and the
// beacon report paths, and their replay through the cloud's batch report API once the MQTT channel
// connects. Two documents per user and region, sealed by the BLE local store: type 0 "ble/detail" (replayed
// with batch version 1.0) and type 1 "ble/detail3" (version 2.0); each maps a device id to its entries
// {"dpsTime", "dps"}, oldest first. Beside them, "ble/pending" holds the batches a report service has taken
// for sending (or kept at a life-cycle event) until they are answered or filed here, so that a restart loses
// none: a later replay files what an earlier run left there.
//
// Every stored entry carries a number of its document ("seq", never sent), so that an answer (also one that
// comes after its 10 s) removes exactly the entries it was for, and entries stored meanwhile stay. Entries
// are filed under the owner (user and region) their report was made for, captured by the caller. Each
// owner's documents are held by a store (ble_dp_cache_store.h) that writes a change as its own journal
// record, so one more report kept costs its own bytes, and a batch filed offline leaves the pending
// document in the same record: after a crash it is in one of the two, once.
//
// Additions and every step of a replay run on one serial queue, so they never interleave on a document. A
// replay is a state machine on the timer service: batches of at most 100 entries of one device, 10 s for
// each answer, 1 s between batches; a batch that fails or stays unanswered ends that device's turn (the
// cloud's "ILLEGAL", "PERMISSION_DENIED" and "NOT_EXISTS" also drop it). At most 101 batches of a type are
// answered between two starts of listening, however often the MQTT link reconnects. Leaving the process runs
// what was queued first, so a sign-out just before it still files its batches. A document that cannot be
// read is moved aside (and logged), never overwritten.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble/manager/ble_local_encryption.h"
#include "ble/report/ble_dp_cache_store.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class DispatchQueue;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxDpBatchReportApi = "vanyx.m.device.dp.batchreport";

class VanyxBLEDPDataCache : public VanyxSmartMQTTChannelDelegate,
                            public std::enable_shared_from_this<VanyxBLEDPDataCache> {
 public:
  static constexpr size_t kBatchSize = 100;
  static constexpr int kBatchesPerListening = 100;  // a counter above this sends no more until listening restarts
  static constexpr double kAnswerSeconds = 10.0;
  static constexpr double kBetweenBatchesSeconds = 1.0;

  static std::shared_ptr<VanyxBLEDPDataCache> sharedInstance();
  ~VanyxBLEDPDataCache() override;

  // Resets both batch counters, files the signed-in user's batches an earlier run left pending, (re)joins the
  // MQTT channel's delegates and replays both types now when the channel is connected. Every later connection
  // replays both types again within the same counters; every later sign-in joins the channel again (its close
  // at sign-out drops its delegates).
  void startListenMQTTState();
  // Leaves the channel's delegates: later connections replay nothing.
  void stopListenMQTTState();
  bool isListening() const;
  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state, const std::optional<VanyxError>& error) override;

  // Appends an entry for the device to the type's document of the signed-in user (types other than 0 and 1
  // store nothing, nor do empty DPs); the time is the report's own or, without one, the cloud-corrected time
  // in whole seconds.
  void restoreDataWithDevId(const std::string& devId, const Value& dps, const std::optional<std::string>& dpsTime,
                            int type = 0);
  // The same for the owner given.
  void restoreDataWithDevId(const std::string& devId, const Value& dps, const std::optional<std::string>& dpsTime,
                            int type, const VanyxBLELocalOwner& owner);
  // Appends batch entries ({"dpsTime", "dps"} each) unchanged to the device's list of the owner's document.
  void restoreDataWithDevIdBatchDps(const std::string& devId, const Value& batchDps, int type,
                                    const VanyxBLELocalOwner& owner);

  // ---- batches of the report services not yet answered ----
  struct PendingBatch {
    VanyxBLELocalOwner owner;
    std::string batchId;
    std::string devId;
    int type = 0;
    Value batchDps;
  };
  // Writes (or rewrites) the batch `batchId` of the owner's pending document.
  void savePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId, const std::string& devId,
                        int type, const Value& batchDps);
  // The same for many batches (a life-cycle event's), with one write per owner.
  void savePendingBatches(std::vector<PendingBatch> batches);
  // The batch was answered: it leaves the pending document.
  void removePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId);
  // The batch failed: its entries go to the type's offline document and it leaves the pending document, in
  // one record (after a crash it is in one of the two, once).
  void filePendingBatch(const VanyxBLELocalOwner& owner, const std::string& batchId, const std::string& devId,
                        int type, const Value& batchDps);
  // The same for many batches (a sign-out's), with one write per owner.
  void filePendingBatches(std::vector<PendingBatch> batches);
  // The run this process is (pending batches of earlier runs are filed offline by the next replay).
  std::string runId() const;

  // Replays the type's document of the signed-in user (asked while a pass of that type runs: a new pass
  // follows it, so devices stored meanwhile are not left for the next connection).
  void reportDataToServiceWithType(int type);

  // ---- the pending document's reader (pure, for the store and its fuzzing) ----
  // The batches of a pending document left by runs other than `runId`: (batch id, device id, offline type,
  // entries), only those of a known type, a safe device id and at least one entry. `kept` (when given) gets
  // the batches of `runId` itself.
  struct PendingLeftover {
    std::string batchId;
    std::string devId;
    int type = 0;
    Value entries;
  };
  static std::vector<PendingLeftover> leftoverPendingBatches(const Value& content, const std::string& runId,
                                                             Value* kept);

  static std::string getCachePathWithType(int type);
  static std::string getReportDpsTime(const std::optional<std::string>& dpsTime);
  static bool ignoreCacheError(const VanyxError& error);

  // The type's document of the signed-in user as stored now, entries without their numbers (an empty
  // dictionary when none), read after the work queued before.
  Value storedEntries(int type);
  // The signed-in user's pending document as stored now (batch id to {"devId", "type", "batchDps"}).
  Value pendingBatches();
  // Runs `task` on the store's queue after the work queued before (tests).
  void afterQueuedWork(std::function<void()> task);
  // Whether a replay of the type is under way.
  bool isReplaying(int type);
  // Answered replay calls of the type since listening started.
  int answeredCalls(int type);

  // What a new process sees: no listening, no replay, fresh counters and a new run id (the documents stay).
  void resetForTesting();

 private:
  VanyxBLEDPDataCache();
  struct Replay {
    bool running = false;
    bool again = false;  // a replay was asked for while this pass ran
    VanyxBLELocalOwner owner;
    std::deque<std::string> devices;
    uint64_t attempt = 0;  // the batch awaiting its answer; 0: none
    TimerHandle timer;
  };
  // Queue only.
  void replayNow(int type);
  void nextBatch(int type);
  void onAnswer(int type, uint64_t attempt, uint64_t run, const VanyxBLELocalOwner& owner,
                const std::string& devId, const std::set<int64_t>& seqs, bool success,
                const std::optional<VanyxError>& error);
  void endDeviceTurn(int type);
  void adoptLeftoverPending(const VanyxBLELocalOwner& owner);
  void appendEntries(const VanyxBLELocalOwner& owner, int type, const std::string& devId, const Value& entries);
  // Makes one record of each batch's `change` in its owner's store, then writes each store touched once.
  void recordBatches(const std::vector<PendingBatch>& batches,
                     const std::function<void(VanyxBLEDPCacheStore&, const PendingBatch&)>& change);
  // The owner's store, read on first use; none when the owner's names are no safe ids (nobody signed in).
  std::shared_ptr<VanyxBLEDPCacheStore> storeOf(const VanyxBLELocalOwner& owner);
  void connected();
  // A sign-in after a sign-out: the channel forgot its delegates when it closed.
  void rejoinAfterLogin();

  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<VanyxSmartRequest> request_;
  std::mutex observerMutex_;
  ObserverToken loginObserver_;  // guarded by observerMutex_
  mutable std::mutex runMutex_;
  std::string runId_;  // guarded by runMutex_
  // Queue only. The stores of the owners used last, the latest at the back: a sign-out files under the user
  // who left while the next one reports.
  static constexpr size_t kStoresKept = 4;
  std::vector<std::shared_ptr<VanyxBLEDPCacheStore>> stores_;
  std::array<int, 2> counters_{};
  std::array<Replay, 2> replays_;
  uint64_t nextAttempt_ = 1;
  uint64_t listeningRun_ = 0;  // bumped by each start of listening: answers of an earlier one count for none
  bool listening_ = false;
};

}  // namespace vanyx
