// The scene manager's catalogues against the test cloud: device and group lists with the ids they remember
// and the product map, stale answers, the DP and function lists with their checks and wrapping, the
// per-room lists built from those ids, and sign-out forgetting them.
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_model.h"
#include "scene/model/scene_error.h"
#include "scene/scene_manager_test_support.h"
#include "sdk/user_notifications.h"

namespace vanyx::scenemanagertest {
namespace {

// The shared helpers put their devices and groups into this home and room. The stale-answer test
// asks for homes 1 and 2 instead, because there the home id only tells one request from the other.
constexpr int64_t kCatalogueHome = 91;
constexpr int64_t kCatalogueRoom = 40;
// One API serves both the condition devices and the action targets. The post data's "sourceType"
// tells them apart, "condition" for the first and "action" for the second, so a test has to set a
// new answer before it switches from one to the other.
constexpr const char* kDeviceListApi = "m.scene.device.list";

using DeviceList = VanyxSceneDeviceList;

// Keeps the list's order, so comparing the result with a vector checks sorting as well as content.
std::vector<std::string> devIdsOf(const DeviceList& devices) {
  std::vector<std::string> ids;
  for (const auto& device : devices) ids.push_back(device->devId());
  return ids;
}

class SceneManagerCatalogueTest : public SceneManagerTest {
 protected:
  // Both caches are shared instances that outlive a test. Without the resets here and in TearDown,
  // a device cached by one test would still be known in the next, and the checks that drop unknown
  // ids would depend on the order of the tests.
  void SetUp() override {
    SceneManagerTest::SetUp();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxHomeCacheService::sharedInstance().reset();
  }
  void TearDown() override {
    SceneManagerTest::TearDown();
    VanyxHomeCacheService::sharedInstance().reset();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  // A cached device of the test room with a display order.
  static void roomDevice(const std::string& devId, int64_t displayOrder) {
    // ASSERT_TRUE returns from this helper only, not from the test that called it, and it needs a
    // void function. That is why the helpers that use it return nothing.
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"displayOrder", displayOrder}});
    ASSERT_TRUE(model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // The device has to be in the cache before a test fetches a list, since the manager leaves out
    // ids it can't find there.
    testbed::waitForCoreCacheWrites();
    roomReady();
    VanyxHomeCacheService::sharedInstance().addRoomDeviceRelationWithDeviceId(devId, kCatalogueHome, kCatalogueRoom);
  }
  // The group id is a number here, but the manager reports it as text: group 123 is found under
  // "123" in groupData and in the product map.
  static void roomGroup(int64_t groupId, int64_t displayOrder) {
    auto model = VanyxSmartGroupModel::modelWithJSON(Value{{"id", groupId}, {"displayOrder", displayOrder}});
    ASSERT_TRUE(model);
    VanyxCoreCacheService::sharedInstance().addGroupModel(model);
    testbed::waitForCoreCacheWrites();
    roomReady();
    VanyxHomeCacheService::sharedInstance().addRoomGroupRelationWithGroupId(groupId, kCatalogueHome, kCatalogueRoom);
  }
  // Both helpers above call this before adding a relation, so the room is already in the home when
  // a device or group joins it. Calling it again for each device uses the same room id.
  static void roomReady() {
    VanyxHomeCacheService::sharedInstance().updateRoomModel(VanyxSmartRoomModel::modelWithJSON({{"id", kCatalogueRoom}}),
                                                           kCatalogueHome);
  }
  // Runs one condition fetch to its end. A failed request and an answer without known devices both
  // give an empty list, so a test that has to tell them apart, or look at the state before the
  // answer, uses its own probe.
  DeviceList fetchConditionDevices() {
    ManagerProbe probe;
    manager().getConditionDeviceListWithHomeId(kCatalogueHome, probe.success<DeviceList>(), probe.failure());
    EXPECT_TRUE(probe.wait());
    return probe.error() ? DeviceList{} : probe.value<DeviceList>();
  }
};

// The answer names d1 and d2 but only d1 is cached. The returned list and conditionData therefore
// hold d1 alone, while the product map takes both pairs.
TEST_F(SceneManagerCatalogueTest, ConditionDevicesKeepOnlyCachedOnesButEveryProductId) {
  roomDevice("d1", 1);
  world.answerApi(kDeviceListApi, Value{{"deviceIds", {{"d1", "p1"}, {"d2", "p2"}}}});
  EXPECT_EQ(devIdsOf(fetchConditionDevices()), std::vector<std::string>{"d1"});
  EXPECT_EQ(manager().conditionData(), std::vector<std::string>{"d1"});
  EXPECT_EQ(manager().deviceIdToPidMap(), (std::map<std::string, std::string>{{"d1", "p1"}, {"d2", "p2"}}));
  EXPECT_EQ(lastPost(kDeviceListApi), (Value{{"sourceType", "condition"}, {"gid", kCatalogueHome}}));

  // A failing request leaves the array empty (emptied at the call) and the map as it was.
  world.failApi(kDeviceListApi);
  // This fetch doesn't go through the helper, because the array has to be read between the call
  // and its answer. The first check below comes before the wait and so shows that the call itself
  // empties the array, not the failure.
  ManagerProbe failed;
  manager().getConditionDeviceListWithHomeId(kCatalogueHome, failed.success<DeviceList>(), failed.failure());
  EXPECT_TRUE(manager().conditionData().empty());
  ASSERT_TRUE(failed.wait());
  EXPECT_TRUE(failed.error());
  EXPECT_TRUE(manager().conditionData().empty());
  // The two pairs come from the first fetch: a failed request takes nothing out of the map.
  EXPECT_EQ(manager().deviceIdToPidMap().size(), 2u);
}

// Forces two overlapping fetches to finish in reverse order. Both devices are cached first, or the
// lookup would drop them and the two answers would look alike.
TEST_F(SceneManagerCatalogueTest, ASupersededAnswerDoesNotWriteTheArray) {
  roomDevice("d1", 1);
  roomDevice("d2", 2);
  // Each home's answer offers one device, so either call's answer can be told apart; home 1's answer is
  // kept back until home 2's call has completed, so the earlier call answers last.
  auto lateDone = std::make_shared<std::promise<void>>();
  // A shared future can be copied along with the handler, which a plain future can't.
  auto lateDoneFuture = lateDone->get_future().share();
  fixture.cloud().on(kDeviceListApi, "1.0", [lateDoneFuture](const testbed::CloudCall& call) {
    // The home id arrives as text in the query, so it is compared with "1" and not with a number.
    const bool early = call.query.at("gid") == "1";
    // The limit keeps the handler from waiting for good if home 2's call doesn't complete. It has
    // to be longer than that call takes, or home 1 would be answered too early and the order would
    // no longer be forced.
    if (early) lateDoneFuture.wait_for(std::chrono::seconds(20));
    return testbed::CloudReply::ok(Value{{"deviceIds", {{early ? "d1" : "d2", "p"}}}});
  });
  ManagerProbe early;
  manager().getConditionDeviceListWithHomeId(1, early.success<DeviceList>(), early.failure());
  // Home 2 is asked for only once home 1's request has reached the cloud, so it is certain which
  // of the two is the earlier one.
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount(kDeviceListApi) == 1; }));
  ManagerProbe late;
  manager().getConditionDeviceListWithHomeId(2, late.success<DeviceList>(), late.failure());
  ASSERT_TRUE(late.wait());
  // Read before home 1's answer is let go, so the array is known to hold d2 at that point. The
  // same check at the end then shows that the late answer did not replace it.
  EXPECT_EQ(manager().conditionData(), std::vector<std::string>{"d2"});
  lateDone->set_value();
  ASSERT_TRUE(early.wait());
  // Each call gets its own answer; only the latest fills the array, whatever order they came back in.
  EXPECT_EQ(devIdsOf(early.value<DeviceList>()), std::vector<std::string>{"d1"});
  EXPECT_EQ(devIdsOf(late.value<DeviceList>()), std::vector<std::string>{"d2"});
  EXPECT_EQ(manager().conditionData(), std::vector<std::string>{"d2"});
}

