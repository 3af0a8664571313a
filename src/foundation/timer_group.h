// The named timers of one object: starting a name replaces that name's timer, and destroying the group stops
// them all (waiting for a tick running on another thread), so ticks may capture `this` of the owner.
#pragma once

#include <string>
#include <string_view>

#include "foundation/delayed_calls.h"

namespace vanyx {

class TimerGroup {
 public:
  // Ticks run on `queue` (the main queue when null).
  explicit TimerGroup(std::shared_ptr<Executor> queue = nullptr) : calls_(std::move(queue)) {}

  // (Re)starts the timer `name`: `tick` runs after `interval`, then every `interval` when `repeats`.
  void start(std::string name, Duration interval, bool repeats, Task tick) {
    calls_.cancel(name);
    if (repeats) {
      calls_.performRepeating(std::move(name), interval, nullptr, std::move(tick));
    } else {
      calls_.perform(std::move(name), interval, std::move(tick));
    }
  }
  void stop(std::string_view name) { calls_.cancel(name); }
  void stopAll() { calls_.cancelAll(); }
  // True while the timer is armed (a one-shot timer stops being running once its tick starts).
  bool isRunning(std::string_view name) const { return calls_.pendingCount(name) > 0; }

 private:
  DelayedCalls calls_;
};

}  // namespace vanyx
