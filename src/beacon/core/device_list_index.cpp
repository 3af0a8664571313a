#include "beacon/core/device_list_index.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxBDeviceListIndex& VanyxBDeviceListIndex::shared() {
  static NeverDestroyed<VanyxBDeviceListIndex> instance;
  return *instance;
}

void VanyxBDeviceListIndex::installCacheKeys() {
  static std::once_flag once;
  std::call_once(once, [] { VanyxCoreCacheService::sharedInstance().setBeaconDeviceKeyFunction(&quickBeaconNodeId); });
}

VanyxBDeviceListIndex::VanyxBDeviceListIndex() { nodes_.setKeyFunction(&quickBeaconNodeId); }

void VanyxBDeviceListIndex::listChanged() {
  std::lock_guard lock(mutex_);
  ++epoch_;
}

void VanyxBDeviceListIndex::listWithdrawn() {
  // Let go of after the lock: a record's last owner may be this list.
  VanyxBDeviceList list;
  VanyxRecordIndex::Store members;
  std::lock_guard lock(mutex_);
  ++epoch_;
  if (!built_) return;
  macs_.cleared(members_);
  nodes_.cleared(members_);
  members.swap(members_);
  list.swap(list_);
  for (auto& misses : misses_) misses = {};
  built_ = false;
}

bool VanyxBDeviceListIndex::isCurrent() const {
  return built_ && builtEpoch_ == epoch_ &&
         builtStoreChanges_ == VanyxCoreCacheService::sharedInstance().deviceStoreChanges();
}

void VanyxBDeviceListIndex::rebuild(VanyxBDeviceList list, uint64_t epoch) {
  macs_.cleared(members_);
  nodes_.cleared(members_);
  members_.clear();
  std::unordered_set<const VanyxSmartDeviceModel*> held;
  // In list order: the MAC index answers the last of equal MACs, the node index the first of equal ids.
  for (const auto& device : list) {
    if (!device || !held.insert(device.get()).second) continue;
    macs_.stored(nullptr, device);
    nodes_.stored(nullptr, device);
    members_.emplace(std::to_string(members_.size()), device);
  }
  list_ = std::move(list);
  for (auto& misses : misses_) misses.clear();  // another list may hold any of them
  built_ = true;
  builtEpoch_ = epoch;
  builtStoreChanges_ = VanyxCoreCacheService::sharedInstance().deviceStoreChanges();
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBDeviceListIndex::lookUp(Key key, const std::string& value) {
  if (key == Key::mac) {
    macs_.catchUp();
    return macs_.find(value);
  }
  nodes_.catchUp();
  return nodes_.find(value);
}

bool VanyxBDeviceListIndex::missedLately(Key key, const std::string& value, MonoTime now) const {
  const auto& misses = misses_[static_cast<size_t>(key)];
  const auto it = misses.find(value);
  return it != misses.end() && now - it->second < kMissLifetime;
}

void VanyxBDeviceListIndex::noteMiss(Key key, const std::string& value, MonoTime now) {
  auto& misses = misses_[static_cast<size_t>(key)];
  if (misses.size() >= kMaxMisses && misses.find(value) == misses.end()) misses.clear();
  misses[value] = now;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBDeviceListIndex::find(Key key, const std::string& value,
                                                                   ListSource source, const CacheLookup& fromCache) {
  const MonoTime now = Clock::monotonicNow();
  uint64_t epoch = 0;
  bool holdsList = false;
  {
    std::lock_guard lock(mutex_);
    holdsList = built_;
    if (isCurrent()) {
      if (auto found = lookUp(key, value)) return found;
      // A stranger heard again: asking for the list would cost a copy of the whole home for nothing.
      if (missedLately(key, value, now)) return nullptr;
    }
    epoch = epoch_;
  }
  // The app's code runs without the lock: it may look devices up itself.
  std::optional<VanyxBDeviceList> list = source ? source() : std::nullopt;
  if (!list) {
    if (holdsList) listWithdrawn();
    return fromCache ? fromCache() : nullptr;
  }
  std::lock_guard lock(mutex_);
  if (!built_ || list_ != *list) {
    rebuild(std::move(*list), epoch);
  } else {
    // The same records: their own changes reach the indexes through their watches.
    builtEpoch_ = epoch;
    builtStoreChanges_ = VanyxCoreCacheService::sharedInstance().deviceStoreChanges();
  }
  auto found = lookUp(key, value);
  if (!found) noteMiss(key, value, now);
  return found;
}

}  // namespace vanyx
