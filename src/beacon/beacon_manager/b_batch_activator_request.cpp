#include "beacon/beacon_manager/b_batch_activator_request.h"

#include <fmt/format.h>

#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/beacon_frame_utils.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kBatchMismatchCode = "APP_PRODUCT_MISMATCH";

double batchNowMs() { return Clock::wallSecondsSince1970() * 1000.0; }

// The cloud's code comes as "errorCode" in an answer that embeds the refusal, and as the failure reason of
// a refused call.
bool batchIsMismatch(const VanyxError& error) {
  if (!error.userInfo.is_object()) return false;
  for (std::string_view key : {std::string_view("errorCode"), kVanyxErrorFailureReasonKey}) {
    auto it = error.userInfo.find(key);
    if (it != error.userInfo.end() && vanyxsdk_toString(*it) == kBatchMismatchCode) return true;
  }
  return false;
}

std::shared_ptr<VanyxBLEGCDTimer> batchTimer(double seconds, std::function<void()> block) {
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(seconds, {}, false, mainQueue(),
                                                       [block = std::move(block)](VanyxBLEGCDTimer&) { block(); });
  timer->fire();
  return timer;
}

void batchInvalidate(std::shared_ptr<VanyxBLEGCDTimer>& timer) {
  if (timer) timer->invalidate();
  timer.reset();
}

}  // namespace

// One quick-beacon device of a batch.
struct BatchQuickEntry {
  std::shared_ptr<VanyxBLEAdvModel> model;
  std::shared_ptr<VanyxBActivatorRequest> request;
  bool running = false;   // an attempt has not answered yet
  bool reported = false;  // the app heard of this device
  bool holdsSlot = false;  // first pass: counts against the four running requests
  std::shared_ptr<VanyxBLEGCDTimer> wait;
};
using BatchEntryPtr = std::shared_ptr<BatchQuickEntry>;

struct VanyxBBatchActivatorRequest::Batch {
  int64_t homeId = 0;
  std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig;
  std::shared_ptr<VanyxBPeripheralManager> peripheralManager;
  DeviceSuccess success;
  DeviceFailure failure;
  Finish finishBlock;

  std::vector<BatchEntryPtr> quick;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> old;
  std::vector<bool> oldReported;
  double startTime = 0;
  std::shared_ptr<VanyxBLEGCDTimer> timeoutTimer;
  std::shared_ptr<VanyxBLEGCDTimer> beacon2Timer;
  std::optional<VanyxError> stopReason;  // set by the time-out or a cancel of all
  std::optional<VanyxError> batchError;
  bool finished = false;

  enum class Phase { firstPass, retryWait, retry, beacon1, done } phase = Phase::firstPass;
  // First pass.
  size_t nextIndex = 0;
  int32_t successCount = 0;
  int32_t failureCount = 0;
  size_t doneCount = 0;  // successes, failures, refusals by product and devices without a frame
  std::vector<BatchEntryPtr> failureSet;
  // Retry passes.
  int64_t retryIndex = 0;
  std::vector<BatchEntryPtr> retryList;
  size_t retryPos = 0;
  std::vector<BatchEntryPtr> passFailures;
  BatchEntryPtr waiting;  // the retry or version 1 request being awaited
  // Version 1 phase.
  size_t oldPos = 0;
  std::shared_ptr<VanyxBLEGCDTimer> oldWait;
  uint64_t oldTurn = 0;

  void reportSuccess(const BatchEntryPtr& entry, const std::shared_ptr<VanyxSmartDeviceModel>& device) {
    if (entry->reported) return;
    entry->reported = true;
    if (success) success(device);
  }
  void reportFailure(const BatchEntryPtr& entry, const VanyxError& error) {
    if (entry->reported) return;
    entry->reported = true;
    if (failure) failure(entry->model, error);
  }
};

std::shared_ptr<VanyxBBatchActivatorRequest> VanyxBBatchActivatorRequest::create(V1Pairing v1Pairing) {
  return std::shared_ptr<VanyxBBatchActivatorRequest>(new VanyxBBatchActivatorRequest(std::move(v1Pairing)));
}

