// The report service's 3 s batch: collected, flushed and answered on the main queue.
#include <algorithm>
#include <map>

#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/ble_report_service.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {
namespace {

VanyxError reportBatchError(std::string message) {
  return VanyxError(std::string(kVanyxErrorDomain), 1501, std::move(message));
}

}  // namespace

size_t VanyxBLEReportService::waitingEntries() const {
  std::lock_guard lock(lock_);
  return batchDpsArray_.size();
}

bool VanyxBLEReportService::hasReportTimer() const {
  std::lock_guard lock(lock_);
  return static_cast<bool>(reportTimer_);
}

bool VanyxBLEReportService::isBatchInFlight() const {
  std::lock_guard lock(lock_);
  return inFlight_;
}

// Called with lock_ held, which guards batchSeq_. The run id in the batch id tells this run's
// pending batches from those an earlier run left.
std::string VanyxBLEReportService::newBatchId() {
  return VanyxBLEDPDataCache::sharedInstance()->runId() + ":" + devId_ + ":" + std::to_string(++batchSeq_);
}

void VanyxBLEReportService::addToBatch(BatchEntry entry, const Route& how) {
  if (!VanyxNetworkStatusListener::sharedInstance().isReachable()) {
    // Straight to the offline cache as a single entry: no timer, no call.
    auto cache = VanyxBLEDPDataCache::sharedInstance();
    cache->restoreDataWithDevId(devId_, entry.entry["dps"], entry.entry["dpsTime"].get<std::string>(), 0, entry.owner);
    if (entry.failure) {
      // Told once the report is kept.
      cache->afterQueuedWork([failure = entry.failure] {
        vanyxsdk_dispatch_async_on_main_thread(
            [failure] { failure(reportBatchError("network is unreachable, report kept offline")); });
      });
    }
    return;
  }
  std::lock_guard lock(lock_);
  batchDpsArray_.push_back(std::move(entry));
  // The id is made with the first entry and kept until the entries are taken. A batch saved as
  // pending while it still waits is therefore rewritten, not doubled, when flush saves it again.
  if (batchId_.empty()) batchId_ = newBatchId();
  if (reportTimer_ || inFlight_) return;  // the entry goes with the flush under way or after its answer
  // The route of the entry that starts the timer holds for the whole batch; entries joining later
  // do not change it.
  batchRoute_ = how;
  armTimer();
}

// Under lock_.
void VanyxBLEReportService::armTimer() {
  // The service owns the timer, so a strong capture here would keep both alive.
  std::weak_ptr<VanyxBLEReportService> weak = weak_from_this();
  reportTimer_ = VanyxBLEGCDTimer::timerWithTimeInterval(
      kVanyxBLEReportBatchSeconds, {}, false, mainQueue(), [weak](VanyxBLEGCDTimer&) {
        vanyxsdk_dispatch_async_on_main_thread([weak] {
          if (auto self = weak.lock()) self->flush();
        });
      });
  reportTimer_->fire();
}

// Takes all waiting entries in one step under the lock, then files and sends outside it. One call
// at most is open per service, guarded by inFlight_.
void VanyxBLEReportService::flush() {
  std::vector<BatchEntry> taken;
  std::string batchId;
  Route how;
  {
    std::lock_guard lock(lock_);
    // Returning before anything is taken leaves the entries waiting; batchAnswered arms a timer
    // for them.
    if (inFlight_) return;
    taken = std::exchange(batchDpsArray_, {});
    batchId = std::exchange(batchId_, {});
    how = batchRoute_;
    // addToBatch arms no timer while one is set, so the spent one has to go for the next batch to
    // be scheduled.
    if (reportTimer_) reportTimer_->invalidate();
    reportTimer_.reset();
    // This exit must come before inFlight_ is set, as no answer would follow to clear it.
    if (taken.empty()) return;
    inFlight_ = true;
  }
  const int offlineType = how.bleFirst ? 1 : 0;
  const VanyxBLELocalOwner current = VanyxBLELocalEncryption::currentOwner();
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  // Entries of a user no longer signed in go to that user's offline document, never into a call of another.
  std::vector<BatchEntry> sent;
  std::map<std::pair<std::string, std::string>, std::vector<BatchEntry>> others;
  for (auto& entry : taken) {
    // The owners can be equal with nobody signed in; then no document key exists and the entry
    // takes the other branch.
    if (entry.owner == current && VanyxBLELocalEncryption::userDefaultKey(kVanyxBLEPendingDocument, current)) {
      sent.push_back(std::move(entry));
    } else {
      others[{entry.owner.uid, entry.owner.region}].push_back(std::move(entry));
    }
  }
  // With user A signed in, two entries of A and one of B make one call with A's two and one filing
  // for B. Sharing the batch id is fine, because each owner has a separate pending document.
  for (auto& [key, entries] : others) {
    Value list = Value::array();
    for (const auto& entry : entries) list.push_back(entry.entry);
    const VanyxBLELocalOwner owner{key.first, key.second};
    cache->filePendingBatch(owner, batchId, devId_, offlineType, list);
    for (const auto& entry : entries) {
      if (entry.failure) entry.failure(signedOutError());
    }
  }
  // Nothing is left to send, but inFlight_ is set. The empty list skips the cache and the blocks
  // and only ends the flight, arming a timer if entries came meanwhile.
  if (sent.empty()) {
    batchAnswered({}, batchId, offlineType, current, Value(), std::nullopt);
    return;
  }
  Value batchDps = Value::array();
  for (const auto& entry : sent) batchDps.push_back(entry.entry);
  // Saved before the call goes out, so a crash while it is open leaves the batch for a later run
  // to file.
  cache->savePendingBatch(current, batchId, devId_, offlineType, batchDps);
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[report] batch of {} entries for {}", sent.size(), devId_);
  const Value post = {{"devId", devId_}, {"batchDps", batchDps}, {"gwId", devId_}};
  std::weak_ptr<VanyxBLEReportService> weak = weak_from_this();
  auto shared = std::make_shared<std::vector<BatchEntry>>(std::move(sent));
  requestWithApiName(
      kVanyxDpBatchReportApi, post, how.batchVersion,
      [weak, shared, batchId, offlineType, current](const Value& result) {
        vanyxsdk_dispatch_async_on_main_thread([weak, shared, batchId, offlineType, current, result] {
          if (auto self = weak.lock()) self->batchAnswered(*shared, batchId, offlineType, current, result, std::nullopt);
        });
      },
      [weak, shared, batchId, offlineType, current](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([weak, shared, batchId, offlineType, current, error] {
          if (auto self = weak.lock()) self->batchAnswered(*shared, batchId, offlineType, current, std::nullopt, error);
        });
      });
}

