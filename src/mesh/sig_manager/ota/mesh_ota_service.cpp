#include "mesh/sig_manager/ota/mesh_ota_service.h"

#include <algorithm>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

bool vanyxsdk_meshOTAHostKeepsBluetoothInBackground() {
  const auto modes = vanyxsdk_hostBackgroundModes();
  return std::find(modes.begin(), modes.end(), "bluetooth-central") != modes.end();
}

VanyxMeshOTAService::VanyxMeshOTAService() : queue_(DispatchQueue::create("com.vanyx.mesh.ota.plain")) {}

std::shared_ptr<VanyxMeshOTAService> VanyxMeshOTAService::create() {
  std::shared_ptr<VanyxMeshOTAService> service(new VanyxMeshOTAService());
  if (!vanyxsdk_meshOTAHostKeepsBluetoothInBackground()) {
    // The tokens live in the service and are reset before it goes, so the observers may use `raw`.
    auto* raw = service.get();
    service->enterBackground_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UIApplicationDidEnterBackgroundNotification), [raw](const Notification&) { raw->setBackgroudMode(true); });
    service->enterForeground_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UIApplicationWillEnterForegroundNotification),
        [raw](const Notification&) { raw->setBackgroudMode(false); });
  }
  return service;
}

VanyxMeshOTAService::~VanyxMeshOTAService() {
  enterBackground_.reset();
  enterForeground_.reset();
  std::lock_guard lock(mutex_);
  timer_.cancel();
}

bool VanyxMeshOTAService::backgroudMode() const {
  std::lock_guard lock(mutex_);
  return backgroudMode_;
}
void VanyxMeshOTAService::setBackgroudMode(bool v) {
  std::lock_guard lock(mutex_);
  backgroudMode_ = v;
}
int64_t VanyxMeshOTAService::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}
int64_t VanyxMeshOTAService::otaIndex() const {
  std::lock_guard lock(mutex_);
  return otaIndex_;
}

void VanyxMeshOTAService::executeWithOTAData(const Bytes& image, ConnectionCheck localConnectionCheck, WriteBlock write,
                                             ProgressBlock progress, SuccessBlock success, FailureBlock failure) {
  std::optional<int64_t> refused;
  if (image.empty()) {
    refused = VanyxMeshOTAErrorDataEmpty;
  } else if (!write) {
    refused = VanyxMeshOTAErrorNoWriteHandler;
  } else if (!localConnectionCheck) {
    refused = VanyxMeshOTAErrorNoConnectionCheck;
  }
  if (refused) {
    if (failure) failure(vanyxsdk_meshOTAError(*refused));
    return;
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    timer_.cancel();
    generation = ++generation_;
    otaData_ = image;
    localConnectionCheck_ = std::move(localConnectionCheck);
    writeDataCallback_ = std::move(write);
    progressHandler_ = std::move(progress);
    otaSuccess_ = std::move(success);
    otaFailure_ = std::move(failure);
    offset_ = 0;
    otaIndex_ = -1;
    waitingForReady_ = false;
  }
  std::weak_ptr<VanyxMeshOTAService> weak = weak_from_this();
  queue_->async([weak, generation] {
    if (auto self = weak.lock()) self->step(generation);
  });
}

void VanyxMeshOTAService::signalReadyToWrite() {
  std::lock_guard lock(mutex_);
  if (!waitingForReady_) {
    ++readyCredits_;
    return;
  }
  // The sender waits for this credit: it goes on at once and the wait's bound is dropped.
  waitingForReady_ = false;
  timer_.cancel();
  const uint64_t generation = generation_;
  std::weak_ptr<VanyxMeshOTAService> weak = weak_from_this();
  queue_->async([weak, generation] {
    if (auto self = weak.lock()) self->sendNext(generation);
  });
}

void VanyxMeshOTAService::sendData(const Bytes& piece, uint32_t index) {
  WriteBlock write;
  {
    std::lock_guard lock(mutex_);
    write = writeDataCallback_;
  }
  if (write) write(vanyxsdk_meshOTADataPacket(piece, index));
}

void VanyxMeshOTAService::otaInit() {
  std::lock_guard lock(mutex_);
  writeDataCallback_ = nullptr;
  otaSuccess_ = nullptr;
  otaFailure_ = nullptr;
  timer_.cancel();
  ++generation_;  // what is still queued of the transfer finds it gone
}

