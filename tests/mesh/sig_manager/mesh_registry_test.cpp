// The SIG mesh manager registry: creation from a mesh record (keys, TTL, node addresses), look-up,
// re-registration under a new id, deletion (cloud dismissal, manager offline and gone), sign-out (managers
// gone, their keys forgotten), the home utilities' offline action and the network limit.
#include "mesh/sig_manager/mesh_manager_support.h"

#include <fstream>
#include <iterator>

#include "device_model/cache/core_cache_service.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "foundation/user_default.h"
#include "home/build/home_utils.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sequence_number.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "sdk/user_notifications.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

// Adds one helper to the cloud fixture. The cases call the registry through static functions and
// keep their own pointers to managers and states, so they can still read an object after the
// registry has let go of it.
class MeshRegistryTest : public MeshManagerCloudTest {
 protected:
  // Caches the home mesh on each call, whichever id is asked for. A record for another id is the
  // WorldMesh record with its id changed, and this helper does not cache it, so finding that id in
  // the core cache later shows that registration put it there.
  std::shared_ptr<VanyxSmartBleMeshModel> meshModel(const std::string& meshId) {
    auto mesh = cacheHomeMesh();
    if (meshId == mesh->meshId()) return mesh;
    auto other = VanyxSmartBleMeshModel::modelWithJSON(WorldMesh::meshRecord());
    other->setMeshId(meshId);
    return other;
  }
};

// Registration reads keys and IV index from the record, while the TTL and node addresses come from
// the caller. A null record gives no manager.
TEST_F(MeshRegistryTest, ManagersAreMadeFromTheMeshRecordAndFoundByMeshId) {
  EXPECT_FALSE(VanyxSmartBleMeshSIGMesh::initSIGMeshManager(nullptr, 5, {}));
  const std::vector<Bytes> nodes = {Bytes{0x01, 0x00}, Bytes{0x01, 0x08}};
  auto manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel(WorldMesh::kMeshId), 5, nodes);
  ASSERT_TRUE(manager);
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(WorldMesh::kMeshId), manager);
  auto state = manager->meshState();
  EXPECT_EQ(state->meshId(), WorldMesh::kMeshId);
  EXPECT_EQ(state->netKey(), WorldMesh::netKey());
  EXPECT_EQ(state->appKeys().at("VanyxAppKey"), WorldMesh::appKey());
  EXPECT_EQ(state->ivIndex(), (Bytes{0x12, 0x34, 0x56, 0x78}));
  // The state holds the TTL as a one-byte buffer, so the integer 5 reads back as 05.
  EXPECT_EQ(state->ttl(), Bytes{0x05});
  // Vector equality also compares order, so the addresses must come back as they were given.
  EXPECT_EQ(manager->nodeIds(), nodes);
  EXPECT_EQ(manager->sigMesh()->homeId(), WorldMesh::kHomeId);

  // The same mesh again: the first manager with its first TTL.
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel(WorldMesh::kMeshId), 9, {}), manager);
  // This state was fetched before the second call, which passed TTL 9 and no nodes. Still reading
  // 5 shows that registering a known mesh again leaves the live state's TTL alone.
  EXPECT_EQ(state->ttl(), Bytes{0x05});
  // TTL 0 keeps the state's default; the record is cached.
  auto other = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel("m-other"), 0, {});
  // Compared with a freshly made state and not with a number, so the check still holds if the
  // default changes.
  EXPECT_EQ(other->meshState()->ttl(), MeshStateManager::create()->ttl());
  testbed::waitForCoreCacheWrites();  // the cache stores on its write queue
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId("m-other"));
  // Two and not three, because the repeated registration of the home mesh added no entry.
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager().size(), 2u);
  EXPECT_FALSE(VanyxSmartBleMeshSIGMesh::getSIGMeshManager("nobody"));
  EXPECT_FALSE(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(""));
}

// Covers addSIGMeshManager with managers built directly, without a mesh record. A manager is held
// under one id at a time, and an id holds one manager.
TEST_F(MeshRegistryTest, ReRegisteringMovesAManagerAndReplacesWithoutTakingTheOldOneOffline) {
  auto first = VanyxSmartSIGMeshManager::create("a");
  auto second = VanyxSmartSIGMeshManager::create("b");
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(first, "a");
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(first, "a2");
  EXPECT_FALSE(VanyxSmartBleMeshSIGMesh::getSIGMeshManager("a")) << "the old key is gone";
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager("a2"), first);
  // The flag serves as a marker: deletion clears it, so finding it still set after the replacement
  // shows that the displaced manager was not taken through the offline path.
  first->setIsLogin(true);
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(second, "a2");
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager("a2"), second);
  EXPECT_TRUE(first->isLogin());
  // Just the entry a2 with the second manager is left, neither a stale "a" nor the displaced
  // manager.
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager().size(), 1u);
}

