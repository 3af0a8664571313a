// VanyxReconnectTimer: the back-off behind the MQTT channel's reconnects. Each firing doubles the wait until
// it reaches the maximum (3, 6, 12, 24, 48, 48, ... seconds for 3 and 48); resetRetryInterval() starts over.
// Any thread; the block runs on the queue given at creation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "foundation/executor.h"

namespace vanyx {

class VanyxGCDTimer;

class VanyxReconnectTimer : public std::enable_shared_from_this<VanyxReconnectTimer> {
 public:
  static std::shared_ptr<VanyxReconnectTimer> initWithRetryInterval(double retryInterval, double maxRetryInterval,
                                                                    std::shared_ptr<Executor> queue,
                                                                    std::function<void()> reconnectBlock);
  ~VanyxReconnectTimer();

  // Arms a one-shot timer of the current interval. A timer armed earlier and not fired yet is stopped first,
  // so only one firing is ever pending.
  void schedule();
  // Disarms the pending timer, if any.
  void stop();
  // Back to the base interval; a pending timer keeps its own deadline.
  void resetRetryInterval();
  // What a firing does: stop(), double the interval while it is below the maximum, run the block.
  void reconnect();

  double retryInterval() const { return retryInterval_; }
  double maxRetryInterval() const { return maxRetryInterval_; }
  double currentRetryInterval() const;
  // True while a timer is armed.
  bool isScheduled() const;

 private:
  VanyxReconnectTimer(double retryInterval, double maxRetryInterval, std::shared_ptr<Executor> queue,
                      std::function<void()> reconnectBlock);

  const double retryInterval_;
  const double maxRetryInterval_;
  const std::shared_ptr<Executor> queue_;
  const std::function<void()> reconnectBlock_;
  mutable std::mutex mutex_;
  double currentRetryInterval_;
  std::shared_ptr<VanyxGCDTimer> timer_;
};

}  // namespace vanyx
