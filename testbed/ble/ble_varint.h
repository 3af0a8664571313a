// The variable-length numbers of the BLE sub-packet headers, as a device writes and reads them: seven bits a
// byte, low group first, the top bit set while more follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx::testbed {

inline Bytes bleVarint(uint32_t value) {
  Bytes out;
  do {
    const uint8_t group = value & 0x7F;
    value >>= 7;
    out.push_back(static_cast<uint8_t>(group | (value ? 0x80 : 0)));
  } while (value);
  return out;
}

// Reads a number at `at` (at most four bytes); none when the bytes run out first.
inline std::optional<uint32_t> readBleVarint(const Bytes& b, size_t& at) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && at < b.size(); ++i) {
    const uint8_t byte = b[at++];
    value |= uint32_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

}  // namespace vanyx::testbed
