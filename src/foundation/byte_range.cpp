/*
 * Cuts pieces out of byte arrays and texts, checking each range against the length before any
 * iterator or substring is formed. The results are copies that do not depend on the input.
 */
#include "foundation/byte_range.h"

namespace vanyx {

namespace {

// Subtracting instead of adding location and length avoids wrap-around with huge values; the first
// test keeps the subtraction from going below zero.
bool fits(size_t size, size_t location, size_t length) { return location <= size && length <= size - location; }

}  // namespace

uint8_t vanyxsdk_first(const Bytes& data) { return data.empty() ? 0 : data.front(); }

Bytes vanyxsdk_dropFirst(const Bytes& data) { return data.empty() ? Bytes() : Bytes(data.begin() + 1, data.end()); }

std::optional<Bytes> vanyxsdk_subFrom(const Bytes& data, size_t from, size_t to, bool isInlcudedTo) {
  if (to < from || to > data.size()) return std::nullopt;
  // For 5 bytes, from 1 to 3 gives indices 1 and 2, or 1 to 3 with the end included. An included
  // `to` of 5 makes the end 6 and is refused.
  size_t end = isInlcudedTo ? to + 1 : to;
  // With the end included, `to` must be an index inside the bytes.
  if (end > data.size()) return std::nullopt;
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<Bytes> vanyxsdk_subRangeLocation(const Bytes& data, size_t location, int64_t len) {
  // Tested while still signed, since a negative length would become a huge size_t in the cast.
  if (len <= 0) return std::nullopt;
  return vanyxsdk_subdataWithRange(data, location, static_cast<size_t>(len));
}

std::optional<Bytes> vanyxsdk_subdataWithRange(const Bytes& data, size_t location, size_t length) {
  if (!fits(data.size(), location, length)) return std::nullopt;
  auto begin = data.begin() + static_cast<std::ptrdiff_t>(location);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}

std::optional<std::string> vanyxsdk_substringToIndex(std::string_view text, size_t index) {
  // An index equal to the length is valid and gives the whole text here, and an empty one in
  // vanyxsdk_substringFromIndex.
  if (index > text.size()) return std::nullopt;
  return std::string(text.substr(0, index));
}

std::optional<std::string> vanyxsdk_substringFromIndex(std::string_view text, size_t index) {
  if (index > text.size()) return std::nullopt;
  return std::string(text.substr(index));
}

std::optional<std::string> vanyxsdk_substringWithRange(std::string_view text, size_t location, size_t length) {
  if (!fits(text.size(), location, length)) return std::nullopt;
  return std::string(text.substr(location, length));
}

}  // namespace vanyx
