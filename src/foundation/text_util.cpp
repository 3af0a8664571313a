/*
 * Stateless text helpers that work byte by byte, apart from the UTF-8 check, which relies on the
 * JSON writer.
 */
#include "foundation/text_util.h"

#include <algorithm>
#include <cctype>

#include "foundation/value.h"

namespace vanyx {

int vanyxsdk_hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string vanyxsdk_asciiUpper(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
  // above 0x7F can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string vanyxsdk_asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

size_t vanyxsdk_utf8CharacterCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx, so C3 A9 counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool vanyxsdk_isUtf8Text(std::string_view text) {
  // Strict dump throws on malformed UTF-8.
  try {
    (void)Value(std::string(text)).dump();
    return true;
  } catch (const Value::exception&) {
    return false;
  }
}

}  // namespace vanyx
