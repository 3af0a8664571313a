#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {

constexpr size_t kSceneUnitChars = 26;  // 13 bytes
constexpr size_t kSceneUnitBytes = 13;
constexpr size_t kMusicChars = 13;

bool sceneIsHex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

uint32_t sceneHexField(std::string_view text) {
  uint32_t v = 0;
  for (char c : text) v = (v << 4) | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                               ? c - '0'
                                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  return v;
}

uint32_t sceneBig16(const Bytes& b, size_t at) { return (static_cast<uint32_t>(b[at]) << 8) | b[at + 1]; }

// A whole number from a number or a text holding one.
std::optional<int64_t> sceneInteger(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18) return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    int64_t out = 0;
    for (; i < s.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      out = out * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -out : out;
  }
  return std::nullopt;
}

// How a property reads a true boolean: a true flag, a non-zero number, or text beginning like "YES",
// "true" or a non-zero digit.
bool sceneTruthy(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t i = s.find_first_not_of(" \t\n");
    if (i == std::string::npos) return false;
    if (s[i] == '+' || s[i] == '-') ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i == s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

bool sceneRecordRefused(std::string_view what, std::string_view detail) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "{} {}", what, detail);
  return false;
}

}  // namespace

bool VanyxSIGMeshSceneCompressUtil::putHeader(std::string_view scene, Bytes& output) {
  if (scene.size() < 8 || !sceneIsHex(scene.substr(0, 8))) return false;
  const Bytes head = vanyxsdk_dataFromHexString(scene.substr(0, 8));
  output.push_back(static_cast<uint8_t>(((head[0] & 0x0F) << 4) | ((head[3] & 0x03) << 2)));
  output.push_back(static_cast<uint8_t>(head[2] & 0x7F));
  return true;
}

int VanyxSIGMeshSceneCompressUtil::convert(const Bytes& unit, Bytes& output) {
  if (unit.size() < kSceneUnitBytes) return -1;
  const uint32_t hue = sceneBig16(unit, 3), saturation = sceneBig16(unit, 5), value = sceneBig16(unit, 7);
  const uint32_t brightness = sceneBig16(unit, 9), temperature = sceneBig16(unit, 11);
  if (brightness == 0 && temperature == 0) {
    output.push_back(static_cast<uint8_t>(0x80 | ((hue >> 8) & 0x01) << 4 | ((saturation >> 8) & 0x03) << 2 |
                                          ((value >> 8) & 0x03)));
    output.push_back(static_cast<uint8_t>(hue & 0xFF));
    output.push_back(static_cast<uint8_t>(saturation & 0xFF));
    output.push_back(static_cast<uint8_t>(value & 0xFF));
  } else {
    output.push_back(static_cast<uint8_t>(((brightness >> 8) & 0x03) << 2 | ((temperature >> 8) & 0x03)));
    output.push_back(static_cast<uint8_t>(brightness & 0xFF));
    output.push_back(static_cast<uint8_t>(temperature & 0xFF));
    output.push_back(0x00);  // spare; the nodes ignore it
  }
  return unit[2];
}

std::optional<Bytes> VanyxSIGMeshSceneCompressUtil::compressSceneHexDataString(std::string_view scene) {
  // Without one whole unit the header would read bytes that are not there.
  if (scene.size() < 2 + kSceneUnitChars) return std::nullopt;
  const size_t units = (scene.size() - 2) / kSceneUnitChars;
  const std::string_view used = scene.substr(0, 2 + units * kSceneUnitChars);
  if (!sceneIsHex(used)) return std::nullopt;
  Bytes out;
  putHeader(used, out);
  for (size_t k = 0; k < units; ++k) {
    const Bytes unit = vanyxsdk_dataFromHexString(used.substr(2 + k * kSceneUnitChars, kSceneUnitChars));
    if (convert(unit, out) < 0) break;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "compress data :{}", vanyxsdk_hexString(out));
  return out;
}

