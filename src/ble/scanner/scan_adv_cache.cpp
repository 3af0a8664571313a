#include "ble/scanner/scan_adv_cache.h"

#include <atomic>

namespace vanyx {

namespace {
std::atomic<size_t> scanAdvCacheLimitSetting{kVanyxBLEScanAdvCacheDefaultLimit};
}  // namespace

size_t vanyxBLEScanAdvCacheLimit() { return scanAdvCacheLimitSetting.load(); }
void vanyxBLESetScanAdvCacheLimit(size_t entries) { scanAdvCacheLimitSetting = entries ? entries : 1; }

bool VanyxBLEScanAdvCache::exitCacheAdv(const Bytes& keyBytes, const std::string& uuid) {
  std::lock_guard lock(mutex_);
  if (keyCounts_.count(keyBytes)) {
    if (auto it = byUuid_.find(uuid); it != byUuid_.end() && it->second.bytes == keyBytes) {
      order_.splice(order_.end(), order_, it->second.order);  // seen again: the newest
    }
    return true;
  }
  addLocked(keyBytes, uuid);
  return false;
}

void VanyxBLEScanAdvCache::add(const Bytes& keyBytes, const std::string& uuid) {
  std::lock_guard lock(mutex_);
  addLocked(keyBytes, uuid);
}

std::optional<Bytes> VanyxBLEScanAdvCache::bytesOf(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = byUuid_.find(uuid);
  if (it == byUuid_.end()) return std::nullopt;
  return it->second.bytes;
}

void VanyxBLEScanAdvCache::remove(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  removeLocked(uuid);
}

void VanyxBLEScanAdvCache::removeAll() {
  std::lock_guard lock(mutex_);
  byUuid_.clear();
  keyCounts_.clear();
  order_.clear();
}

size_t VanyxBLEScanAdvCache::size() const {
  std::lock_guard lock(mutex_);
  return byUuid_.size();
}

void VanyxBLEScanAdvCache::addLocked(const Bytes& keyBytes, const std::string& uuid) {
  removeLocked(uuid);
  const size_t limit = vanyxBLEScanAdvCacheLimit();
  while (byUuid_.size() >= limit && !order_.empty()) removeLocked(order_.front());
  order_.push_back(uuid);
  byUuid_[uuid] = Entry{keyBytes, std::prev(order_.end())};
  ++keyCounts_[keyBytes];
}

void VanyxBLEScanAdvCache::removeLocked(const std::string& uuid) {
  auto it = byUuid_.find(uuid);
  if (it == byUuid_.end()) return;
  auto count = keyCounts_.find(it->second.bytes);
  if (count != keyCounts_.end() && --count->second == 0) keyCounts_.erase(count);
  order_.erase(it->second.order);
  byUuid_.erase(it);
}

}  // namespace vanyx
