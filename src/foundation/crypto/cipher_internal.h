// Shared plumbing of the crypto helpers: cached OpenSSL algorithm handles and key fitting. Internal to
// foundation/crypto; nothing outside this folder includes it.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx::crypto_internal {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Algorithm handles fetched once per process and kept for its life (a fetch per call costs more than the
// cipher itself on short inputs). Never null once OpenSSL is usable; callers still check.
const EVP_CIPHER* aes128Ecb();
const EVP_CIPHER* aes128Cbc();
const EVP_CIPHER* aes192Ecb();
const EVP_CIPHER* aes192Cbc();
const EVP_CIPHER* aes256Ecb();
const EVP_CIPHER* aes256Cbc();
const EVP_CIPHER* aes128Cfb128();
const EVP_CIPHER* aes192Cfb128();
const EVP_CIPHER* aes256Cfb128();
const EVP_CIPHER* aes128Ctr();
const EVP_CIPHER* aes192Ctr();
const EVP_CIPHER* aes256Ctr();
const EVP_CIPHER* aes128Gcm();
const EVP_CIPHER* aes256Gcm();
const EVP_CIPHER* aes128Ccm();

// This thread's cipher context, made on first use and freed when the thread ends. Every user starts it with
// an init that names the cipher, which clears what the previous operation left; a context per call would
// cost an allocation and a free per message. Valid until the calling thread ends; never hand it to another.
EVP_CIPHER_CTX* threadCipherCtx();

// The key cut to `size` bytes (at most 32) or filled up with zero bytes, on the stack (a message costs no
// allocation for it) and wiped when done.
class FittedKey {
 public:
  FittedKey(const Bytes& key, size_t size) {
    std::copy_n(key.begin(), std::min({size, key.size(), sizeof bytes_}), bytes_);
  }
  ~FittedKey() { OPENSSL_cleanse(bytes_, sizeof bytes_); }
  FittedKey(const FittedKey&) = delete;
  FittedKey& operator=(const FittedKey&) = delete;
  const uint8_t* data() const { return bytes_; }

 private:
  uint8_t bytes_[32] = {};
};

// One-shot run of a block/stream cipher over `data`. The key and IV must have the cipher's sizes (the IV
// is ignored by ECB). No value when the cipher fails (a bad padding on decryption included).
std::optional<Bytes> runCipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
                               const Bytes& data, bool padding);

}  // namespace vanyx::crypto_internal
