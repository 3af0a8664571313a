// DP dictionaries to the parameter blocks of beacon commands, by the device's schema.
#include <cmath>
#include <string>

#include "beacon/command/beacon_adv_command.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Writes the low `width` bytes of `value`, highest first: 0x0102 with width 2 gives 01 02.
void appendBigEndian(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// The bytes of a string or raw DP, cut to what fits beside id, type and length in `maxLen`.
std::optional<Bytes> dpEncodeBytes(uint8_t dpId, uint8_t type, Bytes bytes, uint32_t maxLen) {
  // A maxLen of 9 leaves 6 value bytes; the short form's 17 leaves 14, which still fits a length
  // nibble.
  const size_t room = maxLen > 3 ? maxLen - 3 : 0;
  if (bytes.size() > room) bytes.resize(room);
  // Catches both empty input and a maxLen with no room for a value, so a length of 0 is never
  // written.
  if (bytes.empty()) return std::nullopt;
  Bytes out{dpId, type, static_cast<uint8_t>(bytes.size())};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Null and NaN count as "not given": _paramsFromDps skips such a DP instead of handing it to the
// encoder.
bool dpValueIsMissing(const Value& value) {
  return value.is_null() || (value.is_number_float() && std::isnan(value.get<double>()));
}

}  // namespace

std::optional<Bytes> VanyxBeaconAdvCommand::paramsFromDpValue(const Value& value, const VanyxSmartSchemaModel& schema,
                                                              uint32_t maxLen) {
  const int64_t id = vanyxsdk_toInt(Value(schema.dpId()));
  if (id < 1) {
    VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild dp scheam {}", schema.dpId());
    return std::nullopt;
  }
  const auto dpId = static_cast<uint8_t>(id);
  std::optional<Bytes> out;
  if (schema.type() == "obj") {
    const auto property = schema.property();
    // A missing property leaves this text empty, which matches no branch and ends in the refusal
    // below. The enum and bitmap branches can therefore dereference `property` without a test of
    // their own.
    const std::string propertyType = property ? property->type() : std::string();
    if (propertyType == "bool") {
      out = Bytes{dpId, VanyxBeaconDpTypeBool, 1, static_cast<uint8_t>(vanyxsdk_toBool(value) ? 1 : 0)};
    } else if (propertyType == "enum") {
      const std::string text = vanyxsdk_toString(value);
      // 0xFF marks a name that is not in the range, and the DP is still encoded. The loop stops
      // after index 254 so that a real position cannot equal the marker. With the range {"low",
      // "high"}, "high" gives 1.
      uint8_t position = 0xFF;
      const auto& range = property->range();
      for (size_t i = 0; i < range.size() && i < 0xFF; ++i) {
        if (range[i] == text) {
          position = static_cast<uint8_t>(i);
          break;
        }
      }
      out = Bytes{dpId, VanyxBeaconDpTypeEnum, 1, position};
    } else if (propertyType == "value") {
      out = Bytes{dpId, VanyxBeaconDpTypeValue, 4};
      // The cast keeps the low 32 bits, so a negative number travels in two's complement: -1
      // becomes FF FF FF FF.
      appendBigEndian(*out, static_cast<uint32_t>(vanyxsdk_toInt(value)), 4);
    } else if (propertyType == "bitmap") {
      const int64_t v = vanyxsdk_toInt(value);
      const int64_t bits = property->maxlen();
      // A maxlen of 3 admits 0 to 7. From 63 bits up the limit is not computed, because that shift
      // would overflow int64_t; every non-negative value fits there anyway.
      const bool inRange = v >= 0 && bits >= 0 && (bits >= 63 || v <= (int64_t{1} << bits) - 1);
      if (!inRange) {
        VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild schema property type {}", propertyType);
        return std::nullopt;
      }
      // Takes the narrowest of three widths: 255 needs 1 byte, 256 needs 2 and 65536 needs 4.
      const size_t width = v < 256 ? 1 : v <= 65535 ? 2 : 4;
      out = Bytes{dpId, VanyxBeaconDpTypeBitmap, static_cast<uint8_t>(width)};
      appendBigEndian(*out, static_cast<uint64_t>(v), width);
    } else if (propertyType == "string") {
      std::string text = vanyxsdk_toString(value);
      Bytes bytes;
      if (schema.code() == "scene_data") {
        // A scene DP carries its first byte only, and only from a text of at least four digits.
        if (text.size() >= 4) bytes = vanyxsdk_dataFromHexString(text.substr(0, 2));
      } else {
        bytes = vanyxsdk_dataFromHexString(text);
      }
      out = dpEncodeBytes(dpId, VanyxBeaconDpTypeString, std::move(bytes), maxLen);
    } else {
      VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild schema property type {}", propertyType);
      VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild unknow dp {}", schema.dpId());
      return std::nullopt;
    }
  } else if (schema.type() == "raw") {
    auto bytes = vanyxsdk_base64Decode(vanyxsdk_toString(value));
    // A failed Base64 decode becomes an empty buffer, which dpEncodeBytes refuses, so bad text and
    // empty text end the same way.
    out = dpEncodeBytes(dpId, VanyxBeaconDpTypeRaw, bytes.value_or(Bytes()), maxLen);
  } else {
    VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild schema type {}", schema.type());
    VANYX_LOGW(kVanyxSmartBeaconKitLogModule, "Invaild unknow dp {}", schema.dpId());
    return std::nullopt;
  }
  // The fixed-size branches do not look at maxLen, so the limit is enforced here. A value DP takes
  // 7 bytes and loses its tail under a smaller limit.
  if (out && out->size() > maxLen) out->resize(maxLen);
  return out;
}

std::optional<Bytes> VanyxBeaconAdvCommand::_paramsFromDps(const Value& dps, const VanyxSmartDeviceModel& device,
                                                           uint32_t maxLen, bool typeLenUseOneByte) {
  if (!dps.is_object()) return std::nullopt;
  // The short form merges type and length into one byte, so each DP may take one byte more before merging.
  const uint32_t perDp = typeLenUseOneByte ? maxLen + 1 : maxLen;
  Bytes joined;
  // Walking the schema rather than `dps` means that keys the device does not list are never looked
  // up.
  for (const auto& schema : device.schemaArray()) {
    if (!schema) continue;
    auto it = dps.find(schema->dpId());
    if (it == dps.end() || dpValueIsMissing(*it)) continue;
    auto encoded = paramsFromDpValue(*it, *schema, perDp);
    if (!encoded || encoded->empty()) continue;
    // Four bytes are id, type, length and at least one value byte, the least that can be merged.
    // For example 05 02 04 00 00 00 64 becomes 05 24 00 00 00 64, since 2 * 16 + 4 is 0x24.
    if (typeLenUseOneByte && encoded->size() >= 4) {
      joined.push_back((*encoded)[0]);
      joined.push_back(static_cast<uint8_t>((*encoded)[1] * 16 + (*encoded)[2]));
      joined.insert(joined.end(), encoded->begin() + 3, encoded->end());
    } else {
      joined.insert(joined.end(), encoded->begin(), encoded->end());
    }
    if (joined.size() >= maxLen) break;  // nothing more fits
  }
  // The DP that crosses the limit is already in `joined` and is cut here: two 7-byte value DPs in
  // a 9-byte block leave only the id and type of the second. A lone 4-byte bool DP is followed by
  // five zeros.
  joined.resize(maxLen, 0);
  return joined;
}

std::optional<Bytes> VanyxBeaconAdvCommand::paramsFromDps(const Value& dps, const VanyxSmartDeviceModel& device) {
  return _paramsFromDps(dps, device, kVanyxBeaconV1ParamsLength, false);
}

// Merging saves a byte per DP: two value DPs (6 bytes each) and a bool (3) take 15 of the 16
// bytes, leaving one zero.
std::optional<Bytes> VanyxBeaconAdvCommand::paramsByBeacon2FromDps(const Value& dps,
                                                                    const VanyxSmartDeviceModel& device) {
  return _paramsFromDps(dps, device, kVanyxBeaconQuickParamsLength, true);
}

}  // namespace vanyx
