#include "foundation/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"

namespace vanyx {

// Outside the anonymous namespace: a timer entry (a named class) holds one.
enum class TimerState : int { armed, fired, cancelled };

namespace {

struct ClockState {
  std::atomic<bool> manual{false};
  std::mutex mutex;  // guards the manual times
  MonoTime manualMono;
  WallTime manualWall;
};

ClockState& clockState() {
  static auto* state = new ClockState();  // outlives every thread that may read it at exit
  return *state;
}

}  // namespace

Duration secondsToDuration(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

WallTime Clock::wallNow() {
  auto& s = clockState();
  if (s.manual.load()) {
    std::lock_guard lock(s.mutex);
    return s.manualWall;
  }
  return std::chrono::system_clock::now();
}

double Clock::wallSecondsSince1970() {
  return std::chrono::duration<double>(wallNow().time_since_epoch()).count();
}

MonoTime Clock::monotonicNow() {
  auto& s = clockState();
  if (s.manual.load()) {
    std::lock_guard lock(s.mutex);
    return s.manualMono;
  }
  return std::chrono::steady_clock::now();
}

bool Clock::isManual() { return clockState().manual.load(); }

struct TimerHandle::Entry {
  MonoTime deadline;
  uint64_t seq = 0;
  std::shared_ptr<Executor> executor;
  Task task;
  std::atomic<TimerState> state{TimerState::armed};
};

// Outside the anonymous namespace: the timer service (a named class) orders its entries with it.
struct TimerEntryOrder {
  bool operator()(const std::shared_ptr<TimerHandle::Entry>& a, const std::shared_ptr<TimerHandle::Entry>& b) const {
    if (a->deadline != b->deadline) return a->deadline < b->deadline;
    return a->seq < b->seq;
  }
};

struct TimerService::Impl {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::set<std::shared_ptr<TimerHandle::Entry>, TimerEntryOrder> armed;
  uint64_t nextSeq = 0;
  std::thread thread;

  // Takes the first timer due at or before `now` out of the set, or null.
  std::shared_ptr<TimerHandle::Entry> popDue(MonoTime now) {
    if (armed.empty()) return nullptr;
    auto first = *armed.begin();
    if (first->deadline > now) return nullptr;
    armed.erase(armed.begin());
    return first;
  }

  static void fire(const std::shared_ptr<TimerHandle::Entry>& entry) {
    TimerState expected = TimerState::armed;
    if (!entry->state.compare_exchange_strong(expected, TimerState::fired)) return;
    auto executor = std::move(entry->executor);
    auto task = std::move(entry->task);
    if (executor && task) executor->async(std::move(task));
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (Clock::isManual() || armed.empty()) {
        wake.wait(lock);
        continue;
      }
      auto deadline = (*armed.begin())->deadline;
      if (std::chrono::steady_clock::now() < deadline) {
        wake.wait_until(lock, deadline);
        continue;
      }
      while (auto entry = popDue(std::chrono::steady_clock::now())) {
        lock.unlock();
        fire(entry);
        lock.lock();
      }
    }
  }
};

TimerService& TimerService::shared() {
  static auto* service = new TimerService();  // its thread runs for the life of the process
  return *service;
}

TimerService::TimerService() : impl_(new Impl()) {
  impl_->thread = std::thread([impl = impl_] { impl->run(); });
  impl_->thread.detach();
}

TimerHandle TimerService::schedule(std::shared_ptr<Executor> executor, Duration delay, Task task) {
  return scheduleAt(std::move(executor), Clock::monotonicNow() + std::max(delay, Duration::zero()), std::move(task));
}

TimerHandle TimerService::scheduleAt(std::shared_ptr<Executor> executor, MonoTime deadline, Task task) {
  auto entry = std::make_shared<TimerHandle::Entry>();
  entry->deadline = deadline;
  entry->executor = std::move(executor);
  entry->task = std::move(task);
  {
    std::lock_guard lock(impl_->mutex);
    entry->seq = impl_->nextSeq++;
    impl_->armed.insert(entry);
  }
  impl_->wake.notify_all();
  return TimerHandle(entry);
}

size_t TimerService::armedCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->armed.size();
}

void TimerHandle::cancel() {
  if (!entry_) return;
  TimerState expected = TimerState::armed;
  if (!entry_->state.compare_exchange_strong(expected, TimerState::cancelled)) return;
  auto* impl = TimerService::shared().impl_;
  std::shared_ptr<Executor> executor;
  Task task;
  {
    std::lock_guard lock(impl->mutex);
    impl->armed.erase(entry_);
    executor = std::move(entry_->executor);
    task = std::move(entry_->task);
  }
  // The task and executor are released outside the lock: their destructors may arm timers themselves.
}

bool TimerHandle::isActive() const { return entry_ && entry_->state.load() == TimerState::armed; }

