#include "ble/wifi_pairing/sub_devices/sub_device_serial_runner.h"

#include <atomic>

#include "foundation/dispatch.h"

namespace vanyx {

struct VanyxSubDeviceSerialRunner::Running {
  std::atomic<bool> ended{false};
  TimerHandle bound;
};

std::shared_ptr<VanyxSubDeviceSerialRunner> VanyxSubDeviceSerialRunner::create(std::string label, double boundSeconds) {
  return std::shared_ptr<VanyxSubDeviceSerialRunner>(new VanyxSubDeviceSerialRunner(std::move(label), boundSeconds));
}

VanyxSubDeviceSerialRunner::VanyxSubDeviceSerialRunner(std::string label, double boundSeconds)
    : queue_(DispatchQueue::create(std::move(label))), bound_(boundSeconds) {}

void VanyxSubDeviceSerialRunner::add(Task task, Done onBound) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(std::move(task), std::move(onBound));
    if (running_) return;
  }
  std::weak_ptr<VanyxSubDeviceSerialRunner> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->startNext();
  });
}

size_t VanyxSubDeviceSerialRunner::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (running_ ? 1 : 0);
}

void VanyxSubDeviceSerialRunner::reset() {
  std::lock_guard lock(mutex_);
  waiting_.clear();
  if (running_) {
    running_->ended = true;
    running_->bound.cancel();
  }
  running_.reset();
}

void VanyxSubDeviceSerialRunner::startNext() {
  auto running = std::make_shared<Running>();
  Task task;
  Done onBound;
  {
    std::lock_guard lock(mutex_);
    if (running_ || waiting_.empty()) return;
    task = std::move(waiting_.front().first);
    onBound = std::move(waiting_.front().second);
    waiting_.pop_front();
    running_ = running;
  }
  std::weak_ptr<VanyxSubDeviceSerialRunner> weakSelf = weak_from_this();
  std::weak_ptr<Running> weakRunning = running;
  auto done = [weakSelf, weakRunning] {
    auto self = weakSelf.lock();
    auto r = weakRunning.lock();
    if (!self || !r || r->ended.exchange(true)) return;
    self->finish(r);
  };
  running->bound = queue_->after(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(bound_)),
                                 [weakSelf, weakRunning, onBound] {
                                   auto self = weakSelf.lock();
                                   auto r = weakRunning.lock();
                                   if (!self || !r || r->ended.exchange(true)) return;
                                   if (onBound) onBound();
                                   self->finish(r);
                                 });
  task(done);
}

void VanyxSubDeviceSerialRunner::finish(const std::shared_ptr<Running>& running) {
  running->bound.cancel();
  {
    std::lock_guard lock(mutex_);
    if (running_ != running) return;
    running_.reset();
  }
  std::weak_ptr<VanyxSubDeviceSerialRunner> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->startNext();
  });
}

}  // namespace vanyx
