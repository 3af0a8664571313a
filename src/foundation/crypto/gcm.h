// AES-GCM: AES-128 as the LAN frames use it, AES-256 for the sealed files; the ciphertext followed by the
// 16-byte tag.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// The input bytes are read in place: a frame's parts are handed over as views of the frame, not copies.
using VanyxByteView = std::span<const uint8_t>;

// Length of the authentication tag appended to every GCM ciphertext.
inline constexpr size_t kVanyxGCMTagLength = 16;

// Encrypts `data` with AES-128-GCM. The key is its first 16 bytes (zero-filled when shorter); the IV may
// have any non-zero length (12 in the LAN frames) and its length is the IV length given to the cipher;
// `add` is authenticated when not empty. Answers ciphertext || 16-byte tag. On a failure: no value, and
// `*error` (when given) is set to an error of the general domain whose message names the failing step.
std::optional<Bytes> vanyxsdk_aes128GCMEncryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error = nullptr);

// Decrypts ciphertext || 16-byte tag under the same rules and answers the plaintext once the tag verifies.
// A wrong tag gives no value and the error "EVP_DecryptFinal tag failed"; input shorter than the tag gives
// no value and leaves `*error` untouched.
std::optional<Bytes> vanyxsdk_aes128GCMDencryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                           VanyxByteView add, VanyxError* error = nullptr);

// The same with AES-256-GCM: the key is its first 32 bytes (zero-filled when shorter).
std::optional<Bytes> vanyxsdk_aes256GCMEncryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error = nullptr);
std::optional<Bytes> vanyxsdk_aes256GCMDecryptWithKeyData(VanyxByteView data, const Bytes& key, VanyxByteView iv,
                                                          VanyxByteView add, VanyxError* error = nullptr);

}  // namespace vanyx
