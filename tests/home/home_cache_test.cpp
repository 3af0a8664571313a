/*
 * Exercises the home cache together with the core cache it fills: a test writes through one of
 * them and reads ids, records or notifications through the other. The home cache keeps the ids
 * each home and room holds and follows additions and removals of records through delegate
 * callbacks. Both share one serial queue, so settle() stands between a write and the reads that
 * depend on work still queued.
 */
#include <gtest/gtest.h>

#include "home/api/smart_home.h"
#include "home/cache/core_cache_store_access.h"
#include "home/cache/share_cache.h"
#include "home_test_support.h"

namespace vanyx {
namespace {

using hometest::device;
using hometest::group;
using hometest::ids;

class HomeCacheTest : public hometest::HomeCacheTestBase {};

TEST_F(HomeCacheTest, CreatesTheSharedQueueAndIsTheCoreCacheDelegate) {
  EXPECT_EQ(cache.serialQueue()->label(), "com.vanyx.kVPHomeDeviceServiceQueueName");
  EXPECT_EQ(core.serialQueue(), cache.serialQueue());
  // A device added through the core cache lands in its home's list.
  cache.addDeviceModel(device("d1"), 42);
  settle();
  EXPECT_EQ(cache.homeDeviceIds(42), (std::vector<std::string>{"d1"}));
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->homeId(), 42);
}

TEST_F(HomeCacheTest, DeviceListsAreReadThroughTheCoreCache) {
  EXPECT_TRUE(cache.getDeviceListWithHomeId(1).empty());
  // An unknown home and a home with an empty list return the same empty vector, so hasHomeCache is
  // what tells them apart: false here, true once an empty list has been stored.
  EXPECT_FALSE(cache.hasHomeCache(1));
  cache.updateDeviceList({}, 1);
  EXPECT_TRUE(cache.hasHomeCache(1));
  auto older = device("old", {{"activeTime", 100}});
  auto newer = device("new", {{"activeTime", 200}});
  // Stored with the other two below but missing from the result: the isSupportDirectlyDevice flag
  // keeps a device out of the general list, and updateLocalDeviceList is what gets it listed.
  auto local = device("loc", {{"meta", {{"isSupportDirectlyDevice", true}}}});
  cache.updateDeviceList({older, newer, local}, 1);
  EXPECT_EQ(ids(cache.getDeviceListWithHomeId(1)), (std::vector<std::string>{"new", "old"}));  // latest first
  EXPECT_EQ(core.getDeviceInfoWithDevId("old")->homeId(), 1);
  // Replacing the list drops the home's former devices from the core cache.
  cache.updateDeviceList({newer}, 1);
  settle();
  EXPECT_EQ(core.getDeviceInfoWithDevId("old"), nullptr);
  cache.updateLocalDeviceList({local}, 1);
  EXPECT_EQ(ids(cache.getLocalDeviceListWithHomeId(1)), (std::vector<std::string>{"loc"}));
}

TEST_F(HomeCacheTest, RebuiltRecordsUpdateTheSharedCachedRecord) {
  auto first = device("d1", {{"name", "before"}});
  cache.updateDeviceList({first}, 1);
  auto rebuilt = device("d1", {{"name", "after"}});
  cache.updateDeviceList({rebuilt}, 1);
  settle();
  // Compares pointers: the second update copies the rebuilt fields into the record already cached
  // and keeps that object, so `first` itself answers with the new name.
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1"), first);  // holders of the record keep a live one
  EXPECT_EQ(first->name(), "after");
}

TEST_F(HomeCacheTest, HomesAddedOnceAndRemovedWithTheirUnsharedRecords) {
  hometest::NoteRecorder notes({"kNotificationHomeAdded", "kNotificationHomeRemoved", "kNotificationSharedListUpdate"});
  auto home = VanyxSmartHomeModel::modelWithJSON({{"gid", 5}, {"name", "first"}});
  cache.addHomeInfo(home);
  // Same gid, so this home is dropped and not merged: the name stays "first" and no second
  // kNotificationHomeAdded is posted.
  cache.addHomeInfo(VanyxSmartHomeModel::modelWithJSON({{"gid", 5}, {"name", "second"}}));
  EXPECT_EQ(cache.getHomeInfoWithHomeId(5)->name(), "first");
  EXPECT_EQ(VanyxSmartHomeModel::homeModelWithHomeID(6), nullptr);

  auto shared = device("shared");
  // The share flag decides what survives removeHome(5): "own" and group 10 leave the core cache,
  // while "shared" and group 11 stay although the home's lists are gone.
  shared->setIsShare(true);
  cache.updateDeviceList({device("own"), shared}, 5);
  cache.updateGroupList({group("10"), group("11", {{"isShare", true}})}, 5);
  cache.updateRoomList({VanyxSmartRoomModel::modelWithJSON({{"id", 77}})}, 5);
  cache.removeHome(5);
  // Home 6 was not cached, so there is no model to announce: its removal posts
  // kNotificationSharedListUpdate with the bare id, while home 5 gets a notification carrying
  // homeModel.
  cache.removeHome(6);
  settle();
  EXPECT_FALSE(cache.hasHomeCache(5));
  EXPECT_EQ(cache.getHomeInfoWithHomeId(5), nullptr);
  EXPECT_EQ(core.getDeviceInfoWithDevId("own"), nullptr);
  EXPECT_NE(core.getDeviceInfoWithDevId("shared"), nullptr);
  EXPECT_EQ(core.getGroupInfoWithGroupId(10), nullptr);
  EXPECT_NE(core.getGroupInfoWithGroupId(11), nullptr);
  EXPECT_EQ(cache.getRoomInfoWithHomeId(5, 77), nullptr);
  auto seen = notes.take();
  ASSERT_EQ(seen.size(), 3u);
  // The id types differ: this notice carries the home id as text, "5", and the next one as a
  // number, 5.
  EXPECT_EQ(seen[0], R"(kNotificationHomeAdded {"homeId":"5"})");
  EXPECT_NE(seen[1].find(R"("homeId":5,"homeModel":{)"), std::string::npos) << seen[1];
  EXPECT_EQ(seen[2], R"(kNotificationSharedListUpdate {"homeId":6})");
}

TEST_F(HomeCacheTest, DelegateCallbacksFileIdsUnderTheirOwnHomes) {
  hometest::NoteRecorder notes({"kNotificationGatewayRemoved", "kNotificationGroupRemoved", "KNotificationCreateGroup"});
  // A list mixing homes: each id goes to its own record's home.
  auto a = device("a");
  a->setHomeId(1);
  auto b = device("b");
  b->setHomeId(2);
  core.addDeviceModelList({a, b});
  core.addGroupModel(group("30", {{"homeId", 2}}));
  settle();
  EXPECT_EQ(cache.homeDeviceIds(1), (std::vector<std::string>{"a"}));
  EXPECT_EQ(cache.homeDeviceIds(2), (std::vector<std::string>{"b"}));
  EXPECT_EQ(hometest::groupIds(cache.getGroupListWithHomeId(2)), (std::vector<std::string>{"30"}));
  cache.addRoomDeviceRelationWithDeviceId("b", 2, 9);
  core.removeDeviceWithDevId("b");
  core.removeGroupWithGroupId(30);
  settle();
  // Called on the queue, as the core cache does: ids held by no list.
  cache.serialQueue()->sync([&] { cache.deviceDidRemove("ghost"); });
  // With no list holding the id there is no home to name, and the two notices say so differently:
  // an empty text for the device, "0" for the group.
  cache.serialQueue()->sync([&] { cache.groupDidRemove(31); });
  settle();
  EXPECT_TRUE(cache.roomDeviceIds(9).empty());
  EXPECT_TRUE(cache.homeDeviceIds(2).empty());
  EXPECT_EQ(notes.take(), (std::vector<std::string>{
                              R"(KNotificationCreateGroup {"groupId":"30"})",
                              R"(kNotificationGatewayRemoved {"gwId":"b","homeId":"2"})",
                              R"(kNotificationGroupRemoved {"groupId":"30","homeId":"2"})",
                              R"(kNotificationGatewayRemoved {"gwId":"ghost","homeId":""})",
                              R"(kNotificationGroupRemoved {"groupId":"31","homeId":"0"})",
                          }));
}

TEST_F(HomeCacheTest, RelationsFillRoomListsGroupMembersAndMeshAddresses) {
  cache.updateGroupList({group("50"), group("51", {{"type", 2}})}, 1);
  // The outer key gives the kind of node, and child maps repeat the scheme. Under "2" home 1 gets
  // rooms 300 and 301, under "5" group 50 gets devices d1 and d2, and under "3" mesh1 hands out
  // localId values.
  cache.updateRelations({{"2", {{{"id", 1}, {"children", {{"4", {{{"id", 300}}, {{"id", 301}}}}}}}}},
                         {"5", {{{"id", 50}, {"children", {{"6", {{{"id", "d1"}}, {{"id", "d2"}}}}}}}}},
                         {"3", {{{"id", "mesh1"},
                                 {"children",
                                  {{"5",
                                    {{{"id", "50"}, {"localId", "8001"}, {"meshId", "mesh1"}},
                                     {{"id", "51"}, {"localId", "8002"}, {"meshId", "mesh1"}},
                                     {{"id", "99"}, {"localId", "8003"}}}}}}}}}},
                        1);
  settle();
  EXPECT_EQ(cache.homeRoomIds(1), (std::vector<std::string>{"300", "301"}));
  EXPECT_EQ(ids(core.getDeviceListWithGroupId(50)), (std::vector<std::string>{}));  // members not cached
  // The relation's localId is hexadecimal text and the record holds it in decimal: "8001" is 8 *
  // 4096 + 1 = 32769.
  EXPECT_EQ(core.getGroupInfoWithGroupId(50)->localId(), "32769");
  EXPECT_EQ(core.getGroupInfoWithGroupId(51)->localId(), "");  // a Zigbee group is left alone
  EXPECT_EQ(core.getMeshGroupCountFromLocalWithMeshId("mesh1"), 2);  // 8001 and the uncached 8003
  // An empty home node array leaves the home without a room list; no children an empty one.
  cache.updateRelations({{"2", Value::array()}}, 1);
  EXPECT_EQ(cache.homeRoomIds(1), std::nullopt);
  cache.updateRelations({{"2", {{{"id", 1}}}}}, 1);
  EXPECT_EQ(cache.homeRoomIds(1), std::vector<std::string>{});
}

TEST_F(HomeCacheTest, MeshLookupPrefersTheTypedRecord) {
  auto mesh = [](const char* id, int64_t type, const char* appKey) {
    auto m = VanyxSmartBleMeshModel::modelWithJSON({{"meshId", id}, {"meshType", type}, {"meshKey", appKey}});
    m->setHomeId(3);
    return m;
  };
  core.updateMeshModel(mesh("a-untyped", 0, "key"));
  core.updateMeshModel(mesh("b-sig", 2, ""));
  core.updateMeshModel(mesh("c-untyped", 0, ""));
  settle();
  // The type 2 record wins over the untyped one that has a key, although that one sorts first by
  // id. With false, the untyped record with the empty meshKey is returned.
  EXPECT_EQ(cache.getMeshModelWithHomeId(3, true)->meshId(), "b-sig");
  EXPECT_EQ(cache.getMeshModelWithHomeId(3, false)->meshId(), "c-untyped");
  // The cast picks the overload that takes a mesh type; a plain 3 converts equally well to bool
  // and int64_t, which would make the call ambiguous. No record has type 3, hence null.
  EXPECT_EQ(cache.getMeshModelWithHomeId(3, static_cast<int64_t>(3)), nullptr);
}

TEST_F(HomeCacheTest, RuleDevicesAreMergedInFrontOfTheDeviceList) {
  Value bundle = {{"devices", {{{"devId", "a"}}, {{"devId", "b"}}}}};
  EXPECT_EQ(VanyxHomeCacheService::deviceDictsMergeRuleDevicesToDevices(bundle), bundle["devices"]);
  // Device "b" is in both lists. Its entry in devices wins, without the rule field, and just "r"
  // is added in front.
  bundle["ruleDevices"] = {{{"devId", "b"}, {"rule", true}}, {{"devId", "r"}}};
  EXPECT_EQ(VanyxHomeCacheService::deviceDictsMergeRuleDevicesToDevices(bundle),
            (Value{{{"devId", "r"}}, {{"devId", "a"}}, {{"devId", "b"}}}));
}

}  // namespace
}  // namespace vanyx
