// HMAC-SHA256 over text and bytes, as the request signatures and key derivations use it.
#pragma once

#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// HMAC-SHA256 keyed with the key's UTF-8 bytes over the text's UTF-8 bytes, as 64 lower-case hex digits.
std::string vanyxsdk_hmacSHA256StringWithKey(std::string_view text, std::string_view key);
// The 32-byte HMAC-SHA256 of the bytes under the key bytes (any key length, empty included).
Bytes vanyxsdk_hmacSHA256DataWithKeyData(const Bytes& data, const Bytes& key);
// The same with the UTF-8 bytes of a key text.
Bytes vanyxsdk_hmacSHA256DataWithKey(const Bytes& data, std::string_view key);

}  // namespace vanyx
