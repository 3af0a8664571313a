/*
 * Runs a block or a member function on a queue after a delay, once or repeatedly. Each arming
 * schedules a single tick with TimerService, and a repeating timer arms the next one from inside
 * the current tick. The atomic flags hold the state, while the mutex guards the scheduled handle
 * and a generation number. Pausing, invalidating or re-arming raises that number, so a tick that
 * was already queued recognises itself as stale.
 */
#include "foundation/ble_gcd_timer.h"

#include "foundation/dispatch.h"

namespace vanyx {

std::shared_ptr<VanyxBLEGCDTimer> VanyxBLEGCDTimer::timerWithTimeInterval(double interval, std::any userInfo,
                                                                          bool repeats,
                                                                          std::shared_ptr<Executor> queue,
                                                                          Block block) {
  auto timer = initWithTimeInterval(interval, std::move(userInfo), repeats, std::move(queue));
  timer->block_ = std::move(block);
  return timer;
}

std::shared_ptr<VanyxBLEGCDTimer> VanyxBLEGCDTimer::initWithTimeInterval(double interval, std::any userInfo,
                                                                         bool repeats,
                                                                         std::shared_ptr<Executor> queue) {
  // The timer must be owned by a shared_ptr, because arming takes weak_from_this(); an object
  // without such an owner would schedule ticks that find nothing to lock.
  return std::shared_ptr<VanyxBLEGCDTimer>(
      new VanyxBLEGCDTimer(interval, std::move(userInfo), repeats, std::move(queue)));
}

VanyxBLEGCDTimer::VanyxBLEGCDTimer(double interval, std::any userInfo, bool repeats, std::shared_ptr<Executor> queue)
    : interval_(interval),
      repeats_(repeats),
      queue_(queue ? std::move(queue) : mainQueue()),
      userInfo_(std::move(userInfo)) {}

VanyxBLEGCDTimer::~VanyxBLEGCDTimer() { invalidate(); }

void VanyxBLEGCDTimer::setTarget(std::weak_ptr<void> target, std::function<void(void*, VanyxBLEGCDTimer&)> selector) {
  target_ = std::move(target);
  selector_ = std::move(selector);
  isTarget_ = true;
}

void VanyxBLEGCDTimer::fire() {
  // The exchange lets just one of several concurrent calls arm the timer.
  if (invalidated_.load() || fired_.exchange(true)) return;
  paused_.store(false);  // a paused timer starts afresh
  resetTime();
}

void VanyxBLEGCDTimer::pause() {
  if (invalidated_.load() || !fired_.load() || paused_.exchange(true)) return;
  fired_.store(false);
  TimerHandle source;
  {
    std::lock_guard lock(mutex_);
    // Cancelling may come too late for a tick already on the queue; the new generation makes that
    // tick return without calling anything.
    ++generation_;
    source = std::move(source_);
  }
  source.cancel();
}

void VanyxBLEGCDTimer::invalidate() {
  if (invalidated_.exchange(true)) return;
  fired_.store(false);
  TimerHandle source;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    source = std::move(source_);
  }
  source.cancel();
}

void VanyxBLEGCDTimer::resetTime() {
  TimerHandle old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(source_);
    ++generation_;
    // Checked under the lock, so a timer that was invalidated meanwhile is not armed again. A
    // negative interval counts as 0.
    if (!invalidated_.load()) armLocked(Clock::monotonicNow() + secondsToDuration(std::max(interval_, 0.0)));
  }
  old.cancel();
}

double VanyxBLEGCDTimer::tolerance() const {
  std::lock_guard lock(mutex_);
  return tolerance_;
}

void VanyxBLEGCDTimer::setTolerance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    if (seconds == tolerance_) return;
    tolerance_ = seconds;
  }
  resetTime();
}

void VanyxBLEGCDTimer::armLocked(MonoTime deadline) {
  // The tick holds the timer weakly: only its owners keep it alive.
  source_ = TimerService::shared().scheduleAt(
      queue_, deadline, [weak = weak_from_this(), gen = generation_, deadline] {
        if (auto self = weak.lock()) self->tick(gen, deadline);
      });
}

void VanyxBLEGCDTimer::tick(uint64_t generation, MonoTime deadline) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || invalidated_.load() || paused_.load()) return;
    if (repeats_) {
      // A repeating timer of interval 0 would spin: it ticks at the smallest step instead.
      auto period = std::max(secondsToDuration(interval_), Duration(1));
      auto next = deadline + period;
      auto now = Clock::monotonicNow();
      // The next tick stays on the original grid. With a period of 1 s, a deadline of 10 s and a
      // time now of 13.5 s, next is 11, then moves by (2 + 1) periods to 14.
      if (next <= now) next += ((now - next) / period + 1) * period;  // missed ticks are not caught up
      armLocked(next);
    }
  }
  // The callback runs with the mutex released, so it may pause, invalidate or re-arm this timer.
  // The next tick is already armed by then, and such a call cancels it.
  if (isTarget_) {
    if (auto target = target_.lock()) {
      selector_(target.get(), *this);
    } else {
      invalidate();
    }
  } else if (block_) {
    block_(*this);
  } else {
    invalidate();
  }
  // A one-shot timer ends here for good, so a later fire() has no effect.
  if (!repeats_) invalidate();
}

}  // namespace vanyx