// Only d1 and group 123 are cached, so d9 and group 456 are missing from the lists and from
// actionData and groupData. Their product ids are still kept, and groups share one map with
// devices: "456" leads to "ph".
TEST_F(SceneManagerCatalogueTest, ActionTargetsLookUpGroupsAndDefaultTheExtensions) {
  roomDevice("d1", 1);
  roomGroup(123, 1);
  world.answerApi(kDeviceListApi,
                  Value{{"deviceIds", {{"d1", "p1"}, {"d9", "p9"}}}, {"groupIds", {{"123", "pg"}, {"456", "ph"}}}});
  ManagerProbe probe;
  manager().getActionGroupListAndDeviceListWithHomeId(kCatalogueHome, probe.success<VanyxSceneActionTargets>(),
                                                      probe.failure());
  ASSERT_TRUE(probe.wait());
  auto targets = probe.value<VanyxSceneActionTargets>();
  EXPECT_EQ(devIdsOf(targets.deviceList), std::vector<std::string>{"d1"});
  ASSERT_EQ(targets.groupList.size(), 1u);
  EXPECT_EQ(targets.groupList[0]->groupId(), "123");
  // The answer has no extension data, and the result is then an empty object instead of null.
  EXPECT_EQ(targets.extendsDictionary, Value::object());
  EXPECT_EQ(manager().actionData(), std::vector<std::string>{"d1"});
  EXPECT_EQ(manager().groupData(), std::vector<std::string>{"123"});
  EXPECT_EQ(manager().deviceIdToPidMap().at("456"), "ph");
  EXPECT_EQ(lastPost(kDeviceListApi)["sourceType"], "action");

  // The id-array action list fills actionData in answer order; the face list leaves it alone.
  roomDevice("d3", 3);
  // The order of the ids matters: d3 has display order 3 and d1 has 1, yet the result stays d3,
  // d1. The unknown "dx" is dropped without leaving a gap.
  world.answerApi("vanyx.m.linkage.dev.list", Value::array({"d3", "dx", "d1"}));
  ManagerProbe actions;
  manager().getActionDeviceListWithHomeId(kCatalogueHome, actions.success<DeviceList>(), actions.failure());
  ASSERT_TRUE(actions.wait());
  EXPECT_EQ(devIdsOf(actions.value<DeviceList>()), (std::vector<std::string>{"d3", "d1"}));
  EXPECT_EQ(manager().actionData(), (std::vector<std::string>{"d3", "d1"}));
  // The answer differs from what actionData holds, so a face fetch that wrote the array would
  // leave just d1 there and fail the last check.
  world.answerApi("vanyx.m.linkage.face.dev.list", Value::array({"d1"}));
  ManagerProbe faces;
  manager().getFaceDeviceListWithHomeId(kCatalogueHome, faces.success<DeviceList>(), faces.failure());
  ASSERT_TRUE(faces.wait());
  EXPECT_EQ(devIdsOf(faces.value<DeviceList>()), std::vector<std::string>{"d1"});
  EXPECT_EQ(manager().actionData(), (std::vector<std::string>{"d3", "d1"}));
}

