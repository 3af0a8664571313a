#include "beacon/cloud/b_dp_upload_limit_cache.h"

#include "foundation/never_destroyed.h"

namespace vanyx {

bool VanyxBeaconDpUploadLimitStore::withDevice(const std::optional<std::string>& devId,
                                               const std::function<void(Value& entries)>& decide) {
  if (!devId) return false;
  std::lock_guard lock(lock_);
  auto [it, inserted] = devices_.try_emplace(*devId, Value::object());
  if (decide) decide(it->second);
  return true;
}

std::optional<Value> VanyxBeaconDpUploadLimitStore::entries(const std::optional<std::string>& devId) const {
  if (!devId) return std::nullopt;
  std::lock_guard lock(lock_);
  auto it = devices_.find(*devId);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

void VanyxBeaconDpUploadLimitStore::resetForTesting() {
  std::lock_guard lock(lock_);
  devices_.clear();
}

VanyxBeaconDpUploadLimitStore& VanyxBeaconDpUploadLimitCache() {
  static NeverDestroyed<VanyxBeaconDpUploadLimitStore> store;
  return *store;
}

bool VanyxBeaconDpUploadLimitCacheForDevice(const std::optional<std::string>& devId,
                                            const std::function<void(Value& entries)>& decide) {
  return VanyxBeaconDpUploadLimitCache().withDevice(devId, decide);
}

}  // namespace vanyx
