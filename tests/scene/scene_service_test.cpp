/*
 * Calls the scene, room, security and cover services against the simulated cloud and checks both
 * the request that arrives there and the outcome handed back. Most tests describe an operation as
 * a row and pass it to runRow, which invokes it, waits on a probe, compares the recorded call with
 * the row and returns the success value for further checks. Operations expected to fail use a
 * probe directly, because runRow demands success. The cloud's stored rules and prepared answers
 * last for a whole test, so the order of calls within one matters, while runRow clears the call
 * record each time.
 */
#include <atomic>

#include "foundation/dispatch.h"
#include "scene/cache/scene_cover_service.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_model.h"
#include "scene/scene_test_support.h"
#include "scene/service/scene_service.h"
#include "testbed/cloud/world_scenes.h"

namespace vanyx {
namespace {

// The rows and runRow repeat this id as the literal 77 and the text "77", so a change here has to
// be made there too.
constexpr int64_t kServiceHome = 77;

// One operation as the cloud must see it: API, version, post data (null: none), whether the query carries
// {"gid": 77}, and whether the success block must run on the main queue.
struct SceneServiceRow {
  const char* api;
  const char* version;
  // Value() stands for no post data, whereas Value::object() expects an empty object to be posted,
  // as the security switch does.
  Value post;
  // False is a check as well: gid must then be absent from the query, even where the post data
  // carries it, as for m.scene.status.cond.source.
  bool gidQuery;
  // Receives runRow's own success and failure blocks. An operation whose success block takes a
  // scene or a bool needs recordId or flag around the first one.
  std::function<void(VanyxSuccessID, VanyxFailureError)> invoke;
};

class SceneServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }
  void TearDown() override {
    // The members are destroyed after TearDown, so it first waits until none of the four services
    // has a request in flight. A service added to the fixture belongs in this condition too.
    testbed::waitUntil([&] {
      return service.inFlightCount() == 0 && rooms.inFlightCount() == 0 && security.inFlightCount() == 0 &&
             covers.inFlightCount() == 0;
    });
  }

  // Runs the row's operation, checks what the cloud recorded and that success ran once on the main queue;
  // answers the success value.
  Value runRow(const SceneServiceRow& row) {
    // Several rows share an API name, for instance the two rule.save rows, so the check below for
    // exactly one call holds only if earlier calls are forgotten first.
    fixture.cloud().clearCalls();
    // Each row needs a new probe: wait() takes the future of the probe's promise, which a promise
    // gives out only once.
    SceneOutcomeProbe probe;
    // Written in the success block and read on the test's thread, hence atomic. It is shared so
    // that a block that runs late still finds it alive.
    auto onMain = std::make_shared<std::atomic<bool>>(false);
    auto success = [onMain, s = probe.success()](const Value& v) {
      // The thread is noted before the probe is told. s(v) releases the waiting test, which could
      // otherwise read the flag before it was set.
      onMain->store(isMainThread());
      s(v);
    };
    row.invoke(success, probe.failure());
    EXPECT_TRUE(probe.wait()) << row.api;
    // wait() has drained the main queue by now, so a success block wrongly run twice from there
    // would be counted as 2 here.
    EXPECT_EQ(probe.calls(), 1) << row.api;
    EXPECT_FALSE(probe.state->error) << row.api << " " << (probe.state->error ? probe.state->error->message : "");
    EXPECT_TRUE(onMain->load()) << row.api;
    auto calls = fixture.cloud().callsTo(row.api);
    EXPECT_EQ(calls.size(), 1u) << row.api;
    // The size check above does not end the function, and back() must not be called on an empty
    // list.
    if (calls.empty()) return Value();
    const auto& call = calls.back();
    // The recorded name passes through sdkApiName before the comparison, so a row has to give the
    // API in the form that function returns.
    EXPECT_EQ(testbed::sdkApiName(call.apiName), row.api);
    EXPECT_EQ(call.version, row.version) << row.api;
    EXPECT_TRUE(call.signatureValid) << row.api;
    EXPECT_EQ(call.postData, row.post) << row.api;
    if (row.gidQuery) {
      // Query values are compared as text, so home 77 must arrive as "77". A missing gid is read
      // as "" and fails the comparison, where at() alone would throw.
      EXPECT_EQ(call.query.count("gid") ? call.query.at("gid") : "", "77") << row.api;
    } else {
      EXPECT_EQ(call.query.count("gid"), 0u) << row.api;
    }
    // Null comes back both when success handed on null and when no success value was recorded; the
    // checks above tell the two apart.
    return probe.state->result.value_or(Value());
  }

