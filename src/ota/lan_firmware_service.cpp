#include "ota/lan_firmware_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_service.h"
#include "lan/socket_write_model.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

VanyxError vanyxsdk_lanFirmwareServiceError(int64_t code, Value userInfo) {
  // Errors of this domain carry no message of their own; this is how the platform words such an error.
  // Appended piece by piece: GCC 12 misreads the bounds of a chain of temporaries here at -O2.
  std::string message = "The operation couldn't be completed. (";
  message += kVanyxLanFirmwareServiceErrorDomain;
  message += " error ";
  message += std::to_string(code);
  message += ".)";
  return VanyxError(std::string(kVanyxLanFirmwareServiceErrorDomain), code, std::move(message), std::move(userInfo));
}

std::shared_ptr<VanyxLanFirmwareService> VanyxLanFirmwareService::create(
    std::shared_ptr<VanyxSocketService> socketService) {
  if (!socketService) socketService = VanyxSocketService::shared();
  auto service = std::shared_ptr<VanyxLanFirmwareService>(new VanyxLanFirmwareService(socketService));
  socketService->channel().addDelegate(service);
  return service;
}

VanyxLanFirmwareService::VanyxLanFirmwareService(std::shared_ptr<VanyxSocketService> socketService)
    : socketService_(std::move(socketService)) {}

VanyxLanFirmwareService::~VanyxLanFirmwareService() {
  // The channel holds its delegates weakly: this entry is gone with the object and pruned on the next call.
  if (timer_) timer_->invalidate();
}

Value VanyxLanFirmwareService::startCommandBody(const VanyxSmartFirmwareUpgradeModel& firmware, uint64_t length) {
  Value body{{"otaChannel", firmware.type()},
             {"otaVersion", firmware.version()},
             {"isDiffOta", firmware.diffOta() ? 1 : 0},
             {"subdevID", ""},
             {"otaFileLen", length}};
  if (!firmware.hmac().empty()) body["fileHmac"] = firmware.hmac();
  return body;
}

std::optional<uint64_t> VanyxLanFirmwareService::blockField(const Value& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
      v = v * 10 + digit;
    }
    return v;
  }
  // Fractional numbers, booleans, null and containers are no offset.
  return std::nullopt;
}