std::optional<std::string> VanyxSIGMeshSceneCompressUtil::opSceneDataDecompress(const Bytes& unit) {
  if (unit.size() < 4) return std::nullopt;
  uint32_t hue = 0, saturation = 0, value = 0, brightness = 0, temperature = 0;
  if (unit[0] & 0x80) {
    hue = unit[1] | (unit[0] & 0x10u) << 4;
    saturation = unit[2] | (unit[0] & 0x0Cu) << 6;
    value = (unit[0] & 0x03u) << 8 | unit[3];
  } else {
    brightness = unit[1] | (unit[0] & 0x0Cu) << 6;
    temperature = (unit[0] & 0x03u) << 8 | unit[2];
  }
  return fmt::format("{:04x}{:04x}{:04x}{:04x}{:04x}", hue, saturation, value, brightness, temperature);
}

std::optional<std::string> VanyxSIGMeshSceneCompressUtil::decompressSceneData(const Bytes& data) {
  if (data.size() < 2) return std::nullopt;
  std::string out = fmt::format("{:02x}", data[0] >> 4);
  const uint8_t timing = data[1] & 0x7F;
  const std::string prefix = fmt::format("{:02x}{:02x}{:02x}", timing, timing, (data[0] >> 2) & 0x03);
  if (data.size() >= 6) {
    for (size_t at = 2; at + 4 <= data.size(); at += 4) {
      out += prefix;
      out += *opSceneDataDecompress(Bytes(data.begin() + at, data.begin() + at + 4));
    }
  }
  return out;
}

std::optional<Bytes> VanyxSIGMeshSceneCompressUtil::compressMusicData(std::string_view music) {
  if (music.size() < kMusicChars || !sceneIsHex(music.substr(0, kMusicChars))) return std::nullopt;
  const uint32_t flag = sceneHexField(music.substr(0, 1)) & 0x01;
  const uint32_t hue = sceneHexField(music.substr(1, 4));
  const uint32_t saturation = sceneHexField(music.substr(5, 4));
  const uint32_t value = sceneHexField(music.substr(9, 4));
  return Bytes{static_cast<uint8_t>(flag << 7 | ((hue >> 8) & 0x01) << 6 | ((saturation >> 8) & 0x03) << 2 |
                                    ((value >> 8) & 0x03)),
               static_cast<uint8_t>(hue & 0xFF), static_cast<uint8_t>(saturation & 0xFF),
               static_cast<uint8_t>(value & 0xFF)};
}

std::optional<std::string> VanyxSIGMeshSceneCompressUtil::decompressMusicData(const Bytes& data) {
  if (data.size() < 4) return std::nullopt;
  const uint32_t hue = data[1] + (data[0] & 0x40u) * 4;
  const uint32_t saturation = data[2] | (data[0] & 0x0Cu) << 6;
  const uint32_t value = (data[0] & 0x03u) << 8 | data[3];
  return fmt::format("{}{:04x}{:04x}{:04x}00000000", (data[0] >> 7) & 1, hue, saturation, value);
}

