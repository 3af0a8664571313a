// AES-128-CCM (counter mode with CBC-MAC), as the mesh network and access layers use it.
#pragma once

#include <cstddef>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

// Encrypts `data` under a 16-byte key and a nonce of 7 to 13 bytes, authenticating `aad` too; answers the
// ciphertext (as long as `data`) followed by a MIC of `micLength` bytes (4, 6, 8, 10, 12, 14 or 16). No
// value for any other key, nonce or MIC size, or when the cipher fails.
std::optional<Bytes> vanyxsdk_aes128CCMEncrypt(const Bytes& data, const Bytes& key, const Bytes& nonce,
                                               size_t micLength, const Bytes& aad = {});

// Decrypts `cipher` and checks `mic` (whose length is the MIC size) under the same rules; answers the
// plaintext, or no value when the MIC does not match or a size is invalid.
std::optional<Bytes> vanyxsdk_aes128CCMDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& nonce,
                                               const Bytes& mic, const Bytes& aad = {});

}  // namespace vanyx
