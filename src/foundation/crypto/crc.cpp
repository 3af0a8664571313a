/*
 * Computes frame checksums a byte at a time: the 8-bit and Modbus CRCs look up tables built at
 * compile time, and CRC-32 is left to zlib. The functions keep no state between calls; only the
 * CRC-32 can be continued, through its `previous` argument.
 */
#include "foundation/crypto/crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vanyx {

namespace {

// Entry i is the CRC register after eight shifts starting from i. Unreflected, 0x01 moves up seven
// times to 0x80 and the eighth step gives 0x07; reflected, 0x80 moves down to 0x01 and ends as
// 0x8C.
constexpr std::array<uint8_t, 256> makeCrc8Table(bool reflected) {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) {
      if (reflected) {
        crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
      } else {
        crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
      }
    }
    table[i] = static_cast<uint8_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> makeModbusTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr auto kCrc8Smbus = makeCrc8Table(false);
constexpr auto kCrc8Maxim = makeCrc8Table(true);
constexpr auto kCrc16Modbus = makeModbusTable();

}  // namespace

uint8_t vanyxsdk_crc8Smbus(std::span<const uint8_t> data) {
  uint8_t crc = 0;
  for (uint8_t b : data) crc = kCrc8Smbus[crc ^ b];
  return crc;
}

uint8_t vanyxsdk_crc8Maxim(std::span<const uint8_t> data) {
  uint8_t crc = 0;
  for (uint8_t b : data) crc = kCrc8Maxim[crc ^ b];
  return crc;
}

uint16_t vanyxsdk_crc16Modbus(std::span<const uint8_t> data) {
  uint16_t crc = 0xFFFF;
  // The low byte picks the entry and the high byte moves down. For a first byte 0x01 the index is
  // 0xFE, its entry 0x8081, and the CRC becomes 0x00FF ^ 0x8081 = 0x807E.
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Modbus[(crc ^ b) & 0xFF]);
  return crc;
}

uint32_t vanyxsdk_crc32(std::span<const uint8_t> data, uint32_t previous) {
  uLong crc = previous;
  const uint8_t* p = data.data();
  size_t left = data.size();
  // Empty input skips the loop and answers `previous`; zlib itself would answer 0 for a null
  // pointer.
  while (left > 0) {  // zlib takes a 32-bit length per call
    const uInt chunk = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
    crc = ::crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace vanyx