std::string VanyxBBatchActivatorRequest::currentTimeStr() { return fmt::format("{:.0f}", batchNowMs()); }

void VanyxBBatchActivatorRequest::activateBeaconListWithParams(const VanyxSmartBeaconActiveParamsModel& params,
                                                               std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig,
                                                               std::shared_ptr<VanyxBPeripheralManager> peripheralManager,
                                                               DeviceSuccess activatedDeviceSuccess,
                                                               DeviceFailure activatedDeviceFailure,
                                                               Finish activatedFinish) {
  auto batch = std::make_shared<Batch>();
  batch->homeId = params.homeId;
  batch->nodeSnConfig = std::move(nodeSnConfig);
  batch->peripheralManager = std::move(peripheralManager);
  batch->success = std::move(activatedDeviceSuccess);
  batch->failure = std::move(activatedDeviceFailure);
  batch->finishBlock = std::move(activatedFinish);
  if (!params.advModelList) {
    VANYX_LOGI(kVanyxSmartBeaconKitLogModule, "[beacon] -- active -- error:advModelList is nil");
    batch->phase = Batch::Phase::done;
    batch->finished = true;
    VanyxBAsyncOnMain([finish = batch->finishBlock] {
      if (finish) finish(vanyxbErrorWithCode(VanyxBeaconErrorNoAdvModel, std::string("advModelList is nil")));
    });
    return;
  }
  for (const auto& model : *params.advModelList) {
    if (!model || model->bleType != kVanyxBLETypeBeacon) continue;
    if (isBeacon2(*model)) {
      auto entry = std::make_shared<BatchQuickEntry>();
      entry->model = model;
      batch->quick.push_back(entry);
    } else {
      batch->old.push_back(model);
    }
  }
  batch->oldReported.assign(batch->old.size(), false);
  const double timeout = static_cast<double>(params.timeout);
  std::weak_ptr<VanyxBBatchActivatorRequest> weakSelf = weak_from_this();
  std::weak_ptr<Batch> weakBatch = batch;
  // Everything of the batch runs on the main queue, its timers included.
  VanyxBAsyncOnMain([this, self = shared_from_this(), batch, timeout, weakSelf, weakBatch] {
    if (current_ && !current_->finished) batchInvalidate(current_->timeoutTimer);
    current_ = batch;
    // Cleared at every start, also for a list without beacon models: a batch that timed out must not stop
    // the next one.
    bCancelNetwork_.store(false);
    batch->timeoutTimer = batchTimer(timeout, [weakSelf, weakBatch] {
      VANYX_LOGW(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0 -- active timeout");
      auto me = weakSelf.lock();
      auto b = weakBatch.lock();
      if (me && b) me->stop(b, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorTimeout, "VANYX_BLE_TIMEOUT"));
    });
    if (batch->quick.empty()) {
      activateBeacon1(batch);
      return;
    }
    startFirstPass(batch);
  });
}

void VanyxBBatchActivatorRequest::stop(const std::shared_ptr<Batch>& batch, const VanyxError& reason) {
  if (batch->finished || batch->stopReason) return;
  batch->stopReason = reason;
  if (batch == current_) bCancelNetwork_.store(true);
  switch (batch->phase) {
    case Batch::Phase::firstPass:
      settleFirstPass(batch);
      break;
    case Batch::Phase::retryWait:
      endWithStop(batch);
      break;
    case Batch::Phase::retry:
      // The request being awaited answers (or its wait runs out), then the pass sees the stop.
      break;
    case Batch::Phase::beacon1:
    case Batch::Phase::done:
      break;
  }
}

void VanyxBBatchActivatorRequest::cancelRequestSetNet(const std::shared_ptr<VanyxBLEAdvModel>& model) {
  if (model && model->mac) VanyxBActivatorRequestManager::sharedInstance().cancelSetNetWithMacId(*model->mac);
}

