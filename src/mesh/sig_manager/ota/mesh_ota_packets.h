// The packets of the plain mesh firmware update and the CRC-16 both mesh update protocols close their
// packets with: 20-byte data packets (index, up to 16 image bytes, CRC), the read-version, start and end
// commands, the firmware revision value a node reports in its Device Information service, and the errors
// of the plain transfer. Pure functions of bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxMeshOTAErrorDomain = "com.vanyx.sdk.mesh.ota";
enum VanyxMeshOTAErrorCode : int64_t {
  VanyxMeshOTAErrorDataEmpty = 1,
  VanyxMeshOTAErrorNoWriteHandler = 2,
  VanyxMeshOTAErrorNoConnectionCheck = 3,
  VanyxMeshOTAErrorLostConnection = 4,
  VanyxMeshOTAErrorBackground = 5,
};
// The error of a code above, with its message.
VanyxError vanyxsdk_meshOTAError(int64_t code);

// GATT endpoints of the plain transfer and of the firmware revision read.
inline constexpr std::string_view kVanyxMeshOTAPlainService = "00010203-0405-0607-0809-0a0b0c0d1912";
inline constexpr std::string_view kVanyxMeshOTAPlainCharacteristic = "00010203-0405-0607-0809-0a0b0c0d2b12";
inline constexpr std::string_view kVanyxMeshDeviceInfoService = "0000180a-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kVanyxMeshFirmwareRevisionCharacteristic = "00002a26-0000-1000-8000-00805f9b34fb";

// Image bytes per data packet, and the data packet's length.
inline constexpr size_t kVanyxMeshOTAPieceLength = 16;
inline constexpr size_t kVanyxMeshOTAPacketLength = 20;

// CRC-16/MODBUS (check value 0x4B37); 0xFFFF for empty input. The two names are the two protocols' own.
uint16_t sigcrc16(std::span<const uint8_t> data);
uint16_t VanyxSIG_OTACalcCRC(std::span<const uint8_t> data);

// One data packet: the low 16 bits of `index` little-endian, the piece filled up to 16 bytes with 0xFF, and
// the CRC-16 of those 18 bytes little-endian. An empty piece gives the 4-byte packet of index and CRC.
// A piece over 16 bytes is cut to 16.
Bytes vanyxsdk_meshOTADataPacket(std::span<const uint8_t> piece, uint32_t index);

// Commands: read version (00 FF); start (01 FF and the signature's bytes in reverse order; an empty or
// unreadable signature adds nothing); end (02 FF, the index and its complement, 16 bits little-endian each).
Bytes vanyxsdk_meshOTAReadVersionCommand();
Bytes vanyxsdk_meshOTAStartCommand(std::string_view signHex);
Bytes vanyxsdk_meshOTAEndCommand(uint32_t lastIndex);

// The firmware revision value of characteristic 2A26: the version text "major.minor" from the characters at
// bytes 2 and 3 (empty for a value shorter than 5 bytes), and the bytes from 6 on (empty below 7 bytes),
// whose first four are the mesh category and its extension when present.
struct VanyxMeshFirmwareRevision {
  std::string version;
  Bytes extra;
};
VanyxMeshFirmwareRevision vanyxsdk_meshFirmwareRevision(const Bytes& value);
// The mesh category and its extension as 4 hex digits each, when the extra bytes hold both.
struct VanyxMeshCategory {
  std::string meshCategory;
  std::string meshCategoryExt;
};
std::optional<VanyxMeshCategory> vanyxsdk_meshCategoryFromExtra(const Bytes& extra);

}  // namespace vanyx
