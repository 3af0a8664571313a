// VanyxBLEScanAdvCache: the scanner's memory of the advertisement key bytes it has already handled, by device
// uuid, so that a repeated advertisement is not resolved again. Bounded: past the limit (a setting) the entry
// seen longest ago is dropped, so a flood of spoofed advertisements cannot grow it without end; a device
// whose advertisement keeps repeating stays. A look-up and an insert are O(1) (hashes and a list), so the
// limit can hold every device of a large site: one that cycles through more devices than the limit would
// resolve every advertisement again. Safe from any thread.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/bytes.h"

namespace vanyx {

inline constexpr size_t kVanyxBLEScanAdvCacheDefaultLimit = 8192;
size_t vanyxBLEScanAdvCacheLimit();
void vanyxBLESetScanAdvCacheLimit(size_t entries);

class VanyxBLEScanAdvCache {
 public:
  // YES when these exact bytes are already cached under any uuid (an entry of `uuid` holding them counts as
  // seen now); otherwise caches them under `uuid` (replacing what that uuid held) and answers NO.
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
  struct BytesHash {
    size_t operator()(const Bytes& bytes) const noexcept {
      return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  };
  void addLocked(const Bytes& keyBytes, const std::string& uuid);
  void removeLocked(const std::string& uuid);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> byUuid_;
  std::unordered_map<Bytes, size_t, BytesHash> keyCounts_;  // how many uuids hold each key
  std::list<std::string> order_;                            // seen longest ago first
};

}  // namespace vanyx