bool VanyxSIGMeshSceneCompressUtil::vendorPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue,
                                                            Bytes& dataContent) {
  const auto dpId = sceneInteger(Value(schema.dpId()));
  if (!dpId || *dpId < 1) return sceneRecordRefused("Invaild dp scheam", schema.dpId());
  if (*dpId > 255) return sceneRecordRefused("DP id over one byte:", schema.dpId());
  uint8_t typeCode = 0;
  Bytes value;
  if (schema.type() == "obj") {
    const std::string kind = schema.property() ? schema.property()->type() : std::string();
    if (kind == "bool") {
      typeCode = kVanyxSceneDpTypeBool;
      value.push_back(sceneTruthy(dpValue) ? 0x01 : 0x00);
    } else if (kind == "enum") {
      typeCode = kVanyxSceneDpTypeEnum;
      const std::string text = dpValue.is_string() ? dpValue.get<std::string>() : dpValue.dump();
      const auto range = schema.property()->range();
      size_t index = range.size();
      for (size_t i = 0; i < range.size(); ++i)
        if (range[i] == text) {
          index = i;
          break;
        }
      if (index >= range.size() || index > 255) return sceneRecordRefused("enum value outside the range:", text);
      value.push_back(static_cast<uint8_t>(index));
    } else if (kind == "value") {
      typeCode = kVanyxSceneDpTypeValue;
      const auto v = sceneInteger(dpValue);
      if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return sceneRecordRefused("value DP out of 32 bits:", dpValue.dump());
      const auto u = static_cast<uint32_t>(static_cast<int32_t>(*v));
      value = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u)};
    } else if (kind == "bitmap") {
      typeCode = kVanyxSceneDpTypeBitmap;
      const auto v = sceneInteger(dpValue);
      const int64_t bits = std::clamp<int64_t>(schema.property()->maxlen(), 0, 32);
      const int64_t largest = (int64_t{1} << bits) - 1;
      if (!v || *v < 0 || *v > largest) return sceneRecordRefused("Invaild schema property type", kind);
      const auto u = static_cast<uint32_t>(*v);
      if (u <= 0xFF) value = {static_cast<uint8_t>(u)};
      else if (u <= 0xFFFF) value = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
      else value = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                    static_cast<uint8_t>(u)};
    } else if (kind == "string") {
      typeCode = kVanyxSceneDpTypeString;
      const std::string text = dpValue.is_string() ? dpValue.get<std::string>() : dpValue.dump();
      value.assign(text.begin(), text.end());
    } else {
      return sceneRecordRefused("Invaild schema property type", kind);
    }
  } else if (schema.type() == "raw") {
    typeCode = kVanyxSceneDpTypeRaw;
    if (dpValue.is_string()) value = vanyxsdk_base64Decode(dpValue.get<std::string>()).value_or(Bytes{});
  } else {
    return sceneRecordRefused("Invaild schema type", schema.type());
  }
  if (value.size() > 255) return sceneRecordRefused("record value over 255 bytes for DP", schema.dpId());
  if (schema.code() != "read_timeID") {
    dataContent.push_back(static_cast<uint8_t>(*dpId));
    dataContent.push_back(typeCode);
  }
  dataContent.push_back(static_cast<uint8_t>(value.size()));
  dataContent.insert(dataContent.end(), value.begin(), value.end());
  return true;
}

std::optional<Bytes> VanyxSIGMeshSceneCompressUtil::convertToSceneVendorData(const VanyxSIGMeshSceneModel& scene,
                                                                          const VanyxSmartSchemaModelList& schemaArray) {
  uint8_t subCmd = 0;
  switch (scene.type) {
    case kVanyxSIGMeshSceneTypeSet: subCmd = 0x04; break;
    case kVanyxSIGMeshSceneTypeRecall: subCmd = 0x05; break;
    case kVanyxSIGMeshSceneTypeDelete: subCmd = 0x07; break;
    default:
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "scene message of unknown kind {}", scene.type);
      return std::nullopt;
  }
  if (scene.sceneId > 255) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "scene id {} over one byte", scene.sceneId);
    return std::nullopt;
  }
  Bytes body = vanyxsdk_dataFromHexString(scene.localId);
  body.push_back(static_cast<uint8_t>(scene.sceneId));
  if (scene.type == kVanyxSIGMeshSceneTypeSet && scene.dps.is_object()) {
    for (const auto& schema : schemaArray) {
      if (!schema || !scene.dps.contains(schema->dpId())) continue;
      vendorPublishWithSchema(*schema, scene.dps[schema->dpId()], body);
    }
  }
  if (body.size() > 255) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "scene message body of {} bytes over 255", body.size());
    return std::nullopt;
  }
  Bytes out{subCmd, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vanyx
