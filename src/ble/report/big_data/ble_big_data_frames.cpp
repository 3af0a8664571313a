#include "ble/report/big_data/ble_big_data_frames.h"

#include <algorithm>
#include <limits>

#include "ble/frame/ble_checksum.h"
#include "foundation/hex.h"

namespace vanyx {

namespace {

// The unsigned big-endian field at [offset, offset + width), or 0 when it does not lie wholly in `data`.
uint32_t bigDataField(const Bytes& data, size_t offset, size_t width) {
  if (offset + width > data.size()) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | data[offset + i];
  return value;
}

int32_t bigDataSigned(const Bytes& data, size_t offset, size_t width) {
  return static_cast<int32_t>(bigDataField(data, offset, width));
}

int64_t roundedUpQuotient(int64_t total, int64_t part) {
  if (total <= 0 || part <= 0) return 0;
  return (total + part - 1) / part;
}

}  // namespace

VanyxBLEBigDataSummaryModel VanyxBLEBigDataSummaryModel::initWithData(const Bytes& data) {
  VanyxBLEBigDataSummaryModel m;
  m.version = bigDataSigned(data, 0, 1);
  m.type = bigDataSigned(data, 1, 1);
  m.status = bigDataSigned(data, 2, 1);
  m.flag = bigDataSigned(data, 3, 1);
  m.totoalLength = bigDataSigned(data, 4, 4);
  if (data.size() >= 12) m.dataCrc32 = vanyxsdk_hexString(Bytes(data.begin() + 8, data.begin() + 12));
  m.blockTotal = bigDataSigned(data, 12, 2);
  return m;
}

int64_t VanyxBLEBigDataSummaryModel::blockCount() const { return roundedUpQuotient(totoalLength, blockTotal); }

VanyxBLEBigDataPackageModel VanyxBLEBigDataPackageModel::initWithData(const Bytes& data) {
  VanyxBLEBigDataPackageModel m;
  m.version = bigDataSigned(data, 0, 1);
  m.type = bigDataSigned(data, 1, 1);
  m.blockIndex = bigDataSigned(data, 2, 2);
  m.packageIndex = bigDataSigned(data, 4, 2);
  m.packageLength = bigDataSigned(data, 6, 2);
  if (data.size() > 8) {
    const size_t n = std::min(static_cast<size_t>(m.packageLength), data.size() - 8);
    m.packagedata.assign(data.begin() + 8, data.begin() + 8 + static_cast<std::ptrdiff_t>(n));
  }
  return m;
}

VanyxBLEBigDataBlockModel VanyxBLEBigDataBlockModel::initWithData(const Bytes& data) {
  VanyxBLEBigDataBlockModel m;
  m.version = bigDataSigned(data, 0, 1);
  m.type = bigDataSigned(data, 1, 1);
  m.status = bigDataSigned(data, 2, 1);
  m.index = bigDataSigned(data, 3, 2);
  m.totoalBlockLength = bigDataSigned(data, 5, 2);
  m.packageLength = bigDataSigned(data, 7, 2);
  if (data.size() >= 11) m.dataCrc16.assign(data.begin() + 9, data.begin() + 11);
  return m;
}

int32_t VanyxBLEBigDataBlockModel::packageCount() const {
  return static_cast<int32_t>(roundedUpQuotient(totoalBlockLength, packageLength));
}

bool VanyxBLEBigDataBlockModel::isComplete() const {
  const int32_t count = packageCount();
  if (count <= 0 || packageArray.size() != static_cast<size_t>(count)) return false;
  return packageArray.begin()->first == 0 && packageArray.rbegin()->first == count - 1;
}

Bytes VanyxBLEBigDataBlockModel::joinedData() const {
  Bytes out;
  for (const auto& [index, data] : packageArray) out.insert(out.end(), data.begin(), data.end());
  return out;
}

VanyxBLEBigDataPackagePlace VanyxBLEBigDataBlockModel::place(const VanyxBLEBigDataPackageModel& package) {
  if (package.blockIndex != index) return VanyxBLEBigDataPackagePlace::otherBlock;
  if (package.packageIndex < 0 || package.packageIndex >= packageCount() || package.packageLength <= 0 ||
      package.packageLength > packageLength) {
    return VanyxBLEBigDataPackagePlace::refused;
  }
  if (!packageArray.emplace(package.packageIndex, package.packagedata).second) return VanyxBLEBigDataPackagePlace::repeated;
  return VanyxBLEBigDataPackagePlace::added;
}

VanyxBLEBigDataRequestSyncModel VanyxBLEBigDataRequestSyncModel::initWithData(const Bytes& data) {
  VanyxBLEBigDataRequestSyncModel m;
  m.version = bigDataSigned(data, 0, 1);
  m.bulkCount = bigDataSigned(data, 1, 1);
  m.type = bigDataSigned(data, 2, 1);
  m.flag = bigDataSigned(data, 3, 1);
  return m;
}

uint16_t crc16Int(const uint8_t* data, int64_t length) {
  if (length < 1 || !data) return 0xFFFF;
  const int64_t bounded = std::min<int64_t>(length, std::numeric_limits<int32_t>::max());
  return OTACalcCRC(data, static_cast<int32_t>(bounded));
}

}  // namespace vanyx
