#include "ble/report/big_data/ble_big_data_manager.h"

#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/crc32.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/session/status_service.h"
#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/core/config_protocol.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kBigDataTimerKey = "timeout";

VanyxError bigDataError(int32_t code) { return BLEError::vanyxsdk_BLEErrorWithErrorCode(code); }

bool bigDataSameText(std::string_view a, std::string_view b) { return vanyxsdk_asciiLower(a) == vanyxsdk_asciiLower(b); }

}  // namespace

VanyxBLEBigDataManager::VanyxBLEBigDataManager(std::string uuid) : uuid_(std::move(uuid)), timer_(mainQueue()) {}

std::shared_ptr<VanyxBLEBigDataManager> VanyxBLEBigDataManager::initWithDeviceUUID(const std::string& uuid) {
  return std::make_shared<VanyxBLEBigDataManager>(uuid);
}

// ---- entries ----

void VanyxBLEBigDataManager::readDataWithBigDataParams(const Value& params, VanyxSuccessID success,
                                                       VanyxFailureError failure) {
  readDataWithBigDataParams(params, nullptr, nullptr, nullptr, std::move(success), std::move(failure));
}

void VanyxBLEBigDataManager::readDataWithBigDataParams(const Value& params, VanyxBLEBigDataProgress progress,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  readDataWithBigDataParams(params, std::move(progress), nullptr, nullptr, std::move(success), std::move(failure));
}

void VanyxBLEBigDataManager::readDataWithBigDataParams(const Value& params, VanyxBLEBigDataProgress progress,
                                                       VanyxBLEBigDataRecordsBlock receivedDps,
                                                       VanyxSmartBatchProgress uploadProgress, VanyxSuccessID success,
                                                       VanyxFailureError failure) {
  vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), params, progress = std::move(progress),
                                          receivedDps = std::move(receivedDps), uploadProgress = std::move(uploadProgress),
                                          success = std::move(success), failure = std::move(failure)] {
    self->read(params, progress, receivedDps, uploadProgress, success, failure);
  });
}

void VanyxBLEBigDataManager::receiveDataFromDevice(const Bytes& data, uint64_t commadType) {
  if (data.empty()) return;
  if (commadType != kVanyxBLEBigDataPackageType && commadType != kVanyxBLEBigDataSyncType) return;
  vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), data, commadType] {
    if (commadType == kVanyxBLEBigDataSyncType) {
      self->dealBigDataSync(data);
    } else {
      self->onPackage(data);
    }
  });
}

void VanyxBLEBigDataManager::delBigData(const std::string& uuid, VanyxSuccessHandler success,
                                        VanyxFailureError failure) {
  vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), uuid, success = std::move(success),
                                          failure = std::move(failure)] {
    auto refuse = [&](std::string_view why) {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{}", why);
      if (failure) failure(bigDataError(kVanyxBLEBigDataFailedCode));
    };
    if (self->isHandling_) return refuse("VanyxBLEBigData sumaryModel is handling, will not delete data!");
    if (!self->deviceInfo_ || !self->sumaryModel_) return refuse("VanyxBLEBigData sumaryModel is nil, will not delete data!");
    if (self->deviceInfo_->uuid() != uuid) return refuse("VanyxBLEBigData uuid is not equal, will not delete data!");
    self->delBigDataWithType(self->sumaryModel_->type, success, failure);
  });
}

// ---- the read ----

