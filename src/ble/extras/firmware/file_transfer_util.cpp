#include "ble/extras/firmware/file_transfer_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "ble/frame/ble_checksum.h"
#include "ble/session/base_new_config.h"
#include "foundation/clock.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr uint64_t kFileInfoCommand = 112;
constexpr uint64_t kFileOffsetCommand = 113;
constexpr uint64_t kFileDataCommand = 114;
constexpr uint64_t kFileEndCommand = 115;
constexpr const char* kFileInfoStep = "0x0070";
constexpr const char* kFileOffsetStep = "0x0071";
constexpr const char* kFileDataStep = "0x0072";
constexpr const char* kFileEndStep = "0x0073";
constexpr std::string_view kFileStopMessage = "Stop file transfer";

void fileTransferPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void fileTransferPut32(Bytes& out, uint32_t v) {
  fileTransferPut16(out, v >> 16);
  fileTransferPut16(out, v & 0xFFFF);
}

uint64_t fileTransferReadBe(const Bytes& data, size_t at, size_t width) {
  if (data.size() < at + width) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | data[at + i];
  return v;
}

VanyxError fileTransferError(std::string message) {
  Value info{{std::string(kVanyxErrorDescriptionKey), message}, {std::string(kVanyxErrorFailureReasonKey), message}};
  return VanyxError(std::string(kVanyxErrorDomain), -1, std::move(message), std::move(info));
}

double fileTransferNowMs() { return vanyxsdk_serverTimeIntervalSince1970() * 1000.0; }

}  // namespace

struct VanyxBLEFileTransferUtil::Transfer {
  std::weak_ptr<VanyxBLEBaseNewConfig> config;
  VanyxBLEDevicePtr device;
  Bytes fileData;
  Bytes filePreData;
  int32_t number = 0;
  int32_t location = 0;
  int32_t packetSize = 0;
  std::function<void(float)> progressBlock;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  VanyxBLEFileLogInfoModel fileLogModel;
  bool done = false;
};

std::optional<VanyxBLEFileTransferInfoModel> VanyxBLEFileResponse::getModelWithResponseData(const Bytes& data) {
  if (data.empty()) return std::nullopt;
  VanyxBLEFileTransferInfoModel model;
  model.fileType = static_cast<int32_t>(fileTransferReadBe(data, 0, 1));
  model.fileId = static_cast<int32_t>(fileTransferReadBe(data, 1, 2));
  if (data.size() >= 3) model.filePreData.assign(data.begin(), data.begin() + 3);
  model.status = static_cast<int32_t>(fileTransferReadBe(data, 3, 1));
  model.maxPacketSize = static_cast<int64_t>(fileTransferReadBe(data, 4, 2));
  model.storageFileLength = static_cast<int64_t>(fileTransferReadBe(data, 6, 4));
  if (data.size() >= 26) model.storageFileMD5 = vanyxsdk_hexString(Bytes(data.begin() + 10, data.begin() + 26));
  return model;
}

VanyxBLEFileTransferUtil& VanyxBLEFileTransferUtil::sharedInstance() {
  static NeverDestroyed<VanyxBLEFileTransferUtil> util;
  return *util;
}

std::optional<Bytes> VanyxBLEFileTransferUtil::fileInfoPayload(int64_t fileId, const std::string& fileIdentifier,
                                                               int64_t fileVersion, const Bytes& fileData,
                                                               uint32_t fileType) {
  constexpr int64_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (fileType > 0xFF || fileId < 0 || fileId > 0xFFFF || fileVersion < 0 || fileVersion > kMax32 ||
      fileData.size() > static_cast<uint64_t>(kMax32) || fileIdentifier.size() > 0xFF) {
    return std::nullopt;
  }
  Bytes out;
  out.push_back(static_cast<uint8_t>(fileType));
  fileTransferPut16(out, static_cast<uint32_t>(fileId));
  out.push_back(static_cast<uint8_t>(fileIdentifier.size()));
  out.insert(out.end(), fileIdentifier.begin(), fileIdentifier.end());
  fileTransferPut32(out, static_cast<uint32_t>(fileVersion));
  fileTransferPut32(out, static_cast<uint32_t>(fileData.size()));
  const Bytes md5 = vanyxsdk_md5Data(fileData);
  out.insert(out.end(), md5.begin(), md5.end());
  return out;
}

