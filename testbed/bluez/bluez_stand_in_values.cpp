/*
 * Writes property values into D-Bus messages and puts the radio's terms into BlueZ's words. The
 * append functions nest: interfaces hold properties, each property is a variant, and byte arrays
 * share one helper. They share no state but the message, whose open containers behave like a
 * stack, so each one opened is closed in reverse order. A negative sd-bus result goes straight up
 * with containers still open, so after a failure the caller must drop the message, not send it.
 */
#include "testbed/bluez/bluez_stand_in_values.h"

#include <cctype>
#include <cstdio>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_gatt.h"

namespace vanyx::testbed::bluez_stand_in_detail {

// Only the type is set. The other fields keep their defaults, and since Prop's equality compares
// all of them, two values of one type are equal exactly when the field in use is.
Prop propOf(Prop::Type type) {
  Prop p;
  p.type = type;
  return p;
}
Prop boolean(bool v) { return propWith(Prop::Type::boolean, &Prop::flag, v); }
Prop int16(int64_t v) { return propWith(Prop::Type::int16, &Prop::number, v); }
// The number is stored and compared at 64 bits and narrowed only in appendVariant, so v should be
// within 0 to 65535: 65537 would go out as 1.
Prop uint16(int64_t v) { return propWith(Prop::Type::uint16, &Prop::number, v); }
Prop string(std::string v) { return propWith(Prop::Type::string, &Prop::text, std::move(v)); }
Prop objectPath(std::string v) { return propWith(Prop::Type::path, &Prop::text, std::move(v)); }
Prop strings(std::vector<std::string> v) { return propWith(Prop::Type::strings, &Prop::list, std::move(v)); }
Prop bytes(Bytes v) { return propWith(Prop::Type::bytes, &Prop::bytes, std::move(v)); }

int appendBytesVariant(sd_bus_message* m, const Bytes& b) {
  // A variant states its content's signature when it is opened, here an array of bytes. Empty
  // input still gives a complete variant, holding an array of length zero.
  int r = sd_bus_message_open_container(m, 'v', "ay");
  if (r < 0) return r;
  if ((r = sd_bus_message_append_array(m, 'y', b.data(), b.size())) < 0) return r;
  return sd_bus_message_close_container(m);
}

int appendVariant(sd_bus_message* m, const Prop& p) {
  int r = 0;
  switch (p.type) {
    case Prop::Type::boolean:
      return sd_bus_message_append(m, "v", "b", p.flag ? 1 : 0);
    case Prop::Type::int16:
      // The argument passes through C varargs, where sd-bus reads an int for "n" and "q". The cast
      // narrows the 64-bit number, which then promotes to that int.
      return sd_bus_message_append(m, "v", "n", int16_t(p.number));
    case Prop::Type::uint16:
      return sd_bus_message_append(m, "v", "q", uint16_t(p.number));
    case Prop::Type::string:
      return sd_bus_message_append(m, "v", "s", p.text.c_str());
    case Prop::Type::path:
      return sd_bus_message_append(m, "v", "o", p.text.c_str());
    case Prop::Type::strings:
      // The variant takes the full signature "as", the array inside it only its element type "s".
      // An empty list still sends an empty array.
      if ((r = sd_bus_message_open_container(m, 'v', "as")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
      for (const auto& s : p.list) {
        if ((r = sd_bus_message_append(m, "s", s.c_str())) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
    case Prop::Type::bytes:
      return appendBytesVariant(m, p.bytes);
    case Prop::Type::manufacturer:
      // Three levels: variant, array, then one dictionary entry per company with a uint16 key and
      // a variant of bytes. The entry closes inside the loop, the array and the variant after it.
      if ((r = sd_bus_message_open_container(m, 'v', "a{qv}")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "{qv}")) < 0) return r;
      for (const auto& [company, data] : p.manufacturer) {
        if ((r = sd_bus_message_open_container(m, 'e', "qv")) < 0) return r;
        if ((r = sd_bus_message_append(m, "q", company)) < 0) return r;
        if ((r = appendBytesVariant(m, data)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
    case Prop::Type::serviceData:
      // Same nesting as for manufacturer, but with string keys, written exactly as the map holds
      // them.
      if ((r = sd_bus_message_open_container(m, 'v', "a{sv}")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
      for (const auto& [uuid, data] : p.serviceData) {
        if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
        if ((r = sd_bus_message_append(m, "s", uuid.c_str())) < 0) return r;
        if ((r = appendBytesVariant(m, data)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
  }
  // Reached only when the type is outside the enum, since each enumerator returns above.
  return -EINVAL;
}


int appendProps(sd_bus_message* m, const Props& props) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const auto& [name, value] : props) {
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", name.c_str())) < 0) return r;
    if ((r = appendVariant(m, value)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

int appendInterfaces(sd_bus_message* m, const Interfaces& interfaces) {
  // An interface without properties still gets its entry, with an empty dictionary, so the
  // receiver learns that it exists.
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  for (const auto& [name, props] : interfaces) {
    if ((r = sd_bus_message_open_container(m, 'e', "sa{sv}")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", name.c_str())) < 0) return r;
    if ((r = appendProps(m, props)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

std::string bluezUuid(const BleUuid& uuid) {
  // Going through the 128-bit form gives a short UUID its long text: 180D becomes
  // 0000180d-0000-1000-8000-00805f9b34fb once lowered.
  std::string text = BleUuid::from128(uuid.full128()).uuidString();
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> flagsOf(uint32_t properties) {
  // The order is fixed by the tests below, so equal masks give equal lists, and Prop compares
  // lists in order. Bits not tested here are dropped.
  std::vector<std::string> flags;
  if (properties & kBlePropertyBroadcast) flags.push_back("broadcast");
  if (properties & kBlePropertyRead) flags.push_back("read");
  if (properties & kBlePropertyWriteWithoutResponse) flags.push_back("write-without-response");
  if (properties & kBlePropertyWrite) flags.push_back("write");
  if (properties & kBlePropertyNotify) flags.push_back("notify");
  if (properties & kBlePropertyIndicate) flags.push_back("indicate");
  return flags;
}

std::pair<std::string, std::string> attErrorReply(int64_t code) {
  switch (code) {
    case kBleAttReadNotPermitted:
      return {"org.bluez.Error.NotPermitted", "Read not permitted"};
    case kBleAttWriteNotPermitted:
      return {"org.bluez.Error.NotPermitted", "Write not permitted"};
    // Three ATT codes share one reply, so the caller on the bus cannot tell them apart.
    case kBleAttInsufficientAuthentication:
    case kBleAttInsufficientEncryption:
    case kBleAttInsufficientEncryptionKeySize:
      return {"org.bluez.Error.NotPermitted", "Not paired"};
    case kBleAttInsufficientAuthorization:
      return {"org.bluez.Error.NotAuthorized", "Not authorized"};
    case kBleAttInvalidOffset:
      return {"org.bluez.Error.InvalidArguments", "Invalid offset"};
    case kBleAttInvalidAttributeValueLength:
      return {"org.bluez.Error.InvalidArguments", "Invalid Length"};
    case kBleAttRequestNotSupported:
      return {"org.bluez.Error.NotSupported", "Not supported"};
    default: {
      char text[48];
      // ATT error codes are one byte, shown as two digits: 14 gives 0x0e. The text takes 37
      // characters and its terminator, within the 48.
      std::snprintf(text, sizeof text, "Operation failed with ATT error: 0x%02x", unsigned(code & 0xFF));
      return {"org.bluez.Error.Failed", text};
    }
  }
}

std::string reasonOf(const std::optional<VanyxError>& error) {
  if (!error) return "org.bluez.Reason.Local";
  if (error->code == kBleErrorConnectionTimeout) return "org.bluez.Reason.Timeout";
  if (error->code == kBleErrorPeripheralDisconnected) return "org.bluez.Reason.Remote";
  return "org.bluez.Reason.Unknown";
}

void replyError(sd_bus_message* call, const std::string& name, const std::string& message) {
  // The error only borrows both strings' pointers, which stay valid through the reply, and needs
  // no freeing. The reference to the call stays with the caller.
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name.c_str(), message.c_str());
  sd_bus_reply_method_error(call, &error);
}

}  // namespace vanyx::testbed::bluez_stand_in_detail
