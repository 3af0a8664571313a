// The primitives of foundation/crypto under the short names the LAN frame code and the key agreement read
// well with (Base64 is foundation's vanyxsdk_base64Encode/Decode). Keys shorter than 16 bytes are filled up with zero bytes for AES.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx::lan {

// AES-128-ECB with PKCS#7 padding. None when the cipher fails (for decryption: bad padding or a length that
// is no multiple of 16).
std::optional<Bytes> aesEcbEncrypt(const Bytes& plain, const Bytes& key);
std::optional<Bytes> aesEcbDecrypt(const Bytes& cipher, const Bytes& key);
// AES-128-GCM: returns ciphertext followed by the 16-byte tag; decryption takes the same and checks the tag.
// The inputs are read in place (views of a frame's parts).
std::optional<Bytes> aesGcmEncrypt(std::span<const uint8_t> plain, const Bytes& key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> aad);
std::optional<Bytes> aesGcmDecrypt(std::span<const uint8_t> cipherAndTag, const Bytes& key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> aad);
// HMAC-SHA256 keyed with the whole key.
Bytes hmacSha256(const uint8_t* data, size_t size, const Bytes& key);
inline Bytes hmacSha256(const Bytes& data, const Bytes& key) { return hmacSha256(data.data(), data.size(), key); }
// Lower-case hexadecimal MD5 of the text's bytes.
std::string md5Hex(std::string_view text);
// zlib's CRC-32 with initial value 0.
uint32_t crc32(const uint8_t* data, size_t size);
// Compares two byte ranges in time independent of their content; false when the sizes differ.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size);
bool constantTimeEqual(const Bytes& a, const Bytes& b);

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vanyx::lan