Bytes VanyxBLEFileTransferUtil::dataPacket(const Bytes& filePreData, uint32_t index, const Bytes& chunk) {
  Bytes out = filePreData;
  fileTransferPut16(out, index);
  fileTransferPut16(out, static_cast<uint32_t>(chunk.size()));
  fileTransferPut16(out, OTACalcCRC(chunk.data(), static_cast<int32_t>(chunk.size())));
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

uint64_t VanyxBLEFileTransferUtil::grantedOffset(const Bytes& answer) { return fileTransferReadBe(answer, 3, 4); }

std::optional<uint8_t> VanyxBLEFileTransferUtil::answerStatus(const Bytes& answer) {
  if (answer.size() < 4) return std::nullopt;
  return answer[3];
}

bool VanyxBLEFileTransferUtil::verifyFileInfoMD5(const Bytes& fileData, const VanyxBLEFileTransferInfoModel& model) {
  if (model.storageFileLength <= 0 || static_cast<uint64_t>(model.storageFileLength) > fileData.size()) return false;
  const Bytes prefix(fileData.begin(), fileData.begin() + static_cast<std::ptrdiff_t>(model.storageFileLength));
  return vanyxsdk_md5String(prefix) == model.storageFileMD5;
}

void VanyxBLEFileTransferUtil::resetForTesting() {
  timers_.cancelAll();
  mainQueue()->async([this] { current_.reset(); });
}

bool VanyxBLEFileTransferUtil::busy() const { return current_ && !current_->done; }
size_t VanyxBLEFileTransferUtil::armedTimers() const { return timers_.pendingCount(); }

void VanyxBLEFileTransferUtil::publishFileWithDeviceInfo(const std::shared_ptr<VanyxBLEBaseNewConfig>& config,
                                                         const VanyxBLEDevicePtr& device, int64_t fileId,
                                                         const std::string& fileIdentifier, int64_t fileVersion,
                                                         const Bytes& fileData, uint32_t fileType,
                                                         std::function<void(float)> progressBlock,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto transfer = std::make_shared<Transfer>();
  transfer->config = config;
  transfer->device = device;
  transfer->fileData = fileData;
  transfer->progressBlock = std::move(progressBlock);
  transfer->success = std::move(success);
  transfer->failure = std::move(failure);
  auto& record = transfer->fileLogModel;
  record.startTime = fileTransferNowMs();
  record.fileId = std::to_string(fileId);
  record.fileIdentifier = fileIdentifier;
  record.fileVersion = std::to_string(fileVersion);
  record.data_length = std::to_string(fileData.size());
  auto payload = fileInfoPayload(fileId, fileIdentifier, fileVersion, fileData, fileType);
  vanyxsdk_dispatch_async_on_main_thread([this, transfer, payload = std::move(payload)] {
    // A new transfer starts over: the running one's answers and timers are left behind.
    timers_.cancelAll();
    if (current_ && !current_->done) current_->done = true;
    current_ = transfer;
    if (transfer->fileData.empty()) {
      auto error = vanyxsdk_errorWithCodeString("-1", "The fileData is nil !");
      transfer->done = true;
      logFileTransfer(*transfer, false, error.code, error.message, false);
      if (auto failure = std::exchange(transfer->failure, nullptr)) failure(error);
      return;
    }
    if (!payload) {
      fail(transfer, fileTransferError("The file information does not fit its fields !"),
           "The file information does not fit its fields !");
      return;
    }
    send(transfer, kFileInfoCommand, *payload, kFileInfoStep,
         [this, transfer](const Bytes& answer) { onFileInfoAnswer(transfer, answer); });
  });
}

void VanyxBLEFileTransferUtil::send(const std::shared_ptr<Transfer>& transfer, uint64_t type, const Bytes& payload,
                                    const char* step, std::function<void(const Bytes&)> answered) {
  auto config = transfer->config.lock();
  if (!config) {
    return fail(transfer, vanyxsdk_errorWithCodeString("-1", "Device info is nil !"), "Device info is nil !");
  }
  std::weak_ptr<Transfer> weak = transfer;
  timers_.perform(step, secondsToDuration(kVanyxBLEFileStepTimeout), [this, weak, step] {
    if (auto t = weak.lock()) fileTransferTimeOut(t, step);
  });
  config->publishCommandWithDeviceInfo(
      transfer->device, type, payload, 0,
      [this, weak, step, answered = std::move(answered)](const Bytes& answer) {
        auto t = weak.lock();
        if (!t || t->done || t != current_) return;
        timers_.cancel(step);
        answered(answer);
      },
      [this, weak, step](const VanyxError& error) {
        auto t = weak.lock();
        if (!t || t->done || t != current_) return;
        timers_.cancel(step);
        fail(t, error, error.message);
      });
}

void VanyxBLEFileTransferUtil::onFileInfoAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer) {
  auto model = VanyxBLEFileResponse::getModelWithResponseData(answer);
  if (!model) return fail(transfer, fileTransferError("Response failed ! status is -1"), "Response failed !");
  if (model->status != 0) {
    const std::string message = fmt::format("Response failed ! status is {}", model->status);
    return fail(transfer, fileTransferError(message), message);
  }
  if (model->maxPacketSize <= 0 || model->filePreData.size() != 3) {
    // A packet size of 0 would leave nothing to cut the file into.
    return fail(transfer, fileTransferError("Response failed ! maxPacketSize is 0"), "Response failed !");
  }
  transfer->packetSize = static_cast<int32_t>(model->maxPacketSize);
  const size_t size = transfer->fileData.size();
  transfer->number =
      static_cast<int32_t>((size + static_cast<size_t>(transfer->packetSize) - 1) / static_cast<size_t>(transfer->packetSize));
  transfer->filePreData = model->filePreData;
  Bytes offset{0, 0, 0, 0};
  if (verifyFileInfoMD5(transfer->fileData, *model)) offset.assign(answer.begin() + 6, answer.begin() + 10);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] file transfer: {} packets of {} bytes, device holds {} bytes",
             transfer->number, transfer->packetSize, model->storageFileLength);
  Bytes payload = transfer->filePreData;
  payload.insert(payload.end(), offset.begin(), offset.end());
  send(transfer, kFileOffsetCommand, payload, kFileOffsetStep,
       [this, transfer](const Bytes& reply) { onOffsetAnswer(transfer, reply); });
}

