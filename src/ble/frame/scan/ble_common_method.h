// Small tests and builders the BLE layer shares: whether an advertisement comes from one of our own
// devices, an advertisement rebuilt from raw advertising bytes, the firmware-update type byte, the address
// header of a sub-device (child node) inside a Security-generation frame, and capability bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/core/child_node_sec_type.h"
#include "foundation/bytes.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

// The 16-bit service UUIDs our devices advertise.
inline constexpr uint16_t kVanyxBLEServiceUuidFD50 = 0xFD50;
inline constexpr uint16_t kVanyxBLEServiceUuidA201 = 0xA201;

// Advertising structure types read from raw advertising bytes (assigned numbers).
inline constexpr uint8_t kVanyxAdTypeIncomplete16BitUuids = 0x02;
inline constexpr uint8_t kVanyxAdTypeCompleteLocalName = 0x09;
inline constexpr uint8_t kVanyxAdTypeServiceData16Bit = 0x16;
inline constexpr uint8_t kVanyxAdTypeManufacturerData = 0xFF;

class VanyxBLECommonMethod {
 public:
  // One process-wide instance; every operation is a class method and does not need it.
  static VanyxBLECommonMethod& sharedInstance();

  // True for an advertisement of our own devices: service UUID FD50, service data under FD50, Classic
  // dual-mode manufacturer data (04 59, 84 59), or Classic / Plus / Security manufacturer data (02 59,
  // 82 59, 02 69, 82 69, 59 02, D0 07) together with service UUID A201 or FD50.
  static bool isVanyxBLEDevice(const BleAdvertisementData& advertisement);
  // True when A201 or FD50 is among the advertised service UUIDs.
  static bool isVanyxDeviceWithServiceId(const BleAdvertisementData& advertisement);

  // The advertisement of raw advertising bytes: 00, the length n of the structures, then n bytes of
  // structures (length, type, value). None when the first byte is not 00 or there is no length byte. A
  // structure of length 0 or one running past the end stops the parse, keeping what was read before.
  static std::optional<BleAdvertisementData> getAdvertisementData(const Bytes& raw);
  // The same for the structures alone as hex text; none for empty text.
  static std::optional<BleAdvertisementData> getAdvertisementDataWithBroadcast(std::string_view hex);

  // One byte: the firmware-update type (0 gives 00, 1 gives 01, 16 gives 10).
  static Bytes otaTypeData(uint32_t type);
  static uint8_t otaTypeUint8(uint32_t type);

  // 00, id length, the id bytes (the node id as hex text); none for an id over 255 bytes.
  static std::optional<Bytes> childDeviceInfoWithNodeId(std::string_view nodeId);
  // The header with its total length in front: secType 1: 00, id length, id bytes from hex text; secType 2:
  // 01, id length, the id's UTF-8 text; other secTypes: id length and the text without a kind byte. None
  // when the id or the header after the length byte would not fit in 255 bytes.
  static std::optional<Bytes> childDeviceLengthAndInfoWithNodeId(std::string_view nodeId, int secType);

  // True when bit `index` of the capability word is set (false for an index of 64 or more).
  static bool capabilityIsSupport(uint64_t capability, uint32_t index);
  // True when (word AND 0x03) and (word AND 0x0A) are both not 0.
  static bool isDualModeDeviceBycapability(uint32_t capability);

  // Forwarders to VanyxBLEGeneralHelper.
  static std::string string2JSONString(std::string_view text);
  static int configConnect(const Value& config);
  static int configDisconnect(const Value& config);
};

}  // namespace vanyx
