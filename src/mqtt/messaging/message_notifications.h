// The notifications the device message service posts (all through VanyxSDKNotification, asynchronously on
// the main queue).
#pragma once

#include <string_view>

// Declared with the objects they carry and posted here too: kNotificationMQTTDataChannel
// (mqtt_message_model.h); kNotificationBLEDeviceConnecting and kNotificationLocalKeyExpired, which the LAN
// device service posts as well (device_model/device_notifications.h).
#include "device_model/device_notifications.h"
#include "mqtt/messaging/mqtt_message_model.h"

namespace vanyx {

// userInfo {"hasNetwork", "connectState", "error" (absent when none)}, no object.
inline constexpr std::string_view kNotificationMQTTNetworkChange = "kNotificationMQTTNetworkChange";
// The general notice that ends most dispatches: the message model (as a dictionary) is the object.
inline constexpr std::string_view kNotificationMQTTMessage = "kNotificationMQTTMessage";
inline constexpr std::string_view kNotificationCustomMessage = "kNotificationCustomMessage";
inline constexpr std::string_view kNotificationMeshDeviceRawData = "kNotificationMeshDeviceRawData";
inline constexpr std::string_view kNotificationMeshDeviceDpsUpdate = "kNotificationMeshDeviceDpsUpdate";
inline constexpr std::string_view kNotificationMQTTMessageNotification = "kNotificationMQTTMessageNotification";
inline constexpr std::string_view kNotificationMessagePush = "kNotificationMessagePush";
inline constexpr std::string_view kNotificationProductWarning = "kNotificationProductWarning";
inline constexpr std::string_view kNotificationAppExtendedProtocolMessage = "kNotificationAppExtendedProtocolMessage";
inline constexpr std::string_view kNotificationServerOTAMqttEvent = "kNotificationServerOTAMqttEvent";
inline constexpr std::string_view kNotificationExtModuleAdded = "kNotificationExtModuleAdded";
inline constexpr std::string_view kNotificationExtModuleFailed = "kNotificationExtModuleFailed";
inline constexpr std::string_view kNotificationZigbeeLocalGroup = "kNotificationZigbeeLocalGroup";
inline constexpr std::string_view kNotificationAutoSceneUpdate = "kNotificationAutoSceneUpdate";
inline constexpr std::string_view kNotificationSpeakerMqttEvent = "kNotificationSpeakerMqttEvent";
inline constexpr std::string_view kNotificationSecurityMessageCenter = "kNotificationSecurityMessageCenter";
inline constexpr std::string_view kNotificationFirmwareUpgrade = "kNotificationFirmwareUpgrade";
inline constexpr std::string_view kNotificationFirmwareUpgradeProgress = "kNotificationFirmwareUpgradeProgress";
inline constexpr std::string_view kNotificationSubDeviceBind = "kNotificationSubDeviceBind";
inline constexpr std::string_view kNotificationZigbeeAddDevice = "kNotificationZigbeeAddDevice";
inline constexpr std::string_view kNotificationBatchAddSubDeviceCompleted = "kNotificationBatchAddSubDeviceCompleted";

}  // namespace vanyx
