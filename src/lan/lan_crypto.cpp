/*
 * Forwards each helper to one foundation/crypto function and adds no checks, state or error
 * handling of its own, so a none result comes straight from there. Pointer and size pairs are
 * turned into spans on the way, except for the HMAC, which copies its data into a new Bytes.
 */
#include "lan/lan_crypto.h"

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

std::optional<Bytes> aesGcmEncrypt(std::span<const uint8_t> plain, const Bytes& key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> aad) {
  return vanyxsdk_aes128GCMEncryptWithKeyData(plain, key, iv, aad);
}

// Key, iv and aad must be the ones used for encryption, or the tag check fails and none is
// returned.
std::optional<Bytes> aesGcmDecrypt(std::span<const uint8_t> cipherAndTag, const Bytes& key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> aad) {
  return vanyxsdk_aes128GCMDencryptWithKeyData(cipherAndTag, key, iv, aad);
}

Bytes hmacSha256(const uint8_t* data, size_t size, const Bytes& key) {
  return vanyxsdk_hmacSHA256DataWithKeyData(Bytes(data, data + size), key);
}

std::string md5Hex(std::string_view text) { return vanyxsdk_md5String(text); }

uint32_t crc32(const uint8_t* data, size_t size) { return vanyxsdk_crc32(std::span<const uint8_t>(data, size)); }

// One size serves both ranges, so the caller must make sure that both hold that many bytes; the
// overload for Bytes passes the two containers on whole.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  return vanyxsdk_constantTimeEquals(std::span<const uint8_t>(a, size), std::span<const uint8_t>(b, size));
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) { return vanyxsdk_constantTimeEquals(a, b); }

}  // namespace vanyx::lan
