/*
 * Runs AES through OpenSSL in two ways. Whole messages end up in runCipher: the fixed-mode helpers
 * first fit the key to the cipher's size, while the general form takes the key as it is and picks
 * the cipher from its length. Single blocks use the calling thread's context directly, with
 * padding off. The block encryptor leaves its key in that context between calls, so its blocks
 * must not be mixed with other block calls on the same thread.
 */
#include "foundation/crypto/aes.h"

#include "foundation/crypto/cipher_internal.h"

namespace vanyx {

using namespace crypto_internal;

namespace {

constexpr size_t kBlock = 16;

// OpenSSL is not told how long the key is and reads what the cipher needs, so keySize must match
// it: 16 with the AES-128 ciphers, 32 with AES-256.
std::optional<Bytes> withFittedKey(const EVP_CIPHER* cipher, bool encrypt, const Bytes& data, const Bytes& key,
                                   size_t keySize, const uint8_t* iv, bool padding) {
  const FittedKey fitted(key, keySize);
  return runCipher(cipher, encrypt, fitted.data(), iv, data, padding);
}

const EVP_CIPHER* cipherFor(VanyxAESMode mode, size_t keySize) {
  const bool k128 = keySize == 16, k192 = keySize == 24, k256 = keySize == 32;
  // Past this check the last branch of each mode below can only mean 32 bytes. A 20-byte key gives
  // null; nothing is cut or filled up here.
  if (!k128 && !k192 && !k256) return nullptr;
  switch (mode) {
    case VanyxAESMode::ECB: return k128 ? aes128Ecb() : k192 ? aes192Ecb() : aes256Ecb();
    case VanyxAESMode::CBC: return k128 ? aes128Cbc() : k192 ? aes192Cbc() : aes256Cbc();
    case VanyxAESMode::CFB128: return k128 ? aes128Cfb128() : k192 ? aes192Cfb128() : aes256Cfb128();
    case VanyxAESMode::CTR: return k128 ? aes128Ctr() : k192 ? aes192Ctr() : aes256Ctr();
  }
  return nullptr;
}

}  // namespace

std::optional<Bytes> vanyxsdk_aes128EncryptWithKeyData(const Bytes& data, const Bytes& key) {
  return withFittedKey(aes128Ecb(), true, data, key, 16, nullptr, true);
}

std::optional<Bytes> vanyxsdk_aes128DecryptWithKeyData(const Bytes& data, const Bytes& key) {
  return withFittedKey(aes128Ecb(), false, data, key, 16, nullptr, true);
}

std::optional<Bytes> vanyxsdk_aes128CBCEncryptWithKeyData(const Bytes& data, const Bytes& key, const Bytes& iv) {
  // The cipher reads 16 bytes through a bare pointer, so a shorter IV would be read past its end.
  if (iv.size() != kBlock) return std::nullopt;
  return withFittedKey(aes128Cbc(), true, data, key, 16, iv.data(), true);
}

std::optional<Bytes> vanyxsdk_aes128CBCDecryptWithKeyData(const Bytes& data, const Bytes& key, const Bytes& iv) {
  if (iv.size() != kBlock) return std::nullopt;
  return withFittedKey(aes128Cbc(), false, data, key, 16, iv.data(), true);
}

std::optional<Bytes> vanyxsdk_aes256EncryptWithKeyData(const Bytes& data, const Bytes& key) {
  static const uint8_t zeroIv[kBlock] = {};
  return withFittedKey(aes256Cbc(), true, data, key, 32, zeroIv, true);
}

std::optional<Bytes> vanyxsdk_aes256DecryptWithKeyData(const Bytes& data, const Bytes& key) {
  static const uint8_t zeroIv[kBlock] = {};
  return withFittedKey(aes256Cbc(), false, data, key, 32, zeroIv, true);
}

std::optional<Bytes> vanyxsdk_encryptAESCFBWithKey(const Bytes& data, const Bytes& key, const Bytes& iv) {
  if (iv.size() != kBlock) return std::nullopt;
  return withFittedKey(aes128Cfb128(), true, data, key, 16, iv.data(), false);
}

std::optional<Bytes> vanyxsdk_decryptAESCFBWithkey(const Bytes& data, const Bytes& key, const Bytes& iv) {
  if (iv.size() != kBlock) return std::nullopt;
  return withFittedKey(aes128Cfb128(), false, data, key, 16, iv.data(), false);
}

std::optional<Bytes> vanyxsdk_aesCipher(VanyxAESMode mode, bool encrypt, const Bytes& key, const Bytes& iv,
                                        const Bytes& data, bool pkcs7Padding) {
  const EVP_CIPHER* cipher = cipherFor(mode, key.size());
  if (cipher == nullptr) return std::nullopt;
  if (mode != VanyxAESMode::ECB && iv.size() != kBlock) return std::nullopt;
  // Padding asked for with CFB128 or CTR is ignored, not refused: 5 bytes in still give 5 bytes
  // out.
  const bool padding = pkcs7Padding && (mode == VanyxAESMode::ECB || mode == VanyxAESMode::CBC);
  return runCipher(cipher, encrypt, key.data(), mode == VanyxAESMode::ECB ? nullptr : iv.data(), data, padding);
}

namespace {

bool aes128OneBlock(bool encrypt, const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  const EVP_CIPHER* cipher = aes128Ecb();
  if (ctx == nullptr || cipher == nullptr) return false;
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) return false;
  // With padding on, a decrypting update keeps back the last block for a final call and would
  // report 0 bytes here. With it off, 16 bytes in give 16 out at once.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The result waits in a local block, so out stays untouched when the cipher fails.
  uint8_t block[kBlock];
  int written = 0;
  if (EVP_CipherUpdate(ctx, block, &written, in, static_cast<int>(kBlock)) != 1 || written != static_cast<int>(kBlock))
    return false;
  std::copy_n(block, kBlock, out);
  OPENSSL_cleanse(block, sizeof block);
  return true;
}

}  // namespace

bool vanyxsdk_aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  return aes128OneBlock(true, key, in, out);
}

bool vanyxsdk_aes128DecryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  return aes128OneBlock(false, key, in, out);
}

VanyxAes128BlockEncryptor::VanyxAes128BlockEncryptor(const uint8_t key[16]) {
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  const EVP_CIPHER* cipher = aes128Ecb();
  if (ctx == nullptr || cipher == nullptr) return;
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, 1) != 1) return;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // Set last, so that a failed set-up leaves it null and encrypt answers false.
  ctx_ = ctx;
}

bool VanyxAes128BlockEncryptor::encrypt(const uint8_t in[16], uint8_t out[16]) {
  if (ctx_ == nullptr) return false;
  uint8_t block[kBlock];
  int written = 0;
  // There is no init here: the key set up by the constructor is reused. A call to aes128OneBlock
  // on this thread in between would put its own key into the same context, and the blocks after it
  // would run under that one.
  if (EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), block, &written, in, static_cast<int>(kBlock)) != 1 ||
      written != static_cast<int>(kBlock))
    return false;
  std::copy_n(block, kBlock, out);
  OPENSSL_cleanse(block, sizeof block);
  return true;
}

}  // namespace vanyx
