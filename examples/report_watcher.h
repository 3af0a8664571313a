// Waits for the DP reports of one device: the example's way to see a command or a scene take effect.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <vanyxsdk/device/smart_device.h>

#include "example_support.h"

namespace vanyx::example {

// Set as a device's delegate; keeps every report that arrives from then on.
class ReportWatcher : public VanyxSmartDeviceDelegate {
 public:
  void dpsUpdate(VanyxSmartDevice&, const Value& dps) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(dps);
    changed_.notify_all();
  }
  // The first report holding every DP of `expected` with its value, or null after the step time-out.
  Value waitFor(const Value& expected) {
    std::unique_lock lock(mutex_);
    Value found;
    changed_.wait_for(lock, kStepTimeout, [&] {
      for (const auto& dps : reports_) {
        bool holdsAll = dps.is_object();
        for (const auto& [code, value] : expected.items()) {
          holdsAll = holdsAll && dps.contains(code) && dps[code] == value;
        }
        if (holdsAll) {
          found = dps;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> reports_;
};

}  // namespace vanyx::example
