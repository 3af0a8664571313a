// The registry under threads (run under ThreadSanitizer with -DVANYX_TSAN=ON): device objects look their
// manager up and take the mesh offline on several threads while sign-out empties the registry and the
// app registers the mesh again. Every look-up answers a whole manager or none.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "foundation/sdk_paths.h"
#include "mesh/mesh_module.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "sdk/user_notifications.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class MeshManagerRegistryRaceTest : public ::testing::Test {
 protected:
  MeshManagerRegistryRaceTest() {
    VanyxSDKPaths::setDataDirectory(data.path());
    resetDeviceModelModule();
    vanyxsdk_resetMeshModule();
  }
  ~MeshManagerRegistryRaceTest() override {
    testbed::drainMainQueue();
    vanyxsdk_resetMeshModule();
    resetDeviceModelModule();
  }
  testbed::TempDir data{"vanyx-mesh-race"};
};

TEST_F(MeshManagerRegistryRaceTest, LookUpsFromDeviceObjectsDuringSignOut) {
  auto mesh = VanyxSmartBleMeshModel::modelWithJSON(
      Value{{"meshId", "m-race"}, {"name", "7dd7364cd842ad18c17c2b820c84c3d6"}, {"meshKey", "63964771734fbd76e3b40519d1d94a48"},
            {"ivIndex", 1}});
  VanyxCoreCacheService::sharedInstance().updateMeshModel(mesh);
  std::vector<std::shared_ptr<VanyxSmartDevice>> devices;
  for (int i = 0; i < 4; ++i) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", "d" + std::to_string(i)}, {"meshId", "m-race"}, {"nodeId", "010" + std::to_string(i)}});
    model->setDeviceType(12);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  }
  testbed::waitForCoreCacheWrites();
  for (int i = 0; i < 4; ++i) devices.push_back(VanyxSmartSIGMeshDevice::deviceWithDeviceId("d" + std::to_string(i)));
  VanyxSmartBleMeshSIGMesh::initSIGMeshManager(mesh, 0, {});

  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!stop) {
        if (auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager("m-race")) {
          ++found;
          (void)manager->meshState()->netKey();
          (void)manager->isLogin();
        }
        for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager()) (void)manager->meshId();
        devices[static_cast<size_t>(t)]->disconnect({});
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    NotificationCenter::defaultCenter().post(kNotificationLogout);
    VanyxSmartBleMeshSIGMesh::initSIGMeshManager(mesh, 0, {});
    // Each registration is found at least once before the next sign-out takes it away: a sign-out is slower
    // than a registration, and on a loaded machine the look-ups could otherwise only ever meet an empty
    // registry.
    const int seen = found.load();
    while (found.load() == seen) std::this_thread::yield();
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager().size(), 1u);
}

}  // namespace
}  // namespace vanyx
