// All time of the SDK: wall time, monotonic time for timers, and the manual clock that tests drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/executor.h"

namespace vanyx {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as the SDK's parameters give them (NSTimeInterval-like doubles) to a Duration.
Duration secondsToDuration(double seconds);

class Clock {
 public:
  // Wall time: the system clock, or the manual wall time under a manual clock.
  static WallTime wallNow();
  // Seconds since 1970 of wallNow().
  static double wallSecondsSince1970();
  // Monotonic time that every timer runs on.
  static MonoTime monotonicNow();
  // True while a ManualClock is installed.
  static bool isManual();
};

// A handle on one armed timer. Copies share the timer. Destroying a handle does not cancel the timer.
class TimerHandle {
 public:
  TimerHandle() = default;
  void cancel();
  // True until the timer fired (one-shot) or was cancelled.
  bool isActive() const;
  explicit operator bool() const { return static_cast<bool>(entry_); }

  struct Entry;

 private:
  friend class TimerService;
  explicit TimerHandle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// The one service that runs every timer of the process. With the system clock a thread waits for the next
// deadline; under a manual clock nothing fires until ManualClock::advance moves time.
class TimerService {
 public:
  static TimerService& shared();

  // Runs `task` on `executor` once `delay` has passed (monotonic time). The executor is kept alive until then.
  TimerHandle schedule(std::shared_ptr<Executor> executor, Duration delay, Task task);
  // The same at an absolute monotonic deadline (a deadline in the past fires at once). Repeating timers arm
  // their next tick from the previous deadline so that they do not drift.
  TimerHandle scheduleAt(std::shared_ptr<Executor> executor, MonoTime deadline, Task task);

  // Number of armed timers (for tests and benchmarks).
  size_t armedCount() const;

  struct Impl;

 private:
  friend class TimerHandle;
  friend class ManualClock;
  TimerService();
  Impl* impl_;
};

// Installs a manual clock for the life of the object: monotonic and wall time stand still until advance().
// Only one may exist at a time; tests create it before any timer is armed.
class ManualClock {
 public:
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'767'225'600)));  // 2026-01-01
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves time forward by `d`, firing every timer that falls due, in deadline order. Before the first
  // deadline and after each timer's task (on its executor; inline when called there) the SDK's queues are
  // let settle (vanyxsdk_settleTaskLines), so what a firing sets off has answered, and armed its own
  // timers, before the next deadline fires, as it would have in real time.
  void advance(Duration d);
  void advanceSeconds(double s) { advance(secondsToDuration(s)); }
  // How long until the first armed timer falls due (zero when it is due now); none while no timer is armed.
  // A test that moves time in small steps may jump over the moments in between, when nothing else is going on.
  std::optional<Duration> untilNextTimer() const;
  void setWallTime(WallTime t);
};

}  // namespace vanyx