void VanyxBLEBigDataManager::read(const Value& params, VanyxBLEBigDataProgress progress,
                                  VanyxBLEBigDataRecordsBlock receivedDps, VanyxSmartBatchProgress uploadProgress,
                                  VanyxSuccessID success, VanyxFailureError failure) {
  const bool running = isHandling_ || isDeviceInitiativing_;
  // Every read completes once: a caller whose blocks a later call takes over hears now.
  if (running && infoFailure_) {
    auto earlier = std::move(infoFailure_);
    earlier(bigDataError(kVanyxBLEBigDataFailedCode));
  }
  infoSuccess_ = std::move(success);
  infoFailure_ = std::move(failure);
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid_);
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid_, model ? model->mac() : "");
  // A running read keeps the session it talks to.
  if (!running) deviceInfo_ = std::move(session);
  progressBlock_ = std::move(progress);
  uploadClouldProgressBlock_ = std::move(uploadProgress);
  receivedDpsBlock_ = std::move(receivedDps);
  paramsDict_ = params.is_object() ? params : Value::object();
  const int64_t type = vanyxsdk_toInt(paramsDict_.value("type", Value()));
  const std::string command = paramsDict_.contains("command") ? vanyxsdk_toString(paramsDict_["command"]) : "";

  if (requestSyncModel_ && requestSyncModel_->type != type && requestSyncModel_->type != 0) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule,
               "VanyxBLEBigData panel's request type is not equal to device's request, callback fails directly,panel "
               "request type is:{},device request type is:{}",
               type, requestSyncModel_->type);
    auto f = std::move(infoFailure_);
    clearCallerBlocks();
    if (f) f(bigDataError(kVanyxBLEBigDataFailedCode));
    return;
  }
  if (isDeviceInitiativing_) {
    if (progressBlock_) progressBlock_(static_cast<float>(lastProgress_));
    VANYX_LOGI(kVanyxSmartBLEKitLogModule,
               "VanyxBLEBigData When device request, when panel requests big data, it no longer initiates a request");
    return;
  }
  if (requestSyncModel_) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData device actively requests big data,type is:{}", type);
  } else {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData Panel actively requests big data,type is:{}", type);
  }
  if (command != "start") {
    bCancelReport_ = true;
    // With nothing running there is nothing to stop: the call ends here.
    if (!running) {
      auto f = std::move(infoFailure_);
      clearCallerBlocks();
      if (f) f(bigDataError(kVanyxBLEBigDataFailedCode));
    }
    return;
  }
  bCancelReport_ = false;
  if (isHandling_) return;
  resetTimer();
  isHandling_ = true;
  readBigDataSummaryWithType(static_cast<int32_t>(type));
}

void VanyxBLEBigDataManager::readBigDataSummaryWithType(int32_t type) {
  auto config = deviceInfo_ ? deviceInfo_->configManager() : nullptr;
  const Bytes payload = VanyxBLEBizTools::bigDataSummary(static_cast<uint32_t>(type));
  if (!config || payload.empty()) {
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  std::weak_ptr<VanyxBLEBigDataManager> weak = weak_from_this();
  awaiting_ = Await::summary;
  const uint64_t seq = ++awaitSeq_;
  config->publishCommandWithDeviceInfo(
      deviceInfo_, kVanyxBLEBigDataSummaryType, payload, kVanyxBLEBigDataCommandBound,
      [weak](const Bytes& answer) {
        vanyxsdk_dispatch_async_on_main_thread([weak, answer] {
          if (auto self = weak.lock()) self->onSummary(answer);
        });
      },
      [weak, seq](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([weak, seq, error] {
          auto self = weak.lock();
          if (self && self->isHandling_ && self->awaiting_ == Await::summary && self->awaitSeq_ == seq) self->fail(error);
        });
      });
}

void VanyxBLEBigDataManager::onSummary(const Bytes& answer) {
  if (!isHandling_ || awaiting_ != Await::summary) return;
  awaiting_ = Await::none;
  const auto summary = VanyxBLEBigDataSummaryModel::initWithData(answer);
  sumaryModel_ = summary;
  resetTimer();
  if (summary.status != 0) return;  // the time-out ends the read
  if (summary.flag == kVanyxBLEBigDataRefusedFlag) {
    failWithCode(kVanyxBLEBigDataRefusedCode);
    return;
  }
  auto& cache = VanyxBLEBigDataCache::sharedInstance();
  const int64_t blockCount = summary.blockCount();
  if (summary.totoalLength < 0 || summary.totoalLength > cache.maximumDataLength() ||
      (summary.totoalLength > 0 && summary.blockTotal <= 0)) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData summary refused: length {}, block size {}",
               summary.totoalLength, summary.blockTotal);
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  const std::string uuid = deviceInfo_->uuid();
  int64_t cached = cache.indexBlockOfCacheWithUUID(uuid, summary.dataCrc32);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule,
             "readBigDataSummary:{} bytes,{},cacheBlockIndex:{},blockCount:{},sumaryModel flag:{}", answer.size(),
             summary.status, cached, blockCount, summary.flag);
  if (blockCount == 0) {
    auto info = cache.cacheInfoWithUUID(uuid);
    const Bytes data = info ? vanyxsdk_dataFromHexString(info->dataHex) : Bytes{};
    if (needAnalysis(data)) {
      if (data.empty()) {
        succeed(Value());
      } else {
        analysisBigData(data);
      }
    }
    return;
  }
  // A record that claims more blocks than the data set has belongs to no transfer of it: start afresh.
  if (cached >= blockCount) {
    cache.createCachInfoWithUUID(uuid, summary.dataCrc32);
    cached = -1;
  }
  if (cached != blockCount - 1) {
    readBlockDataSumaryWithType(summary.type, cached + 1);
    return;
  }
  if (bCancelReport_) {
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  finishWithCachedData();
}

