#include "ble/frame/scan/ble_common_method.h"

#include <algorithm>

#include "ble/frame/ble_general_helper.h"
#include "ble/frame/ble_utils.h"
#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/hex.h"
#include "foundation/never_destroyed.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

// Manufacturer-data prefixes (first two bytes, big-endian) of our advertisement kinds.
constexpr uint16_t kCommonMethodDualModePrefixes[] = {0x0459, 0x8459};
constexpr uint16_t kCommonMethodServiceIdPrefixes[] = {0x0259, 0x8259, 0x0269, 0x8269, 0x5902, 0xD007};
constexpr size_t kCommonMethodMaxLengthByte = 0xFF;

bool commonMethodUuidIs(const BleUuid& uuid, uint16_t value) {
  return vanyxsdk_asciiUpper(uuid.uuidString()) == BleUuid::from16(value).uuidString();
}

BleUuid commonMethodLittleEndianUuid(std::span<const uint8_t> value) {
  return BleUuid::from16(static_cast<uint16_t>(value[0] | (value[1] << 8)));
}

void applyAdvertisingStructure(BleAdvertisementData& advertisement, uint8_t type, std::span<const uint8_t> value) {
  switch (type) {
    case kVanyxAdTypeIncomplete16BitUuids:
      if (value.size() >= 2) advertisement.serviceUuids = {commonMethodLittleEndianUuid(value)};
      break;
    case kVanyxAdTypeServiceData16Bit:
      if (value.size() >= 2) {
        advertisement.serviceData.clear();
        advertisement.setServiceData(commonMethodLittleEndianUuid(value), Bytes(value.begin() + 2, value.end()));
      }
      break;
    case kVanyxAdTypeCompleteLocalName: {
      const auto zero = std::find(value.begin(), value.end(), 0);
      advertisement.localName = std::string(value.begin(), zero);
      break;
    }
    case kVanyxAdTypeManufacturerData:
      advertisement.manufacturerData = Bytes(value.begin(), value.end());
      break;
    default:
      break;
  }
}

BleAdvertisementData parseAdvertisingStructures(std::span<const uint8_t> structures) {
  BleAdvertisementData advertisement;
  ByteReader reader(structures);
  while (!reader.atEnd()) {
    const auto length = reader.u8();
    if (!length || *length == 0) break;
    const auto type = reader.u8();
    const auto value = reader.span(*length - 1);
    if (!type || !value) break;
    applyAdvertisingStructure(advertisement, *type, *value);
  }
  return advertisement;
}

// The kind byte (when there is one), id length and id of a sub-device header; none for an id over 255 bytes.
std::optional<Bytes> childNodeHeader(std::optional<uint8_t> kind, const Bytes& id) {
  if (id.size() > kCommonMethodMaxLengthByte) return std::nullopt;
  ByteWriter writer;
  if (kind) writer.u8(*kind);
  writer.u8(static_cast<uint8_t>(id.size()));
  writer.bytes(id);
  return writer.take();
}

}  // namespace

VanyxBLECommonMethod& VanyxBLECommonMethod::sharedInstance() {
  static NeverDestroyed<VanyxBLECommonMethod> instance;
  return instance.get();
}

bool VanyxBLECommonMethod::isVanyxDeviceWithServiceId(const BleAdvertisementData& advertisement) {
  return std::any_of(advertisement.serviceUuids.begin(), advertisement.serviceUuids.end(), [](const BleUuid& uuid) {
    return commonMethodUuidIs(uuid, kVanyxBLEServiceUuidA201) || commonMethodUuidIs(uuid, kVanyxBLEServiceUuidFD50);
  });
}

bool VanyxBLECommonMethod::isVanyxBLEDevice(const BleAdvertisementData& advertisement) {
  for (const BleUuid& uuid : advertisement.serviceUuids) {
    if (commonMethodUuidIs(uuid, kVanyxBLEServiceUuidFD50)) return true;
  }
  if (advertisement.serviceDataFor(BleUuid::from16(kVanyxBLEServiceUuidFD50)) != nullptr) return true;
  if (!advertisement.manufacturerData || advertisement.manufacturerData->size() < 2) return false;
  const Bytes& data = *advertisement.manufacturerData;
  const uint16_t prefix = static_cast<uint16_t>((data[0] << 8) | data[1]);
  if (std::find(std::begin(kCommonMethodDualModePrefixes), std::end(kCommonMethodDualModePrefixes), prefix) !=
      std::end(kCommonMethodDualModePrefixes)) {
    return true;
  }
  if (std::find(std::begin(kCommonMethodServiceIdPrefixes), std::end(kCommonMethodServiceIdPrefixes), prefix) !=
      std::end(kCommonMethodServiceIdPrefixes)) {
    return isVanyxDeviceWithServiceId(advertisement);
  }
  return false;
}

std::optional<BleAdvertisementData> VanyxBLECommonMethod::getAdvertisementData(const Bytes& raw) {
  ByteReader reader(raw);
  const auto marker = reader.u8();
  const auto length = reader.u8();
  if (!marker || *marker != 0 || !length) return std::nullopt;
  const auto structures = reader.span(std::min<size_t>(*length, reader.remaining()));
  return parseAdvertisingStructures(*structures);
}

std::optional<BleAdvertisementData> VanyxBLECommonMethod::getAdvertisementDataWithBroadcast(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  return parseAdvertisingStructures(vanyxsdk_dataFromHexString(hex));
}

Bytes VanyxBLECommonMethod::otaTypeData(uint32_t type) {
  Bytes data = vanyxsdk_dataFromHexString(VanyxBLEUtils::ToHex(type));
  data.resize(1);
  return data;
}

uint8_t VanyxBLECommonMethod::otaTypeUint8(uint32_t type) { return otaTypeData(type)[0]; }

std::optional<Bytes> VanyxBLECommonMethod::childDeviceInfoWithNodeId(std::string_view nodeId) {
  return childNodeHeader(0x00, vanyxsdk_dataFromHexString(nodeId));
}

std::optional<Bytes> VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId(std::string_view nodeId, int secType) {
  const Bytes text(nodeId.begin(), nodeId.end());
  std::optional<Bytes> header;
  if (secType == kVanyxChildNodeSecTypeHexId) {
    header = childNodeHeader(0x00, vanyxsdk_dataFromHexString(nodeId));
  } else if (secType == kVanyxChildNodeSecTypeTextId) {
    header = childNodeHeader(0x01, text);
  } else {
    header = childNodeHeader(std::nullopt, text);
  }
  if (!header || header->size() > kCommonMethodMaxLengthByte) return std::nullopt;
  header->insert(header->begin(), static_cast<uint8_t>(header->size()));
  return header;
}

bool VanyxBLECommonMethod::capabilityIsSupport(uint64_t capability, uint32_t index) {
  return index < 64 && ((capability >> index) & 1) != 0;
}

bool VanyxBLECommonMethod::isDualModeDeviceBycapability(uint32_t capability) {
  return (capability & 0x03) != 0 && (capability & 0x0A) != 0;
}

std::string VanyxBLECommonMethod::string2JSONString(std::string_view text) {
  return VanyxBLEGeneralHelper::string2JSONString(text);
}

int VanyxBLECommonMethod::configConnect(const Value& config) { return VanyxBLEGeneralHelper::configConnect(config); }

int VanyxBLECommonMethod::configDisconnect(const Value& config) {
  return VanyxBLEGeneralHelper::configDisconnect(config);
}

}  // namespace vanyx
