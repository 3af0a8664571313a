/*
 * Decodes one binary record into its time and a dictionary of converted data points. Reading the
 * header comes first, because the type and lengths it stores decide where the point conversion
 * starts and how far it reaches. The conversion then walks the points, splits each into id, type,
 * length and value, and adds the result under the id. Out-of-range reads give 0 or fewer bytes, so
 * truncated input shortens the result.
 */
#include "ble/report/big_data/ble_tld_model.h"

#include <algorithm>

#include "ble/frame/ble_utils.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/text_util.h"

namespace vanyx {

namespace {

// Bytes 01 2C give 300. A result of 0 can mean a stored zero or a field that runs past the end.
uint64_t tldField(const Bytes& data, size_t offset, size_t width) {
  if (offset + width > data.size()) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | data[offset + i];
  return value;
}

// A value's bytes read as a number the way hex text of any length is read: only the last four bytes stay.
uint32_t tldValueNumber(const Bytes& value) {
  // Older bytes are shifted out of the 32 bits, so 01 00 00 00 02 gives 2. An empty value gives 0,
  // which reads as false or as the first enum entry.
  uint32_t n = 0;
  for (uint8_t b : value) n = (n << 8) | b;
  return n;
}

Bytes tldRange(const Bytes& data, size_t from, int64_t length) {
  // The sign is tested before the cast to size_t, where a negative length would turn into a huge
  // one.
  if (length <= 0 || from >= data.size()) return {};
  const size_t end = std::min(data.size(), from + static_cast<size_t>(length));
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

VanyxBLEReportDataDetail VanyxBLEReportDataDetail::initWithData(const Bytes& data) {
  VanyxBLEReportDataDetail d;
  d.dpId = std::to_string(tldField(data, 0, 1));
  d.dpType = std::to_string(tldField(data, 1, 1));
  // dpLength keeps the declared length even when dpValue holds fewer bytes. For 05 02 00 04 00 00
  // 00 64 the id is "5", the type "2", the length 4 and the value number 100.
  d.dpLength = static_cast<int64_t>(tldField(data, 2, 2));
  d.dpValue = tldRange(data, 4, d.dpLength);
  return d;
}

VanyxBLETLDModel VanyxBLETLDModel::initWithData(const Bytes& data) {
  VanyxBLETLDModel m;
  m.type = static_cast<int64_t>(tldField(data, 0, 1));
  m.len = static_cast<int64_t>(tldField(data, 1, 2));
  // The long header has its own length at bytes 9 and 10, so its time starts at 11 and its points
  // at 15. Other types have the time at 3 and points at 7.
  const size_t timeAt = m.type == kVanyxBLETLDLongHeaderType ? 11 : 3;
  if (m.type == kVanyxBLETLDLongHeaderType) m.validDataLen = static_cast<int64_t>(tldField(data, 9, 2));
  m.timestamp = vanyxsdk_hexString(timeAt + 4 <= data.size() ? tldRange(data, timeAt, 4) : Bytes(4, 0));
  m.dpsDict["dpsTime"] = timeStampleOftimeData(m.timestamp);
  return m;
}

std::string VanyxBLETLDModel::timeStampleOftimeData(const std::string& hex) {
  return VanyxBLEUtils::numberWithHexString(hex).value_or("0");
}

void VanyxBLETLDModel::createTldValueWithData(const Bytes& data) {
  // Both lengths count the 4 time bytes, hence the subtraction: a len of 12 leaves 8 bytes, enough
  // for one point with a 4-byte value. schemaDict must be set before this call or enum points are
  // left out.
  Bytes points = type == kVanyxBLETLDLongHeaderType ? tldRange(data, 15, validDataLen - 4)
                 : len >= 5                         ? tldRange(data, 7, len - 4)
                                                    : Bytes{};
  Value dps = Value::object();
  size_t pos = 0;
  while (pos < points.size()) {
    const size_t left = points.size() - pos;
    if (left < 4) break;
    const int64_t dpLength = static_cast<int64_t>(tldField(points, pos + 2, 2));
    // A point that claims more bytes than are left ends the walk, and the points converted before
    // it are kept.
    if (static_cast<size_t>(dpLength) + 4 > left) break;
    createDpDict(dps, VanyxBLEReportDataDetail::initWithData(tldRange(points, pos, dpLength + 4)));
    if (static_cast<int64_t>(left) - 4 == dpLength) break;
    // The step is at least the 4 header bytes, so a point of length 0 cannot stall the loop.
    pos += static_cast<size_t>(dpLength) + 4;
  }
  dpsDict["dps"] = std::move(dps);
}

void VanyxBLETLDModel::createDpDict(Value& dps, const VanyxBLEReportDataDetail& detail) const {
  const int type = std::stoi(detail.dpType);
  const uint32_t number = tldValueNumber(detail.dpValue);
  switch (type) {
    case 0:
      dps[detail.dpId] = vanyxsdk_base64Encode(detail.dpValue);
      break;
    case 1:
      dps[detail.dpId] = number != 0;
      break;
    case 2:
      // Four bytes FF become -1 here, while types 7 to 10 below keep 4294967295. A single FF is
      // 255 in both.
      dps[detail.dpId] = static_cast<int32_t>(number);
      break;
    case 3: {
      std::string text(detail.dpValue.begin(), detail.dpValue.end());
      if (vanyxsdk_isUtf8Text(text)) dps[detail.dpId] = std::move(text);
      break;
    }
    case 4: {
      if (!schemaDict) break;
      auto it = schemaDict->find(detail.dpId);
      // With a range of three names, number 1 picks the second and number 3 adds nothing.
      if (it == schemaDict->end() || number >= it->second.property.range.size()) break;
      dps[detail.dpId] = it->second.property.range[number];
      break;
    }
    case 7: case 8: case 9: case 10:
      dps[detail.dpId] = number;
      break;
    default:
      break;  // 5, 6, 11 and above have no conversion
  }
}

}  // namespace vanyx
