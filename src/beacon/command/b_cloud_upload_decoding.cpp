#include "beacon/command/b_cloud_upload_decoding.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/base64.h"
#include "foundation/byte_reader.h"
#include "foundation/text_util.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

namespace {

// The platform's truth of a text: after blanks, a sign and leading zeros, a digit 1 to 9 (or Y, T) is true.
bool dpDecodeTextBool(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

// The leading hex digits as an unsigned number, saturating at the largest 64-bit value.
uint64_t dpDecodeHexNumber(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    const int digit = vanyxsdk_hexDigitValue(c);
    if (digit < 0) break;
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) return std::numeric_limits<uint64_t>::max();
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

bool dpDecodeIsNumberType(int64_t type) { return type == 2 || (type >= 7 && type <= 10); }

// The `position`-th enum name of DP `dpId` in the device's schema, or none.
std::optional<std::string> dpDecodeEnumName(const VanyxSmartDeviceModel* device, const std::string& dpId,
                                            uint64_t position) {
  if (!device) return std::nullopt;
  for (const auto& schema : device->schemaArray()) {
    if (!schema || schema->dpId() != dpId) continue;
    const auto property = schema->property();
    if (!property) return std::nullopt;
    const auto& range = property->range();
    if (position >= range.size()) return std::nullopt;
    return range[static_cast<size_t>(position)];
  }
  return std::nullopt;
}

// One DP by its type code: value bytes (version 1) and their hex text.
Value dpDecodeOne(const std::string& key, int64_t type, const Bytes& value, const std::string& text, bool rawAsBase64,
                  const VanyxSmartDeviceModel* device) {
  Value out = Value::object();
  if (type == 0) {
    out[key] = rawAsBase64 ? vanyxsdk_base64Encode(value) : text;
  } else if (type == 1) {
    out[key] = dpDecodeTextBool(text);
  } else if (dpDecodeIsNumberType(type)) {
    out[key] = dpDecodeHexNumber(text);
  } else if (type == 3) {
    out[key] = text;
  } else if (type == 4) {
    if (auto name = dpDecodeEnumName(device, key, dpDecodeHexNumber(text))) out[key] = *name;
  }
  return out;
}

}  // namespace

std::optional<Value> VanyxBCloudUploadDecoding::convertDpsData(const Bytes& params, const VanyxSmartDeviceModel& device) {
  if (params.size() < 10) return std::nullopt;
  ByteReader reader(params);
  const uint8_t dpId = *reader.u8();
  const uint8_t type = *reader.u8();
  const size_t length = std::min<size_t>(*reader.u8(), 7);
  if (length == 0) return std::nullopt;
  auto value = reader.bytes(length);
  if (!value) return std::nullopt;
  return dpDecodeOne(std::to_string(dpId), type, *value, hexStringFromData(*value), true, &device);
}

Value VanyxBCloudUploadDecoding::createDpDictWithDpModel(const VanyxQuickBeaconDpModel& model,
                                                         const std::string& deviceId) {
  int64_t type = -1;
  const auto* end = model.dpType.data() + model.dpType.size();
  if (std::from_chars(model.dpType.data(), end, type).ptr != end) type = -1;
  std::shared_ptr<VanyxSmartDeviceModel> device;
  if (type == 4) device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceId);
  return dpDecodeOne(model.dpId, type, Bytes(), model.dpValue, false, device.get());
}

std::optional<Value> VanyxBCloudUploadDecoding::dpsOfdecodeDpStr(std::string_view hex, const std::string& deviceId) {
  auto first = VanyxQuickBeaconDpModel::initWithDpData(hex);
  if (!first || first->dpId == "0") return std::nullopt;
  Value out = createDpDictWithDpModel(*first, deviceId);
  // The DPs follow each other until the text ends, a DP id 00 follows or fewer than five digits remain.
  auto rest = VanyxQuickBeaconDpModel::splitDpData(hex);
  while (rest && rest->size() >= 5) {
    auto next = VanyxQuickBeaconDpModel::initWithDpData(*rest);
    if (!next || next->dpId == "0") break;
    out.update(createDpDictWithDpModel(*next, deviceId));
    rest = VanyxQuickBeaconDpModel::splitDpData(*rest);
  }
  return out;
}

}  // namespace vanyx