// Ends a flight: settles the pending document first, then the callers' blocks, then opens the way
// for the next batch.
void VanyxBLEReportService::batchAnswered(const std::vector<BatchEntry>& sent, const std::string& batchId,
                                          int offlineType, const VanyxBLELocalOwner& owner,
                                          const std::optional<Value>& result, const std::optional<VanyxError>& error) {
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  if (!sent.empty()) {
    if (error) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[report] batch of {} failed: {} {}, kept offline", devId_, error->code,
                 error->failureReason());
      Value batchDps = Value::array();
      for (const auto& entry : sent) batchDps.push_back(entry.entry);
      cache->filePendingBatch(owner, batchId, devId_, offlineType, batchDps);
    } else {
      cache->removePendingBatch(owner, batchId);
    }
    // The callers' blocks, once each; a failure only once its entries are filed offline.
    if (error) {
      std::vector<VanyxFailureError> failures;
      for (const auto& entry : sent) {
        if (entry.failure) failures.push_back(entry.failure);
      }
      if (!failures.empty()) {
        // Runs behind the filing queued just above, then returns to the main queue for the blocks.
        cache->afterQueuedWork([failures = std::move(failures), error = *error] {
          vanyxsdk_dispatch_async_on_main_thread([failures, error] {
            for (const auto& failure : failures) failure(error);
          });
        });
      }
    } else {
      for (const auto& entry : sent) {
        if (entry.success) entry.success(result.value_or(Value()));
      }
    }
  }
  // Locked only after the success blocks have run, so a block may report again. Its entry sees
  // inFlight_ still set, just waits in the list, and gets its timer below.
  std::lock_guard lock(lock_);
  inFlight_ = false;
  // Entries that came while the call was open get a timer of their own now.
  if (!batchDpsArray_.empty() && !reportTimer_) {
    // The route these entries came with was not kept, so the current one is asked for.
    batchRoute_ = route();
    armTimer();
  }
}

// Main queue only. One batch per owner of the entries, under the batch id of the entries collected now.
std::vector<VanyxBLEDPDataCache::PendingBatch> VanyxBLEReportService::batchesOf(const std::vector<BatchEntry>& entries,
                                                                               const std::string& batchId) {
  std::vector<VanyxBLEDPDataCache::PendingBatch> batches;
  if (entries.empty()) return batches;
  const int offlineType = route().bleFirst ? 1 : 0;
  for (const auto& entry : entries) {
    // Entries of owners A, B, A give two batches in order of first appearance: A with two entries,
    // B with one.
    auto batch = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.owner == entry.owner; });
    if (batch == batches.end()) {
      batches.push_back({entry.owner, batchId, devId_, offlineType, Value::array()});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      batch = batches.end() - 1;
    }
    batch->batchDps.push_back(entry.entry);
  }
  return batches;
}

// Copies only: the entries keep waiting under the same id and the timer runs on, so the later
// flush still sends them.
std::vector<VanyxBLEDPDataCache::PendingBatch> VanyxBLEReportService::waitingBatches() {
  std::vector<BatchEntry> entries;
  std::string batchId;
  {
    std::lock_guard lock(lock_);
    entries = batchDpsArray_;
    batchId = batchId_;
  }
  return batchesOf(entries, batchId);
}

// Empties the list and hands the failure blocks to the caller without running them. A running
// timer stays: its flush finds nothing and returns, or takes entries added since under their new
// id. A batch already in flight is not touched.
std::vector<VanyxBLEDPDataCache::PendingBatch> VanyxBLEReportService::takeWaitingBatches(
    std::vector<VanyxFailureError>& failures) {
  std::vector<BatchEntry> taken;
  std::string batchId;
  {
    std::lock_guard lock(lock_);
    taken = std::exchange(batchDpsArray_, {});
    batchId = std::exchange(batchId_, {});
  }
  for (const auto& entry : taken) {
    if (entry.failure) failures.push_back(entry.failure);
  }
  return batchesOf(taken, batchId);
}

VanyxError VanyxBLEReportService::signedOutError() { return reportBatchError("signed out, report kept offline"); }

void VanyxBLEReportService::resetForTesting() {
  std::lock_guard lock(lock_);
  if (reportTimer_) reportTimer_->invalidate();
  reportTimer_.reset();
  batchDpsArray_.clear();
  batchId_.clear();
  inFlight_ = false;
}

}  // namespace vanyx
