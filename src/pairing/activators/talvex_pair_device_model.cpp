#include "pairing/activators/talvex_pair_device_model.h"

#include <algorithm>

namespace vanyx {

std::vector<std::string> VanyxTalvexPairDeviceModel::validUUIDsWithOther(const std::vector<std::string>& others) const {
  std::vector<std::string> valid;
  for (const auto& uuid : others) {
    if (scanUUIDs_.contains(uuid) && std::find(valid.begin(), valid.end(), uuid) == valid.end()) valid.push_back(uuid);
  }
  return valid;
}

std::vector<Value> VanyxTalvexPairDeviceModel::SLsWithUUIDs(const std::vector<std::string>& uuids) const {
  std::vector<Value> levels;
  for (const auto& uuid : uuids) {
    auto it = slRelation_.find(uuid);
    if (it == slRelation_.end() || it->is_null()) continue;
    if (std::find(levels.begin(), levels.end(), *it) == levels.end()) levels.push_back(*it);
  }
  return levels;
}

}  // namespace vanyx