void VanyxBLEFileTransferUtil::onOffsetAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer) {
  const uint64_t granted = grantedOffset(answer);
  if (granted > transfer->fileData.size()) {
    return fail(transfer, fileTransferError("Response failed ! offset is past the file"), "Response failed !");
  }
  transfer->location = static_cast<int32_t>(granted / static_cast<uint64_t>(transfer->packetSize));
  publishFileData(transfer);
}

void VanyxBLEFileTransferUtil::publishFileData(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->location >= transfer->number) return publishFileTransferEnd(transfer);
  const size_t start = static_cast<size_t>(transfer->location) * static_cast<size_t>(transfer->packetSize);
  const size_t length = std::min(static_cast<size_t>(transfer->packetSize), transfer->fileData.size() - start);
  const Bytes chunk(transfer->fileData.begin() + static_cast<std::ptrdiff_t>(start),
                    transfer->fileData.begin() + static_cast<std::ptrdiff_t>(start + length));
  send(transfer, kFileDataCommand, dataPacket(transfer->filePreData, static_cast<uint32_t>(transfer->location), chunk),
       kFileDataStep, [this, transfer](const Bytes& answer) { onDataAnswer(transfer, answer); });
}

void VanyxBLEFileTransferUtil::onDataAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer) {
  ++transfer->location;
  if (transfer->progressBlock && transfer->number > 0) {
    transfer->progressBlock(static_cast<float>(transfer->location) / static_cast<float>(transfer->number) * 100.0f);
  }
  if (const auto status = answerStatus(answer); !status || *status != 0x00) {
    const std::string message = fmt::format("Publish file Data failed ! status is {}",
                                            status ? vanyxsdk_hexString(Bytes{*status}) : std::string("--"));
    return fail(transfer, fileTransferError(message), message);
  }
  publishFileData(transfer);
}

