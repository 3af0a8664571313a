// The cipher work a careful hand-written client does, as the baseline the SDK's codecs are measured against:
// each algorithm fetched once, one context reused for every message, only the key (and IV) set per message.
// Looking the cipher up per call, or making a context per call, would make the baseline slower than such a
// client and flatter the SDK.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace vanyx::bench {

class RawCrypto {
 public:
  RawCrypto()
      : ecb_(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)),
        gcm_(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr)),
        ccm_(EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr)),
        mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)),
        ctx_(EVP_CIPHER_CTX_new()),
        macCtx_(EVP_MAC_CTX_new(mac_)) {}
  ~RawCrypto() {
    EVP_MAC_CTX_free(macCtx_);
    EVP_CIPHER_CTX_free(ctx_);
    EVP_MAC_free(mac_);
    EVP_CIPHER_free(ccm_);
    EVP_CIPHER_free(gcm_);
    EVP_CIPHER_free(ecb_);
  }
  RawCrypto(const RawCrypto&) = delete;
  RawCrypto& operator=(const RawCrypto&) = delete;

  const EVP_CIPHER* ecb() const { return ecb_; }
  const EVP_CIPHER* gcm() const { return gcm_; }
  const EVP_CIPHER* ccm() const { return ccm_; }
  EVP_CIPHER_CTX* ctx() const { return ctx_; }

  // AES-128-ECB with PKCS#7 padding of `in` into `out` (resized to the result).
  void ecb(bool encrypt, const uint8_t* key, const uint8_t* in, size_t size, Bytes& out) {
    out.resize(size + 16);
    int n = 0, t = 0;
    EVP_CipherInit_ex2(ctx_, ecb_, key, nullptr, encrypt ? 1 : 0, nullptr);
    EVP_CipherUpdate(ctx_, out.data(), &n, in, static_cast<int>(size));
    EVP_CipherFinal_ex(ctx_, out.data() + n, &t);
    out.resize(static_cast<size_t>(n + t));
  }

  // AES-128-GCM with a 12-byte IV; encryption appends the 16-byte tag, decryption checks and drops it.
  bool gcm(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, const uint8_t* in,
           size_t size, Bytes& out) {
    if (!encrypt && size < 16) return false;
    const size_t body = encrypt ? size : size - 16;
    out.resize(body + 16);
    int n = 0, t = 0;
    EVP_CipherInit_ex2(ctx_, gcm_, key, iv, encrypt ? 1 : 0, nullptr);
    if (aadSize > 0) EVP_CipherUpdate(ctx_, nullptr, &n, aad, static_cast<int>(aadSize));
    EVP_CipherUpdate(ctx_, out.data(), &n, in, static_cast<int>(body));
    if (!encrypt) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(in + body));
    const bool ok = EVP_CipherFinal_ex(ctx_, out.data() + n, &t) == 1;
    if (encrypt) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n + t);
    out.resize(encrypt ? static_cast<size_t>(n + t) + 16 : static_cast<size_t>(n + t));
    return ok;
  }

  // HMAC-SHA256 of `in` under `key` into `mac` (32 bytes).
  void hmacSha256(const uint8_t* key, size_t keySize, const uint8_t* in, size_t size, uint8_t* mac) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    size_t written = 0;
    EVP_MAC_init(macCtx_, key, keySize, params);
    EVP_MAC_update(macCtx_, in, size);
    EVP_MAC_final(macCtx_, mac, &written, 32);
  }

 private:
  EVP_CIPHER* ecb_;
  EVP_CIPHER* gcm_;
  EVP_CIPHER* ccm_;
  EVP_MAC* mac_;
  EVP_CIPHER_CTX* ctx_;
  EVP_MAC_CTX* macCtx_;
};

inline const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace vanyx::bench
