// Small text helpers that several parsers share: ASCII case mapping, hexadecimal digits and UTF-8
// character counts. Written once here so that every caller reads text the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vanyx {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int vanyxsdk_hexDigitValue(char c);

// The text with ASCII letters mapped to upper or lower case; other bytes (UTF-8 included) are unchanged.
std::string vanyxsdk_asciiUpper(std::string_view text);
std::string vanyxsdk_asciiLower(std::string_view text);

// The number of UTF-8 characters in the text: every byte that does not continue a sequence starts one.
size_t vanyxsdk_utf8CharacterCount(std::string_view text);

// Whether the text is well-formed UTF-8, as JSON text must be (the JSON writer throws on anything else).
bool vanyxsdk_isUtf8Text(std::string_view text);

}  // namespace vanyx
