// Message digests (MD5, SHA-256) as raw bytes and as the lower-case hexadecimal text the SDK signs with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// The MD5 of the text's UTF-8 bytes (of the bytes) as 32 lower-case hexadecimal digits.
std::string vanyxsdk_md5String(std::string_view text);
std::string vanyxsdk_md5String(const Bytes& data);
// The 16-byte MD5 digest.
Bytes vanyxsdk_md5Data(const Bytes& data);

// The SHA-256 of the text's UTF-8 bytes up to its first zero byte, as 64 lower-case hexadecimal digits;
// no value for the empty text.
std::optional<std::string> vanyxsdk_sha256String(std::string_view text);
// The 32-byte SHA-256 digest of the bytes.
Bytes vanyxsdk_sha256Data(const Bytes& data);

}  // namespace vanyx
