#include "home/build/home_utils.h"

#include <map>
#include <mutex>

#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "sdk/smart_sdk.h"
#include "device_model/cache/device_utils.h"
#include "home/home_notifications.h"
#include "device_model/cache/device_dps_cache_helper.h"

namespace vanyx {

namespace {

// Notification names (also posted by other subsystems, which own their constants).

void postWithId(std::string_view name, const std::string& id, Value object) {
  if (id.empty()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(name, std::move(object));
}

struct ClassActions {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, VanyxHomeUtils::Action> actions;
};

ClassActions& classActions() {
  static NeverDestroyed<ClassActions> instance;
  return *instance;
}

}  // namespace

void VanyxHomeUtils::groupUpdate(const std::string& groupId) {
  postWithId(kNotificationGroupUpdate, groupId, {{"groupId", groupId}});
}

void VanyxHomeUtils::groupUpdate(const std::string& groupId, bool panelChanged) {
  postWithId(kNotificationGroupUpdate, groupId, {{"groupId", groupId}, {"panelChanged", panelChanged ? 1 : 0}});
}

void VanyxHomeUtils::groupAdded(const std::string& groupId) {
  postWithId(KNotificationCreateGroup, groupId, {{"groupId", groupId}});
}

void VanyxHomeUtils::groupRemoved(const std::string& groupId, const std::string& homeId) {
  postWithId(kNotificationGroupRemoved, groupId, {{"groupId", groupId}, {"homeId", homeId}});
}

void VanyxHomeUtils::gatewayAdded(const std::string& devId) {
  postWithId(kNotificationGatewayListAdded, devId, {{"gwId", devId}});
}

void VanyxHomeUtils::gatewayRemoved(const std::string& devId, const std::string& homeId) {
  postWithId(kNotificationGatewayRemoved, devId, {{"gwId", devId}, {"homeId", homeId}});
}

void VanyxHomeUtils::gatewayInfoUpdate(const std::string& devId) {
  postWithId(kNotificationGatewayInfoUpdate, devId, {{"gwId", devId}});
}

Bytes VanyxHomeUtils::getDeviceCacheLocalKey() {
  std::string text = vanyxsdk_toString(VanyxSmartSDK::sharedInstance().valueForKey(kHomeCacheKeySetting));
  if (text.size() < 8) text = std::string(kDefaultHomeCacheKeyText);
  const std::string uuid = VanyxSmartSDK::sharedInstance().uuid();
  text.replace(0, std::min<size_t>(8, uuid.size()), uuid.substr(0, 8));
  return Bytes(text.begin(), text.end());
}

void VanyxHomeUtils::disconncetBLEWithUUID(const std::string& uuid) {
  if (uuid.empty()) return;
  performSelector("disconnectBLEWithUUID:success:failure:", "VanyxSmartBLEManager", uuid);
}

void VanyxHomeUtils::disconnectMesh() {
  disconnectSIGMesh();
  disconnectVanyxMesh();
}

void VanyxHomeUtils::disconnectSIGMesh() { performSelector("offlineSIGMeshNetwork", "VanyxSmartSIGMeshManager"); }

void VanyxHomeUtils::disconnectVanyxMesh() { performSelector("stopActiveDevice", "VanyxBLEMeshManager"); }

void VanyxHomeUtils::performSelector(const std::string& selector, const std::string& className,
                                     const std::string& argument) {
  if (selector.empty() || className.empty()) return;
  Action action;
  {
    auto& a = classActions();
    std::lock_guard lock(a.mutex);
    auto it = a.actions.find({className, selector});
    if (it == a.actions.end()) return;
    action = it->second;
  }
  action(argument);
}

void VanyxHomeUtils::registerClassAction(const std::string& className, const std::string& selector, Action action) {
  auto& a = classActions();
  std::lock_guard lock(a.mutex);
  if (action) {
    a.actions[{className, selector}] = std::move(action);
  } else {
    a.actions.erase({className, selector});
  }
}

}  // namespace vanyx