void VanyxBLEFileTransferUtil::publishFileTransferEnd(const std::shared_ptr<Transfer>& transfer) {
  Bytes payload = transfer->filePreData;
  payload.push_back(0x00);
  send(transfer, kFileEndCommand, payload, kFileEndStep,
       [this, transfer](const Bytes& answer) { onEndAnswer(transfer, answer); });
}

void VanyxBLEFileTransferUtil::onEndAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer) {
  if (const auto status = answerStatus(answer); !status || *status != 0x00) {
    const std::string text = status ? vanyxsdk_hexString(Bytes{*status}) : std::string("--");
    return fail(transfer, fileTransferError(fmt::format("Publish File Transfer End failed ! status is {}", text)),
                "Publish File Transfer End failed !");
  }
  transfer->done = true;
  timers_.cancelAll();
  if (transfer->progressBlock) transfer->progressBlock(100.0f);
  logFileTransfer(*transfer, true, 0, std::string(), true);
  transfer->failure = nullptr;
  if (auto success = std::exchange(transfer->success, nullptr)) success();
}

void VanyxBLEFileTransferUtil::fileTransferTimeOut(const std::shared_ptr<Transfer>& transfer, const char* step) {
  if (transfer->done || transfer != current_) return;
  VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[blekit] file transfer: no answer to step {}", step);
  const std::string message = fmt::format("Response failed ! step is {}", step);
  fail(transfer, fileTransferError(message), message);
}

void VanyxBLEFileTransferUtil::fail(const std::shared_ptr<Transfer>& transfer, const VanyxError& error,
                                    const std::string& recordMessage) {
  if (transfer->done) return;
  transfer->done = true;
  timers_.cancelAll();
  logFileTransfer(*transfer, false, error.code, recordMessage, true);
  transfer->success = nullptr;
  if (auto failure = std::exchange(transfer->failure, nullptr)) failure(error);
}

void VanyxBLEFileTransferUtil::stopFileTransfer(const std::shared_ptr<VanyxBLEBaseNewConfig>& config,
                                                const VanyxBLEDevicePtr& device) {
  std::weak_ptr<VanyxBLEBaseNewConfig> weakConfig = config;
  vanyxsdk_dispatch_async_on_main_thread([this, weakConfig, device] {
    auto transfer = current_;
    Bytes payload = transfer ? transfer->filePreData : Bytes{};
    payload.push_back(0x01);
    // The stop's end command carries no blocks: a device that does not answer it fails nothing later.
    if (auto config = weakConfig.lock()) config->publishCommandWithDeviceInfo(device, kFileEndCommand, payload, 0, nullptr, nullptr);
    timers_.cancelAll();
    if (!transfer || transfer->done) return;
    transfer->done = true;
    logFileTransfer(*transfer, false, -1, std::string(kFileStopMessage), false);
    transfer->success = nullptr;
    transfer->fileData.clear();
    transfer->filePreData.clear();
    if (auto failure = std::exchange(transfer->failure, nullptr)) failure(fileTransferError(std::string(kFileStopMessage)));
  });
}

void VanyxBLEFileTransferUtil::logFileTransfer(Transfer& transfer, bool success, int64_t errorCode,
                                               const std::string& errorMsg, bool isSendFile) {
  auto& record = transfer.fileLogModel;
  record.result = success ? "success" : "failure";
  record.errorCode = errorCode;
  record.errorMsg = errorMsg;
  record.endTime = fileTransferNowMs();
  record.action = isSendFile ? "start_send_file" : "stop_send_file";
  const Value attributes{{"startTime", record.startTime},     {"fileId", record.fileId},
                         {"fileIdentifier", record.fileIdentifier}, {"fileVersion", record.fileVersion},
                         {"data_length", record.data_length}, {"result", record.result},
                         {"errorCode", record.errorCode},     {"errorMsg", record.errorMsg},
                         {"endTime", record.endTime}};
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEFileTransferEventId, attributes);
  const std::string action = record.action;
  record = VanyxBLEFileLogInfoModel{};
  record.action = action;
}

}  // namespace vanyx
