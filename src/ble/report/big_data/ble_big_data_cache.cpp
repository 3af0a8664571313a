#include "ble/report/big_data/ble_big_data_cache.h"

#include <cctype>

#include <fmt/format.h>

#include "ble/manager/ble_local_encryption.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

std::string cacheItemName(const std::string& uuid) { return fmt::format("{}_{}", kVanyxBLEBigDataCacheKeyHeader, uuid); }

bool isHexText(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Value VanyxBLEBigDataCacheInfo::toJson() const {
  return Value{{"crc32", crc32}, {"blockIndex", blockIndex}, {"dataHex", dataHex}};
}

std::optional<VanyxBLEBigDataCacheInfo> VanyxBLEBigDataCacheInfo::fromJson(const Value& json) {
  if (!json.is_object()) return std::nullopt;
  auto crc = json.find("crc32");
  auto index = json.find("blockIndex");
  auto hex = json.find("dataHex");
  if (crc == json.end() || !crc->is_string() || index == json.end() || !index->is_number_integer() ||
      hex == json.end() || !hex->is_string()) {
    return std::nullopt;
  }
  VanyxBLEBigDataCacheInfo info;
  info.crc32 = crc->get<std::string>();
  info.blockIndex = index->get<int64_t>();
  info.dataHex = hex->get<std::string>();
  if (info.blockIndex < -1 || !isHexText(info.dataHex)) return std::nullopt;
  return info;
}

VanyxBLEBigDataCache& VanyxBLEBigDataCache::sharedInstance() {
  static NeverDestroyed<VanyxBLEBigDataCache> cache;
  return cache.get();
}

std::optional<std::string> VanyxBLEBigDataCache::memoryKey(const std::string& uuid) {
  return VanyxBLELocalEncryption::userDefaultKey(cacheItemName(uuid));
}

std::optional<VanyxBLEBigDataCacheInfo> VanyxBLEBigDataCache::cacheInfoWithUUID(const std::string& uuid) {
  const auto key = memoryKey(uuid);
  if (!key) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cacheDict_.find(*key); it != cacheDict_.end()) return it->second;
  }
  auto stored = VanyxBLELocalEncryption::getLocalEncryptionUserDefalutData(cacheItemName(uuid));
  if (!stored) return std::nullopt;
  auto info = VanyxBLEBigDataCacheInfo::fromJson(*stored);
  if (!info) return std::nullopt;
  std::lock_guard lock(mutex_);
  // A record stored meanwhile by another caller wins over the one read.
  return cacheDict_.try_emplace(*key, *info).first->second;
}

int64_t VanyxBLEBigDataCache::indexBlockOfCacheWithUUID(const std::string& uuid, const std::string& crc32) {
  if (auto info = cacheInfoWithUUID(uuid); info && sameIgnoringCase(info->crc32, crc32)) return info->blockIndex;
  createCachInfoWithUUID(uuid, crc32);
  return -1;
}

VanyxBLEBigDataCacheInfo VanyxBLEBigDataCache::createCachInfoWithUUID(const std::string& uuid,
                                                                      const std::string& crc32) {
  VanyxBLEBigDataCacheInfo info;
  info.crc32 = crc32;
  saveCacheInfo(info, uuid);
  return info;
}

void VanyxBLEBigDataCache::storagePackageWithUUID(const std::string& uuid, const VanyxBLEBigDataBlockModel& block,
                                                  const std::function<void()>& success,
                                                  const std::function<void()>& failure) {
  auto info = cacheInfoWithUUID(uuid);
  if (!info) return;
  const Bytes data = block.joinedData();
  const uint16_t crc = crc16Int(data.data(), static_cast<int64_t>(data.size()));
  const Bytes expected{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  if (block.dataCrc16 != expected) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData storagePackage crc error");
    if (failure) failure();
    return;
  }
  const int64_t stored = static_cast<int64_t>(info->dataHex.size() / 2);
  if (stored + static_cast<int64_t>(data.size()) > maximumDataLength() ||
      !storageCachInfoWithUUID(uuid, block.index, vanyxsdk_hexString(data))) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData storagePackage error");
    if (failure) failure();
    return;
  }
  if (success) success();
}

bool VanyxBLEBigDataCache::storageCachInfoWithUUID(const std::string& uuid, int64_t blockIndex,
                                                   const std::string& blockDataHex) {
  auto info = cacheInfoWithUUID(uuid);
  if (!info) return false;
  info->dataHex += blockDataHex;
  info->blockIndex = blockIndex;
  saveCacheInfo(*info, uuid);
  return true;
}

void VanyxBLEBigDataCache::saveCacheInfo(const VanyxBLEBigDataCacheInfo& info, const std::string& uuid) {
  const auto key = memoryKey(uuid);
  if (!key) return;
  {
    std::lock_guard lock(mutex_);
    cacheDict_[*key] = info;
  }
  VanyxBLELocalEncryption::saveLocalEncryptionUserDefalutData(info.toJson(), cacheItemName(uuid));
}

void VanyxBLEBigDataCache::removeCacheInfoWithUUID(const std::string& uuid) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "removeCacheInfoWithUUID:{}", uuid);
  if (auto key = memoryKey(uuid)) {
    std::lock_guard lock(mutex_);
    cacheDict_.erase(*key);
  }
  VanyxBLELocalEncryption::deleteLocalDataWithKey(cacheItemName(uuid));
}

int64_t VanyxBLEBigDataCache::maximumDataLength() const {
  std::lock_guard lock(mutex_);
  return maximumDataLength_;
}

void VanyxBLEBigDataCache::setMaximumDataLength(int64_t bytes) {
  std::lock_guard lock(mutex_);
  maximumDataLength_ = bytes < 0 ? 0 : bytes;
}

void VanyxBLEBigDataCache::resetForTesting() {
  std::lock_guard lock(mutex_);
  cacheDict_.clear();
  maximumDataLength_ = kVanyxBLEBigDataDefaultMaximumLength;
}

}  // namespace vanyx
