// The notifications about homes, rooms, gateways and groups that the homes side posts or observes; the
// device and group change notifications of the caches are in device_model/cache/device_utils.h, and the
// gateway, firmware and device names the home object also observes live with the folders that post them
// (device_model/cache/device_dps_cache_helper.h, device/smart_device.h, mqtt/messaging/message_notifications.h).
// Home-side notices carry their dictionary as the notification's object ({"homeId", "roomId", "roomModel"},
// {"groupId", "homeId"}); the hidden-state notice carries it as user info.
#pragma once

#include <string_view>

// kNotificationGroupRemoved lives with the group object, its lowest reader.
#include "device/group/group_notifications.h"

namespace vanyx {

// Homes and rooms (posted by the room and home objects and the home message handler).
inline constexpr std::string_view kNotificationHomeInfoUpdate = "kNotificationHomeInfoUpdate";
inline constexpr std::string_view kNotificationRoomDidAdded = "kNotificationRoomDidAdded";
inline constexpr std::string_view kNotificationRoomRelation = "kNotificationRoomRelation";
inline constexpr std::string_view kNotificationRoomRemoved = "kNotificationRoomRemoved";
inline constexpr std::string_view kNotificationRoomRename = "kNotificationRoomRename";

// Home-level cloud messages (posted by the home message handler, which also observes the camera notice).
inline constexpr std::string_view kNotificationDidAddIPCAPDevice = "kNotificationDidAddIPCAPDevice";
inline constexpr std::string_view kNotificationDidAddAssistAccessory = "kNotificationDidAddAssistAccessory";
inline constexpr std::string_view kNotificationDidUpdateHomeReleations = "kNotificationDidUpdateHomeReleations";
// Posted by the share message listener with a device uuid as object; the home message handler, its lowest
// reader, disconnects that BLE device.
inline constexpr std::string_view kNotificationSharedListUpdateWithUUID = "kNotificationSharedListUpdateWithUUID";

// Posted by components outside the SDK (a Matter module, the host app).
inline constexpr std::string_view kNotificationDeviceHideStateDidChanged = "kNotificationDeviceHideStateDidChanged";
inline constexpr std::string_view kNotificationMatterDeviceUpdated = "kNotificationMatterDeviceUpdated";

}  // namespace vanyx
