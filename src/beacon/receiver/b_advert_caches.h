// Bounded stores for what the receiver keeps about adverts heard from anyone on the air: a map whose
// entries leave after a lifetime or, when it is full, oldest first, and a limit on how often an advert may
// start work elsewhere (a cloud query). Time is the monotonic time of foundation/clock, given by the caller.
// Neither is thread-safe; the receiver guards them with its own lock.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/clock.h"

namespace vanyx {

template <typename V>
class VanyxBAgingMap {
 public:
  // At most `limit` entries (at least 1), each kept for `lifetime` after it was put in.
  VanyxBAgingMap(size_t limit, Duration lifetime) : limit_(limit > 0 ? limit : 1), lifetime_(lifetime) {}

  // The value under `key` while it is young enough; none otherwise.
  V* find(const std::string& key, MonoTime now) {
    expire(now);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.value;
  }

  // Puts `value` under `key` (a value already there is replaced and its age starts again), making room by
  // dropping the oldest entries.
  V& put(const std::string& key, V value, MonoTime now) {
    expire(now);
    erase(key);
    while (entries_.size() >= limit_) {
      entries_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, now);
    auto& entry = entries_[key];
    entry.value = std::move(value);
    entry.at = std::prev(order_.end());
    return entry.value;
  }

  void erase(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    order_.erase(it->second.at);
    entries_.erase(it);
  }

  void clear() {
    entries_.clear();
    order_.clear();
  }

  // Entries held, young or not yet expired by a later call.
  size_t size() const { return entries_.size(); }
  // Whether no entry is young enough at `now`.
  bool empty(MonoTime now) {
    expire(now);
    return entries_.empty();
  }

 private:
  using Order = std::list<std::pair<std::string, MonoTime>>;
  struct Entry {
    V value{};
    typename Order::iterator at;
  };

  void expire(MonoTime now) {
    while (!order_.empty() && now - order_.front().second >= lifetime_) {
      entries_.erase(order_.front().first);
      order_.pop_front();
    }
  }

  size_t limit_;
  Duration lifetime_;
  Order order_;  // oldest first
  std::unordered_map<std::string, Entry> entries_;
};

// At most `limit` grants within any `window` of time.
class VanyxBRateLimit {
 public:
  VanyxBRateLimit(size_t limit, Duration window) : limit_(limit), window_(window) {}

  // True (and counted) when fewer than `limit` grants were given in the window before `now`.
  bool take(MonoTime now);

 private:
  size_t limit_;
  Duration window_;
  std::deque<MonoTime> granted_;  // oldest first
};

}  // namespace vanyx
