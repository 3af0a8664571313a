// PBKDF2 with HMAC-SHA-256, as the device pre-shared keys are derived from a password and a salt.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// `keyLength` bytes derived from the password and salt bytes with `iterations` rounds. No value when the
// derivation fails or is meaningless (zero iterations, zero key length).
std::optional<Bytes> vanyxsdk_pbkdf2HmacSHA256(const Bytes& password, const Bytes& salt, uint32_t iterations,
                                               uint32_t keyLength);
// The same over the UTF-8 bytes of a password text and a salt text.
std::optional<Bytes> vanyxsdk_pbkdf2HmacSHA256(std::string_view password, std::string_view salt,
                                               uint32_t iterations, uint32_t keyLength);

}  // namespace vanyx