  // Reduces the scene to its id, because the probe records a Value. A null scene becomes a null
  // Value and still counts as a success.
  static VanyxSceneModelSuccess recordId(VanyxSuccessID s) {
    return [s](const std::shared_ptr<VanyxSmartSceneModel>& scene) { s(scene ? Value(scene->sceneId()) : Value()); };
  }
  static VanyxSuccessBOOL flag(VanyxSuccessID s) {
    return [s](bool b) { s(b); };
  }

  // Has to stay ahead of world, whose initialiser uses fixture.cloud(). Members are destroyed in
  // reverse order, so the services and world go before the fixture they work on.
  testbed::SdkFixture fixture;
  testbed::WorldScenes world{fixture.cloud()};
  VanyxSceneService service;
  VanyxSceneRoomService rooms;
  VanyxSceneSecurityService security;
  VanyxSceneCoverService covers;
};

TEST_F(SceneServiceTest, EveryOperationSendsItsApiVersionPostAndQuery) {
  // runRow expects success, and the test cloud refuses to trigger a rule it does not hold, so r1
  // must be stored before the rows run.
  world.addRule(kServiceHome, Value{{"id", "r1"}, {"name", "Evening"}});
  // An arbitrary pair that shows whether the caller's parameters reach the post data unchanged.
  // Where a row passes params but expects something else, they must not be sent: the face device
  // list posts just the gid, the lock device list just type 11.
  const Value params{{"k", "v"}};
  const Value gid{{"gid", kServiceHome}};
  auto& s = service;
  // Some operations differ in little but the version or the query: vanyx.m.action.list is 1.0 for
  // devices and 2.0 for groups, and rule.remove is sent with or without gid. The lambdas capture
  // the locals by reference, which works because the rows run before this function returns.
  const std::vector<SceneServiceRow> rows = {
      {"vanyx.m.linkage.rule.query", "5.0", Value(), true, [&](auto ok, auto ko) { s.getSmartSceneListWithHomeId(77, ok, ko); }},
      {"vanyx.m.linkage.rule.simple.query", "5.0", Value{{"ruleExpr", {{"filterNewGeofence", false}, {"filterStruct", false}}}},
       true, [&](auto ok, auto ko) { s.getSimpleSceneListWithHomeId(77, ok, ko); }},
      {"m.scene.homepage.rule.list", "1.0", params, true,
       [&](auto ok, auto ko) { s.getSceneListForHomePageWithHomeId(77, params, ok, ko); }},
      {"vanyx.m.linkage.rule.detail.find", "3.0", Value{{"ruleId", "r1"}}, true,
       [&](auto ok, auto ko) { s.getSceneDetailModelWithHomeId(77, "r1", recordId(ok), ko); }},
      {"m.scene.rule.detail", "1.0", Value{{"ruleDetailQuery", {{"ruleId", "r1"}}}}, true,
       [&](auto ok, auto ko) { s.getRuleDetailWithDetailQuery(Value{{"ruleId", "r1"}}, 77, recordId(ok), ko); }},
      {"vanyx.m.linkage.rule.save", "5.0", params, true, [&](auto ok, auto ko) { s.addRuleWithHomeId(77, params, recordId(ok), ko); }},
      {"vanyx.m.linkage.rule.save", "5.0", Value{{"id", "r1"}}, false,
       [&](auto ok, auto ko) { s.editRuleWithParams(Value{{"id", "r1"}}, recordId(ok), ko); }},
      {"vanyx.m.linkage.rule.trigger", "1.0", Value{{"ruleId", "r1"}}, false,
       [&](auto ok, auto ko) { s.triggerRuleWithParams(Value{{"ruleId", "r1"}}, ok, ko); }},
      {"vanyx.m.linkage.rule.enable", "1.0", Value{{"ruleId", "r1"}}, false,
       [&](auto ok, auto ko) { s.enableRuleWithParams(Value{{"ruleId", "r1"}}, ok, ko); }},
      {"vanyx.m.linkage.rule.disable", "1.0", Value{{"ruleId", "r1"}}, false,
       [&](auto ok, auto ko) { s.disableRuleWithParams(Value{{"ruleId", "r1"}}, ok, ko); }},
      {"vanyx.m.linkage.rule.remove", "1.0", params, true, [&](auto ok, auto ko) { s.deleteRuleWithWithHomeId(77, params, flag(ok), ko); }},
      {"vanyx.m.linkage.rule.remove", "1.0", params, false, [&](auto ok, auto ko) { s.deleteSmartSceneWithParams(params, ok, ko); }},
      {"vanyx.m.linkage.rule.removeBatch", "1.0", Value{{"ruleIds", {"a", "b"}}}, true,
       [&](auto ok, auto ko) { s.batchDeleteRulesWithSceneIds({"a", "b"}, 77, flag(ok), ko); }},
      {"vanyx.m.linkage.rule.removeBatch", "1.0", params, true,
       [&](auto ok, auto ko) { s.deleteBatchSmartScenesWithParams(params, gid, ok, ko); }},
      {"vanyx.m.linkage.rule.predefined.remove", "1.0", params, false,
       [&](auto ok, auto ko) { s.deleteDefaultSmartSceneWithParams(params, ok, ko); }},
      {"vanyx.m.linkage.rule.sort", "1.0", params, true, [&](auto ok, auto ko) { s.sortRulesWithHomeId(77, params, ok, ko); }},
      {"vanyx.m.linkage.condition.all", "3.0", params, true, [&](auto ok, auto ko) { s.getAllConditionListWithParams(params, 77, ok, ko); }},
      {"vanyx.m.linkage.condition.env", "2.0", params, false, [&](auto ok, auto ko) { s.getCondicationListWithParams(params, ok, ko); }},
      {"vanyx.m.linkage.condition.source", "4.0", params, false, [&](auto ok, auto ko) { s.getCondicationDPListWithParams(params, ok, ko); }},
      {"m.scene.condition.source", "1.0", params, false, [&](auto ok, auto ko) { s.getConditionDeviceDPListWithParams(params, ok, ko); }},
      {"m.scene.status.cond.source", "1.0", Value{{"devId", "d1"}, {"gid", 77}}, false,
       [&](auto ok, auto ko) { s.getStatusConditionDPListWithDevId("d1", 77, ok, ko); }},
      {"m.scene.condition.extend.config.get", "1.0", params, false,
       [&](auto ok, auto ko) { s.getConditionExtraItemsWithParams(params, "1.0", ok, ko); }},
      {"m.scene.action.extend.config.get", "1.0", params, false,
       [&](auto ok, auto ko) { s.getActionExtraItemsWithParams(params, "1.0", ok, ko); }},
      {"vanyx.m.linkage.function.list", "3.0", params, false, [&](auto ok, auto ko) { s.getActionDPListWithParams(params, ok, ko); }},
      {"m.scene.function.list", "1.0", params, false, [&](auto ok, auto ko) { s.getActionDeviceDPListWithParams(params, ok, ko); }},
      {"vanyx.m.action.list", "1.0", params, false, [&](auto ok, auto ko) { s.getDeviceDPListWithParams(params, ok, ko); }},
      {"vanyx.m.action.list", "2.0", params, false, [&](auto ok, auto ko) { s.getGroupDPListWithParams(params, ok, ko); }},
      {"vanyx.m.linkage.dev.list", "2.0", params, true, [&](auto ok, auto ko) { s.getDeviceListWithHomeId(77, params, ok, ko); }},
      {"vanyx.m.linkage.dev.group.list", "3.0", gid, false,
       [&](auto ok, auto ko) { s.getActionGroupListAndDeviceListWithHomeId(77, ok, ko); }},
      {"m.scene.device.list", "1.0", Value{{"sourceType", 3}, {"gid", 77}}, true,
       [&](auto ok, auto ko) { s.getNewDeviceListWithHomeId(77, 3, ok, ko); }},
      {"vanyx.m.linkage.face.dev.list", "1.0", gid, false, [&](auto ok, auto ko) { s.getFaceDeviceListWithHomeId(77, params, ok, ko); }},
      {"vanyx.m.linkage.cond.dev.list", "1.0", Value{{"type", 11}}, true,
       [&](auto ok, auto ko) { s.getLockDeviceListWithHomeId(77, params, ok, ko); }},
      {"vanyx.m.app.smart.scene.getBizEntryList", "1.0", params, false, [&](auto ok, auto ko) { s.getSceneBizEntryList(params, ok, ko); }},
      {"vanyx.m.linkage.room.rule.remove", "1.0", Value{{"roomId", 5}, {"ruleIds", {"a"}}}, true,
       [&](auto ok, auto ko) { rooms.removeSceneWithHomeId(77, 5, {"a"}, ok, ko); }},
      {"vanyx.m.linkage.room.rule.sort", "1.0", Value{{"roomId", 5}, {"ruleIds", {"a", "b"}}}, true,
       [&](auto ok, auto ko) { rooms.sortSceneWithHomeId(77, 5, {"a", "b"}, ok, ko); }},
      {"m.scene.multi.rule.room.save", "1.0", Value{{"ruleIds", {"a"}}, {"roomIds", {5}}, {"gid", 77}}, false,
       [&](auto ok, auto ko) { rooms.batchSaveSceneInRoomsWithGid(77, Value{"a"}, Value{5}, ok, ko); }},
      {"m.scene.get.security.switch", "1.0", Value::object(), false, [&](auto ok, auto ko) { security.getSecuritySwitch(flag(ok), ko); }},
      {"vanyx.m.linkage.res.cover.list", "1.0", Value(), false,
       [&](auto ok, auto ko) { covers.getSmartSceneBackgroundCoverWithsuccess(ok, ko); }},
      {"vanyx.m.linkage.res.cover.list", "2.0", Value(), false,
       [&](auto ok, auto ko) { covers.getSmartSceneCustomStyleListWithSuccess(ok, ko); }},
  };
  // The checks in runRow do not abort, so a failing row is reported under its API name and the
  // remaining rows still run.
  for (const auto& row : rows) runRow(row);
}

