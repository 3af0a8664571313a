#include "mesh/vendor/smart_user_ble_mesh.h"

#include <mutex>
#include <string>

#include "account/smart_user.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "device_model/records/ble_mesh_model.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

// The two values with the user they were set for. The user object is one per process, so the values are
// kept here, keyed by the user id at the time of setting, instead of on the user object itself.
struct UserBleMeshStore {
  std::mutex mutex;
  std::string meshOwner;
  std::shared_ptr<VanyxSmartBleMesh> mesh;
  std::string modelOwner;
  std::shared_ptr<VanyxSmartBleMeshModel> meshModel;
  ObserverToken logoutObserver;

  void clear() {
    // Released outside the lock: a mesh object's destructor waits for its running notification handlers.
    std::shared_ptr<VanyxSmartBleMesh> oldMesh;
    std::shared_ptr<VanyxSmartBleMeshModel> oldModel;
    {
      std::lock_guard lock(mutex);
      oldMesh = std::exchange(mesh, nullptr);
      oldModel = std::exchange(meshModel, nullptr);
      meshOwner.clear();
      modelOwner.clear();
    }
  }
};

UserBleMeshStore& userBleMeshStore() {
  static NeverDestroyed<UserBleMeshStore> store;
  return *store;
}

}  // namespace

std::shared_ptr<VanyxSmartBleMesh> mesh(const VanyxSmartUser& user) {
  const std::string uid = user.uid();
  auto& store = userBleMeshStore();
  std::lock_guard lock(store.mutex);
  return store.meshOwner == uid ? store.mesh : nullptr;
}

void setMesh(VanyxSmartUser& user, std::shared_ptr<VanyxSmartBleMesh> mesh) {
  std::string uid = user.uid();
  auto& store = userBleMeshStore();
  std::unique_lock lock(store.mutex);
  auto old = std::exchange(store.mesh, std::move(mesh));
  store.meshOwner = std::move(uid);
  lock.unlock();
}

std::shared_ptr<VanyxSmartBleMeshModel> meshModel(const VanyxSmartUser& user) {
  const std::string uid = user.uid();
  auto& store = userBleMeshStore();
  std::lock_guard lock(store.mutex);
  return store.modelOwner == uid ? store.meshModel : nullptr;
}

void setMeshModel(VanyxSmartUser& user, std::shared_ptr<VanyxSmartBleMeshModel> meshModel) {
  std::string uid = user.uid();
  auto& store = userBleMeshStore();
  std::lock_guard lock(store.mutex);
  store.meshModel = std::move(meshModel);
  store.modelOwner = std::move(uid);
}

void vanyxsdk_installUserBleMeshStore() {
  static std::once_flag once;
  std::call_once(once, [] {
    // On the posting thread, so the values are gone when the sign-out notice has been posted.
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationLogout), [](const Notification&) { userBleMeshStore().clear(); });
    auto& store = userBleMeshStore();
    std::lock_guard lock(store.mutex);
    store.logoutObserver = std::move(token);
  });
}

void vanyxsdk_resetUserBleMeshStoreForTesting() { userBleMeshStore().clear(); }

}  // namespace vanyx
