#include "ble/frame/ble_utils.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/crypto/crc.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/random.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

constexpr std::string_view kBleUtilsSixBitAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kBleUtilsTradeNoAlphabet = "0123456789ABCDEFGHIJKLMNOPQRST";
constexpr uint32_t kBleUtilsSixBitFirstEndGroup = 62;

// The UTF-16 code units of UTF-8 text; none for bytes that are not UTF-8 (overlong forms, surrogates, values
// past U+10FFFF and cut sequences included).
std::optional<std::u16string> bleUtilsUtf16Units(std::string_view text) {
  std::u16string units;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t extra = 0;
    uint32_t point = 0;
    uint32_t smallest = 0;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, point = lead & 0x07, smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;  // a cut sequence
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
    i += extra + 1;
  }
  return units;
}

// The bytes of each pair of hex digits; a last odd digit is ignored.
Bytes bleUtilsPairBytesImpl(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = vanyxsdk_hexDigitValue(hex[i]);
    const int low = vanyxsdk_hexDigitValue(hex[i + 1]);
    bytes.push_back(static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low)));
  }
  return bytes;
}

std::optional<Value> bleUtilsParseJson(const Bytes& json) {
  return vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), 0,
                                       nullptr);
}

}  // namespace

std::string VanyxBLEUtils::ToHex(uint32_t number) { return fmt::format("{:02X}", number); }

std::optional<std::string> VanyxBLEUtils::numberWithHexString(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : hex) {
    const int digit = vanyxsdk_hexDigitValue(c);
    if (digit < 0) break;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return std::to_string(static_cast<int32_t>(value));
}

std::string VanyxBLEUtils::hexStrToBCDCode(std::string_view hex) {
  std::string out;
  for (uint8_t byte : vanyxsdk_bleBytesFromHexPairs(hex)) {
    if (!out.empty()) out += '.';
    out += std::to_string(byte);
  }
  return out;
}

std::optional<std::string> VanyxBLEUtils::versionStringToHexString(std::string_view version) {
  std::string joined;
  size_t start = 0;
  while (start <= version.size()) {
    const size_t dot = std::min(version.find('.', start), version.size());
    uint64_t part = 0;
    for (char c : version.substr(start, dot - start)) {
      if (c < '0' || c > '9') break;
      part = part * 10 + static_cast<uint64_t>(c - '0');
      if (part > 0xFFFFFFFF) return std::nullopt;
    }
    joined += fmt::format("{:02x}", part);
    start = dot + 1;
  }
  if (joined.size() > 8) return std::nullopt;
  return std::string(8 - joined.size(), '0') + joined;
}

std::string VanyxBLEUtils::hexStringFromString(std::string_view text) { return vanyxsdk_hexString(text); }

std::optional<std::string> VanyxBLEUtils::stringFromHexString(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  const Bytes bytes = vanyxsdk_bleBytesFromHexPairs(hex);
  const auto zero = std::find(bytes.begin(), bytes.end(), 0);
  std::string text(bytes.begin(), zero);
  if (!bleUtilsUtf16Units(text)) return std::nullopt;
  return text;
}

std::optional<std::string> VanyxBLEUtils::zvHexString(std::string_view text) {
  const auto units = bleUtilsUtf16Units(text);
  if (!units) return std::nullopt;
  std::string out;
  for (char16_t unit : *units) out += fmt::format("{:02x}", static_cast<uint32_t>(unit));
  return out;
}

std::string VanyxBLEUtils::dataTransfromBigOrSmall(std::string_view hex) {
  std::string out;
  for (size_t pair = hex.size() / 2; pair > 0; --pair) out += hex.substr((pair - 1) * 2, 2);
  return out;
}

std::optional<std::string> VanyxBLEUtils::addZero(std::string_view text, size_t length, bool isFront) {
  if (text.size() > length) return std::nullopt;
  const std::string zeros(length - text.size(), '0');
  return isFront ? zeros + std::string(text) : std::string(text) + zeros;
}

std::optional<std::string> VanyxBLEUtils::addZeroToFront(std::string_view text, size_t length) {
  return addZero(text, length, true);
}

