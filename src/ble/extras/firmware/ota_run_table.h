// Keeps the firmware-update runs alive from their start to their outcome: a run is driven by timers and
// command answers that hold it weakly, so something must own it in between.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace vanyx {

class VanyxBLEOTARunTable {
 public:
  void add(std::shared_ptr<void> run) {
    std::lock_guard lock(mutex_);
    const void* key = run.get();
    runs_[key] = std::move(run);
  }
  // The run taken out of the table (none when it was not there).
  std::shared_ptr<void> take(const void* run) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(run);
    if (it == runs_.end()) return nullptr;
    auto held = std::move(it->second);
    runs_.erase(it);
    return held;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<const void*, std::shared_ptr<void>> runs_;
};

}  // namespace vanyx
