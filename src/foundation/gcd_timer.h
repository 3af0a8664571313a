// VanyxGCDTimer: a timer that starts when it is made and runs a block on a queue, once or every interval.
// While armed it keeps itself alive, so it fires even after its creator dropped every reference to it; only
// invalidate() or the firing of a one-shot timer ends it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

class VanyxGCDTimer : public std::enable_shared_from_this<VanyxGCDTimer> {
 public:
  using Block = std::function<void()>;

  // Creates and starts a timer: first firing `interval` seconds from now, then every `interval` when
  // `repeats`. The block runs on `queue`.
  static std::shared_ptr<VanyxGCDTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                       std::shared_ptr<Executor> queue, Block block);
  // The same (the initialiser form): the timer is started at once as well.
  static std::shared_ptr<VanyxGCDTimer> initWithInterval(double interval, bool repeats, std::shared_ptr<Executor> queue,
                                                         Block block);
  ~VanyxGCDTimer();
  VanyxGCDTimer(const VanyxGCDTimer&) = delete;
  VanyxGCDTimer& operator=(const VanyxGCDTimer&) = delete;

  // Stops the timer for good: no firing starts afterwards, also not one already queued. Any thread.
  void invalidate();
  // True while a source is armed: false after invalidate() and after a one-shot timer fired.
  bool isValid() const;

 private:
  friend std::shared_ptr<VanyxGCDTimer> vanyxsdk_scheduledTimerWithTimeInterval(double, bool,
                                                                                std::function<void(VanyxGCDTimer&)>);
  using TimerBlock = std::function<void(VanyxGCDTimer&)>;
  static std::shared_ptr<VanyxGCDTimer> start(double interval, bool repeats, std::shared_ptr<Executor> queue,
                                              TimerBlock block);
  VanyxGCDTimer(Duration interval, bool repeats, std::shared_ptr<Executor> queue, TimerBlock block);
  void arm(MonoTime deadline);
  void tick(uint64_t generation, MonoTime deadline);

  const Duration interval_;
  const bool repeats_;
  const std::shared_ptr<Executor> queue_;
  const TimerBlock block_;
  mutable std::mutex mutex_;
  TimerHandle source_;      // the armed tick; guarded by mutex_
  uint64_t generation_ = 0;  // bumped by invalidate so a queued tick can tell it is stale
  bool valid_ = true;
};

// A timer on the calling thread's serial queue (the main queue when called from elsewhere), the form of a
// platform run-loop timer: the block gets the timer, e.g. to invalidate it. Runs until invalidated (a
// repeating timer) or after its one firing.
std::shared_ptr<VanyxGCDTimer> vanyxsdk_scheduledTimerWithTimeInterval(double seconds, bool repeats,
                                                                       std::function<void(VanyxGCDTimer&)> block);

}  // namespace vanyx
