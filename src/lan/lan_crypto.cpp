#include "lan/lan_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <array>
#include <memory>

namespace vanyx::lan {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::array<uint8_t, 16> aesKey(const Bytes& key) {
  std::array<uint8_t, 16> k{};
  std::copy_n(key.begin(), std::min<size_t>(key.size(), 16), k.begin());
  return k;
}

std::optional<Bytes> ecb(const Bytes& in, const Bytes& key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  auto k = aesKey(key);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k.data(), nullptr, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

std::optional<Bytes> aesEcbEncrypt(const Bytes& plain, const Bytes& key) { return ecb(plain, key, true); }
std::optional<Bytes> aesEcbDecrypt(const Bytes& cipher, const Bytes& key) {
  if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  return ecb(cipher, key, false);
}

std::optional<Bytes> aesGcmEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || iv.empty()) return std::nullopt;
  auto k = aesKey(key);
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), iv.data()) != 1) {
    return std::nullopt;
  }
  int n = 0;
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  Bytes out(plain.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &n1, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    return std::nullopt;
  }
  size_t cipherLen = static_cast<size_t>(n1 + n2);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + cipherLen) != 1) return std::nullopt;
  out.resize(cipherLen + 16);
  return out;
}

std::optional<Bytes> aesGcmDecrypt(const Bytes& cipherAndTag, const Bytes& key, const Bytes& iv, const Bytes& aad) {
  if (cipherAndTag.size() < 16 || iv.empty()) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  auto k = aesKey(key);
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), iv.data()) != 1) {
    return std::nullopt;
  }
  int n = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::nullopt;
  }
  size_t cipherLen = cipherAndTag.size() - 16;
  Bytes out(cipherLen + 16);
  int n1 = 0, n2 = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n1, cipherAndTag.data(), static_cast<int>(cipherLen)) != 1) {
    return std::nullopt;
  }
  Bytes tag(cipherAndTag.end() - 16, cipherAndTag.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Bytes hmacSha256(const uint8_t* data, size_t size, const Bytes& key) {
  Bytes out(32);
  unsigned int len = 32;
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), size ? data : &kEmpty, size,
       out.data(), &len);
  out.resize(len);
  return out;
}

std::string md5Hex(std::string_view text) {
  uint8_t digest[16];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

uint32_t crc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(::crc32_z(0L, size ? data : Z_NULL, size));
}

bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  return size == 0 || CRYPTO_memcmp(a, b, size) == 0;
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && constantTimeEqual(a.data(), b.data(), a.size());
}

std::string base64Encode(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace vanyx::lan
