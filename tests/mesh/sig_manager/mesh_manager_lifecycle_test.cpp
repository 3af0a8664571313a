// The SIG mesh manager's own life: the shared instance beside the registry, the mesh keys loaded from a
// mesh object (IV index as four big-endian bytes, a negative one left alone), the group implementation read
// at each use, going offline without a proxy, Bluetooth off without a proxy, and the devices' online
// changes it follows.
#include "mesh/sig_manager/mesh_manager_support.h"

#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/notification_center.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "sdk/user_notifications.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

class MeshManagerLifecycleTest : public MeshManagerCloudTest {
 protected:
  void TearDown() override {
    VanyxSmartSIGMeshManager::resetSharedInstanceForTesting();
    MeshManagerCloudTest::TearDown();
  }
  std::shared_ptr<VanyxSmartBleMesh> meshWithIvIndex(const std::string& meshId, int64_t ivIndex) {
    auto record = VanyxSmartBleMeshModel::modelWithJSON(WorldMesh::meshRecord());
    record->setMeshId(meshId);
    record->setIvIndex(ivIndex);
    VanyxCoreCacheService::sharedInstance().updateMeshModel(record);
    testbed::waitForCoreCacheWrites();
    return VanyxSmartBleMesh::bleMeshWithMeshId(meshId, WorldMesh::kHomeId);
  }
  VanyxDeviceModelPtr meshDevice(const std::string& devId, const std::string& nodeId, const std::string& pcc,
                                 const std::string& meshId = WorldMesh::kMeshId) {
    auto device = cacheDevice(Value{{"devId", devId}, {"meshId", meshId}, {"nodeId", nodeId}, {"pcc", pcc}});
    device->setIsMeshBleOnline(true);
    return device;
  }
};

TEST_F(MeshManagerLifecycleTest, TheSharedInstanceIsNoRegisteredManager) {
  auto shared = VanyxSmartSIGMeshManager::sharedInstance();
  EXPECT_EQ(VanyxSmartSIGMeshManager::sharedInstance(), shared);
  EXPECT_TRUE(shared->meshId().empty());
  auto registered = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
  ASSERT_TRUE(registered);
  EXPECT_NE(registered, shared);
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(WorldMesh::kMeshId), registered);
  // Given the same mesh, the shared instance takes its id and keys but stays out of the registry.
  shared->setSigMesh(VanyxSmartBleMesh::bleMeshWithMeshId(WorldMesh::kMeshId, WorldMesh::kHomeId));
  EXPECT_EQ(shared->meshId(), WorldMesh::kMeshId);
  EXPECT_EQ(shared->meshState()->netKey(), WorldMesh::netKey());
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(WorldMesh::kMeshId), registered);
  // Sign-out takes the registered managers offline; the shared one is not among them.
  registered->setIsLogin(true);
  shared->setIsLogin(true);
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  EXPECT_FALSE(registered->isLogin());
  EXPECT_TRUE(shared->isLogin());
}

TEST_F(MeshManagerLifecycleTest, MeshKeysLoadWithTheIvIndexAsFourBigEndianBytes) {
  auto manager = VanyxSmartSIGMeshManager::create("m-iv");
  struct Row {
    int64_t ivIndex;
    Bytes expected;
  };
  for (const auto& row : std::vector<Row>{{0x12345, Bytes{0x00, 0x01, 0x23, 0x45}},
                                          {0, Bytes{0, 0, 0, 0}},
                                          {-1, Bytes{0, 0, 0, 0}},  // left as it was
                                          {0xFFFFFFFF, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}}) {
    SCOPED_TRACE(row.ivIndex);
    manager->setSigMesh(meshWithIvIndex("m-iv", row.ivIndex));
    EXPECT_EQ(manager->meshState()->ivIndex(), row.expected);
  }
  const auto keys = manager->meshState()->appKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at("VanyxAppKey"), WorldMesh::appKey());
}

