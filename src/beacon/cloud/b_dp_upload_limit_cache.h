// What the beacon report service last uploaded, per device and DP: one process-wide table of dictionaries
// keyed by device id, read and written only under its lock, so that a report heard on the scan queue and
// one heard on the task queue never decide on the same device's entries at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/value.h"

namespace vanyx {

class VanyxBeaconDpUploadLimitStore {
 public:
  // Runs `decide` with the device's entries (a dictionary, created empty on first use and never removed)
  // under the store's lock: the read, the decision and the write are one step. Answers false without
  // calling it for a missing device id. `decide` must not call the store again.
  bool withDevice(const std::optional<std::string>& devId, const std::function<void(Value& entries)>& decide);
  // A copy of the device's entries; none for a missing id or a device that has none yet.
  std::optional<Value> entries(const std::optional<std::string>& devId) const;
  // Forgets every device (tests).
  void resetForTesting();

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, Value> devices_;  // hashed: a report costs the same at any number of devices
};

// The process-wide store, made on first use.
VanyxBeaconDpUploadLimitStore& VanyxBeaconDpUploadLimitCache();
// VanyxBeaconDpUploadLimitCache().withDevice(devId, decide).
bool VanyxBeaconDpUploadLimitCacheForDevice(const std::optional<std::string>& devId,
                                            const std::function<void(Value& entries)>& decide);

}  // namespace vanyx
