#include "foundation/gcd_timer.h"

#include "foundation/dispatch.h"

namespace vanyx {

std::shared_ptr<VanyxGCDTimer> VanyxGCDTimer::scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                           std::shared_ptr<Executor> queue,
                                                                           Block block) {
  return initWithInterval(interval, repeats, std::move(queue), std::move(block));
}

std::shared_ptr<VanyxGCDTimer> VanyxGCDTimer::initWithInterval(double interval, bool repeats,
                                                             std::shared_ptr<Executor> queue, Block block) {
  TimerBlock wrapped;
  if (block) wrapped = [block = std::move(block)](VanyxGCDTimer&) { block(); };
  return start(interval, repeats, std::move(queue), std::move(wrapped));
}

std::shared_ptr<VanyxGCDTimer> VanyxGCDTimer::start(double interval, bool repeats, std::shared_ptr<Executor> queue,
                                                    TimerBlock block) {
  std::shared_ptr<VanyxGCDTimer> timer(
      new VanyxGCDTimer(secondsToDuration(interval), repeats, std::move(queue), std::move(block)));
  timer->arm(Clock::monotonicNow() + timer->interval_);
  return timer;
}

VanyxGCDTimer::VanyxGCDTimer(Duration interval, bool repeats, std::shared_ptr<Executor> queue, TimerBlock block)
    // A repeating timer of interval 0 would spin: such a timer ticks at the smallest step instead.
    : interval_(repeats ? std::max(interval, Duration(1)) : std::max(interval, Duration::zero())),
      repeats_(repeats),
      queue_(queue ? std::move(queue) : mainQueue()),
      block_(std::move(block)) {}

VanyxGCDTimer::~VanyxGCDTimer() { invalidate(); }

void VanyxGCDTimer::arm(MonoTime deadline) {
  // The armed tick holds the timer: that is what keeps an armed timer alive without its creator.
  std::lock_guard lock(mutex_);
  if (!valid_) return;
  source_ = TimerService::shared().scheduleAt(
      queue_, deadline, [self = shared_from_this(), gen = generation_, deadline] { self->tick(gen, deadline); });
}

void VanyxGCDTimer::tick(uint64_t generation, MonoTime deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!valid_ || generation != generation_) return;
    if (!repeats_) {
      valid_ = false;  // a one-shot timer drops its source before its block runs
      source_ = TimerHandle();
    }
  }
  if (repeats_) {
    // Ticks missed while the queue was busy are not caught up one by one: the next lands on the grid.
    auto next = deadline + interval_;
    auto now = Clock::monotonicNow();
    if (next <= now) next += ((now - next) / interval_ + 1) * interval_;
    arm(next);
  }
  if (block_) block_(*this);
}

void VanyxGCDTimer::invalidate() {
  auto keep = weak_from_this().lock();  // cancelling releases the tick that may hold the last reference
  TimerHandle source;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    ++generation_;
    source = std::move(source_);
  }
  source.cancel();
}

bool VanyxGCDTimer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

std::shared_ptr<VanyxGCDTimer> vanyxsdk_scheduledTimerWithTimeInterval(double seconds, bool repeats,
                                                                       std::function<void(VanyxGCDTimer&)> block) {
  std::shared_ptr<Executor> queue;
  if (auto* current = DispatchQueue::current()) queue = current->shared_from_this();
  if (!queue) queue = mainQueue();
  return VanyxGCDTimer::start(seconds, repeats, std::move(queue), std::move(block));
}

}  // namespace vanyx
