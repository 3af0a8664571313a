#include "scene/scene_module.h"

#include "account/smart_user.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/cache/scene_encrypt_util.h"
#include "scene/cache/smart_scene_cache_service.h"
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
  auto& observers = sceneModuleObservers();
  auto& center = NotificationCenter::defaultCenter();
  observers.login = center.addObserver(std::string(kNotificationLoginSuccess), [](const Notification&) {
    VanyxSceneCacheManager::sharedInstance().loginAction(VanyxSmartUser::sharedInstance().uid());
  });
  observers.logout = center.addObserver(std::string(kNotificationLogout), [](const Notification&) {
    VanyxSceneCacheManager::sharedInstance().logoutAction();
    VanyxSmartSceneCacheService::sharedInstance().logoutAction();
  });
}

void vanyxsdk_resetSceneModule() {
  VanyxSceneCacheManager::sharedInstance().resetForTesting();
  VanyxSmartSceneCacheService::sharedInstance().logoutAction();
  VanyxSceneEncryptUtil::resetForTesting();
}

}  // namespace vanyx
