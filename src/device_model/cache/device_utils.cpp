#include "device_model/cache/device_utils.h"

#include "foundation/notification_center.h"
#include "device_model/cache/core_cache_service.h"

namespace vanyx {

void VanyxDeviceUtils::deviceDpsUpdate(const std::string& gwId, const std::string& devId, const Value& dps,
                                       const Value& dpsTime, const std::optional<std::string>& tag) {
  if (gwId.empty() || devId.empty()) return;
  const std::string tagText = tag.value_or("");
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kNotificationDeviceDpsUpdate,
      Value{{"gwId", gwId}, {"devId", devId}, {"dps", dps}, {"dpsTime", dpsTime}, {"tag", tagText}});
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (model && model->deviceType() == 1) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationDeviceDpsWithTimeUpdate, Value{{"gwId", gwId},
                                                    {"devId", devId},
                                                    {"dps", dps},
                                                    {"dpsTime", dpsTime},
                                                    {"dpsSource", "0"},
                                                    {"tag", tagText}});
  }
}

void VanyxDeviceUtils::localDeviceDpsUpdate(const std::string& mac, const Value& dps, const Value& dpsTime) {
  if (mac.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDeviceDpsUpdate,
                                                      Value{{"mac", mac}, {"dps", dps}, {"dpsTime", dpsTime}});
}

void VanyxDeviceUtils::deviceOnlineUpdate(const std::string& devId) {
  if (devId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDeviceOnlineUpdate, Value{{"gwId", devId}});
}

void VanyxDeviceUtils::gatewayInfoUpdate(const std::string& devId) {
  if (devId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayInfoUpdate, Value{{"gwId", devId}});
}

void VanyxDeviceUtils::groupUpdate(const std::string& groupId) {
  if (groupId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGroupUpdate, Value{{"groupId", groupId}});
}

void VanyxDeviceUtils::groupUpdate(const std::string& groupId, bool panelChanged) {
  if (groupId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGroupUpdate,
                                                      Value{{"groupId", groupId}, {"panelChanged", panelChanged}});
}

void VanyxDeviceUtils::groupDpsUpdate(const std::string& groupId, const Value& dps) {
  if (groupId.empty() || dps.is_null()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGroupDpsUpdate,
                                                      Value{{"groupId", groupId}, {"dps", dps}});
}

void VanyxDeviceUtils::gatewayAdded(const std::string& gwId) {
  if (gwId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayListAdded, Value{{"gwId", gwId}});
}

void VanyxDeviceUtils::groupAdded(const std::string& groupId) {
  if (groupId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(KNotificationCreateGroup, Value{{"groupId", groupId}});
}

void VanyxDeviceUtils::deviceMatterControlUpdate(const std::string& devId) {
  if (devId.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMatterControlUpdate, Value{{"devId", devId}});
}

}  // namespace vanyx