// Deletion has local effects, checked straight after the call, and a cloud call, which has to be
// waited for.
TEST_F(MeshRegistryTest, DeletingDismissesTheMeshTakesItOfflineAndUnregistersIt) {
  auto manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel(WorldMesh::kMeshId), 0, {});
  auto plain = cacheDevice(world.addNode(0x0100, Bytes(16, 1)));
  auto lowPower = cacheDevice(world.addNode(0x0108, Bytes(16, 2), "0108"));
  // Online, login and scanning flags are set by hand first, so that a false read afterwards can be
  // put down to the deletion.
  plain->setIsMeshBleOnline(true);
  lowPower->setIsMeshBleOnline(true);
  manager->setIsLogin(true);
  manager->setIsScanning(true);

  const std::string counterKey = SequenceNumber::settingsKeyForNetKey(WorldMesh::netKey());
  // The counter has to exist before the deletion, or finding it null afterwards would prove
  // nothing.
  ASSERT_FALSE(VanyxSDKUserDefault::vanyxsdk_getUserDefault(counterKey).is_null());
  VanyxSmartBleMeshSIGMesh::deleteSIGMeshManager(WorldMesh::kMeshId);
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault(counterKey).is_null()) << "the counter goes with the mesh";
  EXPECT_FALSE(VanyxSmartBleMeshSIGMesh::getSIGMeshManager(WorldMesh::kMeshId));
  // The local pointer keeps the manager alive after it is unregistered, which allows its flags to
  // be read here.
  EXPECT_FALSE(manager->isLogin());
  EXPECT_FALSE(manager->isScanning());
  EXPECT_FALSE(plain->storedIsMeshBleOnline());
  EXPECT_TRUE(lowPower->storedIsMeshBleOnline()) << "low-power nodes keep their flag";
  // The dismissal may reach the test cloud after deleteSIGMeshManager has returned. The assertion
  // ends the case if it never comes, so at(0) below does not run on an empty list.
  ASSERT_TRUE(waitForCall("vanyx.m.device.ble.mesh.dismiss"));
  EXPECT_EQ(callsTo("vanyx.m.device.ble.mesh.dismiss").at(0).postData, (Value{{"meshId", WorldMesh::kMeshId}}));
  EXPECT_EQ(callsTo("vanyx.m.device.ble.mesh.dismiss").at(0).version, "1.0");

  // A mesh without a manager is still dismissed.
  VanyxSmartBleMeshSIGMesh::deleteSIGMeshManager("m-unknown");
  // The first dismissal still counts, so the wait is for two calls. The list of dismissed meshes
  // is then waited for separately, before its last entry is read.
  ASSERT_TRUE(waitForCall("vanyx.m.device.ble.mesh.dismiss", 2));
  EXPECT_TRUE(testbed::waitUntil([&] { return world.dismissedMeshes().size() == 2; }));
  EXPECT_EQ(world.dismissedMeshes().back(), "m-unknown");
}

