// CRC-32 (ISO-HDLC) of hex text as hex text, for the firmware-transfer checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vanyx {

class VanyxCRC32 {
 public:
  // The CRC-32 of the bytes `hex` spells, as 8 upper-case hex digits ("00000000" for no bytes).
  static std::string crc32(std::string_view hex);
  // Upper-case hex digits of `number` without leading zeros (at least one digit).
  static std::string ToHex(uint64_t number);
};

}  // namespace vanyx
