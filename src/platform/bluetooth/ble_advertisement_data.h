// BleAdvertisementData: what one advertisement carried, as the platform reports it to a scanning central,
// and BleAdvertisingPayload: what the phone asks to advertise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

// Keys of the dictionary form, the platform's names for the advertisement's fields.
inline constexpr std::string_view kCBAdvDataLocalName = "kCBAdvDataLocalName";
inline constexpr std::string_view kCBAdvDataManufacturerData = "kCBAdvDataManufacturerData";
inline constexpr std::string_view kCBAdvDataServiceUUIDs = "kCBAdvDataServiceUUIDs";
inline constexpr std::string_view kCBAdvDataServiceData = "kCBAdvDataServiceData";
inline constexpr std::string_view kCBAdvDataOverflowServiceUUIDs = "kCBAdvDataOverflowServiceUUIDs";
inline constexpr std::string_view kCBAdvDataSolicitedServiceUUIDs = "kCBAdvDataSolicitedServiceUUIDs";
inline constexpr std::string_view kCBAdvDataTxPowerLevel = "kCBAdvDataTxPowerLevel";
inline constexpr std::string_view kCBAdvDataIsConnectable = "kCBAdvDataIsConnectable";

struct BleAdvertisementData {
  std::optional<std::string> localName;
  // Begins with the Bluetooth company identifier, least significant byte first.
  std::optional<Bytes> manufacturerData;
  std::vector<BleUuid> serviceUuids;
  // Service data per service UUID, in the order advertised; one entry per UUID.
  std::vector<std::pair<BleUuid, Bytes>> serviceData;
  std::vector<BleUuid> overflowServiceUuids;
  std::vector<BleUuid> solicitedServiceUuids;
  std::optional<int> txPowerLevel;
  std::optional<bool> isConnectable;

  bool operator==(const BleAdvertisementData&) const = default;

  // The service data of `uuid`, or none.
  const Bytes* serviceDataFor(const BleUuid& uuid) const;
  // Sets (replaces) the service data of `uuid`.
  void setServiceData(const BleUuid& uuid, Bytes data);
  // True when `uuid` is among the advertised (or overflow) service UUIDs.
  bool advertisesService(const BleUuid& uuid) const;

  // The dictionary form the rest of the SDK passes around: a JSON object keyed by the kCBAdvData names,
  // absent fields left out. Bytes are lower-case hex text; UUIDs their platform text ("FD50"); service
  // data an object from UUID text to hex text; the connectable flag a boolean; the power level a number.
  Value toDictionary() const;
  // Reads the dictionary form back. Entries of the wrong type and UUID texts that do not parse are left out,
  // so a damaged stored dictionary gives what can still be read, never a failure.
  static BleAdvertisementData fromDictionary(const Value& dictionary);
};

// An iBeacon advertisement: proximity UUID, major, minor and the calibrated strength at one metre.
struct BleBeaconPayload {
  std::array<uint8_t, 16> proximityUuid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  int8_t measuredPower = 0;

  // The proximity UUID from its 36-character dashed text; none when the text is not one.
  static std::optional<std::array<uint8_t, 16>> parseProximityUuid(std::string_view text);
};

// Apple's company identifier, under which the iBeacon layout is carried.
inline constexpr uint16_t kBleCompanyIdApple = 0x004C;

// The manufacturer data of an iBeacon: company 0x004C (little endian), type 0x02, length 0x15, the
// proximity UUID, major and minor (big endian) and the measured power.
Bytes bleBeaconManufacturerData(const BleBeaconPayload& beacon);

// What the phone's peripheral manager is asked to advertise: a local name and service UUIDs, or an
// iBeacon (which then is the whole advertisement).
struct BleAdvertisingPayload {
  std::optional<std::string> localName;
  std::vector<BleUuid> serviceUuids;
  std::optional<BleBeaconPayload> beacon;

  // The advertisement a scanner receives for this payload.
  BleAdvertisementData toAdvertisementData() const;
};

}  // namespace vanyx
