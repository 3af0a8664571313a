// The resumable block cache of stored-record transfers: per device, the blocks of one data set (named by its
// CRC-32) received so far, kept sealed in the BLE local store under "Cache_Json_Header_<uuid>" of the
// signed-in user, so that a transfer cut short resumes at the next block, in this process or a later one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ble/report/big_data/ble_big_data_frames.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEBigDataCacheKeyHeader = "Cache_Json_Header";
// The largest data set a transfer accepts unless the app sets another: far above the record logs such
// devices keep, and a bound on memory and on the sealed record.
inline constexpr int64_t kVanyxBLEBigDataDefaultMaximumLength = 1 << 20;

struct VanyxBLEBigDataCacheInfo {
  std::string crc32;       // the summary's CRC-32 that the stored blocks belong to
  int64_t blockIndex = -1;  // the last block stored; -1 when none
  std::string dataHex;     // lower-case hex of the stored blocks' data, in block order

  // {"crc32", "blockIndex", "dataHex"}.
  Value toJson() const;
  // None unless `json` is a dictionary with the three keys of the right types and hex text in "dataHex".
  static std::optional<VanyxBLEBigDataCacheInfo> fromJson(const Value& json);
};

class VanyxBLEBigDataCache {
 public:
  static VanyxBLEBigDataCache& sharedInstance();
  VanyxBLEBigDataCache() = default;

  // The record of `uuid`: from memory, else from the store (then kept in memory); none when absent or
  // unreadable (a changed byte, another user's record).
  std::optional<VanyxBLEBigDataCacheInfo> cacheInfoWithUUID(const std::string& uuid);
  // The stored blockIndex when the record's CRC-32 equals `crc32` ignoring case; otherwise the record is
  // replaced by an empty one for `crc32` (stored) and -1 is answered.
  int64_t indexBlockOfCacheWithUUID(const std::string& uuid, const std::string& crc32);
  VanyxBLEBigDataCacheInfo createCachInfoWithUUID(const std::string& uuid, const std::string& crc32);
  // Checks a complete block's CRC-16 against its dataCrc16 and appends its data to the record. Success
  // once stored; failure on a CRC mismatch, when the record went away meanwhile, or when the record would
  // grow past the maximum length. Without a record neither block runs.
  void storagePackageWithUUID(const std::string& uuid, const VanyxBLEBigDataBlockModel& block,
                              const std::function<void()>& success, const std::function<void()>& failure);
  // Appends `blockDataHex` and sets blockIndex; false when there is no record.
  bool storageCachInfoWithUUID(const std::string& uuid, int64_t blockIndex, const std::string& blockDataHex);
  void saveCacheInfo(const VanyxBLEBigDataCacheInfo& info, const std::string& uuid);
  void removeCacheInfoWithUUID(const std::string& uuid);

  // The largest data set, in bytes, that a transfer fetches and the cache holds (a setting).
  int64_t maximumDataLength() const;
  void setMaximumDataLength(int64_t bytes);

  // Forgets the records in memory and the setting (tests; the store keeps its copies).
  void resetForTesting();

 private:
  // The full store name of the signed-in user's record; none for an unsafe uuid.
  static std::optional<std::string> memoryKey(const std::string& uuid);

  mutable std::mutex mutex_;  // guards the fields below; never held across a store call's callbacks
  // By the user's full item name, so a record never serves another user.
  std::map<std::string, VanyxBLEBigDataCacheInfo> cacheDict_;
  int64_t maximumDataLength_ = kVanyxBLEBigDataDefaultMaximumLength;
};

}  // namespace vanyx
