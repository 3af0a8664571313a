// The CacheObject helpers of VanyxSmartCoreCache: a record class that answers `cacheKey()` (and, to have a
// cache of its own, a static `cacheName()`) is stored in and found through its class's named cache.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <vector>

#include "device_model/cache/smart_core_cache.h"

namespace vanyx {

template <class T>
concept VanyxSmartCoreCacheObject = requires(const T& t) {
  { t.cacheKey() } -> std::convertible_to<std::string>;
};

template <class T>
concept VanyxSmartCoreCacheNamedClass = VanyxSmartCoreCacheObject<T> && requires {
  { T::cacheName() } -> std::convertible_to<std::string>;
};

// The named cache of the class, or none when the class names none (or an empty name).
template <class T>
std::shared_ptr<VanyxSmartCoreCache> vanyxsdk_cacheInstanceWithClass() {
  if constexpr (VanyxSmartCoreCacheNamedClass<T>) {
    return VanyxSmartCoreCache::cacheWithName(T::cacheName());
  } else {
    return nullptr;
  }
}

// Stores the object under its key in `cache`; no effect for a null object.
template <VanyxSmartCoreCacheObject T>
void vanyxsdk_cacheObject(VanyxSmartCoreCache& cache, const std::shared_ptr<T>& object) {
  if (object) cache.setObject(object, object->cacheKey());
}

// Stores each element of a copy of the list, the copy taken under the cache's lock.
template <VanyxSmartCoreCacheObject T>
void vanyxsdk_cacheObjects(VanyxSmartCoreCache& cache, const std::vector<std::shared_ptr<T>>& objects) {
  if (objects.empty()) return;
  std::vector<std::shared_ptr<T>> copy;
  {
    std::lock_guard lock(cache.lock());
    copy = objects;
  }
  for (const auto& object : copy) vanyxsdk_cacheObject(cache, object);
}

template <VanyxSmartCoreCacheObject T>
void vanyxsdk_removeObject(VanyxSmartCoreCache& cache, const std::shared_ptr<T>& object) {
  if (object) cache.removeObjectForKey(object->cacheKey());
}

// The same on the cache of the object's class (no effect when the class has none).
template <VanyxSmartCoreCacheObject T>
void vanyxsdk_cacheObject(const std::shared_ptr<T>& object) {
  if (auto cache = vanyxsdk_cacheInstanceWithClass<T>()) vanyxsdk_cacheObject(*cache, object);
}

template <VanyxSmartCoreCacheObject T>
void vanyxsdk_cacheObjects(const std::vector<std::shared_ptr<T>>& objects) {
  const std::vector<std::shared_ptr<T>> copy = objects;
  for (const auto& object : copy) vanyxsdk_cacheObject(object);
}

template <VanyxSmartCoreCacheObject T>
void vanyxsdk_removeObject(const std::shared_ptr<T>& object) {
  if (auto cache = vanyxsdk_cacheInstanceWithClass<T>()) vanyxsdk_removeObject(*cache, object);
}

template <class T>
std::shared_ptr<T> vanyxsdk_objectForKeyWithClass(const std::string& key) {
  auto cache = vanyxsdk_cacheInstanceWithClass<T>();
  return cache ? cache->template objectForKey<T>(key) : nullptr;
}

template <class T>
bool vanyxsdk_containsObjectForKeyWithClass(const std::string& key) {
  auto cache = vanyxsdk_cacheInstanceWithClass<T>();
  return cache && cache->containsObjectForKey(key);
}

template <class T>
void vanyxsdk_removeObjectForKeyWithClass(const std::string& key) {
  if (auto cache = vanyxsdk_cacheInstanceWithClass<T>()) cache->removeObjectForKey(key);
}

}  // namespace vanyx
