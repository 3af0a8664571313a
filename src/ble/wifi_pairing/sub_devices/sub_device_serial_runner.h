// Runs tasks one at a time on a serial queue: each task is handed a completion and the next task starts
// once it is called, or once the bound has passed on the SDK clock, whichever comes first. A completion
// called after its bound does nothing.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/clock.h"

namespace vanyx {

class DispatchQueue;

class VanyxSubDeviceSerialRunner : public std::enable_shared_from_this<VanyxSubDeviceSerialRunner> {
 public:
  using Done = std::function<void()>;
  using Task = std::function<void(Done done)>;

  static std::shared_ptr<VanyxSubDeviceSerialRunner> create(std::string label, double boundSeconds);

  // `onBound` runs (on the runner's queue) when the bound passes before the task called its completion.
  void add(Task task, Done onBound = {});
  // Tasks queued or running.
  size_t pending() const;
  // Drops the queued tasks; the running one's completion no longer starts the next (tests).
  void reset();

 private:
  VanyxSubDeviceSerialRunner(std::string label, double boundSeconds);
  struct Running;
  void startNext();
  void finish(const std::shared_ptr<Running>& running);

  std::shared_ptr<DispatchQueue> queue_;
  double bound_;
  mutable std::mutex mutex_;
  std::deque<std::pair<Task, Done>> waiting_;
  std::shared_ptr<Running> running_;
};

}  // namespace vanyx