void VanyxBLEBigDataManager::readBlockDataSumaryWithType(int32_t type, int64_t blockIndex) {
  if (bCancelReport_) {
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  auto config = deviceInfo_ ? deviceInfo_->configManager() : nullptr;
  const Bytes payload = VanyxBLEBizTools::bigDataBlockSummaryType(static_cast<uint32_t>(type), blockIndex);
  if (!config || payload.empty()) {
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  std::weak_ptr<VanyxBLEBigDataManager> weak = weak_from_this();
  awaiting_ = Await::block;
  awaitingBlock_ = blockIndex;
  currentBlockModel_.reset();
  const uint64_t seq = ++awaitSeq_;
  config->publishCommandWithDeviceInfo(
      deviceInfo_, kVanyxBLEBigDataBlockType, payload, kVanyxBLEBigDataCommandBound,
      [weak](const Bytes& answer) {
        vanyxsdk_dispatch_async_on_main_thread([weak, answer] {
          if (auto self = weak.lock()) self->onBlock(answer);
        });
      },
      [weak, seq](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([weak, seq, error] {
          auto self = weak.lock();
          if (self && self->isHandling_ && self->awaiting_ == Await::block && self->awaitSeq_ == seq) self->fail(error);
        });
      });
}

void VanyxBLEBigDataManager::onBlock(const Bytes& answer) {
  if (!isHandling_ || awaiting_ != Await::block) return;
  awaiting_ = Await::none;
  const int64_t requested = awaitingBlock_;
  resetTimer();
  auto block = VanyxBLEBigDataBlockModel::initWithData(answer);
  if (block.index != requested || block.packageLength <= 0 || block.totoalBlockLength <= 0 ||
      block.totoalBlockLength > VanyxBLEBigDataCache::sharedInstance().maximumDataLength()) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData block refused: index {} of {}, length {}, package {}",
               block.index, requested, block.totoalBlockLength, block.packageLength);
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  currentBlockModel_ = std::move(block);
}

void VanyxBLEBigDataManager::onPackage(const Bytes& data) {
  if (!isHandling_ || !currentBlockModel_ || !sumaryModel_) return;
  const auto package = VanyxBLEBigDataPackageModel::initWithData(data);
  calcProgress(package);
  auto& block = *currentBlockModel_;
  switch (block.place(package)) {
    case VanyxBLEBigDataPackagePlace::added:
      if (block.isComplete()) storeCurrentBlock();
      return;
    case VanyxBLEBigDataPackagePlace::refused:
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData package refused: index {} of {}, length {} of {}",
                 package.packageIndex, block.packageCount(), package.packageLength, block.packageLength);
      failWithCode(kVanyxBLEBigDataFailedCode);
      return;
    case VanyxBLEBigDataPackagePlace::repeated:
    case VanyxBLEBigDataPackagePlace::otherBlock:
      return;
  }
}

void VanyxBLEBigDataManager::storeCurrentBlock() {
  const auto block = *currentBlockModel_;
  const std::string uuid = deviceInfo_->uuid();
  auto& cache = VanyxBLEBigDataCache::sharedInstance();
  // Without a record neither block runs and the time-out ends the read.
  cache.storagePackageWithUUID(
      uuid, block,
      [this, &block] {
        if (block.index == sumaryModel_->blockCount() - 1) {
          finishWithCachedData();
        } else {
          readBlockDataSumaryWithType(sumaryModel_->type, block.index + 1);
        }
      },
      [this, &cache, &uuid] {
        cache.removeCacheInfoWithUUID(uuid);
        failWithCode(kVanyxBLEBigDataFailedCode);
      });
}