void VanyxBBatchActivatorRequest::cancelAllRequest() {
  bCancelNetwork_.store(true);
  VanyxBActivatorRequestManager::sharedInstance().cancelAllSetNetDevice();
  std::weak_ptr<VanyxBBatchActivatorRequest> weak = weak_from_this();
  VanyxBAsyncOnMain([weak] {
    auto self = weak.lock();
    if (self && self->current_) self->stop(self->current_, BLEError::vanyxsdk_BLEErrorWithErrorCode(100, "VANYX_BLE_CONFIG_CANCEL"));
  });
}

// ---- first quick-beacon pass ----

void VanyxBBatchActivatorRequest::startFirstPass(const std::shared_ptr<Batch>& batch) {
  batch->phase = Batch::Phase::firstPass;
  batch->startTime = batchNowMs();
  fillFirstPass(batch);
}

void VanyxBBatchActivatorRequest::fillFirstPass(const std::shared_ptr<Batch>& batch) {
  auto self = shared_from_this();
  auto held = [&] {
    int n = 0;
    for (const auto& e : batch->quick) n += e->holdsSlot ? 1 : 0;
    return n;
  };
  while (!batch->stopReason && batch->nextIndex < batch->quick.size() && held() < kFirstPassWidth) {
    BatchEntryPtr entry = batch->quick[batch->nextIndex++];
    auto frame = quickFrame(*entry->model);
    if (!frame) {
      // Nothing to pair it with: reported now, so the pass can still end.
      ++batch->doneCount;
      batch->reportFailure(entry, vanyxbErrorWithCode(1, std::string("invalid input parameter:quickFrame")));
      continue;
    }
    auto request = std::make_shared<VanyxBActivatorRequest>();
    request->homeId = batch->homeId;
    request->advModel = entry->model;
    request->quickFrame = frame;
    request->peripheralManager = batch->peripheralManager;
    request->snConfig = batch->nodeSnConfig;
    entry->request = request;
    entry->running = true;
    entry->holdsSlot = true;
    std::weak_ptr<BatchQuickEntry> weakEntry = entry;
    auto freeSlot = [self, batch, weakEntry] {
      auto e = weakEntry.lock();
      if (!e || !e->holdsSlot) return;
      e->holdsSlot = false;
      batchInvalidate(e->wait);
      if (batch->phase != Batch::Phase::firstPass) return;
      self->fillFirstPass(batch);
      self->settleFirstPass(batch);
    };
    request->setBlocks(
        [self, batch, entry, freeSlot](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
          entry->running = false;
          ++batch->successCount;
          ++batch->doneCount;
          batch->reportSuccess(entry, device);
          VANYX_LOGI(kVanyxSmartKitLogModule, "active success index:{} , time：{}", batch->successCount, currentTimeStr());
          freeSlot();
        },
        [self, batch, entry, freeSlot](const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxError& error) {
          entry->running = false;
          ++batch->doneCount;
          if (batchIsMismatch(error)) {
            // The cloud refuses this product: reported now and never retried.
            batch->reportFailure(entry, error);
          } else {
            ++batch->failureCount;
            VANYX_LOGW(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0 -- device failure count:{}", batch->failureCount);
            VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0 -- device active failure mac:{},devid:{}",
                       model ? model->mac.value_or("") : "", error.userInfo.dump());
            batch->failureSet.push_back(entry);
            batch->batchError = error;
          }
          freeSlot();
        });
    entry->wait = batchTimer(kFirstPassWaitSeconds, freeSlot);
    request->startSetNet();
  }
  // Devices without a frame may have been the last ones.
  if (batch->phase == Batch::Phase::firstPass) settleFirstPass(batch);
}

void VanyxBBatchActivatorRequest::settleFirstPass(const std::shared_ptr<Batch>& batch) {
  if (batch->phase != Batch::Phase::firstPass || batch->finished) return;
  if (batch->doneCount == batch->quick.size()) {
    checkBeacon2(batch);
    return;
  }
  if (!batch->stopReason) return;
  // Stopped: no more starts; the pass ends once no started request holds its slot.
  for (const auto& e : batch->quick)
    if (e->holdsSlot) return;
  checkBeacon2(batch);
}

