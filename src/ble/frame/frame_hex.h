// Hex helpers of the framing module: a lenient character-to-digit map and hex text to bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// Longest hex text string_2_unchar reads.
inline constexpr size_t kVanyxFrameHexMaxChars = 255;

// "0"-"9" to 0-9, "a"-"f" and "A"-"F" to 10-15, any other character to 0.
uint8_t data_change(char c);

// Two digits a byte, high digit first; a last odd digit fills the high half of a final byte. Only the first
// kVanyxFrameHexMaxChars characters are read.
Bytes string_2_unchar(std::string_view hex);

}  // namespace vanyx
