/*
 * Reads D-Bus values out of sd-bus messages into DBusValue trees that own their contents, apart
 * from file descriptors. readValueAt() peeks at the next type and recurses into variants, arrays,
 * dictionaries and structs with a depth limit. readProperties() and readInterfaces() build on it
 * and move the entries into maps by name. The accessors answer none or null when a value is of
 * another kind, so callers need not check the kind first.
 */
#include "platform/dbus/dbus_values.h"

#include <systemd/sd-bus.h>

#include <limits>
#include <type_traits>

namespace vanyx::dbus {
namespace {

// D-Bus allows 32 nested arrays and 32 nested structs; variants add levels of their own.
constexpr int kMaxValueDepth = 64;

template <typename T>
bool readBasicAs(sd_bus_message* message, char type, T& value) {
  // sd-bus answers 0 at the end of a container, which counts as a failure here. T must have the
  // width sd-bus writes for `type`, since it stores through the pointer.
  return sd_bus_message_read_basic(message, type, &value) > 0;
}

// One integer of D-Bus type `type`, read as T and kept as the value's signed or unsigned integer.
template <typename T>
bool readIntegerAs(sd_bus_message* message, char type, DBusValue& out) {
  T v = 0;
  if (!readBasicAs(message, type, v)) return false;
  // The signedness of T picks the field: an 'n' of -5 goes to `integer`, a 'y' of 200 to
  // `unsignedInteger`. The other field stays 0, so readers go by `kind` or use asInteger().
  if constexpr (std::is_signed_v<T>) {
    out.kind = DBusValue::Kind::integer;
    out.integer = v;
  } else {
    out.kind = DBusValue::Kind::unsignedInteger;
    out.unsignedInteger = v;
  }
  return true;
}

// On false, `out` may be partly filled and containers may still be open, so the message should not
// be read further.
bool readValueAt(sd_bus_message* message, DBusValue& out, int depth) {
  if (depth > kMaxValueDepth) return false;
  char type = 0;
  const char* contents = nullptr;
  // Peeking does not consume the value. For a container, `contents` is the signature inside it,
  // which entering it needs. The end of the message counts as failure.
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return false;
  // Clears what a reused `out` held, so no items or entries of an earlier value remain.
  out = DBusValue{};
  switch (type) {
    case 'y':
      return readIntegerAs<uint8_t>(message, type, out);
    case 'b': {
      // sd-bus stores a boolean as an int; a bool here would be overrun.
      int v = 0;
      if (!readBasicAs(message, type, v)) return false;
      out.kind = DBusValue::Kind::boolean;
      out.boolean = v != 0;
      return true;
    }
    case 'n':
      return readIntegerAs<int16_t>(message, type, out);
    case 'q':
      return readIntegerAs<uint16_t>(message, type, out);
    case 'i':
      return readIntegerAs<int32_t>(message, type, out);
    case 'u':
      return readIntegerAs<uint32_t>(message, type, out);
    case 'x':
      return readIntegerAs<int64_t>(message, type, out);
    case 't':
      return readIntegerAs<uint64_t>(message, type, out);
    case 'd': {
      double v = 0;
      if (!readBasicAs(message, type, v)) return false;
      out.kind = DBusValue::Kind::floating;
      out.floating = v;
      return true;
    }
    case 'h': {
      int v = -1;
      if (!readBasicAs(message, type, v)) return false;
      out.kind = DBusValue::Kind::fd;  // borrowed from the message: dup() it to keep it
      out.integer = v;
      return true;
    }
    case 's':
    case 'o':
    case 'g': {
      const char* v = nullptr;
      if (!readBasicAs(message, type, v) || v == nullptr) return false;
      out.kind = type == 'o' ? DBusValue::Kind::objectPath : DBusValue::Kind::string;
      out.text = v;
      return true;
    }
    case 'v': {
      if (sd_bus_message_enter_container(message, 'v', contents) <= 0) return false;
      // The inner value is written over `out`, so no trace of the variant remains: a variant
      // holding the string "on" reads as that string. Each level still adds to the depth, which
      // bounds variants nested in variants.
      if (!readValueAt(message, out, depth + 1)) return false;
      return sd_bus_message_exit_container(message) >= 0;
    }
    case 'a': {
      std::string inner = contents ? contents : "";
      if (inner == "y") {
        const void* data = nullptr;
        size_t size = 0;
        // `data` points into the message, so the bytes are copied below. An empty array keeps the
        // kind `bytes` with nothing in it.
        if (sd_bus_message_read_array(message, 'y', &data, &size) < 0) return false;
        out.kind = DBusValue::Kind::bytes;
        const auto* begin = static_cast<const uint8_t*>(data);
        if (size > 0 && begin != nullptr) out.bytes.assign(begin, begin + size);
        return true;
      }
      if (sd_bus_message_enter_container(message, 'a', contents) <= 0) return false;
      // Dictionary entries have their signature in braces: for a{sv} `inner` is "{sv}", and
      // cutting the first and last character leaves "sv", which entering an entry asks for.
      if (!inner.empty() && inner.front() == '{' && inner.size() >= 2) {
        out.kind = DBusValue::Kind::dict;
        std::string entry = inner.substr(1, inner.size() - 2);
        for (;;) {
          int r = sd_bus_message_enter_container(message, 'e', entry.c_str());
          if (r < 0) return false;
          // 0 means that the array has no further entry.
          if (r == 0) break;
          DBusValue key;
          DBusValue value;
          if (!readValueAt(message, key, depth + 1) || !readValueAt(message, value, depth + 1)) return false;
          if (sd_bus_message_exit_container(message) < 0) return false;
          out.entries.push_back({std::move(key), std::move(value)});
        }
      } else {
        out.kind = DBusValue::Kind::array;
        while (sd_bus_message_at_end(message, 0) == 0) {
          DBusValue item;
          if (!readValueAt(message, item, depth + 1)) return false;
          out.items.push_back(std::move(item));
        }
      }
      return sd_bus_message_exit_container(message) >= 0;
    }
    case 'r': {
      if (sd_bus_message_enter_container(message, 'r', contents) <= 0) return false;
      // A struct is kept like an array, its members in order; they may differ in kind, and the
      // result no longer tells the two apart.
      out.kind = DBusValue::Kind::array;
      while (sd_bus_message_at_end(message, 0) == 0) {
        DBusValue item;
        if (!readValueAt(message, item, depth + 1)) return false;
        out.items.push_back(std::move(item));
      }
      return sd_bus_message_exit_container(message) >= 0;
    }
    default:
      return false;
  }
}

}  // namespace

const DBusValue* DBusValue::find(const std::string& key) const {
  for (const auto& [k, v] : entries) {
    // The first match wins if a key is repeated. The pointer leads into `entries` and holds until
    // they change. A value that is not a dictionary has no entries and gives null.
    if ((k.kind == Kind::string || k.kind == Kind::objectPath) && k.text == key) return &v;
  }
  return nullptr;
}

const DBusValue* DBusValue::findNumber(uint64_t key) const {
  for (const auto& [k, v] : entries) {
    // Compared through asInteger(), so a key of 76 is found whether it was sent signed or
    // unsigned. Negative keys and keys above the int64_t maximum never match.
    if (auto n = k.asInteger(); n && *n >= 0 && uint64_t(*n) == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> DBusValue::asString() const {
  if (kind == Kind::string || kind == Kind::objectPath) return text;
  return std::nullopt;
}

std::optional<bool> DBusValue::asBool() const {
  if (kind == Kind::boolean) return boolean;
  return std::nullopt;
}

std::optional<int64_t> DBusValue::asInteger() const {
  if (kind == Kind::integer) return integer;
  // 9223372036854775807 still fits; one more gives none instead of wrapping to a negative number.
  if (kind == Kind::unsignedInteger && unsignedInteger <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return int64_t(unsignedInteger);
  }
  return std::nullopt;
}

std::optional<double> DBusValue::asDouble() const {
  if (kind == Kind::floating) return floating;
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (auto n = asInteger()) return double(*n);
  return std::nullopt;
}

std::optional<std::vector<std::string>> DBusValue::asStrings() const {
  if (kind != Kind::array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : items) {
    // Items that are not strings are skipped, so the list may be shorter than the array; an empty
    // array gives an empty list, not none.
    if (auto s = item.asString()) out.push_back(*s);
  }
  return out;
}

bool readValue(sd_bus_message* message, DBusValue& out) { return readValueAt(message, out, 0); }

bool readProperties(sd_bus_message* message, PropertyMap& out) {
  DBusValue dict;
  if (!readValue(message, dict) || dict.kind != DBusValue::Kind::dict) return false;
  for (auto& [k, v] : dict.entries) {
    // `out` is not cleared: new values replace those of the same name and the others stay. When
    // reading fails it is left untouched.
    if (k.kind == DBusValue::Kind::string) out[k.text] = std::move(v);
  }
  return true;
}

bool readInterfaces(sd_bus_message* message, InterfaceMap& out) {
  DBusValue dict;
  if (!readValue(message, dict) || dict.kind != DBusValue::Kind::dict) return false;
  for (auto& [k, v] : dict.entries) {
    // An entry of the wrong shape is skipped and the rest is still read.
    if (k.kind != DBusValue::Kind::string || v.kind != DBusValue::Kind::dict) continue;
    // Creates the entry even when no property follows, so an interface without properties is still
    // listed.
    PropertyMap& properties = out[k.text];
    for (auto& [name, value] : v.entries) {
      if (name.kind == DBusValue::Kind::string) properties[name.text] = std::move(value);
    }
  }
  return true;
}

}  // namespace vanyx::dbus
