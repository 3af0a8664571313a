#include "mqtt/channel/reconnect_timer.h"

#include "foundation/gcd_timer.h"

namespace vanyx {

std::shared_ptr<VanyxReconnectTimer> VanyxReconnectTimer::initWithRetryInterval(double retryInterval,
                                                                                double maxRetryInterval,
                                                                                std::shared_ptr<Executor> queue,
                                                                                std::function<void()> reconnectBlock) {
  return std::shared_ptr<VanyxReconnectTimer>(
      new VanyxReconnectTimer(retryInterval, maxRetryInterval, std::move(queue), std::move(reconnectBlock)));
}

VanyxReconnectTimer::VanyxReconnectTimer(double retryInterval, double maxRetryInterval,
                                         std::shared_ptr<Executor> queue, std::function<void()> reconnectBlock)
    : retryInterval_(retryInterval),
      maxRetryInterval_(maxRetryInterval),
      queue_(std::move(queue)),
      reconnectBlock_(std::move(reconnectBlock)),
      currentRetryInterval_(retryInterval) {}

VanyxReconnectTimer::~VanyxReconnectTimer() { stop(); }

void VanyxReconnectTimer::schedule() {
  std::weak_ptr<VanyxReconnectTimer> weak = weak_from_this();
  std::shared_ptr<VanyxGCDTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(timer_);
    timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(currentRetryInterval_, false, queue_, [weak] {
      if (auto self = weak.lock()) self->reconnect();
    });
  }
  if (previous) previous->invalidate();
}

void VanyxReconnectTimer::stop() {
  std::shared_ptr<VanyxGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

void VanyxReconnectTimer::resetRetryInterval() {
  std::lock_guard lock(mutex_);
  currentRetryInterval_ = retryInterval_;
}

void VanyxReconnectTimer::reconnect() {
  stop();
  {
    std::lock_guard lock(mutex_);
    if (maxRetryInterval_ > currentRetryInterval_) currentRetryInterval_ *= 2;
  }
  if (reconnectBlock_) reconnectBlock_();
}

double VanyxReconnectTimer::currentRetryInterval() const {
  std::lock_guard lock(mutex_);
  return currentRetryInterval_;
}

bool VanyxReconnectTimer::isScheduled() const {
  std::lock_guard lock(mutex_);
  return timer_ && timer_->isValid();
}

}  // namespace vanyx
