/*
 * Seals and opens messages with AES-GCM, the tag travelling behind the ciphertext. The four public
 * functions only choose cipher and key size; gcmEncrypt() and gcmDecrypt() do the work on the
 * calling thread's shared cipher context. Both follow the order OpenSSL needs: cipher, IV length,
 * key and IV, additional data, message, then the tag. A failing step leaves through gcmFail(),
 * which records the step's name.
 */
#include "foundation/crypto/gcm.h"

#include <climits>

#include "foundation/crypto/cipher_internal.h"

namespace vanyx {

using namespace crypto_internal;

namespace {

// The general code of the SDK's domain: GCM failures carry no code of their own, only the step's name.
constexpr int64_t kGCMErrorCode = 1501;

// Returning std::nullopt_t lets a caller fill in the error and leave with one `return`. A null
// `error` is allowed and simply drops the details.
std::nullopt_t gcmFail(VanyxError* error, const char* step) {
  if (error != nullptr) *error = VanyxError(std::string(kVanyxErrorDomain), kGCMErrorCode, step);
  return std::nullopt;
}

// Lengths are passed to OpenSSL as int; the margin of 32 leaves room for the 16 bytes added to the
// output buffers.
bool gcmFitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX) - 32; }

std::optional<Bytes> gcmEncrypt(const EVP_CIPHER* cipher, size_t keySize, VanyxByteView data, const Bytes& key,
                                VanyxByteView iv, VanyxByteView add, VanyxError* error) {
  if (!gcmFitsInt(data.size()) || !gcmFitsInt(add.size()) || !gcmFitsInt(iv.size())) return gcmFail(error, "input too long");
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  if (ctx == nullptr) return gcmFail(error, "EVP_CIPHER_CTX_new failed");
  // Only the cipher is set here. Key and IV must wait until the IV length is known, or the IV
  // would be read with the default length of 12 bytes.
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) != 1) {
    return gcmFail(error, "EVP_EncryptInit_ex failed");
  }
  // An empty IV is reported under the same step name as a length the cipher refuses.
  if (iv.empty() || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1) {
    return gcmFail(error, "EVP_CTRL_GCM_SET_IVLEN failed");
  }
  const FittedKey k(key, keySize);
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, k.data(), iv.data()) != 1) {
    return gcmFail(error, "EVP_EncryptInit_ex key/iv failed");
  }
  int len = 0;
  // A null output buffer marks the bytes as additional data: they enter the tag but produce no
  // output. They must all be given before the message.
  if (!add.empty() && EVP_EncryptUpdate(ctx, nullptr, &len, add.data(), static_cast<int>(add.size())) != 1) {
    return gcmFail(error, "EVP_EncryptUpdate aad failed");
  }
  // GCM does not pad, so 20 bytes of data give 20 bytes of ciphertext and 36 in all.
  Bytes out(data.size() + kVanyxGCMTagLength);
  int written = 0;
  if (EVP_EncryptUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return gcmFail(error, "EVP_EncryptUpdate failed");
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx, out.data() + written, &tail) != 1) return gcmFail(error, "EVP_EncryptFinal failed");
  const size_t cipherLen = static_cast<size_t>(written + tail);
  // The tag exists only once EVP_EncryptFinal_ex() has run; it is written straight behind the
  // ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kVanyxGCMTagLength),
                          out.data() + cipherLen) != 1) {
    return gcmFail(error, "EVP_CTRL_GCM_GET_TAG failed");
  }
  out.resize(cipherLen + kVanyxGCMTagLength);
  return out;
}

std::optional<Bytes> gcmDecrypt(const EVP_CIPHER* cipher, size_t keySize, VanyxByteView data, const Bytes& key,
                                VanyxByteView iv, VanyxByteView add, VanyxError* error) {
  // Exactly 16 bytes pass this test: they are the tag of an empty message, and cipherLen becomes
  // 0.
  if (data.size() < kVanyxGCMTagLength) return std::nullopt;
  if (!gcmFitsInt(data.size()) || !gcmFitsInt(add.size()) || !gcmFitsInt(iv.size())) return gcmFail(error, "input too long");
  const size_t cipherLen = data.size() - kVanyxGCMTagLength;
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  if (ctx == nullptr) return gcmFail(error, "EVP_CIPHER_CTX_new failed");
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) != 1) {
    return gcmFail(error, "EVP_DecryptInit_ex failed");
  }
  // As in encryption, the length must be set before the IV itself is handed over.
  if (iv.empty() || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1) {
    return gcmFail(error, "EVP_CTRL_GCM_SET_IVLEN failed");
  }
  const FittedKey k(key, keySize);
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, k.data(), iv.data()) != 1) {
    return gcmFail(error, "EVP_DecryptInit_ex key/iv failed");
  }
  int len = 0;
  if (!add.empty() && EVP_DecryptUpdate(ctx, nullptr, &len, add.data(), static_cast<int>(add.size())) != 1) {
    return gcmFail(error, "EVP_DecryptUpdate aad failed");
  }
  Bytes out(cipherLen + 16);
  int written = 0;
  // The plaintext written here is not yet authenticated. It stays in `out` and is dropped if the
  // tag check below fails, so no caller sees it.
  if (EVP_DecryptUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(cipherLen)) != 1) {
    return gcmFail(error, "EVP_DecryptUpdate failed");
  }
  // OpenSSL copies the expected tag; it does not write through the pointer.
  void* tag = const_cast<uint8_t*>(data.data() + cipherLen);
  // The expected tag must be in place before EVP_DecryptFinal_ex(), which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kVanyxGCMTagLength), tag) != 1) {
    return gcmFail(error, "EVP_CTRL_GCM_SET_TAG failed");
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx, out.data() + written, &tail) != 1) return gcmFail(error, "EVP_DecryptFinal tag failed");
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

}  // namespace

std::optional<Bytes> vanyxsdk_aes128GCMEncryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error) {
  // The key size must match the cipher: it decides how many key bytes FittedKey copies before
  // zeros fill the rest.
  return gcmEncrypt(aes128Gcm(), 16, data, key, iv, add, error);
}

std::optional<Bytes> vanyxsdk_aes128GCMDencryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                           VanyxByteView add, VanyxError* error) {
  return gcmDecrypt(aes128Gcm(), 16, data, key, iv, add, error);
}

std::optional<Bytes> vanyxsdk_aes256GCMEncryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error) {
  // 32 bytes is also the most that FittedKey can hold.
  return gcmEncrypt(aes256Gcm(), 32, data, key, iv, add, error);
}

std::optional<Bytes> vanyxsdk_aes256GCMDecryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error) {
  return gcmDecrypt(aes256Gcm(), 32, data, key, iv, add, error);
}

}  // namespace vanyx
