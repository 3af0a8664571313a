#include "device_model/cache/key_index.h"

#include "device_model/records/device_model.h"

namespace vanyx {

void VanyxDeviceKeyIndex::setKeyFunction(VanyxDeviceKeyFunction keyOf) {
  keyOf_ = std::move(keyOf);
  refreshAll();
}

std::vector<std::string> VanyxDeviceKeyIndex::keysOf(const VanyxSmartDeviceModel& record) const {
  if (!keyOf_) return {std::string()};
  return {keyOf_(record).value_or(std::string())};
}

void VanyxDeviceKeyIndex::link(const Member& member) {
  const std::string& key = member.keys.front();
  if (key.empty()) return;
  byKey_[key].emplace(member.position, member.record);
}

void VanyxDeviceKeyIndex::unlink(const Member& member) {
  const std::string& key = member.keys.front();
  if (key.empty()) return;
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  it->second.erase(member.position);
  if (it->second.empty()) byKey_.erase(it);
}

void VanyxDeviceKeyIndex::unlinkAll() { byKey_.clear(); }

VanyxDeviceKeyIndex::DevicePtr VanyxDeviceKeyIndex::find(const std::string& key) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end() || it->second.empty()) return nullptr;
  return it->second.begin()->second.lock();
}

}  // namespace vanyx