TEST_F(SceneManagerCatalogueTest, ConditionCataloguesSendTheirLevelsAndMapTheAnswer) {
  world.answerApi("vanyx.m.linkage.condition.all",
                  Value{{"envConds", Value::array({Value{{"id", 1}, {"name", "temp"}}})}, {"devConds", Value::array()}});
  ManagerProbe all;
  manager().getAllConditionListWithFahrenheit(true, kCatalogueHome,
                                              all.success<VanyxSceneDpModelList, VanyxSceneDpModelList>(), all.failure());
  ASSERT_TRUE(all.wait());
  // The whole post data is compared, so an added key would fail too. The home id passed to the
  // call is not among the post data.
  EXPECT_EQ(lastPost("vanyx.m.linkage.condition.all"),
            (Value{{"showFahrenheit", true}, {"condAbility", 6}, {"windSpeedUnit", "m/s"}}));

  // A category answer without values still completes, with an empty record.
  world.answerApi("vanyx.m.linkage.condition.all", Value::object());
  ManagerProbe category;
  manager().getConditionCategoryListWihtHomeId(
      kCatalogueHome, VSceneConditionCategoryListRequestParams{},
      category.success<std::shared_ptr<VanyxSmartSceneConditionCategoryListModel>>(), category.failure());
  ASSERT_TRUE(category.wait());
  // The completion has to run exactly once, even though the answer has neither of the two lists.
  EXPECT_EQ(category.calls(), 1);
  EXPECT_TRUE(category.value<std::shared_ptr<VanyxSmartSceneConditionCategoryListModel>>());
  // Both methods use the same API and differ in the level they send: 14 with default parameters
  // here, 6 in the call above.
  EXPECT_EQ(lastPost("vanyx.m.linkage.condition.all")["condAbility"], 14);

  // Home 0 is refused before the method returns, so the error can be read without a wait. The null
  // success callback isn't reached.
  ManagerProbe home0;
  manager().getConditionCategoryListWihtHomeId(0, {}, nullptr, home0.failure());
  EXPECT_EQ(home0.error()->code, kVanyxSceneErrorIllegalHomeId);
}