// One turn of the send loop: the loop goes on while the link is up and the app in the foreground (or
// allowed to use Bluetooth there), and each packet waits for a ready credit for at most 60 ms.
void VanyxMeshOTAService::step(uint64_t generation) {
  ConnectionCheck connected;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    connected = localConnectionCheck_;
  }
  if (!connected || !connected()) return finish(generation);
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  if (backgroudMode_) {
    queue_->async([self = shared_from_this(), generation] { self->finish(generation); });
    return;
  }
  if (readyCredits_ > 0) {
    --readyCredits_;
    queue_->async([self = shared_from_this(), generation] { self->sendNext(generation); });
    return;
  }
  waitingForReady_ = true;
  std::weak_ptr<VanyxMeshOTAService> weak = weak_from_this();
  timer_ = queue_->after(kReadyWait, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (generation != self->generation_ || !self->waitingForReady_) return;
      self->waitingForReady_ = false;  // the wait ran out: the loop goes on without the credit
    }
    self->sendNext(generation);
  });
}

void VanyxMeshOTAService::sendNext(uint64_t generation) {
  Bytes piece;
  uint32_t index = 0;
  ProgressBlock progress;
  std::optional<int64_t> percent;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    const int64_t total = static_cast<int64_t>(otaData_.size());
    const int64_t remaining = total - offset_;
    if (remaining <= 0) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "ota finish");
      queue_->async([self = shared_from_this(), generation] { self->finish(generation); });
      return;
    }
    ++otaIndex_;
    const int64_t length = std::min<int64_t>(remaining, static_cast<int64_t>(kVanyxMeshOTAPieceLength));
    piece.assign(otaData_.begin() + offset_, otaData_.begin() + offset_ + length);
    index = static_cast<uint32_t>(otaIndex_);
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "pack len --- {} - {} - {} - {}", piece.size(),
               vanyxsdk_hexString(piece), length, otaIndex_);
    offset_ += length;
    if (offset_ % 60 == 0 && progressHandler_) {
      progress = progressHandler_;
      percent = static_cast<int64_t>(static_cast<float>(static_cast<double>(offset_) * 100.0 / static_cast<double>(total)));
    }
  }
  sendData(piece, index);
  if (progress) progress(*percent);

  Duration pause = kPacketPause;
  if ((index + 1) % 8 == 0) pause += kEighthPacketPause;
  if (index == 1) pause += kSecondPacketPause;
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  std::weak_ptr<VanyxMeshOTAService> weak = weak_from_this();
  timer_ = queue_->after(pause, [weak, generation] {
    if (auto self = weak.lock()) self->step(generation);
  });
}

// After the loop: the app went to the background (5), the image is out and the link still up (success
// after a second, so the node has written the last packet), or the link is gone (4).
void VanyxMeshOTAService::finish(uint64_t generation) {
  ConnectionCheck connected;
  bool background = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    connected = localConnectionCheck_;
    background = backgroudMode_;
  }
  if (background) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "app enter backgroud, ota fail");
    return fail(generation, VanyxMeshOTAErrorBackground);
  }
  if (!connected || !connected()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "upgrade failed, stop and block");
    return fail(generation, VanyxMeshOTAErrorLostConnection);
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "wait 1s for device write end index ");
  std::lock_guard lock(mutex_);
  std::weak_ptr<VanyxMeshOTAService> weak = weak_from_this();
  timer_ = queue_->after(kEndWait, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    SuccessBlock success;
    int64_t index = -1;
    {
      std::lock_guard lock(self->mutex_);
      if (generation != self->generation_) return;
      success = std::exchange(self->otaSuccess_, nullptr);
      self->otaFailure_ = nullptr;
      ++self->generation_;
      index = self->otaIndex_;
    }
    if (success) success(index);
  });
}

void VanyxMeshOTAService::fail(uint64_t generation, int64_t code) {
  FailureBlock failure;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    failure = std::exchange(otaFailure_, nullptr);
  }
  otaInit();
  if (!failure) return;
  mainQueue()->async([failure = std::move(failure), code] { failure(vanyxsdk_meshOTAError(code)); });
}

}  // namespace vanyx
