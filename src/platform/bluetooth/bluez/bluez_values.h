// What the BlueZ radio reads out of D-Bus messages: a self-contained copy of any D-Bus value, the reading of
// one from a message, and the conversions of BlueZ's property dictionaries into the platform's records
// (advertisement data, GATT flags, values). The conversions are pure functions of the copied values, so
// damaged or hostile dictionaries are handled (and fuzzed) without a bus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"

struct sd_bus_message;

namespace vanyx::bluez {

struct DBusEntry;

// One D-Bus value. Integers of every width are held widened (signed ones in `integer`, unsigned ones in
// `unsignedInteger`); an array of bytes is held as `bytes`; a variant is held as the value it carries.
struct DBusValue {
  enum class Kind { none, boolean, integer, unsignedInteger, floating, string, objectPath, bytes, array, dict, fd };
  Kind kind = Kind::none;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double floating = 0;
  std::string text;                                 // string, object path, signature
  Bytes bytes;                                      // array of bytes
  std::vector<DBusValue> items;                     // array or struct
  std::vector<DBusEntry> entries;                   // dictionary, in message order

  // The entry of a dictionary under a string key, or none.
  const DBusValue* find(const std::string& key) const;
  // The entry of a dictionary under an integer key (either signedness), or none.
  const DBusValue* findNumber(uint64_t key) const;
  std::optional<std::string> asString() const;
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInteger() const;  // either signedness, when it fits
  std::optional<std::vector<std::string>> asStrings() const;
};

struct DBusEntry {
  DBusValue key;
  DBusValue value;
};

using PropertyMap = std::map<std::string, DBusValue>;             // property name -> value
using InterfaceMap = std::map<std::string, PropertyMap>;          // interface name -> properties

// Reads the next complete value of `message` (a basic value, an array, a dictionary, a struct or a variant)
// into `out`. Answers false (and leaves the message where the failure was) when the message does not hold
// one; nesting deeper than D-Bus allows is refused.
bool readValue(sd_bus_message* message, DBusValue& out);
// Reads an a{sv} into `out`.
bool readProperties(sd_bus_message* message, PropertyMap& out);
// Reads an a{sa{sv}} (the interfaces of one object) into `out`.
bool readInterfaces(sd_bus_message* message, InterfaceMap& out);

// The advertisement data a Device1's properties describe: Alias or Name as the local name, ManufacturerData
// (company identifier, little endian, in front of its bytes; the lowest company when several are given),
// UUIDs, ServiceData and TxPower. Entries of the wrong type are left out.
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