// Follows one rule through the cloud's store: saved, triggered, disabled and removed, each step
// using the id the save returned.
TEST_F(SceneServiceTest, RuleStoreAnswersSavesTriggersAndRemovals) {
  // The first condition has no entityId. The stored rule must show "fence-1" there, filled in on
  // the cloud's side, while the second keeps its own "dev1".
  Value rule{{"name", "Arrive"},
             {"conditions", {{{"entityType", 10}, {"entityName", "Home"}}, {{"entityType", 1}, {"entityId", "dev1"}}}}};
  auto saved = runRow({"vanyx.m.linkage.rule.save", "5.0", rule, true, [&](auto ok, auto ko) {
                         // recordId would reduce the answer to the id; the whole model is handed
                         // on here as JSON, in which the id's key is sceneId.
                         service.addRuleWithHomeId(77, rule, [ok](const std::shared_ptr<VanyxSmartSceneModel>& scene) {
                           ok(scene ? scene->toJson() : Value());
                         }, ko);
                       }});
  ASSERT_TRUE(saved.is_object());
  const std::string id = saved["sceneId"].get<std::string>();
  EXPECT_FALSE(id.empty());
  auto stored = world.rules(77);
  // An ASSERT, because the lines below index the first rule.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["conditions"][0]["entityId"], "fence-1");
  EXPECT_EQ(stored[0]["conditions"][1]["entityId"], "dev1");

  runRow({"vanyx.m.linkage.rule.trigger", "1.0", Value{{"ruleId", id}}, false,
          [&](auto ok, auto ko) { service.triggerRuleWithParams(Value{{"ruleId", id}}, ok, ko); }});
  runRow({"vanyx.m.linkage.rule.disable", "1.0", Value{{"ruleId", id}}, false,
          [&](auto ok, auto ko) { service.disableRuleWithParams(Value{{"ruleId", id}}, ok, ko); }});
  // The earlier list is a copy taken before the trigger and the disable, so the rules are fetched
  // again to see their effect.
  stored = world.rules(77);
  EXPECT_EQ(stored[0]["triggerCount"], 1);
  EXPECT_EQ(stored[0]["enabled"], false);

  auto removed = runRow({"vanyx.m.linkage.rule.remove", "1.0", Value{{"ruleId", id}}, true, [&](auto ok, auto ko) {
                           service.deleteRuleWithWithHomeId(77, Value{{"ruleId", id}}, flag(ok), ko);
                         }});
  EXPECT_EQ(removed, true);
  EXPECT_TRUE(world.rules(77).empty());
}

