// Range helpers on bytes and texts that answer none, never read out of bounds, when a range does not fit.
// Text indices count bytes of the UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// The first byte; 0 for no bytes.
uint8_t vanyxsdk_first(const Bytes& data);
// All bytes but the first; no bytes for no bytes.
Bytes vanyxsdk_dropFirst(const Bytes& data);
// The bytes from index `from` up to index `to` (included when `isIncludedTo`); none when `to` is below
// `from` or the end passes the length.
std::optional<Bytes> vanyxsdk_subFrom(const Bytes& data, size_t from, size_t to, bool isInlcudedTo);
// `len` bytes from `location`; none when `len` is not positive or the range passes the end.
std::optional<Bytes> vanyxsdk_subRangeLocation(const Bytes& data, size_t location, int64_t len);
// `length` bytes from `location`; none when the range passes the end.
std::optional<Bytes> vanyxsdk_subdataWithRange(const Bytes& data, size_t location, size_t length);

std::optional<std::string> vanyxsdk_substringToIndex(std::string_view text, size_t index);
std::optional<std::string> vanyxsdk_substringFromIndex(std::string_view text, size_t index);
std::optional<std::string> vanyxsdk_substringWithRange(std::string_view text, size_t location, size_t length);

}  // namespace vanyx