void VanyxBLEBigDataManager::finishWithCachedData() {
  auto& cache = VanyxBLEBigDataCache::sharedInstance();
  const std::string uuid = deviceInfo_->uuid();
  auto info = cache.cacheInfoWithUUID(uuid);
  if (!info) {
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  const std::string crc = VanyxCRC32::crc32(info->dataHex);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "vanyx ble big data cacheInfo crc:{},{}", crc, info->crc32);
  if (!bigDataSameText(crc, info->crc32)) {
    cache.removeCacheInfoWithUUID(uuid);
    failWithCode(kVanyxBLEBigDataFailedCode);
    return;
  }
  const Bytes data = vanyxsdk_dataFromHexString(info->dataHex);
  if (needAnalysis(data)) analysisBigData(data);
}

bool VanyxBLEBigDataManager::needAnalysis(const Bytes& data) {
  if (requestSyncModel_) {
    if (requestSyncModel_->flag != kVanyxBLEBigDataRawFlag) return true;
    resetTimer();
    delBigDataWithType(sumaryModel_->type, nullptr, nullptr);
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData device request and flag = 1, do not need to parse");
    succeed(Value());
    return false;
  }
  if (sumaryModel_->flag == kVanyxBLEBigDataRawFlag) {
    resetTimer();
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData panel request and flag = 1, do not need to be parse");
    succeed(Value{{"big_data", Value::binary(data)}});
    return false;
  }
  return true;
}

std::shared_ptr<VanyxBLEBigDataReportManager> VanyxBLEBigDataManager::reportManager() {
  // Bound to the session of this read: a reconnected device has a new session object.
  if (!reportManager_ || reportManager_->deviceInfo() != deviceInfo_) {
    reportManager_ = std::make_shared<VanyxBLEBigDataReportManager>(deviceInfo_);
  }
  return reportManager_;
}

void VanyxBLEBigDataManager::analysisBigData(const Bytes& data) {
  // The cloud upload has bounds of its own per call.
  resetRequestTimer();
  std::weak_ptr<VanyxBLEBigDataManager> weak = weak_from_this();
  const uint64_t transfer = transfer_;
  const int32_t type = sumaryModel_->type;
  reportManager()->reportDpsData(
      data, uploadClouldProgressBlock_, receivedDpsBlock_,
      [weak, transfer, type] {
        mainQueue()->async([weak, transfer, type] {
          auto self = weak.lock();
          if (!self || !self->isCurrent(transfer)) return;
          self->resetTimer();
          self->delBigDataWithType(type, nullptr, nullptr);
          self->succeed(Value());
        });
      },
      [weak, transfer](const VanyxError&) {
        mainQueue()->async([weak, transfer] {
          if (auto self = weak.lock(); self && self->isCurrent(transfer)) self->failWithCode(kVanyxBLEBigDataFailedCode);
        });
      });
}

void VanyxBLEBigDataManager::dealBigDataSync(const Bytes& data) {
  const auto sync = VanyxBLEBigDataRequestSyncModel::initWithData(data);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData Received the device command\xEF\xBC\x8Ctype is:{}", sync.type);
  if (isDeviceInitiativing_ || isHandling_) {
    // Recorded for the running read only when it asks for the same data set; the device's wish for another
    // set must not change how this one ends.
    const int64_t running = vanyxsdk_toInt(paramsDict_.value("type", Value()));
    if (running == sync.type) requestSyncModel_ = sync;
    return;
  }
  Value params = paramsDict_;
  if (params.empty()) params["command"] = "start";
  params["type"] = sync.type;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule,
             "VanyxBLEBigData Received the device command\xEF\xBC\x8C" "and request big data when idle");
  requestSyncModel_ = sync;
  read(params, progressBlock_, nullptr, nullptr, infoSuccess_, infoFailure_);
  if (isHandling_) {
    isDeviceInitiativing_ = true;
  } else {
    requestSyncModel_.reset();
  }
}