TEST_F(MeshManagerLifecycleTest, CollaboratorsAreMadeOnFirstUse) {
  auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
  // The group implementation is the configuration's at each read.
  auto& config = VanyxSmartSIGMeshConfig::sharedInstance();
  const auto installed = config.groupImpl();
  auto replacement = std::make_shared<VanyxSmartSIGMeshGroupService>();
  config.setGroupImpl(replacement);
  EXPECT_EQ(manager->groupImpl(), replacement);
  config.setGroupImpl(nullptr);
  EXPECT_FALSE(manager->groupImpl());
  config.setGroupImpl(installed);
  // The pairing front runs on the manager's mesh state, made once until cleared.
  auto activator = manager->sigActivator();
  EXPECT_EQ(activator->meshState(), manager->meshState());
  EXPECT_EQ(manager->sigActivator(), activator);
  manager->setSigActivator(nullptr);
  EXPECT_NE(manager->sigActivator(), activator);
  EXPECT_EQ(manager->onlineManager(), manager->onlineManager());
  // The beacon mesh's sub-package advertiser, made once.
  auto advertiser = manager->advertiseManager();
  EXPECT_TRUE(advertiser);
  EXPECT_EQ(manager->advertiseManager(), advertiser);
  EXPECT_TRUE(manager->sigSearch());
  EXPECT_FALSE(manager->configModel());
}

TEST_F(MeshManagerLifecycleTest, OfflineAndBluetoothOffWithoutAProxy) {
  auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
  auto lamp = meshDevice("lamp", "0101", "1000");
  auto sleeper = meshDevice("sleeper", "0102", "1008");  // low-power: keeps its state
  manager->setIsLogin(true);
  manager->setIsConnecting(true);
  auto activator = manager->sigActivator();
  manager->offlineSIGMeshNetwork();
  EXPECT_FALSE(manager->isLogin());
  EXPECT_FALSE(manager->isConnecting());
  EXPECT_EQ(manager->sigActivator(), activator) << "no proxy: nothing to clear";
  // The stored flags: with the manager logged out, no device answers online over the mesh.
  EXPECT_FALSE(lamp->storedIsMeshBleOnline());
  EXPECT_TRUE(sleeper->storedIsMeshBleOnline());

  lamp->setIsMeshBleOnline(true);
  manager->setIsLogin(true);
  manager->setIsConnecting(true);
  manager->onCentralDidUpdateState(false);
  EXPECT_FALSE(manager->isLogin());
  EXPECT_FALSE(manager->isConnecting());
  EXPECT_FALSE(lamp->storedIsMeshBleOnline());
  EXPECT_TRUE(sleeper->storedIsMeshBleOnline());
}

TEST_F(MeshManagerLifecycleTest, AnOfflineDeviceForgetsWhatItReported) {
  auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
  auto lamp = meshDevice("lamp", "0101", "1000");
  auto stranger = meshDevice("stranger", "0101", "1000", "m-elsewhere");
  auto& center = NotificationCenter::defaultCenter();
  center.post(kNotificationMeshDeviceDpsChange, Value{{"devId", "lamp"}, {"dps", {{"1", true}}}});
  ASSERT_EQ(manager->reportedDps().at("0101"), std::vector<std::string>{"1"});
  // No "gwId", another mesh's device, a device still online: nothing changes.
  lamp->setIsOnline(true);
  for (const Value& object : {Value::object(), Value{{"gwId", "stranger"}}, Value{{"gwId", "lamp"}}}) {
    center.post(kNotificationDeviceOnlineUpdate, object);
    EXPECT_TRUE(manager->reportedDps().count("0101")) << object.dump();
  }
  lamp->setIsOnline(false);
  lamp->setIsMeshBleOnline(false);
  center.post(kNotificationDeviceOnlineUpdate, Value{{"gwId", "lamp"}});
  EXPECT_FALSE(manager->reportedDps().count("0101"));
}

}  // namespace
}  // namespace vanyx::mesh_test
