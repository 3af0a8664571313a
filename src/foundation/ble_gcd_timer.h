// VanyxBLEGCDTimer: the timer of the Bluetooth layers. Made unarmed; fire() arms it, pause() stops it so that
// a later fire() starts it afresh, invalidate() ends it for good. It calls a block, or a member function on a
// weakly held target, on the caller's queue. The timer does not keep itself alive: releasing the last
// reference invalidates it. fire, pause and invalidate are safe from any thread.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

class VanyxBLEGCDTimer : public std::enable_shared_from_this<VanyxBLEGCDTimer> {
 public:
  using Block = std::function<void(VanyxBLEGCDTimer&)>;

  // Block form. `interval` seconds is the delay of the first tick after fire() and the period after it.
  static std::shared_ptr<VanyxBLEGCDTimer> timerWithTimeInterval(double interval, std::any userInfo, bool repeats,
                                                                 std::shared_ptr<Executor> queue, Block block);
  // Target form: calls (target->*selector)(timer) while the target lives; a tick that finds the target gone
  // invalidates the timer instead.
  template <typename T>
  static std::shared_ptr<VanyxBLEGCDTimer> timerWithTimeInterval(double interval, const std::shared_ptr<T>& target,
                                                                 void (T::*selector)(VanyxBLEGCDTimer&),
                                                                 std::any userInfo, bool repeats,
                                                                 std::shared_ptr<Executor> queue) {
    auto timer = initWithTimeInterval(interval, std::move(userInfo), repeats, std::move(queue));
    timer->setTarget(std::weak_ptr<void>(target), [selector](void* t, VanyxBLEGCDTimer& self) {
      (static_cast<T*>(t)->*selector)(self);
    });
    return timer;
  }
  // The common initialiser: no block, no target (a tick invalidates such a timer). Not armed.
  static std::shared_ptr<VanyxBLEGCDTimer> initWithTimeInterval(double interval, std::any userInfo, bool repeats,
                                                                std::shared_ptr<Executor> queue);
  ~VanyxBLEGCDTimer();
  VanyxBLEGCDTimer(const VanyxBLEGCDTimer&) = delete;
  VanyxBLEGCDTimer& operator=(const VanyxBLEGCDTimer&) = delete;

  // Arms the timer: first tick `interval` from now. No effect when invalidated or already fired.
  void fire();
  // Stops a fired timer; a later fire() ticks one full interval after that fire(). No effect otherwise.
  void pause();
  // Ends the timer for good; a tick already queued finds it invalidated and calls nothing. Only the first
  // call has an effect.
  void invalidate();
  // Programs the tick afresh: first `interval` from now, then every `interval` when repeating.
  void resetTime();

  // Leeway allowed to the tick, default 0.1 s. Setting a different value re-arms the timer from now (also a
  // timer never fired); setting the same value changes nothing. Ticks here come on time; the value is kept
  // for callers.
  double tolerance() const;
  void setTolerance(double seconds);

  double interval() const { return interval_; }
  const std::any& userInfo() const { return userInfo_; }
  bool isRepeats() const { return repeats_; }
  bool isTarget() const { return isTarget_; }
  // The queue the work runs on (the one given at creation, the main queue when none was given).
  const std::shared_ptr<Executor>& privateSerialQueue() const { return queue_; }
  bool isInvalidated() const { return invalidated_.load(); }
  bool isFired() const { return fired_.load(); }
  bool isPaused() const { return paused_.load(); }

 private:
  VanyxBLEGCDTimer(double interval, std::any userInfo, bool repeats, std::shared_ptr<Executor> queue);
  void setTarget(std::weak_ptr<void> target, std::function<void(void*, VanyxBLEGCDTimer&)> selector);
  void armLocked(MonoTime deadline);
  void tick(uint64_t generation, MonoTime deadline);

  const double interval_;
  const bool repeats_;
  const std::shared_ptr<Executor> queue_;
  std::any userInfo_;
  bool isTarget_ = false;
  std::weak_ptr<void> target_;
  std::function<void(void*, VanyxBLEGCDTimer&)> selector_;
  Block block_;

  std::atomic<bool> invalidated_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> fired_{false};

  mutable std::mutex mutex_;  // guards the fields below
  double tolerance_ = 0.1;
  TimerHandle source_;
  uint64_t generation_ = 0;  // bumped at each (re)programming so that a stale tick does nothing
};

// The base Bluetooth kit's timer behaves exactly the same.
using VanyxBaseBLEGCDTimer = VanyxBLEGCDTimer;

}  // namespace vanyx
