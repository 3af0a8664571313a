#include "device_model/cache/smart_core_cache.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {
struct CacheRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<VanyxSmartCoreCache>> caches;
};
CacheRegistry& cacheRegistry() {
  static NeverDestroyed<CacheRegistry> r;
  return *r;
}
}  // namespace

std::shared_ptr<VanyxSmartCoreCache> VanyxSmartCoreCache::cacheWithName(const std::string& name) {
  if (name.empty()) return nullptr;
  auto& r = cacheRegistry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.caches[name];
  if (!slot) slot = std::make_shared<VanyxSmartCoreCache>(name);
  return slot;
}

void VanyxSmartCoreCache::clearAllCache() {
  auto& r = cacheRegistry();
  std::lock_guard lock(r.mutex);
  r.caches.clear();
}

bool VanyxSmartCoreCache::containsObjectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return table_.count(key) > 0;
}

void VanyxSmartCoreCache::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  table_.erase(key);
}

void VanyxSmartCoreCache::removeAllObjects() {
  std::lock_guard lock(mutex_);
  table_.clear();
}

size_t VanyxSmartCoreCache::count() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

std::vector<std::string> VanyxSmartCoreCache::allKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(table_.size());
  for (const auto& [key, entry] : table_) keys.push_back(key);
  return keys;
}

}  // namespace vanyx
