// Device notifications that both the LAN device service and the MQTT message service post, so they live
// below both. Each is posted through VanyxSDKNotification (asynchronously on the main queue).
#pragma once

#include <string_view>

namespace vanyx {

// A gateway's sub-device changed its link state: object {"devId", "state"}.
inline constexpr std::string_view kNotificationBLEDeviceConnecting = "kNotificationBLEDeviceConnecting";
// A gateway asked for a local-key refresh that failed: object the gateway's id.
inline constexpr std::string_view kNotificationLocalKeyExpired = "kNotificationLocalKeyExpired";

}  // namespace vanyx
