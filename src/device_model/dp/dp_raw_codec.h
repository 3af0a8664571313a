// Raw DP values travel as hexadecimal text inside the SDK and as Base64 text on the cloud wire. These are
// the conversions both DP filters use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

// True unless the text is an even-length run of hexadecimal digits (either case); the empty text is valid.
bool vanyxsdk_isRawError(std::string_view text);
// Standard Base64 (with padding, no line breaks) of the bytes that valid hexadecimal text spells; none when
// the text is not valid hexadecimal.
std::optional<std::string> vanyxsdk_rawHexToBase64(std::string_view hex);
// Lower-case hexadecimal text of strictly decoded standard Base64 (length a multiple of four, padding only
// at the end, no other characters); none when the text does not decode.
std::optional<std::string> vanyxsdk_rawBase64ToHex(std::string_view base64);

}  // namespace vanyx
