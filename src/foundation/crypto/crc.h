// The CRCs the device protocols close their frames with. Each names its entry in the usual CRC catalogue.
#pragma once

#include <cstdint>
#include <span>

namespace vanyx {

// CRC-8/SMBUS: polynomial 0x07, initial value 0, most significant bit first, no reflection, no final XOR.
// 0 for empty input. Check value over "123456789": 0xF4.
uint8_t vanyxsdk_crc8Smbus(std::span<const uint8_t> data);

// CRC-8/MAXIM (Dallas 1-Wire): reflected polynomial 0x8C, initial value 0, no final XOR. 0 for empty
// input. Check value: 0xA1.
uint8_t vanyxsdk_crc8Maxim(std::span<const uint8_t> data);

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR; 0xFFFF for empty input.
// Check value: 0x4B37.
uint16_t vanyxsdk_crc16Modbus(std::span<const uint8_t> data);

// CRC-32/ISO-HDLC as zlib computes it: reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF; 0 for empty input. Check value: 0xCBF43926. `previous` continues a running CRC: the CRC of
// a whole equals vanyxsdk_crc32(second part, vanyxsdk_crc32(first part)).
uint32_t vanyxsdk_crc32(std::span<const uint8_t> data, uint32_t previous = 0);

}  // namespace vanyx