void VanyxBBatchActivatorRequest::checkBeacon2(const std::shared_ptr<Batch>& batch) {
  if (batch->stopReason) {
    endWithStop(batch);
    return;
  }
  if (!batch->failureSet.empty()) {
    scheduleRetry(batch, 1);
    return;
  }
  const auto count = static_cast<int64_t>(batch->quick.size());
  VanyxBeacon2BtachActive(count, count, batchNowMs() - batch->startTime);
  VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0  all active Success ");
  batchInvalidate(batch->timeoutTimer);
  if (!batch->old.empty()) {
    activateBeacon1(batch);
  } else {
    finish(batch, batch->batchError);
  }
}

// ---- retry passes ----

void VanyxBBatchActivatorRequest::scheduleRetry(const std::shared_ptr<Batch>& batch, int64_t retryIndex) {
  batch->phase = Batch::Phase::retryWait;
  batch->retryList = retryIndex == 1 ? batch->failureSet : batch->passFailures;
  batch->retryIndex = retryIndex;
  batchInvalidate(batch->beacon2Timer);
  auto self = shared_from_this();
  batch->beacon2Timer = batchTimer(kRetryDelaySeconds, [self, batch] {
    if (batch->finished || batch->phase != Batch::Phase::retryWait) return;
    batch->phase = Batch::Phase::retry;
    batch->retryPos = 0;
    batch->passFailures.clear();
    self->retryNext(batch);
  });
}

void VanyxBBatchActivatorRequest::retryNext(const std::shared_ptr<Batch>& batch) {
  auto self = shared_from_this();
  while (batch->retryPos < batch->retryList.size()) {
    if (batch->stopReason) {
      endWithStop(batch);
      return;
    }
    BatchEntryPtr entry = batch->retryList[batch->retryPos++];
    if (entry->reported) continue;  // a late success of an earlier attempt
    if (entry->running) {
      // Its earlier attempt still holds the MAC: this pass counts it as failed.
      batch->passFailures.push_back(entry);
      continue;
    }
    const int64_t pass = batch->retryIndex;
    entry->running = true;
    batch->waiting = entry;
    auto advance = [self, batch, entry](bool failed) {
      if (batch->waiting != entry) return;
      batch->waiting.reset();
      batchInvalidate(entry->wait);
      if (failed) batch->passFailures.push_back(entry);
      self->retryNext(batch);
    };
    entry->request->setBlocks(
        [batch, entry, advance](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
          entry->running = false;
          batch->reportSuccess(entry, device);
          advance(false);
        },
        [batch, entry, pass, advance](const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxError& error) {
          entry->running = false;
          VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0 -- device active failure mac:{},devid:{} retry count:1",
                     model ? model->mac.value_or("") : "", error.userInfo.dump());
          if (pass == kRetryPasses) batch->reportFailure(entry, error);
          advance(true);
        });
    // A request that outlasts its wait counts as failed in this pass; its answer is still reported.
    entry->wait = batchTimer(kRequestWaitSeconds, [advance] { advance(true); });
    entry->request->startSetNetWithRetryNumber(pass);
    return;
  }
  endRetryPass(batch);
}

void VanyxBBatchActivatorRequest::endRetryPass(const std::shared_ptr<Batch>& batch) {
  if (batch->finished) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[beacon] -- beacon2.0  all active Success ");
  if (batch->stopReason) {
    endWithStop(batch);
    return;
  }
  const auto count = static_cast<int64_t>(batch->quick.size());
  const auto failed = static_cast<int64_t>(batch->passFailures.size());
  const bool last = failed == 0 || batch->retryIndex >= kRetryPasses;
  if (last && batch->old.empty()) {
    finish(batch, std::nullopt);
    return;
  }
  VanyxBeacon2BtachActive(count, count - failed, batchNowMs() - batch->startTime);
  if (last) {
    activateBeacon1(batch);
  } else {
    scheduleRetry(batch, batch->retryIndex + 1);
  }
}

