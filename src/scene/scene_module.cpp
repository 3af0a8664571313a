#include "scene/scene_module.h"

#include "account/smart_user.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "platform/system/host_location_region_monitor.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/cache/scene_encrypt_util.h"
#include "scene/cache/smart_scene_cache_service.h"
#include "scene/smart_scene_geo_fence_service.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

struct SceneModuleObservers {
  ObserverToken login;
  ObserverToken logout;
};

SceneModuleObservers& sceneModuleObservers() {
  static NeverDestroyed<SceneModuleObservers> observers;
  return *observers;
}

}  // namespace

void vanyxsdk_registerSceneModule() {
  // Made now, so that crossings of regions kept from an earlier run reach the cloud before any scene call.
  VanyxSmartSceneGeoFenceService::sharedInstance();
  auto& observers = sceneModuleObservers();
  auto& center = NotificationCenter::defaultCenter();
  observers.login = center.addObserver(std::string(kNotificationLoginSuccess), [](const Notification&) {
    VanyxSceneCacheManager::sharedInstance().loginAction(VanyxSmartUser::sharedInstance().uid());
  });
  observers.logout = center.addObserver(std::string(kNotificationLogout), [](const Notification&) {
    VanyxSceneCacheManager::sharedInstance().logoutAction();
    VanyxSmartSceneCacheService::sharedInstance().logoutAction();
    // The regions watch the signed-out user's automations: the next user must not report them.
    VanyxSmartSceneGeoFenceService::sharedInstance().removeAllMonitors();
  });
}

void vanyxsdk_resetSceneModule() {
  VanyxSceneCacheManager::sharedInstance().resetForTesting();
  VanyxSmartSceneCacheService::sharedInstance().logoutAction();
  VanyxSceneEncryptUtil::resetForTesting();
  // The location layer as a new process finds it (its regions are read from the file again).
  VanyxLocationRegionMonitor::install(nullptr);
  VanyxHostLocationRegionMonitor::shipped()->resetForTesting();
  VanyxSmartSceneGeoFenceService::sharedInstance().attachToMonitor();
}

}  // namespace vanyx
