// The notifications about homes, rooms, gateways and groups that the homes side posts or observes; the
// device and group change notifications of the caches are in device_model/cache/device_utils.h.
#pragma once

#include <string_view>

namespace vanyx {

inline constexpr std::string_view kNotificationDeviceHideStateDidChanged = "kNotificationDeviceHideStateDidChanged";
inline constexpr std::string_view kNotificationGroupRemoved = "kNotificationGroupRemoved";
inline constexpr std::string_view kNotificationHomeInfoUpdate = "kNotificationHomeInfoUpdate";
inline constexpr std::string_view kNotificationMatterDeviceUpdated = "kNotificationMatterDeviceUpdated";
inline constexpr std::string_view kNotificationRoomDidAdded = "kNotificationRoomDidAdded";
inline constexpr std::string_view kNotificationRoomRelation = "kNotificationRoomRelation";
inline constexpr std::string_view kNotificationRoomRemoved = "kNotificationRoomRemoved";
inline constexpr std::string_view kNotificationRoomRename = "kNotificationRoomRename";

}  // namespace vanyx