std::optional<std::string> VanyxBLEUtils::addZeroToBack(std::string_view text, size_t length) {
  return addZero(text, length, false);
}

std::string VanyxBLEUtils::getBinaryByHex(std::string_view hex) {
  std::string out;
  for (char c : hex) {
    const int digit = vanyxsdk_hexDigitValue(c);
    if (digit >= 0) out += fmt::format("{:04b}", digit);
  }
  return out;
}

std::string VanyxBLEUtils::getHexByBinary(std::string_view binary) {
  const std::string padded = std::string((4 - binary.size() % 4) % 4, '0') + std::string(binary);
  std::string out;
  for (size_t i = 0; i < padded.size(); i += 4) {
    int value = 0;
    for (size_t k = 0; k < 4; ++k) value = (value << 1) | (padded[i + k] == '1' ? 1 : 0);
    out += "0123456789ABCDEF"[value];
  }
  return out;
}

int64_t VanyxBLEUtils::getDecimalByBinary(std::string_view binary) {
  uint64_t value = 0;
  for (char c : binary) value = (value << 1) | (c == '1' ? 1 : 0);
  return static_cast<int64_t>(value);
}

std::string VanyxBLEUtils::convertBinaryFromDecimal(uint64_t number) { return fmt::format("{:b}", number); }

std::string VanyxBLEUtils::getCustomPariseByBinary(std::string_view binary) {
  std::string out;
  for (size_t i = 0; i + 6 <= binary.size(); i += 6) {
    uint32_t value = 0;
    for (size_t k = 0; k < 6; ++k) value = (value << 1) | (binary[i + k] == '1' ? 1 : 0);
    if (value >= kBleUtilsSixBitFirstEndGroup) break;
    out += kBleUtilsSixBitAlphabet[value];
  }
  return out;
}

std::string VanyxBLEUtils::getHexByCustomParise(std::string_view text) {
  std::string out;
  for (char c : text) {
    const size_t value = kBleUtilsSixBitAlphabet.find(c);
    if (value != std::string_view::npos) out += fmt::format("{:06b}", value);
  }
  return out;
}

std::string VanyxBLEUtils::generateTradeNO(size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out += kBleUtilsTradeNoAlphabet[vanyxsdk_randomIntBetween(0, kBleUtilsTradeNoAlphabet.size() - 1)];
  }
  return out;
}

bool VanyxBLEUtils::containVisiableString(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

std::string VanyxBLEUtils::standardMacString2MacString(std::string_view mac) {
  std::string out;
  for (char c : mac) {
    if (c != ':') out += c;
  }
  return vanyxsdk_asciiUpper(out);
}

std::optional<Value> VanyxBLEUtils::objectFromJsonData(const Bytes& json) { return bleUtilsParseJson(json); }

std::optional<Value> VanyxBLEUtils::dicFromJsonData(const Bytes& json) {
  Bytes text;
  text.reserve(json.size());
  for (uint8_t byte : json) {
    text.push_back(byte);
    if (byte == '\\') text.push_back(byte);
  }
  auto value = bleUtilsParseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<Value> VanyxBLEUtils::arrayFromJsonData(const Bytes& json) {
  auto value = bleUtilsParseJson(json);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

uint32_t VanyxBLEUtils::crc32(const Bytes& data) { return data.empty() ? 0 : vanyxsdk_crc32(data); }

std::string VanyxBLEUtils::md5WithData(const Bytes& data) { return vanyxsdk_md5String(data); }

std::optional<Bytes> xor_EncodeData(const Bytes& data, const Bytes& key) {
  if (key.size() < data.size()) return std::nullopt;
  Bytes out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= key[i];
  return out;
}

Bytes vanyxsdk_bleBytesFromHexPairs(std::string_view hex) { return bleUtilsPairBytesImpl(hex); }

bool vanyxsdk_bleIsValidUtf8(std::string_view text) { return bleUtilsUtf16Units(text).has_value(); }

std::vector<std::string> splitDataInChunksOfFour(std::string_view hex) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < hex.size(); i += 8) pieces.push_back(VanyxBLEUtils::dataTransfromBigOrSmall(hex.substr(i, 8)));
  return pieces;
}

}  // namespace vanyx
