// Names of the notifications through which a dual-mode device's Wi-Fi configuration answers travel from the
// packet dispatcher to its pairing object, and through which the pairing object announces that a device has
// been pre-activated. They live here, below the dispatcher, because the pairing objects observe them.
#pragma once

#include <string_view>

namespace vanyx {

// Object {"uuid", "wifiList": array of network objects}: the networks a device can see.
inline constexpr std::string_view kNotificationBLENotificationWifiList = "kNotificationBLENotificationWifiList";
// Object {"uuid", "configState": {"stage", "status", "type"}}: how the device's Wi-Fi configuration went.
inline constexpr std::string_view kNotificationBLENotificationConfigStateReport =
    "kNotificationBLENotificationConfigStateReport";
// Object {"uuid", "state": 3}: a dual-mode device has been pre-activated over BLE.
inline constexpr std::string_view kNotificationBLEActiveDeviceUpdateState = "kNotificationBLEActiveDeviceUpdateState";

}  // namespace vanyx
