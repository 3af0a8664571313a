/*
 * Encrypts and decrypts whole messages with AES-128 in CCM mode. Both directions check the sizes
 * first, then let start() build a context that has taken everything but the payload, and then feed
 * the payload in a single update. Encryption appends the MIC to the ciphertext, while decryption
 * takes the two apart, so a caller must split the result before passing it back.
 */
#include "foundation/crypto/ccm.h"

#include <climits>

#include "foundation/crypto/cipher_internal.h"

namespace vanyx {

using namespace crypto_internal;

namespace {

// The nonce and the length field share 15 bytes, so a longer nonce lowers the message limit: 13
// bytes leave 2 for the length, which is then at most 65535.
bool validSizes(const Bytes& key, const Bytes& nonce, size_t micLength) {
  return key.size() == 16 && nonce.size() >= 7 && nonce.size() <= 13 && micLength >= 4 && micLength <= 16 &&
         micLength % 2 == 0;
}

// OpenSSL takes lengths as int. The margin of 32 covers the largest MIC (16) and the 16 spare
// bytes of the output buffer.
bool ccmFitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX) - 32; }

// CCM needs the message length before any data; OpenSSL also wants non-null buffers for an empty message.
CipherCtx start(bool encrypt, const Bytes& key, const Bytes& nonce, size_t micLength, const uint8_t* mic,
                size_t messageLength, const Bytes& aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  // Only the cipher is chosen here; key and nonce follow once the sizes are set, because OpenSSL
  // would otherwise read the nonce at its default length.
  if (EVP_CipherInit_ex(ctx.get(), aes128Ccm(), nullptr, nullptr, nullptr, enc) != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) {
    return nullptr;
  }
  // For decryption the expected tag goes in here; for encryption only its length.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, static_cast<int>(micLength),
                          const_cast<uint8_t*>(mic)) != 1) {
    return nullptr;
  }
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) return nullptr;
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(messageLength)) != 1) return nullptr;
  // Input with a null output counts as associated data: the MIC covers it, but it is not part of
  // the result.
  if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

std::optional<Bytes> vanyxsdk_aes128CCMEncrypt(const Bytes& data, const Bytes& key, const Bytes& nonce,
                                               size_t micLength, const Bytes& aad) {
  if (!validSizes(key, nonce, micLength) || !ccmFitsInt(data.size()) || !ccmFitsInt(aad.size())) return std::nullopt;
  CipherCtx ctx = start(true, key, nonce, micLength, nullptr, data.size(), aad);
  if (!ctx) return std::nullopt;
  Bytes out(data.size() + micLength + 16);
  static const uint8_t none = 0;
  int written = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, data.empty() ? &none : data.data(),
                        static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  const size_t cipherLen = static_cast<size_t>(written + tail);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_GET_TAG, static_cast<int>(micLength), out.data() + cipherLen) != 1) {
    return std::nullopt;
  }
  // Cuts off the spare room: 20 data bytes with a MIC of 8 give 28.
  out.resize(cipherLen + micLength);
  return out;
}

std::optional<Bytes> vanyxsdk_aes128CCMDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& nonce,
                                               const Bytes& mic, const Bytes& aad) {
  if (!validSizes(key, nonce, mic.size()) || !ccmFitsInt(cipher.size()) || !ccmFitsInt(aad.size())) return std::nullopt;
  CipherCtx ctx = start(false, key, nonce, mic.size(), mic.data(), cipher.size(), aad);
  if (!ctx) return std::nullopt;
  Bytes out(cipher.size() + 16);
  static const uint8_t none = 0;
  int written = 0;
  // In CCM the tag check happens in this one update; a mismatch makes it fail.
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, cipher.empty() ? &none : cipher.data(),
                        static_cast<int>(cipher.size())) != 1) {
    // The buffer is dropped here, so bytes that failed the tag check never reach the caller.
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace vanyx
