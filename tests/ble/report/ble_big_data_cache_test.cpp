// Stored-record frames and the resumable block cache: the frame fields, the block check, resuming by the
// data set's CRC-32, block storage and the sealed record across restarts.
#include "../manager/ble_manager_fixture.h"

#include "ble/frame/crc32.h"
#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/report/big_data/ble_big_data_frames.h"
#include "foundation/hex.h"
#include "foundation/user_default.h"

namespace vanyx::blemanagertest {
namespace {

using BleBigDataCacheTest = BleManagerTest;

constexpr const char* kCacheUuid = "bigdata-uuid-1";

// A block answer for `data` cut into packages of `packageLength`, with the data's CRC-16 (or `crc`).
VanyxBLEBigDataBlockModel blockOf(int32_t index, const Bytes& data, int32_t packageLength,
                                  std::optional<uint16_t> crc = std::nullopt) {
  const uint16_t sum = crc.value_or(crc16Int(data.data(), static_cast<int64_t>(data.size())));
  auto block = VanyxBLEBigDataBlockModel::initWithData(
      Bytes{1, 3, 0, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), static_cast<uint8_t>(data.size() >> 8),
            static_cast<uint8_t>(data.size()), static_cast<uint8_t>(packageLength >> 8),
            static_cast<uint8_t>(packageLength), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
  for (size_t at = 0, k = 0; at < data.size(); at += static_cast<size_t>(packageLength), ++k) {
    const size_t end = std::min(data.size(), at + static_cast<size_t>(packageLength));
    block.packageArray[static_cast<int32_t>(k)] = Bytes(data.begin() + at, data.begin() + end);
  }
  return block;
}

TEST(BleBigDataFramesTest, FieldsShortFramesAndLargeLengths) {
  auto summary = VanyxBLEBigDataSummaryModel::initWithData(
      vanyxsdk_dataFromHexString("01 05 00 01 00 00 01 00 DE AD BE EF 00 80"));
  EXPECT_EQ(summary.type, 5);
  EXPECT_EQ(summary.flag, 1);
  EXPECT_EQ(summary.totoalLength, 256);
  EXPECT_EQ(summary.dataCrc32, "deadbeef");
  EXPECT_EQ(summary.blockTotal, 128);
  EXPECT_EQ(summary.blockCount(), 2);
  // A length of 2^31 or more reads negative; a frame cut short reads its missing fields as 0.
  EXPECT_EQ(VanyxBLEBigDataSummaryModel::initWithData(vanyxsdk_dataFromHexString("01050000 80000000")).totoalLength,
            -2147483648LL);
  auto cut = VanyxBLEBigDataSummaryModel::initWithData(Bytes{1, 2, 0});
  EXPECT_EQ(cut.type, 2);
  EXPECT_EQ(cut.totoalLength, 0);
  EXPECT_EQ(cut.blockCount(), 0);

  auto package = VanyxBLEBigDataPackageModel::initWithData(vanyxsdk_dataFromHexString("01 05 00 02 00 03 00 04 AA BB CC DD 12 34"));
  EXPECT_EQ(package.blockIndex, 2);
  EXPECT_EQ(package.packageIndex, 3);
  EXPECT_EQ(package.packagedata, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  // Claiming more data than the frame holds keeps the bytes present.
  EXPECT_EQ(VanyxBLEBigDataPackageModel::initWithData(vanyxsdk_dataFromHexString("0105000000000009AABB")).packagedata,
            (Bytes{0xAA, 0xBB}));

  auto block = VanyxBLEBigDataBlockModel::initWithData(vanyxsdk_dataFromHexString("01 05 00 00 01 00 19 00 0A 4B 37"));
  EXPECT_EQ(block.index, 1);
  EXPECT_EQ(block.packageCount(), 3);
  EXPECT_EQ(block.dataCrc16, (Bytes{0x4B, 0x37}));

  auto sync = VanyxBLEBigDataRequestSyncModel::initWithData(Bytes{1, 2, 7, 1});
  EXPECT_EQ(sync.type, 7);
  EXPECT_EQ(sync.flag, 1);
}

TEST(BleBigDataFramesTest, BlockCheckIsCrc16Modbus) {
  const std::string digits = "123456789";
  EXPECT_EQ(crc16Int(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x4B37);
  EXPECT_EQ(crc16Int(nullptr, 0), 0xFFFF);
  auto block = blockOf(0, Bytes(digits.begin(), digits.end()), 4);
  EXPECT_EQ(block.dataCrc16, (Bytes{0x4B, 0x37}));
  // Packages that arrived in any order join in index order.
  std::swap(block.packageArray[0], block.packageArray[2]);
  EXPECT_NE(block.joinedData(), Bytes(digits.begin(), digits.end()));
}

TEST_F(BleBigDataCacheTest, ResumesBySameCrcAndReplacesOnAnother) {
  auto& cache = VanyxBLEBigDataCache::sharedInstance();
  EXPECT_FALSE(cache.cacheInfoWithUUID(kCacheUuid));
  EXPECT_EQ(cache.indexBlockOfCacheWithUUID(kCacheUuid, "deadbeef"), -1);
  EXPECT_TRUE(cache.storageCachInfoWithUUID(kCacheUuid, 2, "0102"));
  // The same data set in the other letter case resumes after block 2.
  EXPECT_EQ(cache.indexBlockOfCacheWithUUID(kCacheUuid, "DEADBEEF"), 2);
  // Another data set replaces the record.
  EXPECT_EQ(cache.indexBlockOfCacheWithUUID(kCacheUuid, "01234567"), -1);
  auto info = cache.cacheInfoWithUUID(kCacheUuid);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->crc32, "01234567");
  EXPECT_EQ(info->blockIndex, -1);
  EXPECT_EQ(info->dataHex, "");
  cache.removeCacheInfoWithUUID(kCacheUuid);
  EXPECT_FALSE(cache.cacheInfoWithUUID(kCacheUuid));
  EXPECT_FALSE(cache.storageCachInfoWithUUID(kCacheUuid, 0, "00"));
}

TEST_F(BleBigDataCacheTest, StoresCheckedBlocksKeepsThemAcrossRestartsAndDropsAChangedRecord) {
  auto& cache = VanyxBLEBigDataCache::sharedInstance();
  int stored = 0, refused = 0;
  auto ok = [&] { ++stored; };
  auto bad = [&] { ++refused; };
  // No record: neither block runs.
  Bytes block0(25);
  for (size_t i = 0; i < block0.size(); ++i) block0[i] = static_cast<uint8_t>(i);
  cache.storagePackageWithUUID(kCacheUuid, blockOf(0, block0, 10), ok, bad);
  EXPECT_EQ(stored + refused, 0);

  cache.indexBlockOfCacheWithUUID(kCacheUuid, "aabbccdd");
  // 10 + 10 + 5 data bytes append 50 hex digits.
  cache.storagePackageWithUUID(kCacheUuid, blockOf(0, block0, 10), ok, bad);
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(cache.cacheInfoWithUUID(kCacheUuid)->dataHex, vanyxsdk_hexString(block0));
  // A wrong CRC-16 stores nothing and keeps what was stored.
  cache.storagePackageWithUUID(kCacheUuid, blockOf(1, Bytes{1, 2, 3}, 2, 0x1234), ok, bad);
  EXPECT_EQ(refused, 1);
  // A block that would take the record past the maximum is refused.
  cache.setMaximumDataLength(27);
  cache.storagePackageWithUUID(kCacheUuid, blockOf(1, Bytes{1, 2, 3}, 2), ok, bad);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(cache.cacheInfoWithUUID(kCacheUuid)->blockIndex, 0);

  fixture.simulateRestart();
  fixture.startSdk();
  ASSERT_TRUE(signIn(kEmail, kPassword));
  auto again = VanyxBLEBigDataCache::sharedInstance().cacheInfoWithUUID(kCacheUuid);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dataHex.size(), 50u);
  EXPECT_EQ(VanyxBLEBigDataCache::sharedInstance().indexBlockOfCacheWithUUID(kCacheUuid, "AABBCCDD"), 0);
  // The CRC-32 of the stored data is the whole set's check.
  EXPECT_EQ(VanyxCRC32::crc32(again->dataHex), VanyxCRC32::crc32(vanyxsdk_hexString(block0)));

  // One changed byte of the sealed record: the record reads as absent in the next process.
  const std::string item = std::string("Cache_Json_Header_") + kCacheUuid + "_12_EU";
  Value sealed = VanyxSDKUserDefault::vanyxsdk_getUserDefault(item);
  ASSERT_TRUE(sealed.is_string());
  std::string text = sealed.get<std::string>();
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(text, item);
  fixture.simulateRestart();
  fixture.startSdk();
  ASSERT_TRUE(signIn(kEmail, kPassword));
  EXPECT_FALSE(VanyxBLEBigDataCache::sharedInstance().cacheInfoWithUUID(kCacheUuid));
}

}  // namespace
}  // namespace vanyx::blemanagertest
