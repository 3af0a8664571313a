// The MQTT connection a sign-in opens, from the sign-in until the channel's first connect-state report.
// Until that report the network flag (hasNetwork) still tells of the connection before the sign-in, or of
// none: work that needs this sign-in's connection can wait for the report instead of reading the flag.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/clock.h"

namespace vanyx {

class VanyxMqttConnectionOpening {
 public:
  static VanyxMqttConnectionOpening& sharedInstance();

  // A sign-in started the MQTT login: its connection is being opened.
  void begin();
  // The channel reported (connected, closed or failed), or the session ended: the opening is over and every
  // waiter runs, on the calling thread.
  void end();

  // Runs `then` once: when the opening ends, or on the main queue once `bound` has passed, whichever comes
  // first; at once, on the calling thread, when no connection is being opened. `then` is told whether the
  // bound passed with the connection still being opened.
  void afterOpening(Duration bound, std::function<void(bool boundPassed)> then);

  // No opening and no waiter (tests); waiters are dropped without running.
  void resetForTesting();

 private:
  struct Waiter {
    std::function<void(bool boundPassed)> then;
    TimerHandle bound;
  };
  // Takes the waiter out (so that it runs once) and runs it, its bound passed.
  void runWaiter(const std::shared_ptr<Waiter>& waiter);

  std::mutex mutex_;
  bool opening_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vanyx
