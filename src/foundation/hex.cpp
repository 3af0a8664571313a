/*
 * Converts between bytes and hexadecimal text, with one lenient reader that the text and
 * byte-order helpers build on. Malformed input is skipped or read in part, not reported.
 */
#include "foundation/hex.h"
#include "foundation/text_util.h"

namespace vanyx {

Bytes vanyxsdk_dataFromHexString(std::string_view text) {
  Bytes out;
  if (text.size() < 2) return out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  while (i + 1 < text.size()) {
    int hi = vanyxsdk_hexDigitValue(text[i]);
    if (hi < 0) {
      ++i;
      continue;
    }
    int lo = vanyxsdk_hexDigitValue(text[i + 1]);
    // For "5g12" the first pair gives 05, as g is no digit, and the second gives 12. Both
    // characters are consumed either way, so "0x1f" reads as 00 1f.
    out.push_back(static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string vanyxsdk_hexString(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string vanyxsdk_hexString(std::string_view text) {
  return vanyxsdk_hexString(Bytes(text.begin(), text.end()));
}

std::optional<std::string> vanyxsdk_stringFromHexString(std::string_view hex) {
  Bytes bytes = vanyxsdk_dataFromHexString(hex);
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    if (b > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string vanyxsdk_dataTransformBigSmall(std::string_view hex) {
  if (hex.size() <= 2) return std::string(hex);
  Bytes bytes = vanyxsdk_dataFromHexString(hex);
  // Reverses whole bytes, not digits: "0102ff" becomes "ff0201". Characters the reader skipped are
  // gone from the result.
  return vanyxsdk_hexString(Bytes(bytes.rbegin(), bytes.rend()));
}

}  // namespace vanyx
