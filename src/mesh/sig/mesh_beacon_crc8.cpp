/*
 * Adds and checks the checksums of frames and converts frame bytes to hex text or to 16-bit
 * service UUIDs and back. The CRC arithmetic itself comes from the foundation helpers; the code
 * here settles which bytes are covered, where the checksum goes and in which byte order. For an
 * even byte count, vanyxFrameServiceUuids and vanyxFrameFromServiceUuids undo each other.
 */
#include "mesh/sig/mesh_beacon_crc8.h"

#include "ble/frame/ble_utils.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/crc.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

uint8_t crc8(const uint8_t* data, uint64_t length) {
  if (data == nullptr || length == 0) return 0;
  return vanyxsdk_crc8Smbus(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

bool crc8BeaconMeshValid(std::span<const uint8_t> frame) {
  // Must come first: both first(25) and the read of byte 25 need a frame of at least 26 bytes.
  if (frame.size() < kVanyxBeaconFrameLength) return false;
  return vanyxsdk_crc8Smbus(frame.first(kVanyxBeaconFrameLength - 1)) == frame[kVanyxBeaconFrameLength - 1];
}

std::optional<Bytes> generateDataWithCRC8(const Bytes& data) {
  if (data.empty()) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Error: Empty input data");
    return std::nullopt;
  }
  Bytes out = data;
  out.push_back(vanyxsdk_crc8Smbus(data));
  return out;
}

Bytes calculateCRC16(std::span<const uint8_t> data) {
  const uint16_t crc = vanyxsdk_crc16Modbus(data);
  return Bytes{static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
}

Bytes generateDataWithCRC16(const Bytes& data) {
  // The two CRC bytes (low first) turned around: high byte first.
  const Bytes crc = calculateCRC16(data);
  // For a CRC of 0x1234 calculateCRC16 gives 34 12, and the bytes appended here are 12 34.
  Bytes out = data;
  out.push_back(crc[1]);
  out.push_back(crc[0]);
  return out;
}

std::string hexStringFromData(std::span<const uint8_t> data) {
  return vanyxsdk_hexString(Bytes(data.begin(), data.end()));
}

// The BLE frame layer's reversal of two-digit groups: the one operation both helper families name.
std::string dataTransfromBigOrSmall(std::string_view hex) { return VanyxBLEUtils::dataTransfromBigOrSmall(hex); }

bool isVanyxCompanyAdvertisementData(std::span<const uint8_t> data) {
  // The length is compared first, so the two byte reads are in range even for empty data.
  return data.size() == kVanyxCompanyAdvertisementLength && data[0] == 0x07 && data[1] == 0xD0;
}

bool isVanyxCompanyAdvertisementData(const std::optional<Bytes>& data) {
  return data && isVanyxCompanyAdvertisementData(std::span<const uint8_t>(*data));
}

std::optional<std::vector<std::string>> groupAddressListFromParams(const std::optional<Bytes>& params) {
  if (!params || params->size() < 10) return std::nullopt;
  ByteReader reader(*params);
  // Passes over byte 0, so the eight reads below take bytes 1 to 8.
  reader.skip(1);
  std::vector<std::string> out;
  out.reserve(8);
  for (int i = 0; i < 8; ++i) {
    auto byte = reader.u8();
    if (!byte) return std::nullopt;
    out.push_back(hexStringFromData(std::span<const uint8_t>(&*byte, 1)));
  }
  return out;
}

std::optional<std::vector<BleUuid>> vanyxFrameServiceUuids(std::span<const uint8_t> frame) {
  if (frame.size() % 2 != 0) return std::nullopt;
  ByteReader reader(frame);
  std::vector<BleUuid> out;
  out.reserve(frame.size() / 2);
  while (!reader.atEnd()) {
    // Frame bytes 40 12 become the UUID 0x1240. The even length tested above means each read finds
    // a full pair.
    auto value = reader.u16le();
    if (!value) return std::nullopt;
    out.push_back(BleUuid::from16(*value));
  }
  return out;
}

std::string advStrWithServices(const std::vector<BleUuid>& uuids) {
  std::string out;
  out.reserve(uuids.size() * 4);
  for (const BleUuid& uuid : uuids) {
    // One wider UUID voids the whole text, since leaving it out would shift the bytes of those
    // after it.
    if (uuid.byteWidth() != 2) return {};
    out += dataTransfromBigOrSmall(hexStringFromData(uuid.data()));
  }
  return out;
}

std::optional<Bytes> vanyxFrameFromServiceUuids(const std::vector<BleUuid>& uuids) {
  Bytes out;
  out.reserve(uuids.size() * 2);
  for (const BleUuid& uuid : uuids) {
    if (uuid.byteWidth() != 2) return std::nullopt;
    // The dereference relies on the width test just above. The value 0x1240 is then written as 40
    // 12, low byte first.
    const uint16_t value = *uuid.shortValue16();
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
  }
  return out;
}

}  // namespace vanyx