// Several rows break two rules at once, and the expected error shows which check runs first. With
// an empty device id, home 0 gives 20001 and home 7 gives 20004; with an empty version, home 0
// gives 20001 and home 7 gives 20099.
TEST_F(SceneManagerCatalogueTest, ArgumentChecksComeInTheirOrder) {
  struct Row {
    std::function<void(VanyxFailureError)> call;
    int64_t code;
    std::string message;
  };
  // Rows that use this builder capture it by reference, so it has to stay in scope until the loop
  // has run them.
  auto itemModel = [](int64_t home, std::string version) {
    auto model = std::make_shared<VSceneConditionCategoryItemRequestModel>();
    model->homeId = home;
    model->appVersion = std::move(version);
    return model;
  };
  // The messages are compared letter by letter, and they differ between methods: "Illegal home Id"
  // for the DP lists, "Illegal home id" for the others.
  const std::vector<Row> rows{
      {[](auto f) { manager().getDPListV1ForConditionDeviceWithDevId("", 0, nullptr, f); }, 20001, "Illegal home Id"},
      {[](auto f) { manager().getDPListV1ForConditionDeviceWithDevId("", 7, nullptr, f); }, 20004, "The device Id not be empty"},
      {[](auto f) { manager().getDPListV1ForActionGroupWithGroupId("", 7, nullptr, f); }, 20004, "The group Id not be empty"},
      {[](auto f) { manager().getConditionExtraCategoryItemsWithModel(nullptr, nullptr, f); }, 20099, "Invalid request parameters"},
      {[&](auto f) { manager().getConditionExtraCategoryItemsWithModel(itemModel(0, ""), nullptr, f); }, 20001, "Illegal home id"},
      {[&](auto f) { manager().getConditionExtraCategoryItemsWithModel(itemModel(7, ""), nullptr, f); }, 20099,
       "Illegal app version, please check your app version"},
      {[](auto f) { manager().getActionExtendConfigWithHomeId(0, nullptr, f); }, 20001, "Illegal home id"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    ManagerProbe probe;
    rows[i].call(probe.failure());
    // There is no wait, since a failed check calls back before the method returns. The count is
    // asserted first because the next lines read the error.
    ASSERT_EQ(probe.calls(), 1) << i;
    EXPECT_EQ(probe.error()->code, rows[i].code) << i;
    EXPECT_EQ(probe.error()->message, rows[i].message) << i;
  }
  // Without a failure callback a failed check has no effect at all.
  manager().getDPListV1ForConditionDeviceWithDevId("", 0, nullptr, nullptr);
  // No request went out to this API, neither from the last call nor from the rows above that use
  // the same method.
  EXPECT_TRUE(fixture.cloud().callsTo("m.scene.condition.source").empty());
}

TEST_F(SceneManagerCatalogueTest, DpListsWrapTheirParamsAndMarkTheDevice) {
  const Value dps = Value::array({Value{{"id", 1}, {"name", "switch"}}, Value{{"id", 2}, {"name", "mode"}}});
  world.answerApi("m.scene.condition.source", dps);
  ManagerProbe v1;
  manager().getDPListV1ForConditionDeviceWithDevId("d1", 7, v1.success<VanyxSceneDpModelList>(), v1.failure());
  ASSERT_TRUE(v1.wait());
  // The arguments travel as JSON text inside "param". Parsing it first keeps the check independent
  // of the order of the keys. The home id is text in there, "7" and not 7.
  auto param = vanyxsdk_objectFromJSONString(lastPost("m.scene.condition.source")["param"].get<std::string>());
  EXPECT_EQ(*param, (Value{{"devId", "d1"}, {"gid", "7"}}));
  // The answered records hold no device id, so "d1" can only come from the argument of the call.
  for (const auto& dp : v1.value<VanyxSceneDpModelList>()) EXPECT_EQ(dp->devId(), "d1");

  world.answerApi("vanyx.m.action.list", dps);
  ManagerProbe device;
  manager().getActionDeviceDPListWithDevId("d5", device.success<VanyxSceneDpModelList>(), device.failure());
  ASSERT_TRUE(device.wait());
  ASSERT_EQ(device.value<VanyxSceneDpModelList>().size(), 2u);
  for (const auto& dp : device.value<VanyxSceneDpModelList>()) EXPECT_EQ(dp->devId(), "d5");
  ManagerProbe group;
  manager().getActionGroupDPListWithGroupId("g1", group.success<VanyxSceneDpModelList>(), group.failure());
  ASSERT_TRUE(group.wait());
  // A group's data points keep an empty device id; "g1" is not put in its place.
  for (const auto& dp : group.value<VanyxSceneDpModelList>()) EXPECT_EQ(dp->devId(), "");

  ManagerProbe functions;
  manager().getDPListV1ForActionDeviceWithDevId("d1", 7, functions.success<VanyxSceneFeatureList>(), functions.failure());
  ASSERT_TRUE(functions.wait());
  // This API wraps its arguments under "params", while the condition list above uses "param".
  auto params = vanyxsdk_objectFromJSONString(lastPost("m.scene.function.list")["params"].get<std::string>());
  EXPECT_EQ(*params, (Value{{"devId", "d1"}, {"gid", "7"}}));
}

// Devices are added as d3, d1, d2, d1b, so the sorted result can't come from the order of adding.
// A room list shows what is both in the room and among the ids of the last matching fetch.
TEST_F(SceneManagerCatalogueTest, PerRoomListsFilterByTheLastFetchAndSortByDisplayOrder) {
  roomDevice("d3", 3);
  roomDevice("d1", 1);
  roomDevice("d2", 2);
  roomDevice("d1b", 1);  // equal order: stays after d1, as in the room
  roomGroup(7, 9);
  roomGroup(5, 1);
  // The room already has devices and groups, but nothing has been fetched, so no id passes the
  // filter.
  EXPECT_TRUE(manager().getConditionDeviceListWithRoomId(kCatalogueRoom).empty());
  EXPECT_TRUE(manager().getActionGroupListWithRoomId(kCatalogueRoom).empty());

  world.answerApi(kDeviceListApi, Value{{"deviceIds", {{"d1", "p"}, {"d1b", "p"}, {"d2", "p"}, {"d3", "p"}}}});
  fetchConditionDevices();
  EXPECT_EQ(devIdsOf(manager().getConditionDeviceListWithRoomId(kCatalogueRoom)),
            (std::vector<std::string>{"d1", "d1b", "d2", "d3"}));
  // Conditions and actions filter by separate arrays: the fetch above filled only the condition
  // ids.
  EXPECT_TRUE(manager().getActionDeviceListWithRoomId(kCatalogueRoom).empty());

  world.answerApi(kDeviceListApi, Value{{"deviceIds", {{"d2", "p"}}}, {"groupIds", {{"5", "g"}, {"7", "g"}}}});
  ManagerProbe targets;
  manager().getActionGroupListAndDeviceListWithHomeId(kCatalogueHome, targets.success<VanyxSceneActionTargets>(),
                                                      targets.failure());
  ASSERT_TRUE(targets.wait());
  EXPECT_EQ(devIdsOf(manager().getActionDeviceListWithRoomId(kCatalogueRoom)), std::vector<std::string>{"d2"});
  // The action fetch offered d2 alone, and the four condition ids from before are still there.
  EXPECT_EQ(manager().getConditionDeviceListWithRoomId(kCatalogueRoom).size(), 4u);
  auto groups = manager().getActionGroupListWithRoomId(kCatalogueRoom);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->groupId(), "7");  // the room's order, not the display order
  EXPECT_EQ(groups[1]->groupId(), "5");
  // Status conditions aren't served from the condition or action ids, both of which are filled by
  // now.
  EXPECT_TRUE(manager().statusConditionDeviceListWithRoomId(kCatalogueRoom).empty());
  EXPECT_TRUE(manager().getConditionDeviceListWithRoomId(0).empty());

  // The replace operations set the arrays the room lists read.
  manager().replaceActionData({"d3", "d1"});
  // The array was set to d3, d1 but the list comes back as d1, d3. The array only decides which
  // devices appear; display order decides where.
  EXPECT_EQ(devIdsOf(manager().getActionDeviceListWithRoomId(kCatalogueRoom)), (std::vector<std::string>{"d1", "d3"}));
  manager().replaceGroupData({"5"});
  ASSERT_EQ(manager().getActionGroupListWithRoomId(kCatalogueRoom).size(), 1u);

  // Sign-out forgets what the previous user was offered.
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  // Read right after the post without a wait, so the ids have to be cleared by the time post
  // returns.
  EXPECT_TRUE(manager().conditionData().empty());
  EXPECT_TRUE(manager().actionData().empty());
  EXPECT_TRUE(manager().groupData().empty());
  EXPECT_TRUE(manager().deviceIdToPidMap().empty());
  EXPECT_TRUE(manager().getConditionDeviceListWithRoomId(kCatalogueRoom).empty());
}

}  // namespace
}  // namespace vanyx::scenemanagertest