std::optional<Bytes> VanyxLanFirmwareService::readImageFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Non-blocking open: a FIFO must not hold the main queue until a writer appears.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Bytes> out;
  const size_t cap = VanyxOTATask::maxFirmwareBytes();
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= cap) {
    Bytes data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that shrank while it was read is not the image its size announced.
    if (done == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

void VanyxLanFirmwareService::applyDeviceInfo(VanyxSmartDeviceModel& model, const Value& answer) {
  if (!answer.is_object()) return;
  // Only what the answer carries is taken: a field the device left out keeps the cached value.
  auto has = [&answer](const char* key) { return answer.contains(key) && !answer[key].is_null(); };
  if (has("baselineVer")) model.setBv(vanyxsdk_toDouble(answer["baselineVer"]));
  if (has("devAttribute")) model.setDevAttribute(vanyxsdk_toUInt(answer["devAttribute"]));
  if (has("cadVer") || has("cdVer") || has("modules_online") || has("modules_softVer")) {
    // Module records are shared between copies of a device record: a changed copy replaces them.
    auto modules = model.moduleMap();
    auto moduleCopy = modules ? std::make_shared<VanyxSmartDeviceModuleModel>(*modules)
                              : std::make_shared<VanyxSmartDeviceModuleModel>();
    auto wifi = moduleCopy->wifi() ? std::make_shared<VanyxSmartDeviceWifiModel>(*moduleCopy->wifi())
                                   : std::make_shared<VanyxSmartDeviceWifiModel>();
    if (has("cadVer")) wifi->setCadv(vanyxsdk_toString(answer["cadVer"]));
    if (has("cdVer")) wifi->setCdv(vanyxsdk_toString(answer["cdVer"]));
    if (has("modules_online")) wifi->setIsOnline(vanyxsdk_toBool(answer["modules_online"]));
    if (has("modules_softVer")) wifi->setVerSw(vanyxsdk_toString(answer["modules_softVer"]));
    moduleCopy->setWifi(wifi);
    model.setModuleMap(moduleCopy);
  }
  if (has("hid")) model.setMac(vanyxsdk_toString(answer["hid"]));
  if (has("protocolVer")) model.setPv(vanyxsdk_toDouble(answer["protocolVer"]));
}

std::optional<std::pair<uint64_t, uint64_t>> VanyxLanFirmwareService::blockRange(const Value& body, uint64_t size) {
  if (!body.is_object()) return std::nullopt;
  std::optional<uint64_t> offset, length;
  if (auto it = body.find("file_offset"); it != body.end()) offset = blockField(*it);
  if (auto it = body.find("data_block_len"); it != body.end()) length = blockField(*it);
  // Checked without adding the two: offset + length would wrap around for offsets near 2^64.
  if (!offset || !length || *offset > size || *length > size - *offset) return std::nullopt;
  return std::make_pair(*offset, *length);
}

void VanyxLanFirmwareService::adoptTransferForTesting(const std::string& devId, Bytes image) {
  endTransfer();
  devId_ = devId;
  ++transfer_;
  firmwareData_ = std::make_shared<const Bytes>(std::move(image));
  startDate_ = Clock::monotonicNow();
  transferring_ = true;
}

void VanyxLanFirmwareService::queryDeviceInfoWithDevId(const std::string& devId, VanyxSuccessDict success,
                                                       VanyxFailureError failure) {
  socketService_->tcpRequest(
      devId, lan::kLanTypeDeviceInfoQuery, Value::object(),
      [devId, success](const Value& answer) {
        auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
        if (!model || !answer.is_object()) {
          if (success) success(answer);
          return;
        }
        applyDeviceInfo(*model, answer);
        VanyxCoreCacheService::sharedInstance().addDeviceModel(model, [success, answer](const VanyxDeviceModelPtr&) {
          if (success) success(answer);
        });
      },
      std::move(failure));
}

void VanyxLanFirmwareService::startOTAInLanWithDevId(const std::string& devId,
                                                     const VanyxFirmwareUpgradeModelPtr& firmware,
                                                     VanyxSuccessDict success, VanyxFailureError failure) {
  endTransfer();
  devId_ = devId;
  const uint64_t transfer = ++transfer_;
  auto fail = [&failure](VanyxError error) {
    // Always later on main: the caller never sees its block run inside its own call.
    if (failure) mainQueue()->async([failure, error = std::move(error)] { failure(error); });
  };
  // The path is the app's own (a file it named in the record handed to the update centre), never a cloud
  // value; still, only a regular file within the size cap is read.
  auto image = firmware ? readImageFile(firmware->filePath()) : std::nullopt;
  if (!image) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] lan firmware file unreadable.({})", devId);
    return fail(vanyxsdk_lanFirmwareServiceError(VanyxLanFirmwareServiceErrorFile));
  }
  // Checked when the record carries a digest: the device checks "fileHmac" itself, and records of local
  // devices may carry none.
  if (!firmware->md5().empty() && vanyxsdk_md5String(*image) != firmware->md5()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] lan firmware file md5 mismatch.({})", devId);
    return fail(vanyxsdk_lanFirmwareServiceError(VanyxLanFirmwareServiceErrorFileMD5));
  }
  const Value body = startCommandBody(*firmware, image->size());
  firmwareData_ = std::make_shared<const Bytes>(std::move(*image));
  // Blocks are served from here on: the device may ask for the first one as soon as it has answered.
  transferring_ = true;
  std::weak_ptr<VanyxLanFirmwareService> weak = weak_from_this();
  socketService_->tcpRequest(
      devId, lan::kLanTypeUpgradeStart, body,
      [weak, transfer, success](const Value& answer) {
        vanyxsdk_dispatch_async_on_main_thread([weak, transfer, success, answer] {
          auto self = weak.lock();
          if (!self || self->transfer_ != transfer || !self->transferring_) return;
          if (success) success(answer);
          if (self->transfer_ != transfer || !self->transferring_) return;
          self->startDate_ = Clock::monotonicNow();
          self->startWatchdog();
        });
      },
      [weak, transfer, failure](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([weak, transfer, failure, error] {
          auto self = weak.lock();
          if (!self || self->transfer_ != transfer) return;
          self->endTransfer();
          if (failure) failure(error);
        });
      });
}

