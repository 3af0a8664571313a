// The geofence service on the shipped location monitor: positions fed to the monitor become crossing
// reports at the test cloud, and the service keeps the monitored set in step with the calls it gets.
#include "scene/smart_scene_geo_fence_service.h"

#include "scene/scene_fence_identifier.h"
#include "scene/scene_geofence_support.h"
#include "sdk/smart_sdk.h"
#include "tests/account/account_test_support.h"

namespace vanyx {
namespace {

using scenetest::fenceReports;
using scenetest::geofenceCondition;
using scenetest::locationMonitor;
using scenetest::moveInside;
using scenetest::moveOutside;
using scenetest::regionIds;
using scenetest::regionNamed;

class SceneGeoFenceTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    fixture.startSdk();
  }
  static VanyxSmartSceneGeoFenceService& service() { return VanyxSmartSceneGeoFenceService::sharedInstance(); }
  static void start(int64_t home, VanyxSceneConditionList conditions) { service().startMonitorWithHomeId(home, conditions); }

  testbed::WorldScenes scenes{fixture.cloud()};
};

TEST(SceneFenceIdentifierTest, OnlyOurExactFormParses) {
  struct Row {
    const char* text;
    std::optional<int64_t> home;
    const char* fenceId;
  };
  const std::vector<Row> rows = {
      {"123_scene_n_n_ab", 123, "ab"},
      {"-7_scene_n_n_f9", -7, "f9"},
      {"0_scene_n_n_x_y_z", 0, "x_y_z"},
      {"9223372036854775807_scene_n_n_big", INT64_MAX, "big"},
      {"12_scene_n_n__", 12, "_"},
      {"home_office", std::nullopt, ""},
      {"12_scene_x_y_f9", std::nullopt, ""},      // five parts with "scene" second, but not our marker
      {"12_scene_n_n_", std::nullopt, ""},         // no fence id
      {"012_scene_n_n_a", std::nullopt, ""},       // not as we write home ids
      {"+12_scene_n_n_a", std::nullopt, ""},
      {"-0_scene_n_n_a", std::nullopt, ""},
      {"_scene_n_n_a", std::nullopt, ""},
      {"1a_scene_n_n_a", std::nullopt, ""},
      {"9223372036854775808_scene_n_n_a", std::nullopt, ""},  // beyond 64 bits
      {"12_Scene_n_n_a", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    auto parsed = vanyxsdk_parseSceneFenceIdentifier(row.text);
    ASSERT_EQ(parsed.has_value(), row.home.has_value()) << row.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->homeId, *row.home) << row.text;
    EXPECT_EQ(parsed->fenceId, row.fenceId) << row.text;
    EXPECT_EQ(vanyxsdk_sceneFenceIdentifier(parsed->homeId, parsed->fenceId), row.text);
  }
  EXPECT_EQ(VanyxSmartSceneGeoFenceService::getIdentifyWithHomeId(123, "ab"), "123_scene_n_n_ab");
}

TEST_F(SceneGeoFenceTest, ConditionLookupsReadTheExtraInfoAndTheExpression) {
  auto c = geofenceCondition("f", "exit", Value{{"latitude", "48.5"}, {"longitude", 11}}, "250");
  EXPECT_EQ(service().geoTitle(*c), "Office");
  EXPECT_EQ(service().geoLati(*c), 48.5);
  EXPECT_EQ(service().geoLonti(*c), 11);
  EXPECT_EQ(service().geoRadius(*c), 250);
  ASSERT_TRUE(service().geoLocation(*c));
  auto bare = VanyxSmartSceneConditionModel::modelWithJSON(Value{{"entityType", 10}, {"extraInfo", {{"center", {{"latitude", 1}}}}}});
  EXPECT_FALSE(service().geoLocation(*bare));
  EXPECT_FALSE(service().geoTitle(*bare));
  EXPECT_EQ(service().geoRadius(*bare), 0);
  const std::vector<std::pair<Value, int64_t>> types = {
      {Value::array({Value::array({"$action", "==", "enter"})}), 0},
      {Value::array({Value::array({"$action", "==", "exit"})}), 1},
      {Value::array({Value::array({"$action", "==", "inside"})}), 3},
      {Value::array({Value::array({"$action", "==", "outside"})}), 4},
      {Value::array({Value::array({"$action", "==", "near"})}), 2},
      {Value::array({Value::array({"$action", "==", 1})}), 2},
      {Value::array({Value::array({"$action", "=="})}), 2},
      {Value::array({"enter"}), 2},
      {Value::array(), 2},
  };
  for (const auto& [expr, type] : types) {
    bare->setExpr(expr);
    EXPECT_EQ(service().fenceType(*bare), type) << expr.dump();
  }
}

