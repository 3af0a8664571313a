// VanyxSmartCoreCache: a thread-safe key-to-object store with a name. Caches are shared by name across the
// process; the CacheObject helpers (smart_core_cache_cache_object.h) give each record class that names a
// cache its own one.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vanyx {

class VanyxSmartCoreCache {
 public:
  // The shared cache of that name, created and registered on first request; none for an empty name. One
  // name never has two caches at once.
  static std::shared_ptr<VanyxSmartCoreCache> cacheWithName(const std::string& name);
  // Forgets every cache: a later cacheWithName creates a fresh, empty one, while holders of an old cache go
  // on using it with its content.
  static void clearAllCache();

  explicit VanyxSmartCoreCache(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // Stores the object under the key; no effect for a null object.
  template <class T>
  void setObject(std::shared_ptr<T> object, const std::string& key) {
    if (!object) return;
    std::lock_guard lock(mutex_);
    table_.insert_or_assign(key, Entry{std::shared_ptr<const void>(std::move(object)), std::type_index(typeid(T))});
  }
  // The object under the key when it was stored as a T; none otherwise.
  template <class T>
  std::shared_ptr<T> objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(key);
    if (it == table_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(it->second.object));
  }
  // Every object stored as a T, at the moment of the call, in no fixed order.
  template <class T>
  std::vector<std::shared_ptr<T>> allObjects() const {
    std::vector<std::shared_ptr<T>> out;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : table_) {
      if (entry.type == std::type_index(typeid(T))) {
        out.push_back(std::const_pointer_cast<T>(std::static_pointer_cast<const T>(entry.object)));
      }
    }
    return out;
  }

  bool containsObjectForKey(const std::string& key) const;
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  size_t count() const;
  std::vector<std::string> allKeys() const;

  // The cache's lock is recursive: code run under it (an element's cacheKey) may use the cache again.
  std::recursive_mutex& lock() const { return mutex_; }

 private:
  struct Entry {
    std::shared_ptr<const void> object;
    std::type_index type;
  };
  const std::string name_;
  mutable std::recursive_mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
};

}  // namespace vanyx