// The state is filled with addresses, a node key and a message id, and the settings with counters
// in several forms. After one logout notification both are checked: memory must be empty and the
// file must name no network key, yet the counts must carry on.
TEST_F(MeshRegistryTest, SignOutRemovesEveryManagerAndItsKeys) {
  auto manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel(WorldMesh::kMeshId), 0, {});
  VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel("m-other"), 0, {});
  auto state = manager->meshState();
  state->setSourceAddress(Bytes{0x60, 0x01});
  state->setProvisionedNodes({MeshNodeEntry(Bytes{0x01, 0x00}, Bytes(16, 7))});
  state->setTidMessage("1", Bytes{0x01});
  const auto onOffGet = VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false);
  // The message can be built while the keys are present. The same call with the same arguments is
  // refused after sign-out, so that refusal comes from the wiped state and not from a bad message.
  ASSERT_TRUE(VanyxSIGMeshCommander::assemblePayloadWithMeshState(*state, Bytes{0x01, 0x00}, *onOffGet));
  manager->setIsLogin(true);
  // Reads the file from disk on each call, so it shows what is stored at that moment and not what
  // the settings hold in memory. A file that cannot be opened gives an empty string.
  auto settingsText = [] {
    std::ifstream in(VanyxSDKUserDefault::filePath());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // A counter that an older version named by another mesh's key, never loaded since.
  const std::string oldKey = "00112233445566778899aabbccddeeff";
  // A counter is stored under the bare 32-digit hex key and its beacon twin under the same digits
  // with a prefix. This key has both entries.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(9000), oldKey);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(40), "beaconMeshSequenceNumber_" + oldKey);
  // One whose beacon twin is gone (and a beacon twin whose counter is gone), in both stored forms.
  const std::string loneKey = "ffeeddccbbaa99887766554433221100";
  const std::string loneTextKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string loneBeaconKey = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(12000), loneKey);
  // The count is stored as text here and as a number for the key above. Sign-out must recognise
  // both forms, as either would leave a key readable as a setting's name.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value("700"), loneTextKey);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(50), "beaconMeshSequenceNumber_" + loneBeaconKey);
  // A setting named by an id of the same form that holds no count is not a counter and stays.
  const std::string otherSetting = "0123456789abcdef0123456789abcdef";
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(Value::object({{"kept", true}})), otherSetting);
  // Searching an empty text finds no key either, so the checks after sign-out mean something only
  // if the file had content before.
  ASSERT_FALSE(settingsText().empty());

  // Nothing waits after this line, so the checks rely on the sign-out work being done by the time
  // post returns.
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  // Whoever reads the settings file after sign-out finds no network key in it, as a name or a value.
  EXPECT_EQ(settingsText().find(vanyxsdk_hexString(WorldMesh::netKey())), std::string::npos);
  EXPECT_EQ(settingsText().find(oldKey), std::string::npos);
  EXPECT_EQ(settingsText().find(loneKey), std::string::npos);
  EXPECT_EQ(settingsText().find(loneTextKey), std::string::npos);
  EXPECT_EQ(settingsText().find(loneBeaconKey), std::string::npos);
  // The key's name is gone from the file, yet a counter made from the same key starts at 12000 or
  // above. Sequence numbers are part of the mesh nonce: starting again from zero under the same
  // key and IV index would repeat nonces, and nodes would drop the messages as replays.
  EXPECT_GE(SequenceNumber(vanyxsdk_dataFromHexString(loneKey)).count(), 12000u);
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault(otherSetting), Value::object({{"kept", true}}));
  EXPECT_GE(SequenceNumber(vanyxsdk_dataFromHexString(oldKey)).count(), 9000u);  // and its numbers never return
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault(SequenceNumber::settingsKeyForNetKey(WorldMesh::netKey()))
                  .is_null());
  EXPECT_TRUE(VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager().empty());
  EXPECT_FALSE(manager->isLogin());
  // The state object itself is emptied, not just released, so code that still holds a pointer to
  // it finds no keys, nodes or message ids.
  EXPECT_TRUE(state->netKey().empty());
  EXPECT_TRUE(state->appKeys().empty());
  EXPECT_TRUE(state->provisionedNodes().empty());
  EXPECT_TRUE(state->tidMessage().empty());
  EXPECT_FALSE(VanyxSIGMeshCommander::assemblePayloadWithMeshState(*state, Bytes{0x01, 0x00}, *onOffGet))
      << "no message is built with the previous user's keys";
  // This overload is handed a key by the caller, the same bytes as the node entry set above, and
  // it must refuse as well once the state is wiped.
  EXPECT_FALSE(VanyxSIGMeshCommander::assemblePayloadWithMeshState(*state, Bytes(16, 7), Bytes{0x01, 0x00}, *onOffGet));
}

TEST_F(MeshRegistryTest, TheHomeUtilitiesTakeEveryMeshOfflineAndTheNetworkLimitHolds) {
  auto a = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel(WorldMesh::kMeshId), 0, {});
  auto b = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(meshModel("m-other"), 0, {});
  a->setIsLogin(true);
  b->setIsLogin(true);
  // One call reaches both managers. Unlike deletion, it leaves them registered, so they can still
  // be looked up.
  VanyxHomeUtils::disconnectSIGMesh();
  EXPECT_FALSE(a->isLogin());
  EXPECT_FALSE(b->isLogin());
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager().size(), 2u) << "offline, still registered";

  // The limit is read and set through static calls, so expecting 3 here depends on no earlier code
  // having left another value in place.
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshNetworkMaxCount(), 3);
  VanyxSmartBleMeshSIGMesh::setSIGMeshNetworkMaxCount(5);
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshNetworkMaxCount(), 5);
}

}  // namespace
}  // namespace vanyx::mesh_test
