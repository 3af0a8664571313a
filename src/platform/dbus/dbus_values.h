// Any D-Bus value as a self-contained copy, and its reading out of a message. The platform's D-Bus backends
// read what their services send through these, so damaged or hostile messages are handled (and fuzzed) in
// one place, without a bus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"

struct sd_bus_message;

namespace vanyx::dbus {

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
  std::optional<double> asDouble() const;    // a double (integers too)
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

}  // namespace vanyx::dbus
