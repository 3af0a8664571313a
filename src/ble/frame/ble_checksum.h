// The checksums and the key mixing of the BLE frame layer: the CRC-16 that closes Security and Plus frames,
// its unused 0x8005 sibling, and the CRC-8 table with which the Classic generations mix their session keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vanyx {

inline constexpr size_t kVanyxSessionKeySize = 16;
// A source of this many bytes or fewer would make the key mixing read past it.
inline constexpr size_t kVanyxSessionKeyShortestRefusedSource = 8;

// Entry i is the CRC-8 of byte i (polynomial 0x07, no reflection, initial value 0: CRC-8/SMBUS).
const std::array<uint8_t, 256>& vanyx_crc8_table();
// Makes sure the table is filled (it is filled once, at first use, and never changes).
void init_crc8();

// Mixes `source` into `key` (the caller zeroes it first) through the CRC-8 table; only the first 16 source
// bytes count. False, leaving `key` untouched, for a source of 8 bytes or fewer: the mixing of a short source
// reads bytes beyond it, so such a source gives no key.
bool made_session_key(std::span<const uint8_t> source, std::array<uint8_t, kVanyxSessionKeySize>& key);

// CRC-16/MODBUS (initial 0xFFFF, reflected 0xA001); 0xFFFF for a length of 0 or less. Callers store it high
// byte first.
uint16_t OTACalcCRC(const uint8_t* data, int32_t length);
// The same loop with the constant 0x8005.
uint16_t CalcCRC(const uint8_t* data, int32_t length);

}  // namespace vanyx