TEST_F(SceneGeoFenceTest, EntryAndExitAreReportedAsTheFenceTypeAsks) {
  // One fence per crossing word; each row: fence id, word, the reports of an entry followed by an exit.
  struct Row {
    const char* fence;
    const char* word;
    std::vector<std::string> reports;
  };
  const std::vector<Row> rows = {
      {"f-enter", "enter", {"f-enter enter"}},
      {"f-exit", "exit", {"f-exit exit"}},
      {"f-inside", "inside", {"f-inside enter", "f-inside exit"}},
      {"f-outside", "outside", {"f-outside enter", "f-outside exit"}},
      {"f-none", "", {"f-none enter", "f-none exit"}},
      {"f_with_under_scores", "enter", {"f_with_under_scores enter"}},
  };
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    // Only a rule's first geofence gets a region.
    start(77, {geofenceCondition(row.fence, row.word), geofenceCondition(std::string(row.fence) + "-second")});
    expected.insert(expected.end(), row.reports.begin(), row.reports.end());
  }
  ASSERT_EQ(regionIds().size(), rows.size());
  auto enterOnly = regionNamed("77_scene_n_n_f-enter");
  ASSERT_TRUE(enterOnly);
  EXPECT_EQ(enterOnly->radius, 100);
  EXPECT_EQ(enterOnly->latitude, scenetest::kFenceLat);
  EXPECT_TRUE(enterOnly->notifyOnEntry);
  EXPECT_FALSE(enterOnly->notifyOnExit);
  moveOutside();
  moveInside();
  moveOutside();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fenceReports(scenes), expected);
  for (const auto& call : fixture.cloud().callsTo("vanyx.m.linkage.pass.fence.report")) {
    EXPECT_EQ(call.version, "1.0");
    EXPECT_TRUE(call.signatureValid);
  }
}

TEST_F(SceneGeoFenceTest, GeoFenceDisableBlocksEveryStartButNoStop) {
  start(5, {geofenceCondition("kept")});
  start(5, {geofenceCondition("stopped")});
  start(6, {geofenceCondition("other-home")});
  VanyxSmartSDK::sharedInstance().setValue("yes", kVanyxGeoFenceDisableKey);
  start(5, {geofenceCondition("new")});
  auto rule = std::make_shared<VanyxSmartSceneModel>();
  rule->setEnabled(true);
  rule->setConditions({geofenceCondition("refreshed")});
  // A refresh would first drop the home's regions: it does nothing at all.
  service().startMonitorWithHomeId(5, std::vector<std::shared_ptr<VanyxSmartSceneModel>>{rule});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"5_scene_n_n_kept", "5_scene_n_n_stopped", "6_scene_n_n_other-home"}));
  service().stopMonitorWithHomeId(5, {geofenceCondition("stopped")});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"5_scene_n_n_kept", "6_scene_n_n_other-home"}));
  service().removeMonitorsWithHomeId(6);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"5_scene_n_n_kept"}));
  service().removeAllMonitors();
  EXPECT_TRUE(regionIds().empty());
  // Cleared again, a refresh replaces the home's regions by its enabled rules'.
  VanyxSmartSDK::sharedInstance().setValue(Value(), kVanyxGeoFenceDisableKey);
  start(5, {geofenceCondition("old")});
  auto disabled = std::make_shared<VanyxSmartSceneModel>();
  disabled->setConditions({geofenceCondition("disabled")});
  service().startMonitorWithHomeId(5, std::vector<std::shared_ptr<VanyxSmartSceneModel>>{rule, disabled, nullptr});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"5_scene_n_n_refreshed"}));
}

