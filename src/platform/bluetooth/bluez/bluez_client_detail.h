// The names and the small reads of the BlueZ client, shared by its files (the object tree and links in
// bluez_client.cpp, discovery in bluez_discovery.cpp, the GATT requests in bluez_gatt.cpp). Internal to the
// backend.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/error.h"
#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_values.h"
#include "platform/dbus/dbus_connection.h"

namespace vanyx::bluez::client_detail {

inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
// Writes without response on their way at once; the link takes no more until one is answered.
inline constexpr size_t kCommandsInFlight = 8;

// The error of a reply as its name and text, or none when it is a method return.
inline std::optional<std::pair<std::string, std::string>> errorOfReply(sd_bus_message* message) {
  auto error = dbus::replyError(message);
  if (!error) return std::nullopt;
  return std::make_pair(std::move(error->name), std::move(error->message));
}

inline uint32_t gattHandle(const PropertyMap& properties) {
  auto it = properties.find("Handle");
  if (it == properties.end()) return 0;
  auto n = it->second.asInteger();
  return n && *n > 0 ? uint32_t(*n) : 0;
}

inline std::optional<std::string> pathProperty(const PropertyMap& properties, const char* name) {
  auto it = properties.find(name);
  if (it == properties.end()) return std::nullopt;
  return it->second.asString();
}

inline bool boolProperty(const PropertyMap* properties, const char* name) {
  if (properties == nullptr) return false;
  auto it = properties->find(name);
  return it != properties->end() && it->second.asBool().value_or(false);
}

inline std::optional<int64_t> integerProperty(const PropertyMap* properties, const char* name) {
  if (properties == nullptr) return std::nullopt;
  auto it = properties->find(name);
  if (it == properties->end()) return std::nullopt;
  return it->second.asInteger();
}

inline int appendEmptyOptions(sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }

}  // namespace vanyx::bluez::client_detail
