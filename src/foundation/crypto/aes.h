// AES in the modes the SDK's frames and stores use (ECB, CBC, CFB-128), on OpenSSL.
//
// Convention for every helper here: "no value" (std::nullopt) when the cipher fails, a bad padding on
// decryption included; an empty result is a real (empty) answer.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

// AES-128 in ECB mode with PKCS#7 padding. The key is the first 16 key bytes, filled up with zero bytes
// when fewer are given (an empty key included). Encryption always answers at least one block (empty input
// gives one block of padding).
std::optional<Bytes> vanyxsdk_aes128EncryptWithKeyData(const Bytes& data, const Bytes& key);
// The inverse of the above under the same key rule; no value on a wrong padding or a length that is not a
// whole number of blocks (empty input included).
std::optional<Bytes> vanyxsdk_aes128DecryptWithKeyData(const Bytes& data, const Bytes& key);

// AES-128 in CBC mode with PKCS#7 padding; the key follows the rule above, the IV must hold 16 bytes (no
// value otherwise: an IV of another size is a caller's mistake, and guessing its bytes would hide it).
std::optional<Bytes> vanyxsdk_aes128CBCEncryptWithKeyData(const Bytes& data, const Bytes& key, const Bytes& iv);
std::optional<Bytes> vanyxsdk_aes128CBCDecryptWithKeyData(const Bytes& data, const Bytes& key, const Bytes& iv);

// AES-256 in CBC mode with PKCS#7 padding and an all-zero IV; the key is the first 32 key bytes, filled up
// with zero bytes when shorter. The ciphertext is the plain length raised to the next multiple of 16 (a
// whole block of padding when it already is one).
std::optional<Bytes> vanyxsdk_aes256EncryptWithKeyData(const Bytes& data, const Bytes& key);
std::optional<Bytes> vanyxsdk_aes256DecryptWithKeyData(const Bytes& data, const Bytes& key);

// AES-128 in CFB mode with 128-bit feedback and no padding: the result has the input's length. The key
// follows the 16-byte rule above; the IV must hold 16 bytes (no value otherwise).
std::optional<Bytes> vanyxsdk_encryptAESCFBWithKey(const Bytes& data, const Bytes& key, const Bytes& iv);
std::optional<Bytes> vanyxsdk_decryptAESCFBWithkey(const Bytes& data, const Bytes& key, const Bytes& iv);

// The general form for the codecs that need another combination (CBC without padding, CTR, AES-192...).
enum class VanyxAESMode { ECB, CBC, CFB128, CTR };

// Runs AES over `data`. The key must hold exactly 16, 24 or 32 bytes, the IV exactly 16 bytes for every
// mode but ECB (which ignores it). With `pkcs7Padding` false, ECB and CBC need whole blocks. No value on
// any failure.
std::optional<Bytes> vanyxsdk_aesCipher(VanyxAESMode mode, bool encrypt, const Bytes& key, const Bytes& iv,
                                        const Bytes& data, bool pkcs7Padding);

// One AES-128 block under a 16-byte key, for the codecs that run the cipher block by block (a counter stream
// or a MAC of their own). `out` may be `in`. Allocates nothing (the calling thread's cipher context) and keeps
// no state between calls, so calls from several threads never meet. False when the cipher fails.
bool vanyxsdk_aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
bool vanyxsdk_aes128DecryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// AES-128 encryption of single blocks under one key that is set up once, for a codec that enciphers several
// blocks of one message in a row (a CBC-style MAC, a counter stream). It works on the calling thread's cipher
// context: use it on one thread, within one function, with no other cipher call of this folder in between.
// Allocates nothing.
class VanyxAes128BlockEncryptor {
 public:
  explicit VanyxAes128BlockEncryptor(const uint8_t key[16]);
  VanyxAes128BlockEncryptor(const VanyxAes128BlockEncryptor&) = delete;
  VanyxAes128BlockEncryptor& operator=(const VanyxAes128BlockEncryptor&) = delete;
  // `out` may be `in`. False when the key could not be set up or the cipher fails.
  bool encrypt(const uint8_t in[16], uint8_t out[16]);

 private:
  void* ctx_ = nullptr;  // the thread's context, keyed; none when the set-up failed
};

}  // namespace vanyx
