// The home side's MQTT topics and the cache life cycle: subscriptions when the channel connects and when a
// home has been built, the snapshot at sign-in and sign-out, and saves when the app leaves the foreground.
#include <algorithm>

#include "account/smart_user.h"
#include "sdk/user_notifications.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_topics.h"
#include "platform/system/app_lifecycle.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

// The SDK setting that holds the host app's version (the bundle's short version on other platforms).
constexpr std::string_view kHostAppVersionSetting = "CFBundleShortVersionString";

Value groupInfo(const VanyxSmartGroupModel& group) {
  return vanyxsdk_topicDevInfo(group.groupId(), group.localKey(), group.pv());
}

Value meshInfo(const VanyxSmartBleMeshModel& mesh) {
  return vanyxsdk_topicDevInfo(mesh.meshId(), mesh.localKey(), vanyxsdk_toDouble(Value(mesh.pv())));
}

bool isTopicSubDevice(const VanyxSmartDeviceModel& model) { return !model.nodeId().empty() && !model.parentId().empty(); }

struct CoreLists {
  std::vector<VanyxGroupModelPtr> groups;
  std::vector<VanyxDeviceModelPtr> devices;
  std::vector<VanyxMeshModelPtr> meshes;
};

// The core cache's groups, devices and meshes, read on the shared queue after the writes queued before.
CoreLists readCoreLists(const VanyxHomeCacheService& homeCache) {
  auto& core = homeCache.coreCacheService();
  CoreLists lists;
  homeCache.syncOnQueue([&] {
    lists.groups = core.getAllGroupList();
    lists.devices = core.getAllDeviceList();
    lists.meshes = core.getAllMeshList();
  });
  return lists;
}

}  // namespace

std::map<std::string, Value> VanyxHomeCacheService::_subscribeInfoForDevice(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_deviceTopics(model);
}

void VanyxHomeCacheService::_unsubscribeForDevice(const VanyxSmartDeviceModel& model) {
  if (!hooks_.unsubscribeToTopic) return;
  for (const auto& [topic, info] : vanyxsdk_deviceTopics(model)) hooks_.unsubscribeToTopic(topic);
}

void VanyxHomeCacheService::subscribeTopics(const std::map<std::string, Value>& topics) const {
  if (!hooks_.subscribeToTopic) return;
  for (const auto& [topic, info] : topics) hooks_.subscribeToTopic(topic, info);
}

void VanyxHomeCacheService::subscribeAllTopic() {
  if (!VanyxSmartUser::sharedInstance().isLogin()) return;
  std::map<std::string, Value> topics;
  for (const auto& home : getHomeList()) topics["m/ug/" + vanyxsdk_homeKey(home->homeId())] = Value::object();
  if (auto own = vanyxsdk_userTopic()) topics[*own] = Value::object();
  const auto [groups, devices, meshes] = readCoreLists(*this);
  for (const auto& group : groups) {
    if (vanyxsdk_isSafeId(group->groupId())) topics["m/dg/" + group->groupId()] = groupInfo(*group);
  }
  for (const auto& model : devices) {
    const Value meta = model->meta();
    const bool extModule = meta.is_object() && meta.contains("ext_module_in");
    if (isTopicSubDevice(*model) && model->deviceType() != 14 && !extModule) continue;
    for (auto& [topic, info] : vanyxsdk_deviceTopics(*model)) topics[topic] = info;
  }
  for (const auto& mesh : meshes) {
    if (vanyxsdk_isSafeId(mesh->meshId())) topics["smart/mb/in/" + mesh->meshId()] = meshInfo(*mesh);
  }
  subscribeTopics(topics);
}

void VanyxHomeCacheService::subscribeTopicWithHomeId(int64_t homeId) {
  if (!VanyxSmartUser::sharedInstance().isLogin()) return;
  std::map<std::string, Value> topics;
  topics["m/ug/" + vanyxsdk_homeKey(homeId)] = Value::object();
  const auto [groups, devices, meshes] = readCoreLists(*this);
  for (const auto& group : groups) {
    if (group->homeId() != homeId && !group->isShare()) continue;
    if (vanyxsdk_isSafeId(group->groupId())) topics["m/dg/" + group->groupId()] = groupInfo(*group);
  }
  for (const auto& model : devices) {
    if (model->homeId() != homeId && !model->isShare()) continue;
    if (isTopicSubDevice(*model) && !model->isSupportVanyxModelDevice()) continue;
    for (auto& [topic, info] : vanyxsdk_deviceTopics(*model)) topics[topic] = info;
  }
  for (const auto& mesh : meshes) {
    if (mesh->homeId() == homeId && vanyxsdk_isSafeId(mesh->meshId())) {
      topics["smart/mb/in/" + mesh->meshId()] = meshInfo(*mesh);
    }
  }
  subscribeTopics(topics);
}

void VanyxHomeCacheService::mqttChannelConnectState(VanyxSmartMQTTChannel&, int state, const std::optional<VanyxError>&) {
  if (state == 2) subscribeAllTopic();
}

void VanyxHomeCacheService::loginAction() {
  reset();
  const std::string version = vanyxsdk_toString(VanyxSmartSDK::sharedInstance().valueForKey(kHostAppVersionSetting));
  const Value last = VanyxSDKUserDefault::vanyxsdk_getUserDefault(kDefaultLastAppVersion);
  if (last.is_null() || vanyxsdk_toString(last) != version) {
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kDefaultLastAppVersion);
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(version, kDefaultLastAppVersion);
    clearLocalCache();
  }
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(version, kDefaultLastAppVersion);
  initLocalCacheData();
  if (hooks_.addChannelDelegate) hooks_.addChannelDelegate(shared_from_this());
}

void VanyxHomeCacheService::logoutAction() {
  if (hooks_.removeChannelDelegate) hooks_.removeChannelDelegate(this);
  // A save still pending would write the signed-out user's homes back.
  delayedCalls_->cancelAll();
  clearLocalCache();
  reset();
}

void VanyxHomeCacheService::applicationWillResignActive() { updateLocalCache(); }

void VanyxHomeCacheService::applicationWillTerminate() { _updateLocalCache(); }

void VanyxHomeCacheService::startObserving() {
  if (!observers_.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(std::string(UIApplicationWillResignActiveNotification),
                                          [this](const Notification&) { applicationWillResignActive(); }));
  observers_.push_back(center.addObserver(std::string(UIApplicationWillTerminateNotification),
                                          [this](const Notification&) { applicationWillTerminate(); }));
  observers_.push_back(
      center.addObserver(std::string(kNotificationLoginSuccess), [this](const Notification&) { loginAction(); }));
  observers_.push_back(
      center.addObserver(std::string(kNotificationLogout), [this](const Notification&) { logoutAction(); }));
}

}  // namespace vanyx
