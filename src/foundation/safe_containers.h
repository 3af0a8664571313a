// VanyxSDKSafeMutableDictionary and VanyxSDKSafeMutableArray: containers whose every single operation is
// atomic with respect to the others, callable from any thread. Two operations in a row are not atomic
// together. Values are returned by copy, never as references into the container.
//
// A missing value (a null Value, an empty pointer) is never stored: storing one is ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

namespace safe_container_detail {

inline bool isMissing(const Value& v) { return v.is_null() || v.is_discarded(); }
template <typename T>
bool isMissing(const std::shared_ptr<T>& v) {
  return !v;
}
template <typename T>
bool isMissing(const T&) {
  return false;
}

}  // namespace safe_container_detail

template <typename V = Value, typename K = std::string>
class VanyxSDKSafeMutableDictionary {
 public:
  VanyxSDKSafeMutableDictionary() = default;
  VanyxSDKSafeMutableDictionary(const VanyxSDKSafeMutableDictionary& other) : map_(other.copy()) {}
  VanyxSDKSafeMutableDictionary& operator=(const VanyxSDKSafeMutableDictionary& other) {
    if (this != &other) {
      auto snapshot = other.copy();
      std::lock_guard lock(mutex_);
      map_ = std::move(snapshot);
    }
    return *this;
  }

  // The value under `key`, or V{} (null, an empty pointer) when there is none.
  V objectForKey(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? V{} : it->second;
  }
  std::optional<V> find(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Stores the value; a missing value is ignored.
  void setObject(V object, const K& key) {
    if (safe_container_detail::isMissing(object)) return;
    std::lock_guard lock(mutex_);
    map_[key] = std::move(object);
  }
  void vanyxsdk_safeSetObject(V object, const K& key) { setObject(std::move(object), key); }
  // Stores the value, or removes the key when the value is missing.
  void setValue(V object, const K& key) {
    std::lock_guard lock(mutex_);
    if (safe_container_detail::isMissing(object)) {
      map_.erase(key);
    } else {
      map_[key] = std::move(object);
    }
  }
  void removeObjectForKey(const K& key) {
    std::lock_guard lock(mutex_);
    map_.erase(key);
  }
  void removeAllObjects() {
    std::lock_guard lock(mutex_);
    map_.clear();
  }
  std::vector<K> allKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<K> keys;
    keys.reserve(map_.size());
    for (const auto& [k, v] : map_) keys.push_back(k);
    return keys;
  }
  std::vector<V> allValues() const {
    std::lock_guard lock(mutex_);
    std::vector<V> values;
    values.reserve(map_.size());
    for (const auto& [k, v] : map_) values.push_back(v);
    return values;
  }
  std::vector<K> allKeysForObject(const V& object) const {
    std::lock_guard lock(mutex_);
    std::vector<K> keys;
    for (const auto& [k, v] : map_) {
      if (v == object) keys.push_back(k);
    }
    return keys;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  std::map<K, V> copy() const {
    std::lock_guard lock(mutex_);
    return map_;
  }
  // Calls `block` for each entry of a copy taken atomically, so the block may use the dictionary freely;
  // setting `stop` ends the walk.
  void enumerateKeysAndObjectsUsingBlock(const std::function<void(const K&, const V&, bool& stop)>& block) const {
    bool stop = false;
    for (const auto& [k, v] : copy()) {
      block(k, v, stop);
      if (stop) break;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<K, V> map_;
};

template <typename V = Value>
class VanyxSDKSafeMutableArray {
 public:
  VanyxSDKSafeMutableArray() = default;
  VanyxSDKSafeMutableArray(const VanyxSDKSafeMutableArray& other) : items_(other.copy()) {}
  VanyxSDKSafeMutableArray& operator=(const VanyxSDKSafeMutableArray& other) {
    if (this != &other) {
      auto snapshot = other.copy();
      std::lock_guard lock(mutex_);
      items_ = std::move(snapshot);
    }
    return *this;
  }

  // Appends the value; a missing value is ignored.
  void addObject(V object) {
    if (safe_container_detail::isMissing(object)) return;
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(object));
  }
  // Inserts at `index` (at most count()); answers false, changing nothing, for an index past the end.
  bool insertObject(V object, size_t index) {
    if (safe_container_detail::isMissing(object)) return false;
    std::lock_guard lock(mutex_);
    if (index > items_.size()) return false;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
    return true;
  }
  // The value at `index`, or none past the end.
  std::optional<V> objectAtIndex(size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return std::nullopt;
    return items_[index];
  }
  std::optional<V> firstObject() const { return objectAtIndex(0); }
  std::optional<V> lastObject() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }
  bool containsObject(const V& object) const {
    std::lock_guard lock(mutex_);
    for (const auto& v : items_) {
      if (v == object) return true;
    }
    return false;
  }
  std::optional<size_t> indexOfObject(const V& object) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i] == object) return i;
    }
    return std::nullopt;
  }
  // Removes every entry equal to `object`.
  void removeObject(const V& object) {
    std::lock_guard lock(mutex_);
    std::erase(items_, object);
  }
  bool removeObjectAtIndex(size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  // Removes and answers the first value, or none when empty.
  std::optional<V> removeFirstObject() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    V first = std::move(items_.front());
    items_.erase(items_.begin());
    return first;
  }
  void removeAllObjects() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::vector<V> copy() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Calls `block` for each value of a copy taken atomically; setting `stop` ends the walk.
  void enumerateObjectsUsingBlock(const std::function<void(const V&, size_t, bool& stop)>& block) const {
    auto items = copy();
    bool stop = false;
    for (size_t i = 0; i < items.size() && !stop; ++i) block(items[i], i, stop);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<V> items_;
};

}  // namespace vanyx