ManualClock::ManualClock(WallTime wallStart) {
  auto& s = clockState();
  {
    std::lock_guard lock(s.mutex);
    s.manualMono = std::chrono::steady_clock::now();
    s.manualWall = wallStart;
  }
  s.manual.store(true);
  TimerService::shared().impl_->wake.notify_all();
}

ManualClock::~ManualClock() {
  // Timers armed on manual time mean nothing to the system clock: drop them.
  auto* impl = TimerService::shared().impl_;
  std::set<std::shared_ptr<TimerHandle::Entry>, TimerEntryOrder> dropped;
  std::vector<std::pair<std::shared_ptr<Executor>, Task>> released;
  {
    std::lock_guard lock(impl->mutex);
    dropped.swap(impl->armed);
    for (auto& entry : dropped) {
      entry->state.store(TimerState::cancelled);
      // Tasks may hold the object that holds their handle (a timer that keeps itself alive while armed):
      // release them so that such cycles end with the clock.
      released.emplace_back(std::move(entry->executor), std::move(entry->task));
    }
  }
  clockState().manual.store(false);
  impl->wake.notify_all();
  released.clear();
}

std::optional<Duration> ManualClock::untilNextTimer() const {
  auto& s = clockState();
  auto* impl = TimerService::shared().impl_;
  MonoTime deadline;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->armed.empty()) return std::nullopt;
    deadline = (*impl->armed.begin())->deadline;  // a cancelled timer leaves the set as it is cancelled
  }
  std::lock_guard lock(s.mutex);
  return std::max(deadline - s.manualMono, Duration::zero());
}

void ManualClock::setWallTime(WallTime t) {
  auto& s = clockState();
  std::lock_guard lock(s.mutex);
  s.manualWall = t;
}

namespace {
// How long advance() waits for one timer's task to run on its executor.
constexpr std::chrono::seconds kManualFiringLimit{30};
}  // namespace

void ManualClock::advance(Duration d) {
  auto& s = clockState();
  auto* impl = TimerService::shared().impl_;
  MonoTime target;
  {
    std::lock_guard lock(s.mutex);
    target = s.manualMono + std::max(d, Duration::zero());
  }
  // Real time lets the SDK's queues run between two moments: what was queued before the jump runs (and arms
  // its timers) at the time it was queued, and what a firing queues runs before the next deadline comes.
  // Without this a jump past two deadlines fired the second before the first one's work had answered.
  vanyxsdk_settleTaskLines();
  for (;;) {
    std::shared_ptr<TimerHandle::Entry> entry;
    {
      std::lock_guard lock(impl->mutex);
      entry = impl->popDue(target);
    }
    if (!entry) break;
    {
      std::lock_guard lock(s.mutex);
      auto step = entry->deadline - s.manualMono;
      if (step > Duration::zero()) {
        s.manualMono = entry->deadline;
        s.manualWall += std::chrono::duration_cast<WallTime::duration>(step);
      }
    }
    TimerState expected = TimerState::armed;
    if (!entry->state.compare_exchange_strong(expected, TimerState::fired)) continue;
    auto executor = std::move(entry->executor);
    auto task = std::move(entry->task);
    if (!executor || !task) continue;
    if (executor->isCurrent()) {
      task();
      vanyxsdk_settleTaskLines();
      continue;
    }
    // Shared with the task: an executor that drops it unrun (its queue stopping) marks it done as the task
    // is destroyed, and a task that is still held up when advance() gives up finds the state alive.
    struct Firing {
      std::mutex mutex;
      std::condition_variable doneCv;
      bool done = false;
      void finish() {
        std::lock_guard lock(mutex);
        done = true;
        doneCv.notify_all();
      }
    };
    struct FinishOnDrop {
      std::shared_ptr<Firing> firing;
      ~FinishOnDrop() {
        if (firing) firing->finish();
      }
    };
    auto firing = std::make_shared<Firing>();
    auto guard = std::make_shared<FinishOnDrop>();
    guard->firing = firing;
    executor->async([guard = std::move(guard), task = std::move(task)]() mutable {
      task();
      task = nullptr;  // its captures are released before advance() goes on
      guard->firing->finish();
    });
    // A bound on the wait: an executor held up for this long waits for something that will not come while
    // time stands still (or never), and a test then fails on what did not happen instead of hanging.
    bool done = false;
    {
      std::unique_lock lock(firing->mutex);
      done = firing->doneCv.wait_for(lock, kManualFiringLimit, [&] { return firing->done; });
    }
    if (!done) {
      std::fprintf(stderr, "vanyx: the manual clock gave up waiting for a timer's task after %lld s (its queue "
                   "is held up)\n", static_cast<long long>(kManualFiringLimit.count()));
    }
    vanyxsdk_settleTaskLines();
  }
  std::lock_guard lock(s.mutex);
  auto step = target - s.manualMono;
  if (step > Duration::zero()) {
    s.manualMono = target;
    s.manualWall += std::chrono::duration_cast<WallTime::duration>(step);
  }
}

}  // namespace vanyx
