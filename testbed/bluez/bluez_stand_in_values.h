// The values of BlueZ's D-Bus objects as the stand-in keeps and sends them (properties of the few types its
// objects use, written into messages), and the words BlueZ uses for the radio's terms (UUIDs, flags, errors).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx::testbed {
// Named, not anonymous: the stand-in's core, a class of its own, holds these types.
namespace bluez_stand_in_detail {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kService1 = "org.bluez.GattService1";
constexpr const char* kCharacteristic1 = "org.bluez.GattCharacteristic1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kGattManager1 = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager1 = "org.bluez.LEAdvertisingManager1";

// One property value of an exported object, of the few D-Bus types BlueZ's objects use.
struct Prop {
  enum class Type { boolean, int16, uint16, string, path, strings, bytes, manufacturer, serviceData };
  Type type = Type::boolean;
  bool flag = false;
  int64_t number = 0;
  std::string text;
  std::vector<std::string> list;
  Bytes bytes;
  std::map<uint16_t, Bytes> manufacturer;
  std::map<std::string, Bytes> serviceData;
  bool operator==(const Prop&) const = default;
};

Prop propOf(Prop::Type type);
// A property of `type` whose `field` holds `value`.
template <typename Field, typename V>
Prop propWith(Prop::Type type, Field Prop::*field, V value) {
  Prop p = propOf(type);
  p.*field = std::move(value);
  return p;
}
Prop boolean(bool v);
Prop int16(int64_t v);
Prop uint16(int64_t v);
Prop string(std::string v);
Prop objectPath(std::string v);
Prop strings(std::vector<std::string> v);
Prop bytes(Bytes v);

using Props = std::map<std::string, Prop>;
using Interfaces = std::map<std::string, Props>;

// Each appends its value to `m` and returns sd-bus's result (negative on failure).
int appendBytesVariant(sd_bus_message* m, const Bytes& b);
int appendVariant(sd_bus_message* m, const Prop& p);
int appendProps(sd_bus_message* m, const Props& props);
int appendInterfaces(sd_bus_message* m, const Interfaces& interfaces);

// BlueZ writes UUIDs in their 128-bit form, lower case.
std::string bluezUuid(const BleUuid& uuid);
// The Flags of a GattCharacteristic1 for the characteristic properties `properties`.
std::vector<std::string> flagsOf(uint32_t properties);
// The D-Bus error bluetoothd's GATT client answers an ATT error of the peer with, name and text.
std::pair<std::string, std::string> attErrorReply(int64_t code);
// The reason of a Device1's Disconnected signal for a link that ended with `error` (none: the host ended it).
std::string reasonOf(const std::optional<VanyxError>& error);
void replyError(sd_bus_message* call, const std::string& name, const std::string& message);

// A method call kept until its answer is known.
struct Held {
  sd_bus_message* call = nullptr;
  Held() = default;
  explicit Held(sd_bus_message* m) : call(sd_bus_message_ref(m)) {}
  Held(Held&& other) noexcept : call(std::exchange(other.call, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      release();
      call = std::exchange(other.call, nullptr);
    }
    return *this;
  }
  ~Held() { release(); }
  void release() {
    if (call) sd_bus_message_unref(call);
    call = nullptr;
  }
};

}  // namespace bluez_stand_in_detail
}  // namespace vanyx::testbed
