// The frames of a device's stored-record ("big data") transfer: the summary and block answers, the packages
// of a block and the device's own sync request, with the CRC-16 that checks a block. Frames are parsed as
// they come: every number is big-endian, a field that does not lie wholly inside a short frame reads as 0,
// and 4-byte fields are signed 32-bit numbers (a length of 2^31 or more reads negative, which the transfer
// refuses).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

// Answer to the summary request (config type 7), 14 bytes.
struct VanyxBLEBigDataSummaryModel {
  int32_t version = 0;
  int32_t type = 0;    // the data set's type: later block and delete requests carry it
  int32_t status = 0;  // 0: the transfer may go on
  int32_t flag = 0;    // 1: hand the data over unparsed; 2: the device refuses (146)
  int64_t totoalLength = 0;
  std::string dataCrc32;  // 8 lower-case hex digits (empty when the frame is too short)
  int32_t blockTotal = 0;  // bytes per block

  static VanyxBLEBigDataSummaryModel initWithData(const Bytes& data);
  // totoalLength / blockTotal rounded up; 0 when either is not positive.
  int64_t blockCount() const;
};

// One package of a block (config type 9).
struct VanyxBLEBigDataPackageModel {
  int32_t version = 0;
  int32_t type = 0;
  int32_t blockIndex = 0;
  int32_t packageIndex = 0;
  int32_t packageLength = 0;  // the data length the frame claims
  Bytes packagedata;          // the data bytes present, at most packageLength

  static VanyxBLEBigDataPackageModel initWithData(const Bytes& data);
};

// Where a package went in its block.
enum class VanyxBLEBigDataPackagePlace {
  added,       // stored under its index
  repeated,    // its index was there already: dropped
  otherBlock,  // of another block: dropped
  refused,     // an index beyond the block's package count, no data length, or more data than a package holds
};

// Answer to a block request (config type 8), 11 bytes, and the packages received for it.
struct VanyxBLEBigDataBlockModel {
  int32_t version = 0;
  int32_t type = 0;
  int32_t status = 0;
  int32_t index = 0;
  int32_t totoalBlockLength = 0;
  int32_t packageLength = 0;
  Bytes dataCrc16;  // 2 bytes, high byte first
  // The packages by their index: a repeated index is kept once, and the data is joined in index order
  // whatever order the packages came in.
  std::map<int32_t, Bytes> packageArray;

  static VanyxBLEBigDataBlockModel initWithData(const Bytes& data);
  // totoalBlockLength / packageLength rounded up; 0 when either is not positive.
  int32_t packageCount() const;
  // Every index below packageCount() is present.
  bool isComplete() const;
  // The packages' data in index order.
  Bytes joinedData() const;
  // Places a package of this block by its index.
  VanyxBLEBigDataPackagePlace place(const VanyxBLEBigDataPackageModel& package);
};

// The device asks the app to fetch a data set (config type 11), 4 bytes.
struct VanyxBLEBigDataRequestSyncModel {
  int32_t version = 0;
  int32_t bulkCount = 0;
  int32_t type = 0;
  int32_t flag = 0;  // 1: delete the data set once fetched, without parsing or upload

  static VanyxBLEBigDataRequestSyncModel initWithData(const Bytes& data);
};

// CRC-16/MODBUS of `length` bytes (0xFFFF for a length below 1).
uint16_t crc16Int(const uint8_t* data, int64_t length);

}  // namespace vanyx
