// Hexadecimal text to bytes and back, as byte payloads are written throughout the SDK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// Lower-cases the text and reads it from the start: a hexadecimal digit starts a byte made of it and the
// next character; any other character is skipped by one; a final single digit is ignored. Empty bytes for
// text shorter than two characters. A pair whose second character is no digit reads as the first digit alone.
Bytes vanyxsdk_dataFromHexString(std::string_view text);
// The bytes as lower-case hexadecimal text, two digits a byte.
std::string vanyxsdk_hexString(const Bytes& bytes);
std::string vanyxsdk_hexString(std::string_view text);

// The bytes that `hex` spells (read as by vanyxsdk_dataFromHexString) as text, one character a byte; the
// empty text for less than one pair; none when a byte is not ASCII (so the result is always valid UTF-8).
std::optional<std::string> vanyxsdk_stringFromHexString(std::string_view hex);
// Hex text of the same bytes in reverse order (a little-endian field read as big-endian, and back). Text of
// two characters or fewer is answered unchanged.
std::string vanyxsdk_dataTransformBigSmall(std::string_view hex);

}  // namespace vanyx