// Whatever shape the cloud answers with, success must run once: {"datas": ["a", "b"]} gives ["a",
// "b"], a plain array stays as it is, and a bare text gives an empty array.
TEST_F(SceneServiceTest, HomePageAnswerShapesBecomeArrays) {
  struct Case {
    Value answer;
    Value expected;
  } cases[] = {
      {Value{{"datas", {"a", "b"}}}, Value{"a", "b"}},
      {Value{"a"}, Value{"a"}},
      {Value("text"), Value::array()},
      {Value::object(), Value()},  // a dictionary without "datas" hands on nothing
  };
  for (const auto& c : cases) {
    // Replaces the answer set in the previous turn, so it has to come before the call.
    world.answerApi("m.scene.homepage.rule.list", c.answer);
    Value list = runRow({"m.scene.homepage.rule.list", "1.0", Value::object(), true, [&](auto ok, auto ko) {
                           service.getSceneListForHomePageWithHomeId(77, Value::object(), ok, ko);
                         }});
    EXPECT_EQ(list, c.expected) << c.answer.dump();
  }
}

// The switch accepts the numbers 1 and 0 as true and false, but the text "1" is an error, not a
// true.
TEST_F(SceneServiceTest, SecuritySwitchAndDeleteFlagsFollowTheAnswer) {
  for (auto [answer, expected] : {std::pair{Value(1), true}, std::pair{Value(0), false}}) {
    world.setSecuritySwitch(answer);
    EXPECT_EQ(runRow({"m.scene.get.security.switch", "1.0", Value::object(), false,
                      [&](auto ok, auto ko) { security.getSecuritySwitch(flag(ok), ko); }}),
              expected);
  }
  world.setSecuritySwitch("1");
  // runRow would report this expected failure as an error, so the call gets its own probe.
  SceneOutcomeProbe wrongType;
  security.getSecuritySwitch(flag(wrongType.success()), wrongType.failure());
  ASSERT_TRUE(wrongType.wait());
  ASSERT_TRUE(wrongType.state->error);
  EXPECT_EQ(wrongType.state->error->domain, kVanyxSmartSceneErrorDomain);
  EXPECT_EQ(wrongType.state->error->code, 20003);
  EXPECT_EQ(wrongType.state->error->message, "The response result type incorrect");

  // A null answer to the batch removal is still a success, with the flag false; it does not go to
  // the failure block.
  for (auto [answer, expected] : {std::pair{Value(true), true}, std::pair{Value(), false}}) {
    world.answerApi("vanyx.m.linkage.rule.removeBatch", answer);
    EXPECT_EQ(runRow({"vanyx.m.linkage.rule.removeBatch", "1.0", Value{{"ruleIds", {"x"}}}, true,
                      [&](auto ok, auto ko) { service.batchDeleteRulesWithSceneIds({"x"}, 77, flag(ok), ko); }}),
              expected);
  }
}

