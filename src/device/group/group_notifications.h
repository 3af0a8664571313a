// The group notification that the homes side posts and the group object observes; the other group change
// notifications are the caches' (device_model/cache/device_utils.h) and the device message service's
// (mqtt/messaging/message_notifications.h).
#pragma once

#include <string_view>

namespace vanyx {

// A group left the caches: {"groupId", "homeId"} (posted by the home utilities).
inline constexpr std::string_view kNotificationGroupRemoved = "kNotificationGroupRemoved";

}  // namespace vanyx
