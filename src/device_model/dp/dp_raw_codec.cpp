#include "device_model/dp/dp_raw_codec.h"
#include "foundation/text_util.h"

#include <cstdint>

#include "foundation/text_util.h"

namespace vanyx {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool vanyxsdk_isRawError(std::string_view text) {
  if (text.size() % 2 != 0) return true;
  for (char c : text) {
    if (vanyxsdk_hexDigitValue(c) < 0) return true;
  }
  return false;
}

std::optional<std::string> vanyxsdk_rawHexToBase64(std::string_view hex) {
  if (vanyxsdk_isRawError(hex)) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(vanyxsdk_hexDigitValue(hex[i]) * 16 + vanyxsdk_hexDigitValue(hex[i + 1])));
  }
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t block = 0;
    for (size_t k = 0; k < 3; ++k) {
      block = (block << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(block >> (18 - 6 * k)) & 0x3f] : '=');
    }
  }
  return out;
}

std::optional<std::string> vanyxsdk_rawBase64ToHex(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string hex;
  hex.reserve(text.size() / 4 * 6);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    uint32_t block = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and nothing but padding after it.
        if (!last || k < 2) return std::nullopt;
        ++padding;
        block <<= 6;
        continue;
      }
      if (padding > 0) return std::nullopt;
      const int v = base64Value(c);
      if (v < 0) return std::nullopt;
      block = (block << 6) | static_cast<uint32_t>(v);
    }
    const int bytes = 3 - padding;
    for (int k = 0; k < bytes; ++k) {
      const uint8_t b = static_cast<uint8_t>(block >> (16 - 8 * k));
      hex.push_back(kHexDigits[b >> 4]);
      hex.push_back(kHexDigits[b & 0xf]);
    }
  }
  return hex;
}

}  // namespace vanyx
