// What the BlueZ radio reads out of D-Bus messages: the conversions of BlueZ's property dictionaries into the
// platform's records (advertisement data, GATT flags, values). They are pure functions of the copied values
// (platform/dbus/dbus_values.h), so damaged or hostile dictionaries are handled (and fuzzed) without a bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"
#include "platform/dbus/dbus_values.h"

namespace vanyx::bluez {

using dbus::DBusEntry;
using dbus::DBusValue;
using dbus::InterfaceMap;
using dbus::PropertyMap;
using dbus::readInterfaces;
using dbus::readProperties;
using dbus::readValue;

// The company identifier of the SDK's own devices, as BlueZ keys their manufacturer data: 0x07D0, and 0xD007
// for the devices that write it high byte first (their scanners look for the bytes 07 D0).
inline constexpr uint16_t kBleCompanyIdVanyx = 0x07D0;
inline constexpr uint16_t kBleCompanyIdVanyxSwapped = 0xD007;

// Every entry of a Device1's ManufacturerData, as (company identifier, bytes after it): the SDK's own
// company first, then the others by company identifier. Entries of the wrong type are left out.
std::vector<std::pair<uint16_t, Bytes>> manufacturerEntries(const PropertyMap& device);
// The advertisement data a Device1's properties describe: Name, or an Alias that is not BlueZ's fallback to
// the address, as the local name; the first of manufacturerEntries() as ManufacturerData (company
// identifier, little endian, in front of its bytes); UUIDs, ServiceData and TxPower. Entries of the wrong
// type are left out.
BleAdvertisementData advertisementFromDevice(const PropertyMap& device);
// The characteristic property bits a GattCharacteristic1's Flags stand for.
uint32_t propertiesFromFlags(const std::vector<std::string>& flags);
// The UUID of a GATT object's UUID property, or none.
std::optional<BleUuid> uuidProperty(const PropertyMap& properties);
// An array of bytes from a Value property (none when it is something else).
std::optional<Bytes> bytesProperty(const PropertyMap& properties, const std::string& name);

// "AA:BB:CC:DD:EE:FF" <-> the platform's identifier of that device: the address as the last group of an
// otherwise zero UUID ("00000000-0000-0000-0000-AABBCCDDEEFF"). BlueZ knows a device only by its address,
// and the platform identifier must be a UUID that stays the same for the device; this form is both, and
// leads back to the address for retrieval.
std::optional<std::string> identifierFromAddress(const std::string& address);
std::optional<std::string> addressFromIdentifier(const std::string& identifier);

}  // namespace vanyx::bluez