// ---- version 1 devices ----

void VanyxBBatchActivatorRequest::activateBeacon1(const std::shared_ptr<Batch>& batch) {
  batch->phase = Batch::Phase::beacon1;
  if (batch->stopReason) {
    endWithStop(batch);
    return;
  }
  // The finish reports the last failure of this phase only.
  batch->batchError.reset();
  batch->oldPos = 0;
  beacon1Next(batch);
}

void VanyxBBatchActivatorRequest::beacon1Next(const std::shared_ptr<Batch>& batch) {
  auto self = shared_from_this();
  while (batch->oldPos < batch->old.size()) {
    const size_t index = batch->oldPos++;
    auto model = batch->old[index];
    if (batch->stopReason) {
      batch->oldReported[index] = true;
      if (batch->failure) batch->failure(model, *batch->stopReason);
      batch->batchError = batch->stopReason;
      continue;
    }
    const uint64_t turn = ++batch->oldTurn;
    auto advance = [self, batch, turn] {
      if (batch->oldTurn != turn || batch->finished) return;
      ++batch->oldTurn;
      batchInvalidate(batch->oldWait);
      self->beacon1Next(batch);
    };
    batch->oldWait = batchTimer(kRequestWaitSeconds, advance);
    if (!v1Pairing_) {
      batch->oldReported[index] = true;
      if (batch->failure) batch->failure(model, BLEError::vanyxsdk_BLEErrorWithErrorCode(16, "VANYX_BLE_POWER_OFF"));
      continue;
    }
    v1Pairing_(
        model, batch->homeId,
        [batch, model, index, advance](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
          if (!batch->oldReported[index]) {
            batch->oldReported[index] = true;
            if (device) {
              device->setMac(model->mac.value_or(""));
              device->setUuid(model->uuid.value_or(""));
            }
            if (batch->success) batch->success(device);
          }
          advance();
        },
        [batch, model, index, advance](const VanyxError& error) {
          if (!batch->oldReported[index]) {
            batch->oldReported[index] = true;
            if (batch->failure) batch->failure(model, error);
            batch->batchError = error;
          }
          advance();
        });
    return;
  }
  batchInvalidate(batch->oldWait);
  finish(batch, batch->batchError);
  VANYX_LOGI(kVanyxSmartKitLogModule, "active all success with time：{}", currentTimeStr());
}

// ---- the end ----

void VanyxBBatchActivatorRequest::endWithStop(const std::shared_ptr<Batch>& batch) {
  if (batch->finished) return;
  const VanyxError reason = *batch->stopReason;
  // Every device the app has not heard of hears the stop now, except those whose attempt is still running:
  // they report their own answer when it comes.
  for (const auto& e : batch->quick)
    if (!e->running) batch->reportFailure(e, reason);
  for (size_t i = 0; i < batch->old.size(); ++i) {
    if (batch->oldReported[i]) continue;
    batch->oldReported[i] = true;
    if (batch->failure) batch->failure(batch->old[i], reason);
  }
  finish(batch, reason);
}

void VanyxBBatchActivatorRequest::finish(const std::shared_ptr<Batch>& batch, const std::optional<VanyxError>& error) {
  if (batch->finished) return;
  batch->finished = true;
  batch->phase = Batch::Phase::done;
  batchInvalidate(batch->beacon2Timer);
  batchInvalidate(batch->oldWait);
  // A finished batch has nothing left to time out.
  batchInvalidate(batch->timeoutTimer);
  for (const auto& e : batch->quick) {
    batchInvalidate(e->wait);
    // A request still running keeps its blocks, so its answer still reaches the app once.
    if (!e->running && e->request) e->request->setBlocks(nullptr, nullptr);
  }
  batch->waiting.reset();
  auto finishBlock = std::move(batch->finishBlock);
  if (finishBlock) finishBlock(error);
}

}  // namespace vanyx
