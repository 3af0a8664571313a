#include "ble/frame/base_write_notify.h"

#include <chrono>
#include <utility>

#include "fmt/format.h"
#include "foundation/clock.h"
#include "foundation/random.h"

namespace vanyx {

namespace {
std::atomic<uint32_t> gBaseWriteNotifyMaxFrameLength{kVanyxBLEDefaultMaxFrameLength};
constexpr auto kBaseWriteNotifyPause = std::chrono::milliseconds(10);
constexpr int64_t kBaseWriteNotifyPaceEvery = 3;
}  // namespace

uint32_t vanyxBLEMaxFrameLength() { return gBaseWriteNotifyMaxFrameLength.load(); }
void vanyxBLESetMaxFrameLength(uint32_t bytes) { gBaseWriteNotifyMaxFrameLength = bytes; }

VanyxBLEBaseWriteNotify::VanyxBLEBaseWriteNotify(const std::string& labelStem)
    : notifyQueue_(DispatchQueue::createOnSharedWorkers(labelStem + "QueueName")),
      writeQueue_(DispatchQueue::createOnSharedWorkers(labelStem + "QueueName")),
      queueName_(fmt::format(".{:.0f}.{}", Clock::wallSecondsSince1970(), vanyxsdk_randomIntBetween(0, 10000))) {}

VanyxBLEBaseWriteNotify::~VanyxBLEBaseWriteNotify() = default;

void VanyxBLEBaseWriteNotify::attach() { writeNotify_->setDelegate(weak_from_this()); }

std::shared_ptr<VanyxBLEWriteNotifyDelegate> VanyxBLEBaseWriteNotify::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void VanyxBLEBaseWriteNotify::setDelegate(std::weak_ptr<VanyxBLEWriteNotifyDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

void VanyxBLEBaseWriteNotify::didNotifyData(const Bytes& data) {
  notifyQueue_->async([weak = weak_from_this(), data] {
    if (auto self = weak.lock()) self->reassemble(data);
  });
}

void VanyxBLEBaseWriteNotify::enqueueFrame(std::shared_ptr<VanyxBLECharacteristic> characteristic,
                                           std::function<std::vector<SubpacketWrite>()> cut,
                                           std::function<void()> afterLast, std::function<void()> onFailed) {
  writeQueue_->async([weak = weak_from_this(), characteristic = std::move(characteristic), cut = std::move(cut),
                      afterLast = std::move(afterLast), onFailed = std::move(onFailed)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    FrameJob job{std::move(characteristic), {}, std::move(afterLast), std::move(onFailed)};
    for (auto& packet : cut()) job.packets.push_back(std::move(packet));
    if (job.packets.empty()) return;  // the frame could not be cut: nothing goes out
    self->jobs_.push_back(std::move(job));
    self->pump();
  });
}

void VanyxBLEBaseWriteNotify::pump() {
  while (!writing_ && !jobs_.empty()) {
    FrameJob& job = jobs_.front();
    if (job.packets.empty()) {
      auto afterLast = std::move(job.afterLast);
      jobs_.pop_front();
      if (afterLast) afterLast();
      continue;
    }
    SubpacketWrite write = std::move(job.packets.front());
    job.packets.pop_front();
    writing_ = true;
    const bool paced = write.paced;
    if (write.mode == WriteMode::WithoutResponse) {
      const bool sent = VanyxBLEWriteNotify::writeDataWithoutResponse(job.characteristic, write.packet);
      finishSubpacket(paced, sent);
      return;
    }
    VanyxBLEWriteNotify::writeData(job.characteristic, write.packet, write.timeout, writeQueue_,
                                   [weak = weak_from_this(), paced](bool written) {
                                     if (auto self = weak.lock()) self->finishSubpacket(paced, written);
                                   });
    return;
  }
}

void VanyxBLEBaseWriteNotify::finishSubpacket(bool paced, bool written) {
  // The frame being written is the front job until its last sub-packet is done: a refused sub-packet ends
  // it, since the device cannot reassemble a frame with a gap.
  if (!written && !jobs_.empty()) {
    FrameJob& job = jobs_.front();
    job.packets.clear();
    job.afterLast = nullptr;
    if (auto onFailed = std::exchange(job.onFailed, nullptr)) onFailed();
  }
  auto resume = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->writing_ = false;
    self->pump();
  };
  if (paced && count_.fetch_add(1) % kBaseWriteNotifyPaceEvery == 0) {
    writeQueue_->after(kBaseWriteNotifyPause, std::move(resume));
    return;
  }
  // Without a pause the next sub-packet still goes out from a fresh task, so a long frame never recurses.
  writeQueue_->async(std::move(resume));
}

}  // namespace vanyx