// The outcome is counted without any wait, so the test fails if the refusal ever becomes
// asynchronous.
TEST_F(SceneServiceTest, EmptyConditionExtensionParamsFailWithoutARequest) {
  fixture.cloud().clearCalls();
  SceneOutcomeProbe probe;
  service.getConditionExtraItemsWithParams(Value::object(), "1.0", probe.success(), probe.failure());
  ASSERT_EQ(probe.calls(), 1);  // at once, on the caller's thread
  ASSERT_TRUE(probe.state->error);
  EXPECT_EQ(probe.state->error->code, 20099);
  EXPECT_EQ(probe.state->error->message, "Invalid request parameters");
  EXPECT_TRUE(fixture.cloud().callsTo("m.scene.condition.extend.config.get").empty());
}

// runRow checks the thread of success blocks only; this covers the failure side for the room
// service, again noting the thread before the probe releases the test.
TEST_F(SceneServiceTest, RoomServiceFailuresArriveOnTheMainQueue) {
  world.failApi("vanyx.m.linkage.room.rule.remove");
  SceneOutcomeProbe probe;
  auto onMain = std::make_shared<std::atomic<bool>>(false);
  rooms.removeSceneWithHomeId(77, 5, {"a"}, probe.success(), [onMain, f = probe.failure()](const VanyxError& e) {
    onMain->store(isMainThread());
    f(e);
  });
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  ASSERT_TRUE(probe.state->error);
  EXPECT_TRUE(onMain->load());
}

}  // namespace
}  // namespace vanyx
