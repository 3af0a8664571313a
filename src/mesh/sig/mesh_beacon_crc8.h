// The byte helpers both advertising subsystems share (the beacon mesh and the beacon devices): the CRC-8
// of every 26-byte advert frame, the CRC-16 of the relay-node frame, hex and byte-order helpers, the test
// for the maker's 29-byte company advert, the eight group addresses of a parameter block, and the carriage
// of a 26-byte frame in thirteen 16-bit service UUIDs. Stateless functions of bytes and text; the cipher is
// foundation/crypto/xxtea.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_range.h"
#include "foundation/bytes.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

// Length of every beacon and beacon-mesh advert frame, and the number of 16-bit UUIDs that carry it.
inline constexpr size_t kVanyxBeaconFrameLength = 26;
inline constexpr size_t kVanyxBeaconFrameUuidCount = 13;
// Length of the maker's company advert (manufacturer data beginning 0x07 0xD0).
inline constexpr size_t kVanyxCompanyAdvertisementLength = 29;

// CRC-8/SMBUS (polynomial 0x07, initial 0, no reflection, no final XOR) of `length` bytes; 0 for length 0.
uint8_t crc8(const uint8_t* data, uint64_t length);
inline uint8_t crc8(std::span<const uint8_t> data) { return crc8(data.data(), data.size()); }

// True when `frame` has at least 26 bytes and byte 25 is the CRC-8 of bytes 0 to 24; bytes past the 26th
// are not examined.
bool crc8BeaconMeshValid(std::span<const uint8_t> frame);
// A copy of `data` followed by its CRC-8; none (and an error line logged) for empty input.
std::optional<Bytes> generateDataWithCRC8(const Bytes& data);

// CRC-16/MODBUS of `data` as two bytes, low byte first.
Bytes calculateCRC16(std::span<const uint8_t> data);
// A copy of `data` followed by its CRC-16/MODBUS high byte first (the reverse of the Modbus wire order).
Bytes generateDataWithCRC16(const Bytes& data);

// Lower-case hex text, two digits a byte, no separators (empty for no bytes). The three names are the
// ones the two helper families give the same operation.
std::string hexStringFromData(std::span<const uint8_t> data);
inline std::string hexadecimalString(std::span<const uint8_t> data) { return hexStringFromData(data); }
inline std::string vanyxbBytesToHexString(std::span<const uint8_t> data) { return hexStringFromData(data); }

// The hex text with its two-digit groups in reverse order ("0a0b0c" gives "0c0b0a"); "" for "". A last
// single digit of an odd-length text is dropped (every caller passes even lengths).
std::string dataTransfromBigOrSmall(std::string_view hex);

// True for exactly 29 bytes beginning 0x07 0xD0 (the maker's company identifier, high byte first). None
// (no buffer) is false.
bool isVanyxCompanyAdvertisementData(std::span<const uint8_t> data);
bool isVanyxCompanyAdvertisementData(const std::optional<Bytes>& data);
inline bool isVanyxCompanyAdvertisementData(const Bytes& data) {
  return isVanyxCompanyAdvertisementData(std::span<const uint8_t>(data));
}

// The eight one-byte group addresses in bytes 1 to 8 of a parameter block, each as two lower-case hex
// digits; none for a missing block or one shorter than 10 bytes. Byte 0 and bytes 9 on are not read.
std::optional<std::vector<std::string>> groupAddressListFromParams(const std::optional<Bytes>& params);

// Frame carriage in 16-bit service UUIDs: UUID k carries frame bytes 2k and 2k + 1 as the value
// byte(2k + 1) * 256 + byte(2k), so that the advert, which sends a 16-bit UUID low byte first, puts the
// frame on air in order. Any even number of bytes travels this way; beacon frames are 26 bytes, 13 UUIDs.
// None for an odd byte count.
std::optional<std::vector<BleUuid>> vanyxFrameServiceUuids(std::span<const uint8_t> frame);
// The hex text of the bytes a UUID list carries: each UUID's four hex digits with the two groups turned
// around, joined in list order. The empty text when any UUID is not a 16-bit one (a 128-bit UUID carries
// no frame bytes).
std::string advStrWithServices(const std::vector<BleUuid>& uuids);
// The bytes a UUID list carries (advStrWithServices read as hex); none when a UUID is not a 16-bit one.
std::optional<Bytes> vanyxFrameFromServiceUuids(const std::vector<BleUuid>& uuids);

}  // namespace vanyx
