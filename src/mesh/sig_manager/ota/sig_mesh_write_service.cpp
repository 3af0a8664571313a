/*
 * Two serial-queue pipelines carry the secure update's frames over a Bluetooth link. On the write
 * side a request is taken from a list, the encoder is reset, and writing a sub-packet alternates
 * with scheduling the next step until the frame is out and the next request starts. On the notify
 * side incoming values are decoded in arrival order and joined until a frame is whole. The mutexes
 * guard what other threads may touch, while encoder, decoder and partial frames belong to their
 * queue and need no lock. Scheduled tasks hold the service weakly, so a queued step does not keep
 * it alive.
 */
#include "mesh/sig_manager/ota/sig_mesh_write_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "ble/platform/ble_characteristic.h"
#include "ble/scanner/ble_scan.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/random.h"

namespace vanyx {
namespace {

std::string meshOtaQueueName(std::string_view kind) {
  return fmt::format("com.vanyx.{}.{:.0f}.{}", kind, Clock::wallSecondsSince1970(), vanyxsdk_randomIntBetween(0, 10000));
}

}  // namespace

// ---- write service ----

VanyxSIGMeshWriteService::VanyxSIGMeshWriteService()
    : queueName_(meshOtaQueueName("kVPWriteQueueName")),
      writeQueue_(DispatchQueue::create(queueName_)),
      secWriteTrsmitrProc_(sec_create_trsmitr_init_mesh()) {}

std::shared_ptr<VanyxSIGMeshWriteService> VanyxSIGMeshWriteService::create() {
  return std::shared_ptr<VanyxSIGMeshWriteService>(new VanyxSIGMeshWriteService());
}

VanyxSIGMeshWriteService::~VanyxSIGMeshWriteService() { pause_.cancel(); }

void VanyxSIGMeshWriteService::setConnectionCheck(std::function<bool()> check) {
  std::lock_guard lock(mutex_);
  connected_ = std::move(check);
}

int64_t VanyxSIGMeshWriteService::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void VanyxSIGMeshWriteService::addRequest(std::shared_ptr<VanyxSIGMeshRequest> request) {
  if (!request) return;
  {
    std::lock_guard lock(mutex_);
    queueList_.push_back(std::move(request));
  }
  // Tests current_ on the write queue, where it is also changed, so two quick calls cannot start
  // two chains. If a request is already running, the task does nothing and startNext() finds the
  // new one when that request ends.
  writeQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->current_) self->startNext();
  });
}

void VanyxSIGMeshWriteService::startNext() {
  {
    std::lock_guard lock(mutex_);
    current_.reset();
    refused_.reset();
    if (queueList_.empty()) return;
    current_ = queueList_.front();
    queueList_.pop_front();
  }
  // The encoder keeps its position within a frame, so it must start afresh here or the new request
  // would be cut from where the previous one stopped.
  sec_trsmitr_init_mesh(secWriteTrsmitrProc_.get());
  writeNext();
}

// One sub-packet of the current request, then the next one (or the next request) after the pause.
void VanyxSIGMeshWriteService::writeNext() {
  auto request = current_;
  if (!request) return;
  Bytes subpackage;
  bool last = false;
  // The encoder has already moved past a refused sub-packet. Encoding again would skip those
  // bytes, so the saved copy and its last flag are used instead.
  if (refused_) {
    subpackage = std::move(*refused_);
    last = refusedIsLast_;
    refused_.reset();
  } else {
    const uint32_t result = sec_trsmitr_send_pkg_encode_mesh(
        secWriteTrsmitrProc_.get(), static_cast<uint8_t>(request->bleProtocolV), request->data,
        static_cast<uint32_t>(std::max<int64_t>(request->packageSize, 0)));
    if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) return startNext();
    const uint8_t* bytes = sec_get_trsmitr_subpkg_mesh(*secWriteTrsmitrProc_);
    subpackage.assign(bytes, bytes + sec_get_trsmitr_subpkg_meshlen_mesh(*secWriteTrsmitrProc_));
    last = result == VanyxFrameResultDone;
  }
  // Copied under the lock and called outside it, so a check that calls back into this service
  // cannot deadlock.
  std::function<bool()> connected;
  {
    std::lock_guard lock(mutex_);
    connected = connected_;
  }
  if (request->secType == kDataCommand && connected && !connected()) return linkGone(*request);
  if (request->writeCharacteristic && !request->writeCharacteristic->writeData(subpackage, nullptr)) {
    // The link's backlog is full: the same sub-packet goes again once it has room, nothing overtaking it.
    refused_ = std::move(subpackage);
    refusedIsLast_ = last;
    // The request is captured to recognise a late callback, which does nothing if another request
    // is current by then. An error gives up the saved sub-packet, which must not go out as part of
    // the next frame.
    request->writeCharacteristic->whenWritable(
        writeQueue_, [weak = weak_from_this(), request](const std::optional<VanyxError>& error) {
          auto self = weak.lock();
          if (!self || self->current_ != request) return;
          if (!error) return self->writeNext();
          self->refused_.reset();
          self->linkGone(*request);
        });
    return;
  }
  // A refused sub-packet returns before this point, so its retry is not counted twice. The test
  // uses the value before the increment: 0 pauses, 1 and 2 do not, 3 pauses again.
  bool pause = false;
  {
    std::lock_guard lock(mutex_);
    pause = count_ % 3 == 0;
    ++count_;
  }
  auto next = [weak = weak_from_this(), done = last] {
    auto self = weak.lock();
    if (!self) return;
    if (done) {
      self->startNext();
    } else {
      self->writeNext();
    }
  };
  if (pause) {
    pause_ = writeQueue_->after(kPause, std::move(next));
  } else {
    // Queued rather than called, so a long frame does not deepen the stack and other tasks on the
    // queue get a turn.
    writeQueue_->async(std::move(next));
  }
}

