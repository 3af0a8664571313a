// Hexadecimal text to bytes and back, as byte payloads are written throughout the SDK.
#pragma once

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

}  // namespace vanyx
