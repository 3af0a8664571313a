#include "mesh/sig_manager/sig_mesh_publish_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/base64.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kPublishCodecReadTimeId = "read_timeID";
constexpr size_t kPublishCodecMaxField = 255;  // the record's id and length fields are one byte each

void publishCodecAppendBe(Bytes& out, uint64_t v, size_t size) {
  for (size_t i = size; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Holds a scaled field to [low, 65535]; a not-finite or too small result gives `low`.
uint16_t publishCodecHold(double v, uint16_t low) {
  if (!std::isfinite(v) || v < low) return low;
  if (v >= 65535.0) return 65535;
  return static_cast<uint16_t>(v);
}

std::optional<uint32_t> publishCodecHexField(std::string_view text) {
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

std::map<std::string, uint32_t> Vanyx_SIGMesh_DpCodeRelations() {
  return {{"switch_led", 0}, {"switch_1", 0}, {"switch_2", 1}, {"switch_3", 2}, {"switch_4", 3},
          {"switch_5", 4},   {"switch_6", 5}, {"switch_7", 6}, {"switch_8", 7}};
}

bool vanyxsdk_sigMeshIsQueryValue(const Value& value) {
  return value.is_null() || (value.is_number_float() && std::isnan(value.get<double>()));
}

bool vanyxsdk_sigMeshAppendVendorRecord(const VanyxSmartSchemaModel& schema, const Value& value, Bytes& out,
                                        std::vector<std::string>& refusals, std::string_view typeOverride) {
  const int64_t dpId = vanyxsdk_toInt(Value(schema.dpId()));
  if (dpId < 1) {
    refusals.emplace_back("vendor dpIdIntValue <= 0");
    return false;
  }
  if (dpId > 255) {
    refusals.emplace_back("vendor dpIdIntValue > 255");
    return false;
  }
  const std::string type = typeOverride.empty() ? schema.type() : std::string(typeOverride);
  uint8_t typeByte = 0;
  bool withLength = false;
  Bytes data;
  if (type == "raw") {
    withLength = true;
    auto decoded = vanyxsdk_base64Decode(vanyxsdk_toString(value));
    if (!decoded) {
      refusals.emplace_back("vendor dpValueData equal nil");
      return false;
    }
    data = std::move(*decoded);
  } else if (type == "obj") {
    const auto property = schema.property();
    const std::string ptype = property ? property->type() : std::string();
    if (ptype == "bool") {
      typeByte = 1;
      data.push_back(vanyxsdk_toBool(value) ? 0x01 : 0x00);
    } else if (ptype == "value") {
      typeByte = 2;
      const int64_t v = vanyxsdk_toInt(value);
      // Four bytes hold a signed or an unsigned 32-bit number; anything wider would lose its high bytes.
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max()) {
        refusals.emplace_back("vendor dpValueData out of range");
        return false;
      }
      publishCodecAppendBe(data, static_cast<uint32_t>(v), 4);
    } else if (ptype == "string") {
      typeByte = 3;
      withLength = true;
      const std::string text = vanyxsdk_toString(value);
      if (!vanyxsdk_isUtf8Text(text)) {
        refusals.emplace_back("vendor dpValueData equal nil");
        return false;
      }
      data.assign(text.begin(), text.end());
    } else if (ptype == "enum") {
      typeByte = 4;
      const auto range = property->range();
      const auto it = std::find(range.begin(), range.end(), vanyxsdk_toString(value));
      if (it == range.end() || it - range.begin() > 255) {
        refusals.emplace_back("vendor enum value not in range");
        return false;
      }
      data.push_back(static_cast<uint8_t>(it - range.begin()));
    } else if (ptype == "bitmap") {
      typeByte = 5;
      withLength = true;
      const int64_t v = vanyxsdk_toInt(value);
      const int64_t bits = property->maxlen();
      const uint64_t limit = bits >= 32 ? 0xFFFFFFFFull : bits <= 0 ? 0 : (uint64_t{1} << bits) - 1;
      if (v < 0 || static_cast<uint64_t>(v) > limit || bits < 0) {
        refusals.emplace_back("vendorInvaild schema property type");
        refusals.emplace_back("vendor dpValueData equal nil");
        return false;
      }
      const auto u = static_cast<uint64_t>(v);
      publishCodecAppendBe(data, u, u < 256 ? 1 : u < 65536 ? 2 : 4);
    } else {
      refusals.emplace_back("vendor Invaild schema property type");
      refusals.emplace_back("vendor Invaild unknow dp ");
      return false;
    }
  } else {
    refusals.emplace_back("vendor Invaild schema type");
    refusals.emplace_back("vendor Invaild unknow dp ");
    return false;
  }
  if (withLength && data.size() > kPublishCodecMaxField) {
    refusals.emplace_back("vendor dpValueData longer than 255 bytes");
    return false;
  }
  if (schema.code() != kPublishCodecReadTimeId) {
    out.push_back(static_cast<uint8_t>(dpId));
    out.push_back(typeByte);
  }
  if (withLength) out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

uint16_t vanyxsdk_sigMeshLightness(const Value& value, double max) {
  const double r = static_cast<double>(vanyxsdk_toInt(value)) / max;
  return publishCodecHold(std::ceil(r * 1000 * 65535 / 1000), 1);
}

uint16_t vanyxsdk_sigMeshTemperature(const Value& value, double min, double max) {
  const double r = (static_cast<double>(vanyxsdk_toInt(value)) - min) / (max - min);
  double t = std::ceil(r * 1000 * 19200 / 1000);
  if (!std::isfinite(t) || t < 0) t = 0;
  if (t >= 19200) t = 19200;
  return static_cast<uint16_t>(800 + t);
}

std::optional<VanyxSIGMeshHSL> vanyxsdk_sigMeshHSL(std::string_view colour) {
  if (colour.size() != 12) return std::nullopt;
  const auto h = publishCodecHexField(colour.substr(0, 4));
  const auto s = publishCodecHexField(colour.substr(4, 4));
  const auto v = publishCodecHexField(colour.substr(8, 4));
  if (!h || !s || !v) return std::nullopt;
  const double H = *h / 360.0, S = *s / 1000.0, V = *v / 1000.0;
  const double t = (2 - S) * V;
  const double L = t / 2;
  const double d = t <= 1 ? t : 2 - t;
  const double saturation = S * V / d;
  auto scale = [](double x) { return std::ceil(x * 100 * 65535 / 100); };
  VanyxSIGMeshHSL hsl;
  hsl.hue = publishCodecHold(scale(H), 0);
  hsl.saturation = publishCodecHold(scale(saturation), 0);
  hsl.lightness = publishCodecHold(scale(L), 1);
  return hsl;
}

uint8_t vanyxsdk_sigMeshLightMode(std::string_view mode) {
  if (mode == "colour") return 1;
  if (mode == "scene") return 2;
  if (mode == "music") return 3;
  return 0;
}

}  // namespace vanyx