void VanyxSIGMeshWriteService::linkGone(const VanyxSIGMeshRequest& request) {
  // The rest of the frame can not reach the node: the update hears its end, and the next request its turn.
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "【=====》 BLE OTA 2.0 upgrade :disconnect");
  if (request.secType == kDataCommand) {
    NotificationCenter::defaultCenter().post(kNotificationBLSecretEDeviceOTAStatusEnd, nullptr,
                                             Value{{"uuid", request.uuid}});
  }
  startNext();
}

// ---- notify service ----

VanyxSIGMeshSecurityNotifyService::VanyxSIGMeshSecurityNotifyService()
    : queueName_(meshOtaQueueName("kVPNotifyQueueName")),
      notifyQueue_(DispatchQueue::create(queueName_)),
      notifyTrsmitrProc_(sec_create_trsmitr_init_mesh()) {}

std::shared_ptr<VanyxSIGMeshSecurityNotifyService> VanyxSIGMeshSecurityNotifyService::create() {
  return std::shared_ptr<VanyxSIGMeshSecurityNotifyService>(new VanyxSIGMeshSecurityNotifyService());
}

void VanyxSIGMeshSecurityNotifyService::setDelegate(std::weak_ptr<VanyxSIGMeshSecurityNotifyServiceDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxSIGMeshSecurityNotifyService::setMtuLength(uint32_t length) {
  std::lock_guard lock(mutex_);
  mtuLength_ = std::min(length, kVanyxTrsmitrSizedBufferSize);
}

uint32_t VanyxSIGMeshSecurityNotifyService::mtuLength() const {
  std::lock_guard lock(mutex_);
  return mtuLength_;
}

void VanyxSIGMeshSecurityNotifyService::addNotifyData(const Bytes& value) {
  {
    std::lock_guard lock(mutex_);
    queueList_.push_back(value);
  }
  notifyQueue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->takeOne();
  });
}

void VanyxSIGMeshSecurityNotifyService::takeOne() {
  Bytes value;
  uint32_t maximum = 20;
  std::shared_ptr<VanyxSIGMeshSecurityNotifyServiceDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (queueList_.empty()) {
      sec_trsmitr_init_mesh(notifyTrsmitrProc_.get());
      return;
    }
    value = std::move(queueList_.front());
    queueList_.pop_front();
    maximum = mtuLength_;
    // The strong reference keeps the delegate alive through the callback, which runs after the
    // lock is released so that it may call back into this service.
    delegate = delegate_.lock();
  }
  SecTrsmitrProc& state = *notifyTrsmitrProc_;
  const uint32_t result = sec_trsmitr_recv_pkg_decode_mesh(&state, value, maximum);
  // A decode error throws away the decoder state and the bytes joined so far, so they cannot end
  // up in a later frame.
  if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
    sec_trsmitr_init_mesh(&state);
    totalData_.clear();
    return;
  }
  if (state.subpkg_num == 0) totalData_.clear();  // a first sub-packet starts a new frame
  totalData_.insert(totalData_.end(), state.subpkg, state.subpkg + state.subpkg_len);
  if (result != VanyxFrameResultDone) return;
  Bytes frame = std::exchange(totalData_, {});
  sec_trsmitr_init_mesh(&state);
  if (delegate) delegate->didNotifyData(frame);
}

}  // namespace vanyx
