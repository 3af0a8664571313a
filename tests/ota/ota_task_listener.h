// A task listener for the update task tests that counts every end and keeps every progress value.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/error.h"
#include "ota/tasks/ota_task.h"
#include "testbed/support/main_queue.h"

namespace vanyx::otatest {

class CountingTaskListener : public VanyxOTATaskListner {
 public:
  struct End {
    bool success;
    std::optional<VanyxError> error;
  };
  void VanyxOTATaskSuccess(VanyxOTATask&, bool success, const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    ends_.push_back({success, error});
  }
  void VanyxOTATaskProgressChanged(VanyxOTATask&, int64_t progress) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(progress);
  }
  // Every end so far (the main queue drained first).
  std::vector<End> ends() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return ends_;
  }
  std::vector<int64_t> progress() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return progress_;
  }
  size_t calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return ends_.size() + progress_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<End> ends_;
  std::vector<int64_t> progress_;
};

}  // namespace vanyx::otatest
