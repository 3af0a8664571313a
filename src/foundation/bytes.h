// Raw bytes as the SDK passes them around (frames, keys, payloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vanyx {

using Bytes = std::vector<uint8_t>;

// Appends `tail` (bytes, or the characters of a text) to `bytes`. The room is made first: not only for one
// allocation, but because growing a short vector inside insert() makes gcc 12's -O2 bounds analysis report
// copies past the end that cannot happen.
template <typename Range>
void vanyxsdk_appendBytes(Bytes& bytes, const Range& tail) {
  bytes.reserve(bytes.size() + std::size(tail));
  bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
}

// Appends the bytes of [first, last), by the same rule.
template <typename Iterator>
void vanyxsdk_appendBytes(Bytes& bytes, Iterator first, Iterator last) {
  bytes.reserve(bytes.size() + static_cast<size_t>(std::distance(first, last)));
  bytes.insert(bytes.end(), first, last);
}

}  // namespace vanyx
