// VanyxBLEScanAdvCache: the scanner's memory of the advertisement key bytes it has already handled, by device
// uuid, so that a repeated advertisement is not resolved again. Bounded: past the limit (a setting) the entry
// written longest ago is dropped, so a flood of spoofed advertisements cannot grow it without end. Safe from
// any thread.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/bytes.h"

namespace vanyx {

inline constexpr size_t kVanyxBLEScanAdvCacheDefaultLimit = 512;
size_t vanyxBLEScanAdvCacheLimit();
void vanyxBLESetScanAdvCacheLimit(size_t entries);

class VanyxBLEScanAdvCache {
 public:
  // YES when these exact bytes are already cached under any uuid; otherwise caches them under `uuid`
  // (replacing what that uuid held) and answers NO.
  bool exitCacheAdv(const Bytes& keyBytes, const std::string& uuid);
  // Writes one entry (newest); the oldest entries go when the limit is passed.
  void add(const Bytes& keyBytes, const std::string& uuid);
  // The bytes cached under `uuid`, or none.
  std::optional<Bytes> bytesOf(const std::string& uuid) const;
  void remove(const std::string& uuid);
  void removeAll();
  size_t size() const;

 private:
  struct Entry {
    Bytes bytes;
    std::list<std::string>::iterator order;
  };
  void addLocked(const Bytes& keyBytes, const std::string& uuid);
  void removeLocked(const std::string& uuid);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> byUuid_;
  std::map<Bytes, size_t> keyCounts_;  // how many uuids hold each key
  std::list<std::string> order_;       // oldest first
};

}  // namespace vanyx