void VanyxLanFirmwareService::startWatchdog() {
  if (timer_) timer_->invalidate();
  std::weak_ptr<VanyxLanFirmwareService> weak = weak_from_this();
  const double period = std::chrono::duration<double>(kWatchdogPeriod).count();
  timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(period, true, mainQueue(), [weak] {
    if (auto self = weak.lock()) self->isTimeout();
  });
  isTimeout();  // the first tick at once
}

void VanyxLanFirmwareService::isTimeout() {
  if (!transferring_) return;
  if (Clock::monotonicNow() - startDate_ > kStallLimit) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] lan transfer stalled.({})", devId_);
    fail(VanyxLanFirmwareServiceErrorStall);
  }
}

void VanyxLanFirmwareService::endTransfer() {
  transferring_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void VanyxLanFirmwareService::fail(int64_t code, Value userInfo) {
  if (!transferring_) return;
  endTransfer();
  const std::string devId = devId_;
  if (auto delegate = delegate_.lock()) {
    delegate->serviceDidFailure(*this, devId, vanyxsdk_lanFirmwareServiceError(code, std::move(userInfo)));
  }
}

void VanyxLanFirmwareService::finish() {
  if (!transferring_) return;
  endTransfer();
  const std::string devId = devId_;
  if (auto delegate = delegate_.lock()) delegate->serviceDidFinishedTransmission(*this, devId);
}

void VanyxLanFirmwareService::socketDidReceiveTcpData(VanyxSmartSocketChannel& /*channel*/,
                                                      const VanyxSmartSocketReadModel& model, long /*tag*/,
                                                      const std::string& devId) {
  if (!transferring_ || devId != devId_) return;
  if (model.type == lan::kLanTypeUpgradeBlock) return handleBlockRequest(model.body);
  if (model.type == lan::kLanTypeUpgradeStatus) return finish();
}

void VanyxLanFirmwareService::handleBlockRequest(const Value& body) {
  startDate_ = Clock::monotonicNow();
  if (!socketService_->hasTcp(devId_)) return fail(VanyxLanFirmwareServiceErrorConnection);
  const Bytes& image = *firmwareData_;
  const uint64_t size = image.size();
  const auto range = blockRange(body, size);
  if (!range) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] lan block request out of range.({} {})", devId_,
               vanyxsdk_toString(body));
    return fail(VanyxLanFirmwareServiceErrorRange);
  }
  const auto [offset, length] = *range;
  const float share = static_cast<float>(offset) / static_cast<float>(size) * 100.0f;
  if (auto delegate = delegate_.lock()) {
    delegate->transmissionWithProgress(*this, static_cast<double>(share));
    if (!transferring_) return;  // the delegate ended it
  }

  VanyxSmartSocketWriteModel block;
  block.gwId = devId_;
  block.type = lan::kLanTypeUpgradeBlock;
  const Value entries = socketService_->gwList();
  if (auto it = entries.find(devId_); it != entries.end() && it->is_object()) {
    block.encrypt = vanyxsdk_toBool(it->value("encrypt", Value()));
    block.lpv = vanyxsdk_toString(it->value("version", Value()));
  }
  if (auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_)) {
    block.localKey = model->localKey();
  }
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(offset);
  block.data = Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
  // Not followed up: a lost block is asked for again, or the device falls silent and the watchdog ends it.
  socketService_->channel().sendTcpWithRequest(std::move(block), nullptr, nullptr);
}

void VanyxLanFirmwareService::socketDidTcpDisconnect(VanyxSmartSocketChannel& /*channel*/, const std::string& devId,
                                                     const std::optional<VanyxError>& error) {
  if (!transferring_ || devId != devId_) return;
  fail(VanyxLanFirmwareServiceErrorConnection, error ? error->userInfo : Value());
}

}  // namespace vanyx
