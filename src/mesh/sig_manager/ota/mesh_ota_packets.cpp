#include "mesh/sig_manager/ota/mesh_ota_packets.h"

#include <algorithm>

#include "foundation/crypto/crc.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"

namespace vanyx {

VanyxError vanyxsdk_meshOTAError(int64_t code) {
  std::string message;
  switch (code) {
    case VanyxMeshOTAErrorDataEmpty: message = "ota data is invalid, empty"; break;
    case VanyxMeshOTAErrorNoWriteHandler:
      message = "ota write handler is nil, the callback must impl and write to the peripheral.";
      break;
    case VanyxMeshOTAErrorNoConnectionCheck: message = "ota connect status check function is not impl."; break;
    case VanyxMeshOTAErrorLostConnection: message = "ota target peripheral is lose connection from us"; break;
    case VanyxMeshOTAErrorBackground: message = "app enter backgroud"; break;
    default: break;
  }
  return VanyxError{std::string(kVanyxMeshOTAErrorDomain), code, message, Value::object()};
}

uint16_t sigcrc16(std::span<const uint8_t> data) { return vanyxsdk_crc16Modbus(data); }
uint16_t VanyxSIG_OTACalcCRC(std::span<const uint8_t> data) { return vanyxsdk_crc16Modbus(data); }

Bytes vanyxsdk_meshOTADataPacket(std::span<const uint8_t> piece, uint32_t index) {
  Bytes packet{static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>((index >> 8) & 0xFF)};
  if (!piece.empty()) {
    const size_t taken = std::min(piece.size(), kVanyxMeshOTAPieceLength);
    // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
    VANYX_GCC12_COPY_WARNINGS_OFF
    packet.insert(packet.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
    VANYX_GCC12_COPY_WARNINGS_ON
    packet.resize(2 + kVanyxMeshOTAPieceLength, 0xFF);
  }
  const uint16_t crc = sigcrc16(packet);
  packet.push_back(static_cast<uint8_t>(crc & 0xFF));
  packet.push_back(static_cast<uint8_t>(crc >> 8));
  return packet;
}

Bytes vanyxsdk_meshOTAReadVersionCommand() { return Bytes{0x00, 0xFF}; }

Bytes vanyxsdk_meshOTAStartCommand(std::string_view signHex) {
  Bytes command{0x01, 0xFF};
  Bytes sign = vanyxsdk_dataFromHexString(signHex);
  command.insert(command.end(), sign.rbegin(), sign.rend());
  return command;
}

Bytes vanyxsdk_meshOTAEndCommand(uint32_t lastIndex) {
  const uint16_t index = static_cast<uint16_t>(lastIndex);
  const uint16_t complement = static_cast<uint16_t>(~index);
  return Bytes{0x02,
               0xFF,
               static_cast<uint8_t>(index & 0xFF),
               static_cast<uint8_t>(index >> 8),
               static_cast<uint8_t>(complement & 0xFF),
               static_cast<uint8_t>(complement >> 8)};
}

VanyxMeshFirmwareRevision vanyxsdk_meshFirmwareRevision(const Bytes& value) {
  VanyxMeshFirmwareRevision revision;
  if (value.size() >= 5) {
    revision.version = std::string(1, static_cast<char>(value[2])) + "." + std::string(1, static_cast<char>(value[3]));
  }
  if (value.size() >= 7) revision.extra.assign(value.begin() + 6, value.end());
  return revision;
}

std::optional<VanyxMeshCategory> vanyxsdk_meshCategoryFromExtra(const Bytes& extra) {
  if (extra.size() < 4) return std::nullopt;
  return VanyxMeshCategory{vanyxsdk_hexString(Bytes(extra.begin(), extra.begin() + 2)),
                           vanyxsdk_hexString(Bytes(extra.begin() + 2, extra.begin() + 4))};
}

}  // namespace vanyx
