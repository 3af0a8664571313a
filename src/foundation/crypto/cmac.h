// AES-CMAC (the CBC-based MAC of RFC 4493), the primitive of the mesh key derivations.
#pragma once

#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

// The 16-byte AES-CMAC of `data` under a key of 16, 24 or 32 bytes; no value for another key size.
std::optional<Bytes> vanyxsdk_aesCMAC(const Bytes& data, const Bytes& key);

}  // namespace vanyx