TEST_F(SceneGeoFenceTest, RegionsOfOtherOwnersAreNeitherReportedNorStopped) {
  for (const char* id : {"home_office", "12_scene_x_y_f9", "012_scene_n_n_f9"}) {
    locationMonitor()->startMonitoringForRegion({id, scenetest::kFenceLat, scenetest::kFenceLon, 100});
  }
  start(12, {geofenceCondition("f9", "inside")});
  moveOutside();
  moveInside();
  EXPECT_EQ(fenceReports(scenes), (std::vector<std::string>{"f9 enter"}));
  // Starting, stopping and removing ours matches exactly, whatever the others' names contain.
  start(12, {geofenceCondition("f9", "inside")});
  service().removeMonitorsWithHomeId(12);
  service().removeAllMonitors();
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"012_scene_n_n_f9", "12_scene_x_y_f9", "home_office"}));
}

TEST_F(SceneGeoFenceTest, FencesAndHomesAreMatchedByEquality) {
  for (int64_t home : {3, 13, 123, -3}) start(home, {geofenceCondition("h" + std::to_string(home))});
  service().removeMonitorsWithHomeId(3);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"-3_scene_n_n_h-3", "123_scene_n_n_h123", "13_scene_n_n_h13"}));

  // An edit's home-0 region is replaced when the same fence starts in its home; a fence whose id merely
  // ends in the same text stays.
  start(0, {geofenceCondition("ab")});
  start(7, {geofenceCondition("xab")});
  start(123, {geofenceCondition("ab")});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"-3_scene_n_n_h-3", "123_scene_n_n_ab", "123_scene_n_n_h123",
                                                   "13_scene_n_n_h13", "7_scene_n_n_xab"}));
  // Stopping takes the rule's last geofence, in any home.
  service().stopMonitorWithHomeId(999, {geofenceCondition("h13"), geofenceCondition("ab")});
  service().removeMonitorWithHomeId(0, nullptr);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"-3_scene_n_n_h-3", "123_scene_n_n_h123", "13_scene_n_n_h13",
                                                   "7_scene_n_n_xab"}));
  // A condition without a fence id yet starts nothing and stops nothing.
  start(7, {geofenceCondition("")});
  service().stopMonitorWithHomeId(7, {geofenceCondition("")});
  EXPECT_EQ(regionIds().size(), 4u);
}

TEST_F(SceneGeoFenceTest, AnInvalidRegionIsRefusedWithoutTouchingTheOthers) {
  start(4, {geofenceCondition("good")});
  start(4, {geofenceCondition("flat", "enter", Value(), 0)});
  start(4, {geofenceCondition("negative", "enter", Value(), "-20")});
  start(4, {geofenceCondition("off-globe", "enter", Value{{"latitude", 95}, {"longitude", 0}})});
  start(4, {geofenceCondition("off-meridian", "enter", Value{{"latitude", 0}, {"longitude", "181.5"}})});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"4_scene_n_n_good"}));
  // One region too many is refused as well.
  locationMonitor()->setMaximumRegionCount(3);
  for (const char* fence : {"a", "b", "c"}) start(4, {geofenceCondition(fence)});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"4_scene_n_n_a", "4_scene_n_n_b", "4_scene_n_n_good"}));
}

TEST_F(SceneGeoFenceTest, RegionsOutliveARestartAndLeaveWithTheUser) {
  ASSERT_EQ(signIn(), std::nullopt);
  testbed::drainMainQueue();
  start(8, {geofenceCondition("kept", "inside")});
  locationMonitor()->startMonitoringForRegion({"home_office", 1, 2, 3});
  fixture.simulateRestart();
  fixture.startSdk();
  testbed::drainMainQueue();
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"8_scene_n_n_kept", "home_office"}));
  // The new run reports crossings of the regions it found, before any scene call.
  moveOutside();
  moveInside();
  EXPECT_EQ(fenceReports(scenes), (std::vector<std::string>{"kept enter"}));
  // The stored session signs the user in again at start-up; sign-out then drops our regions only.
  if (!user().isLogin()) {
    ASSERT_EQ(signIn(), std::nullopt);
  }
  ASSERT_EQ(signOut(), std::nullopt);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"home_office"}));
}

}  // namespace
}  // namespace vanyx
