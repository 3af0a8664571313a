// Big-endian reads of the short mesh fields (addresses, SEQ, IV index); 0 when the bytes are too few.
#pragma once

#include <cstdint>

#include "foundation/bytes.h"

namespace vanyx::mesh_bytes {

inline uint16_t u16(const Bytes& b) { return b.size() >= 2 ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0; }
inline uint32_t u24(const Bytes& b) {
  return b.size() >= 3 ? static_cast<uint32_t>(b[0] << 16 | b[1] << 8 | b[2]) : 0;
}
inline uint32_t u32(const Bytes& b) {
  return b.size() >= 4 ? static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1] << 16 | b[2] << 8 | b[3])
                       : 0;
}
inline Bytes be32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

}  // namespace vanyx::mesh_bytes
