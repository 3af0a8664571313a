#include "lan/lan_crypto.h"

#include <openssl/evp.h>

#include <span>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/gcm.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/hmac.h"

namespace vanyx::lan {

std::optional<Bytes> aesEcbEncrypt(const Bytes& plain, const Bytes& key) {
  return vanyxsdk_aes128EncryptWithKeyData(plain, key);
}

std::optional<Bytes> aesEcbDecrypt(const Bytes& cipher, const Bytes& key) {
  return vanyxsdk_aes128DecryptWithKeyData(cipher, key);
}

std::optional<Bytes> aesGcmEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  return vanyxsdk_aes128GCMEncryptWithKeyData(plain, key, iv, aad);
}

std::optional<Bytes> aesGcmDecrypt(const Bytes& cipherAndTag, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  return vanyxsdk_aes128GCMDencryptWithKeyData(cipherAndTag, key, iv, aad);
}

Bytes hmacSha256(const uint8_t* data, size_t size, const Bytes& key) {
  return vanyxsdk_hmacSHA256DataWithKeyData(Bytes(data, data + size), key);
}

std::string md5Hex(std::string_view text) { return vanyxsdk_md5String(text); }

uint32_t crc32(const uint8_t* data, size_t size) { return vanyxsdk_crc32(std::span<const uint8_t>(data, size)); }

bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  return vanyxsdk_constantTimeEquals(std::span<const uint8_t>(a, size), std::span<const uint8_t>(b, size));
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) { return vanyxsdk_constantTimeEquals(a, b); }

std::string base64Encode(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
    } else if (!digit || pad > 0) {
      return std::nullopt;
    }
  }
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace vanyx::lan
