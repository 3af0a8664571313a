// VanyxDeviceUtils: the posters of the device and group change notifications. Each posts its data as the
// notification's object, asynchronously on the main queue, and posts nothing for an empty id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

inline constexpr std::string_view kNotificationDeviceDpsUpdate = "kNotificationDeviceDpsUpdate";
inline constexpr std::string_view kNotificationDeviceDpsWithTimeUpdate = "kNotificationDeviceDpsWithTimeUpdate";
inline constexpr std::string_view kNotificationDeviceOnlineUpdate = "kNotificationDeviceOnlineUpdate";
inline constexpr std::string_view kNotificationGatewayInfoUpdate = "kNotificationGatewayInfoUpdate";
inline constexpr std::string_view kNotificationGroupUpdate = "kNotificationGroupUpdate";
inline constexpr std::string_view kNotificationGroupDpsUpdate = "kNotificationGroupDpsUpdate";
inline constexpr std::string_view kNotificationGroupDpCodesUpdate = "kNotificationGroupDpCodesUpdate";
inline constexpr std::string_view kNotificationGatewayListAdded = "kNotificationGatewayListAdded";
inline constexpr std::string_view KNotificationCreateGroup = "KNotificationCreateGroup";  // capital K
inline constexpr std::string_view kNotificationMatterControlUpdate = "kNotificationMatterControlUpdate";

class VanyxDeviceUtils {
 public:
  // {"gwId", "devId", "dps", "dpsTime", "tag"}; then, for a cached BLE device (deviceType 1),
  // "kNotificationDeviceDpsWithTimeUpdate" with "dpsSource" "0" as well.
  static void deviceDpsUpdate(const std::string& gwId, const std::string& devId, const Value& dps,
                              const Value& dpsTime, const std::optional<std::string>& tag);
  // The same for the cached record `model` of devId (no second look-up). Reports of a burst reach the main
  // queue together, each still posted on its own and in order with every other main-queue task.
  static void deviceDpsUpdate(const VanyxSmartDeviceModel& model, const std::string& devId, const Value& dps,
                              const Value& dpsTime, std::string_view tag);
  // {"mac", "dps", "dpsTime"} for a device known only by its MAC address.
  static void localDeviceDpsUpdate(const std::string& mac, const Value& dps, const Value& dpsTime);
  static void deviceOnlineUpdate(const std::string& devId);
  static void gatewayInfoUpdate(const std::string& devId);
  // For each id in order, gatewayInfoUpdate then deviceOnlineUpdate, delivered in one main-queue task.
  static void gatewayInfoAndOnlineUpdate(std::vector<std::string> devIds);
  static void groupUpdate(const std::string& groupId);
  static void groupUpdate(const std::string& groupId, bool panelChanged);
  // Posts only when `dps` is present.
  static void groupDpsUpdate(const std::string& groupId, const Value& dps);
  // {"gwId": id} as "kNotificationGatewayListAdded"; {"groupId": id} as "KNotificationCreateGroup";
  // {"devId": id} as "kNotificationMatterControlUpdate".
  static void gatewayAdded(const std::string& gwId);
  static void groupAdded(const std::string& groupId);
  static void deviceMatterControlUpdate(const std::string& devId);
};

}  // namespace vanyx
