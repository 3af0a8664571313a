#include "device_model/cache/device_utils.h"

#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"
#include "foundation/packed_value.h"
#include "foundation/notification_center.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"

namespace vanyx {

namespace {

// Posts on the poster's thread (the main queue here); the objects are built where they are delivered and freed.
void postDeviceDpsNotifications(const std::string& gwId, const std::string& devId, const Value& dps,
                                const Value& dpsTime, const std::string& tag, bool withTime) {
  auto& center = NotificationCenter::defaultCenter();
  center.post(kNotificationDeviceDpsUpdate,
              Value{{"gwId", gwId}, {"devId", devId}, {"dps", dps}, {"dpsTime", dpsTime}, {"tag", tag}});
  if (withTime) {
    center.post(kNotificationDeviceDpsWithTimeUpdate, Value{{"gwId", gwId},
                                                            {"devId", devId},
                                                            {"dps", dps},
                                                            {"dpsTime", dpsTime},
                                                            {"dpsSource", "0"},
                                                            {"tag", tag}});
  }
}

// A DP report on its way from the reporting thread to the main queue. The DPs and times travel packed: a
// small report then fits its texts without a heap block, and the main thread builds its notifications from
// them without freeing a tree of nodes the reporting thread allocated (frees from another thread contend
// with that thread's own allocations).
struct DpsReportNotice {
  std::string devId;
  VanyxPackedValue dps;
  VanyxPackedValue dpsTime;
  std::string tag;
  bool withTime = false;
};

void postDpsReportNotices(const std::deque<DpsReportNotice>& notices) {
  for (const auto& n : notices) {
    postDeviceDpsNotifications(n.devId, n.devId, n.dps.unpack(), n.dpsTime.unpack(), n.tag, n.withTime);
  }
}

// Reports of a burst travel in one main-queue task (each still posted on its own, in order): a busy home's
// reporting thread would otherwise meet the main thread at the queue's lock for every report.
DispatchBatcher<DpsReportNotice>& dpsReportBatcher() {
  static NeverDestroyed<DispatchBatcher<DpsReportNotice>> batcher(mainQueue(), &postDpsReportNotices);
  return *batcher;
}

void postGatewayInfoAndOnline(const std::string& devId) {
  auto& center = NotificationCenter::defaultCenter();
  center.post(kNotificationGatewayInfoUpdate, Value{{"gwId", devId}});
  center.post(kNotificationDeviceOnlineUpdate, Value{{"gwId", devId}});
}

}  // namespace

// The reporting thread hands over only the report: both notifications leave in one main-queue task, in the
// order they always had.
void VanyxDeviceUtils::deviceDpsUpdate(const std::string& gwId, const std::string& devId, const Value& dps,
                                       const Value& dpsTime, const std::optional<std::string>& tag) {
  if (gwId.empty() || devId.empty()) return;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const bool withTime = model && model->deviceType() == 1;
  mainQueue()->async([gwId, devId, dps, dpsTime, tagText = tag.value_or(""), withTime] {
    postDeviceDpsNotifications(gwId, devId, dps, dpsTime, tagText, withTime);
  });
}

void VanyxDeviceUtils::deviceDpsUpdate(const VanyxSmartDeviceModel& model, const std::string& devId, const Value& dps,
                                       const Value& dpsTime, std::string_view tag) {
  if (devId.empty()) return;
  dpsReportBatcher().add(
      {devId, VanyxPackedValue(dps), VanyxPackedValue(dpsTime), std::string(tag), model.deviceType() == 1});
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

void VanyxDeviceUtils::gatewayInfoAndOnlineUpdate(std::vector<std::string> devIds) {
  std::erase_if(devIds, [](const std::string& id) { return id.empty(); });
  if (devIds.empty()) return;
  mainQueue()->async([devIds = std::move(devIds)] {
    for (const auto& devId : devIds) postGatewayInfoAndOnline(devId);
  });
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
