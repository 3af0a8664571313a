/*
 * Converts between bytes and padded Base64 text with OpenSSL's block functions, adding the strict
 * checks and the exact lengths that these do not provide.
 */
#include "foundation/base64.h"

#include <openssl/evp.h>

namespace vanyx {

std::string vanyxsdk_base64Encode(const Bytes& bytes) {
  // Every started group of 3 bytes gives 4 characters, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 4 * 2 + 1 = 9, cut to 8 below.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<Bytes> vanyxsdk_base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // Padding may stand only in the last two places, and nothing but padding may follow it.
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
    } else if (!digit || pad > 0) {
      return std::nullopt;
    }
  }
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: `QQ==` decodes to 3, less 2 for the padding,
  // leaving 1.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace vanyx