void VanyxBLEBigDataManager::calcProgress(const VanyxBLEBigDataPackageModel& package) {
  const auto& block = *currentBlockModel_;
  const int32_t packages = block.packageCount();
  const int64_t blocks = sumaryModel_->blockCount();
  if (packages <= 0 || blocks <= 0) return;
  const float value = ((static_cast<float>(package.packageIndex) + 1) / static_cast<float>(packages) * 1.0f /
                           static_cast<float>(blocks) +
                       static_cast<float>(block.index) / static_cast<float>(blocks)) *
                      100.0f;
  const int32_t progress = std::clamp(static_cast<int32_t>(std::clamp(value, -1.0f, 101.0f)), 0, 100);
  VANYX_LOGD(kVanyxSmartBLEKitLogModule,
             "VanyxBLEBigData total blocks:{},current number of blocks:{},total packages:{},current number of "
             "packages:{}",
             blocks, block.index, packages, package.packageIndex);
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData Current big data progress:{}%", progress);
  const double now = Clock::wallSecondsSince1970();
  if (lastProgress_ != 0 && progress < 100 && progress <= lastProgress_ && now - lastTime_ < kVanyxBLEBigDataProgressRepeat) {
    return;
  }
  lastProgress_ = progress;
  lastTime_ = now;
  if (progressBlock_) progressBlock_(static_cast<float>(progress));
}

void VanyxBLEBigDataManager::delBigDataWithType(int32_t type, VanyxSuccessHandler success, VanyxFailureError failure) {
  auto config = deviceInfo_ ? deviceInfo_->configManager() : nullptr;
  const Bytes payload = VanyxBLEBizTools::bigDataDel(static_cast<uint32_t>(type));
  if (!config || payload.empty()) {
    if (failure) failure(bigDataError(kVanyxBLEBigDataFailedCode));
    return;
  }
  const std::string uuid = deviceInfo_->uuid();
  config->publishCommandWithDeviceInfo(
      deviceInfo_, kVanyxBLEBigDataDeleteType, payload, kVanyxBLEBigDataCommandBound,
      [uuid, success](const Bytes&) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData Delete success");
        VanyxBLEBigDataCache::sharedInstance().removeCacheInfoWithUUID(uuid);
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      [failure](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData Delete failed");
        if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
      });
}

// ---- the end of a read ----

void VanyxBLEBigDataManager::succeed(const Value& result) {
  if (!isHandling_) return;
  cancelTimerHandle();
  auto s = std::move(infoSuccess_);
  clearCallerBlocks();
  if (s) s(result);
}

void VanyxBLEBigDataManager::fail(const VanyxError& error) {
  if (!isHandling_) return;
  cancelTimerHandle();
  auto f = std::move(infoFailure_);
  clearCallerBlocks();
  if (f) f(error);
}

void VanyxBLEBigDataManager::failWithCode(int32_t code) { fail(bigDataError(code)); }

void VanyxBLEBigDataManager::resetTimer() {
  timer_.cancel(kBigDataTimerKey);
  std::weak_ptr<VanyxBLEBigDataManager> weak = weak_from_this();
  timer_.perform(std::string(kBigDataTimerKey), secondsToDuration(kVanyxBLEBigDataTimeout), [weak] {
    if (auto self = weak.lock()) self->timeout();
  });
}

void VanyxBLEBigDataManager::resetRequestTimer() { timer_.cancel(kBigDataTimerKey); }

void VanyxBLEBigDataManager::cancelTimerHandle() {
  timer_.cancel(kBigDataTimerKey);
  stateReset();
}

void VanyxBLEBigDataManager::timeout() {
  VANYX_LOGW(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData time out: {}", uuid_);
  auto f = std::move(infoFailure_);
  clearCallerBlocks();
  stateReset();
  if (f) f(bigDataError(kVanyxBLEBigDataFailedCode));
}

void VanyxBLEBigDataManager::stateReset() {
  isHandling_ = false;
  isDeviceInitiativing_ = false;
  lastProgress_ = 0;
  lastTime_ = 0;
  requestSyncModel_.reset();
  awaiting_ = Await::none;
  ++transfer_;
}

void VanyxBLEBigDataManager::clearCallerBlocks() {
  infoSuccess_ = nullptr;
  infoFailure_ = nullptr;
  progressBlock_ = nullptr;
  uploadClouldProgressBlock_ = nullptr;
  receivedDpsBlock_ = nullptr;
}

}  // namespace vanyx
