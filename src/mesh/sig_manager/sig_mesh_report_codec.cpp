#include "mesh/sig_manager/sig_mesh_report_codec.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/text_util.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

namespace vanyx {

namespace {

constexpr uint8_t kReportCodecRaw = 0, kReportCodecBool = 1, kReportCodecValue = 2, kReportCodecString = 3,
                  kReportCodecEnum = 4, kReportCodecBitmap = 5;

std::shared_ptr<const VanyxSmartSchemaModel> reportCodecSchema(const VanyxSmartSchemaModelList& schemaArray,
                                                               const std::string& dpId) {
  for (const auto& schema : schemaArray)
    if (schema && schema->dpId() == dpId) return schema;
  return nullptr;
}

std::string reportCodecPropertyType(const std::shared_ptr<const VanyxSmartSchemaModel>& schema) {
  if (!schema) return {};
  const auto property = schema->property();
  return property ? property->type() : std::string();
}

uint64_t reportCodecBigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The value of one record, or a null value when none can be made.
Value reportCodecValue(uint8_t type, const uint8_t* p, size_t n, const std::shared_ptr<const VanyxSmartSchemaModel>& schema) {
  switch (type) {
    case kReportCodecRaw: {
      const Bytes bytes(p, p + n);
      if (schema && reportCodecPropertyType(schema) == "string") {
        const std::string code = schema->code();
        if (code == "scene_data" || code == "music_data") {
          const auto text = code == "scene_data" ? VanyxSIGMeshSceneCompressUtil::decompressSceneData(bytes)
                                                 : VanyxSIGMeshSceneCompressUtil::decompressMusicData(bytes);
          return text ? Value(*text) : Value();
        }
      }
      return vanyxsdk_hexString(bytes);
    }
    case kReportCodecBool:
      return p[0] != 0;
    case kReportCodecValue:
      return reportCodecBigEndian(p, 4);
    case kReportCodecString: {
      std::string text(reinterpret_cast<const char*>(p), n);
      if (!vanyxsdk_isUtf8Text(text)) return Value();
      return text;
    }
    case kReportCodecEnum: {
      if (reportCodecPropertyType(schema) != "enum") return Value();
      const auto range = schema->property()->range();
      if (p[0] >= range.size()) return Value();
      return range[p[0]];
    }
    case kReportCodecBitmap:
      if (n > 8) return Value();
      return reportCodecBigEndian(p, n);
    default:
      return Value();
  }
}

}  // namespace

VanyxSIGMeshVendorStatusKind vanyxsdk_sigMeshVendorStatusKind(const Bytes& payload) {
  using Kind = VanyxSIGMeshVendorStatusKind;
  if (payload.size() <= 2) return Kind::kTooShort;
  const uint8_t head = payload[0];
  if (head == 0x01 || head == 0x05) return Kind::kDpRecords;
  if (payload.size() == 3 && head == 0x02 && payload[1] == 0x01) return Kind::kTimeRequest;
  if (payload.size() == 3 && head == 0x03 && payload[1] == 0x01) return Kind::kDaylightRequest;
  if (head == 0x80) return Kind::kStatusAnswer;
  if (head == 0x90) return Kind::kFitting;
  return Kind::kUnknownHead;
}

Value vanyxsdk_sigMeshStatusAnswerDps(const Bytes& payload) {
  if (payload.size() < 5 || !(payload[3] & 0x01)) return Value::object();
  return Value{{std::to_string(payload[4]), (payload[3] & 0x02) != 0}};
}

Value vanyxsdk_sigMeshDecodeVendorRecords(const Bytes& records, const VanyxSmartSchemaModelList& schemaArray) {
  Value dps = Value::object();
  size_t i = 0;
  while (records.size() - i >= 3) {
    const std::string dpId = std::to_string(records[i]);
    const uint8_t type = records[i + 1];
    size_t start, length;
    if (type == kReportCodecRaw || type == kReportCodecString || type == kReportCodecBitmap) {
      length = records[i + 2];
      start = i + 3;
    } else if (type == kReportCodecBool || type == kReportCodecEnum) {
      length = 1;
      start = i + 2;
    } else if (type == kReportCodecValue) {
      length = 4;
      start = i + 2;
    } else {
      break;  // an unknown type: nothing after it can be framed
    }
    if (records.size() - start < length) break;  // the record runs past the data
    Value value = reportCodecValue(type, records.data() + start, length, reportCodecSchema(schemaArray, dpId));
    if (!value.is_null()) dps[dpId] = std::move(value);
    i = start + length;
  }
  return dps;
}

namespace {

// Truncation toward zero that never leaves the integer range (a not-finite value gives 0).
int64_t reportCodecTruncate(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.0e18) return INT64_MAX;
  if (v <= -9.0e18) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace

int64_t vanyxsdk_sigMeshBrightValue(uint16_t lightness, double max) {
  const double scaled = static_cast<double>(reportCodecTruncate(max)) * (lightness * 1000.0 / 65535.0 / 1000.0);
  return reportCodecTruncate(scaled);
}

int64_t vanyxsdk_sigMeshTempValue(uint16_t kelvin, double min, double max) {
  return reportCodecTruncate((static_cast<double>(kelvin) - 800.0) / 19200.0 * (max - min));
}

std::string vanyxsdk_sigMeshColourData(uint16_t hue, uint16_t saturation, uint16_t lightness) {
  const float h = hue / 65535.0f, s = saturation / 65535.0f, l = lightness / 65535.0f;
  const float d = 2 * l;
  const float k = (d <= 1 ? d : 2 - d) * s;
  const auto field = [](float v) {
    const int64_t t = reportCodecTruncate(v);
    return static_cast<uint32_t>(t < 0 ? 0 : t > 0xFFFF ? 0xFFFF : t);
  };
  const float sum = d + k;
  return fmt::format("{:04x}{:04x}{:04x}", field(h * 360), field(sum > 0 ? 2 * k / sum * 1000 : 0),
                     field(sum * 0.5f * 1000));
}

std::string vanyxsdk_sigMeshWorkMode(uint8_t mode) {
  switch (mode) {
    case 1:
      return "colour";
    case 2:
      return "scene";
    case 3:
      return "music";
    default:
      return "white";
  }
}

}  // namespace vanyx
