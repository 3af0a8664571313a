// Delayed calls of one owner, cancellable all at once or by key: the C++ form of performing a selector after
// a delay and cancelling an object's previous perform requests. An owner holds one DelayedCalls as a member;
// destroying it cancels every call it still has.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

class DelayedCalls {
 public:
  // `queue` is where calls run unless a call names its own; the main queue when null.
  explicit DelayedCalls(std::shared_ptr<Executor> queue = nullptr);
  // Cancels every pending call; waits for a call running on another thread to return, so calls may capture
  // `this` of the owner. Must not be destroyed from a thread that such a call is waiting for.
  ~DelayedCalls();
  DelayedCalls(const DelayedCalls&) = delete;
  DelayedCalls& operator=(const DelayedCalls&) = delete;

  // Runs `task` once after `delay` unless cancelled first. Several calls may share a key.
  void perform(std::string key, Duration delay, Task task);
  void perform(std::string key, Duration delay, std::shared_ptr<Executor> queue, Task task);
  // Runs `task` every `interval` (first after one interval) until cancelled.
  void performRepeating(std::string key, Duration interval, std::shared_ptr<Executor> queue, Task task);

  // Cancels every pending call of this owner, also calls already due and queued but not yet started.
  void cancelAll();
  // Cancels the pending calls with this key only.
  void cancel(std::string_view key);

  size_t pendingCount() const;
  size_t pendingCount(std::string_view key) const;

  struct Core;

 private:
  std::shared_ptr<Executor> queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace vanyx
