// One stored record of a device's data set (VanyxBLETLDModel) and one data point inside it
// (VanyxBLEReportDataDetail), read from the bytes present: numbers are big-endian and a field that does
// not lie wholly in the record reads as 0. The record becomes {"dpsTime": decimal seconds, "dps": {id:
// value}}, the history record the cloud takes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ble/core/ble_schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// Record type whose header carries the length of time and data points of its own.
inline constexpr int64_t kVanyxBLETLDLongHeaderType = 2;
// Bytes of a record before its `len` counts.
inline constexpr int64_t kVanyxBLETLDHeaderSize = 3;

class VanyxBLEReportDataDetail {
 public:
  // dpId (decimal text), dpType (decimal text), dpLength (2 bytes), then dpLength value bytes (the bytes
  // present of them).
  static VanyxBLEReportDataDetail initWithData(const Bytes& data);

  std::string dpId;
  std::string dpType;
  int64_t dpLength = 0;
  Bytes dpValue;
};

class VanyxBLETLDModel {
 public:
  // Reads the header of the record that `data` starts with (the bytes of that record only, or fewer).
  static VanyxBLETLDModel initWithData(const Bytes& data);
  // Converts the record's data points into "dps" (uses schemaDict for enum names).
  void createTldValueWithData(const Bytes& data);
  // Adds one data point's converted value under its id; a type that has no conversion, an enum without
  // schema or out of range, or text that is not UTF-8 adds nothing.
  void createDpDict(Value& dps, const VanyxBLEReportDataDetail& detail) const;
  // Decimal text of the 4-byte time (as a signed 32-bit number) that `hex` spells.
  static std::string timeStampleOftimeData(const std::string& hex);

  int64_t type = 0;
  int64_t len = 0;
  int64_t validDataLen = 0;
  std::string timestamp;  // 8 hex digits
  std::shared_ptr<const VanyxBLESchemaDict> schemaDict;
  // {"dpsTime", "dps"}.
  Value dpsDict = Value::object();
};

}  // namespace vanyx
