// The scene object against the test cloud: saving, editing, deleting, enabling and disabling rules with the
// geofence regions each implies, and the recommended-scene operations.
#include "scene/smart_scene.h"

#include "platform/http/http_session.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/scene_geofence_support.h"
#include "scene/scene_test_support.h"
#include "scene/smart_scene_geo_fence_service.h"

namespace vanyx {
namespace {

using scenetest::geofenceCondition;
using scenetest::regionIds;
using scenetest::regionNamed;

// Shows up as the text "77" in the query's gid and as the prefix of the region names, as in
// "77_scene_n_n_fence-1".
constexpr int64_t kSceneObjectHome = 77;

std::shared_ptr<VanyxSmartSceneActionModel> lampAction() {
  return VanyxSmartSceneActionModel::modelWithJSON(
      Value{{"actionExecutor", "dpIssue"}, {"entityId", "lamp"}, {"executorProperty", {{"1", true}}}});
}

// Builds a record locally, without the cloud. Tests that add a rule pass an empty id, and the
// cloud then assigns one such as "rule-1". The lamp action is always present, so only the
// conditions vary.
std::shared_ptr<VanyxSmartSceneModel> ruleRecord(const std::string& id, VanyxSceneConditionList conditions) {
  auto record = std::make_shared<VanyxSmartSceneModel>();
  record->setSceneId(id);
  record->setName("rule " + id);
  record->setEnabled(true);
  record->setConditions(std::move(conditions));
  record->setActions({lampAction()});
  return record;
}

// Every test gets its own SDK fixture and scripted cloud. saved and done hide the callback
// plumbing: they run one operation, wait for its outcome, check that exactly one callback fired
// and hand the probe back, leaving the caller to look for an error.
class SmartSceneTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }

  // Runs an operation whose success receives a record and answers the probe (the record's id as result).
  SceneOutcomeProbe saved(const std::function<void(VanyxSceneModelSuccess, VanyxFailureError)>& operation) {
    SceneOutcomeProbe probe;
    auto success = probe.success();
    // A null record is stored as an empty Value, so a success without a record can be told apart
    // from one with an id.
    operation([success](const std::shared_ptr<VanyxSmartSceneModel>& record) { success(record ? Value(record->sceneId()) : Value()); },
              probe.failure());
    // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in
    // a function that returns a probe. A timeout is therefore recorded, but the caller carries on.
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    return probe;
  }
  // For operations whose success carries no value; the probe then holds true. A failure also ends
  // the wait, so callers must check state->error themselves.
  SceneOutcomeProbe done(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& operation) {
    SceneOutcomeProbe probe;
    auto success = probe.success();
    operation([success] { success(true); }, probe.failure());
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    return probe;
  }
  // Reads the latest save request, so it is meaningful only after the save has ended. With no
  // request, or a body without ruleExpr, it gives an empty Value instead of throwing.
  Value lastRuleExpr() {
    auto calls = fixture.cloud().callsTo("vanyx.m.linkage.rule.save");
    return calls.empty() ? Value() : calls.back().postData.value("ruleExpr", Value());
  }

  // Must be declared before world, whose initialiser takes the cloud from it. Members are built in
  // declaration order and destroyed in reverse, so the cloud also outlives world.
  testbed::SdkFixture fixture;
  testbed::WorldScenes world{fixture.cloud()};
};

TEST_F(SmartSceneTest, AHandleNeedsASceneId) {
  EXPECT_FALSE(VanyxSmartScene::sceneWithSceneModel(nullptr));
  // A record that exists but has no id is refused just like a null one. The next line shows that
  // an id is enough, even with no conditions.
  EXPECT_FALSE(VanyxSmartScene::sceneWithSceneModel(std::make_shared<VanyxSmartSceneModel>()));
  EXPECT_TRUE(VanyxSmartScene::sceneWithSceneModel(ruleRecord("r", {})));
}

TEST_F(SmartSceneTest, AddSendsTheEnvelopeAndStartsTheFirstGeofenceByItsType) {
  // A manual record is saved without "conditions" at all.
  auto manual = ruleRecord("", {});
  // The empty id marks a new rule. This is the first save in this test's cloud, hence the id
  // "rule-1" in the answer.
  auto probe = saved([&](auto ok, auto ko) { VanyxSmartScene::addNewSceneWithSceneModel(manual, kSceneObjectHome, ok, ko); });
  ASSERT_FALSE(probe.state->error);
  EXPECT_EQ(probe.state->result, "rule-1");
  Value expr = lastRuleExpr();
  EXPECT_FALSE(expr.contains("conditions")) << expr.dump();
  EXPECT_FALSE(expr.contains("needCleanGidSid"));
  EXPECT_EQ(expr["actions"][0]["entityId"], "lamp");
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.rule.save").back().query.at("gid"), "77");

  // An automation with "needCleanGidSid", two geofences: the cloud names them, the first one is watched.
  struct Row {
    const char* word;
    bool entry;
    bool exit;
  };
  const std::vector<Row> rows = {{"enter", true, false}, {"exit", false, true}, {"inside", true, true}};
  // The cloud numbers the fences in the order they are saved. Each automation has two, so the
  // first ones are fence-1, fence-3 and fence-5, which is why the loop adds 2, and the field form
  // afterwards gets fence-7.
  int fence = 1;
  for (const auto& row : rows) {
    // Both fence ids are empty, so the region's name can only come from the cloud's answer. The
    // second fence is of type exit, so in the enter and inside rows a region with that fence's
    // flags would not match.
    auto automation = ruleRecord("", {geofenceCondition("", row.word), geofenceCondition("", "exit")});
    // The additional true is what puts needCleanGidSid into the ruleExpr; the shorter form used
    // above leaves the key out.
    probe = saved([&](auto ok, auto ko) {
      VanyxSmartScene::addNewSceneWithSceneModel(automation, true, kSceneObjectHome, ok, ko);
    });
    ASSERT_FALSE(probe.state->error);
    expr = lastRuleExpr();
    EXPECT_EQ(expr["needCleanGidSid"], true);
    EXPECT_EQ(expr["conditions"].size(), 2u);
    auto region = regionNamed("77_scene_n_n_fence-" + std::to_string(fence));
    ASSERT_TRUE(region) << row.word;
    EXPECT_EQ(region->notifyOnEntry, row.entry) << row.word;
    EXPECT_EQ(region->notifyOnExit, row.exit) << row.word;
    fence += 2;
  }
  // Three automations with two geofences each give three regions, not six, so the second fence of
  // each is not watched.
  EXPECT_EQ(regionIds().size(), rows.size());

  // The field form builds the record itself.
  probe = saved([&](auto ok, auto ko) {
    // No preconditions are passed, yet the request must carry them as an empty array. Empty
    // conditions are treated differently: the manual record above is sent without the key.
    VanyxSmartScene::addNewSceneWithName("Evening", kSceneObjectHome, "bg.png", true, {geofenceCondition("", "enter")},
                                         {lampAction()}, 1, ok, ko);
  });
  expr = lastRuleExpr();
  EXPECT_EQ(expr["name"], "Evening");
  EXPECT_EQ(expr["background"], "bg.png");
  EXPECT_EQ(expr["stickyOnTop"], true);
  EXPECT_EQ(expr["matchType"], 1);
  EXPECT_EQ(expr["preConditions"], Value::array());
  EXPECT_TRUE(regionNamed("77_scene_n_n_fence-7"));
}

TEST_F(SmartSceneTest, AddRefusesHomeZeroAndAMissingRequestWithoutACall) {
  SceneOutcomeProbe home0;
  VanyxSmartScene::addNewSceneWithSceneModel(ruleRecord("", {}), 0, nullptr, home0.failure());
  // There is no wait here: the main queue is drained so that a refusal delivered through it has
  // arrived before the error is read.
  testbed::drainMainQueue();
  ASSERT_TRUE(home0.state->error);
  EXPECT_EQ(home0.state->error->domain, "com.scene.corekit");
  EXPECT_EQ(home0.state->error->code, 20001);
  EXPECT_EQ(home0.state->error->message, "illegal homeID");
  // A null request and one that was created but never filled must be refused alike, both when
  // adding and when editing.
  for (auto info : {std::shared_ptr<VSceneRequestInfo>(), std::make_shared<VSceneRequestInfo>()}) {
    SceneOutcomeProbe missing;
    VanyxSmartScene::addScene(info, kSceneObjectHome, nullptr, missing.failure());
    testbed::drainMainQueue();
    ASSERT_TRUE(missing.state->error);
    EXPECT_EQ(missing.state->error->code, 20099);
    EXPECT_EQ(missing.state->error->message, "The request params not be nil");
    SceneOutcomeProbe edit;
    VanyxSmartScene::sceneWithSceneModel(ruleRecord("r", {}))->editScene(info, nullptr, edit.failure());
    testbed::drainMainQueue();
    ASSERT_TRUE(edit.state->error);
    EXPECT_EQ(edit.state->error->code, 20099);
  }
  // Checked after all refusals, so a single save request from any of them would fail the test.
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.linkage.rule.save").empty());
}

TEST_F(SmartSceneTest, AnEditsHomeZeroRegionIsReplacedByTheNextStartOfTheFence) {
  auto automation = ruleRecord("", {geofenceCondition("", "enter")});
  ASSERT_FALSE(saved([&](auto ok, auto ko) { VanyxSmartScene::addNewSceneWithSceneModel(automation, kSceneObjectHome, ok, ko); })
                   .state->error);
  ASSERT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_fence-1"}));
  // The record is read back from the cloud because the local one still has an empty fence id,
  // while the stored rule names "fence-1", the id the edit has to repeat.
  auto stored = VanyxSmartSceneModel::modelWithJSON(world.rules(kSceneObjectHome)[0]);
  auto scene = VanyxSmartScene::sceneWithSceneModel(stored);
  ASSERT_TRUE(scene);
  // The edit keeps the fence and now leaves its place under home 0.
  auto probe = saved([&](auto ok, auto ko) {
    // No home is passed to the edit. The 0 stands where addNewSceneWithName takes the value sent
    // as matchType. Without a home the request has no gid and the region is named under home 0.
    scene->modifySceneWithName("Renamed", "", false, {geofenceCondition("fence-1", "exit")}, {lampAction()}, 0, ok, ko);
  });
  ASSERT_FALSE(probe.state->error);
  EXPECT_EQ(probe.state->result, "rule-1");
  EXPECT_EQ(lastRuleExpr()["id"], "rule-1");
  EXPECT_EQ(lastRuleExpr()["name"], "Renamed");
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.rule.save").back().query.count("gid"), 0u);
  // The full list is compared, so the region under home 77 must be gone and not merely joined by a
  // second one for the same fence.
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"0_scene_n_n_fence-1"}));
  EXPECT_FALSE(regionNamed("0_scene_n_n_fence-1")->notifyOnEntry);
  // The object's record is not replaced by the saved one.
  EXPECT_EQ(scene->sceneModel(), stored);
  // The handle goes on showing the old name after a successful edit. A caller that wants the new
  // values has to use the record passed to success.
  EXPECT_NE(scene->sceneModel()->name(), "Renamed");
  // The next list refresh of the home starts the fence there again.
  auto listed = VanyxSmartSceneModel::modelWithJSON(world.rules(kSceneObjectHome)[0]);
  // Set by hand, so that the start below does not depend on the enabled value the edit happened to
  // save.
  listed->setEnabled(true);
  // The vector type is spelled out to pick the overload that takes scene records; elsewhere in
  // these tests the same method is given a list of conditions.
  VanyxSmartSceneGeoFenceService::sharedInstance().startMonitorWithHomeId(
      kSceneObjectHome, std::vector<std::shared_ptr<VanyxSmartSceneModel>>{listed});
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_fence-1"}));
  // needCleanGidSid travels with an edit too.
  saved([&](auto ok, auto ko) { scene->modifySceneWithSceneModel(stored, true, ok, ko); });
  EXPECT_EQ(lastRuleExpr()["needCleanGidSid"], true);
}

TEST_F(SmartSceneTest, DeletesStopTheLastGeofencesRegionAfterSuccess) {
  auto& fences = VanyxSmartSceneGeoFenceService::sharedInstance();
  // Starts the four regions directly from conditions, without saving rules, so each delete below
  // begins from known regions and the one it removes stands out.
  for (const char* fence : {"fa", "fb", "fc", "fd"}) fences.startMonitorWithHomeId(kSceneObjectHome, {geofenceCondition(fence)});
  world.addRule(kSceneObjectHome, Value{{"id", "del-1"}});
  world.addRule(kSceneObjectHome, Value{{"id", "del-2"}});

  // The record has two fences, fa and fb. Only fb, the last one, loses its region; fa stays
  // watched after the delete and therefore appears in all the later lists.
  auto first = VanyxSmartScene::sceneWithSceneModel(ruleRecord("del-1", {geofenceCondition("fa"), geofenceCondition("fb")}));
  SceneOutcomeProbe withHome;
  first->deleteSceneWithHomeId(kSceneObjectHome, [s = withHome.success()](bool deleted) { s(deleted); }, withHome.failure());
  ASSERT_TRUE(withHome.wait());
  EXPECT_EQ(withHome.state->result, true);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.rule.remove").back().postData, (Value{{"ruleId", "del-1"}}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.rule.remove").back().query.at("gid"), "77");
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_fa", "77_scene_n_n_fc", "77_scene_n_n_fd"}));

  // This form is given no home, yet the region started under home 77 is still stopped.
  auto second = VanyxSmartScene::sceneWithSceneModel(ruleRecord("del-2", {geofenceCondition("fc")}));
  EXPECT_FALSE(done([&](auto ok, auto ko) { second->deleteSceneWithSuccess(ok, ko); }).state->error);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_fa", "77_scene_n_n_fd"}));
  EXPECT_TRUE(world.rules(kSceneObjectHome).empty());

  // A failed delete keeps the region.
  world.failApi("vanyx.m.linkage.rule.remove");
  auto third = VanyxSmartScene::sceneWithSceneModel(ruleRecord("del-3", {geofenceCondition("fd")}));
  auto failed = done([&](auto ok, auto ko) { third->deleteSceneWithSuccess(ok, ko); });
  ASSERT_TRUE(failed.state->error);
  // Unchanged from the list before the failed call: fd is still watched because the region is
  // stopped only after the cloud has confirmed the delete.
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_fa", "77_scene_n_n_fd"}));
}

TEST_F(SmartSceneTest, DisableStopsTheCachedCopysGeofenceAndEnableStartsNone) {
  auto& fences = VanyxSmartSceneGeoFenceService::sharedInstance();
  // Both regions run from the start, so the one that disappears shows which record the disable
  // consulted.
  for (const char* fence : {"cached-fence", "own-fence"}) fences.startMonitorWithHomeId(kSceneObjectHome, {geofenceCondition(fence)});
  world.addRule(kSceneObjectHome, Value{{"id", "dis-1"}, {"enabled", true}});
  world.addRule(kSceneObjectHome, Value{{"id", "dis-2"}, {"enabled", true}});
  // The cache knows dis-1 with its fence; the object's own record names another.
  VanyxSceneCacheManager::sharedInstance().updateSceneListToMemory({ruleRecord("dis-1", {geofenceCondition("cached-fence")})},
                                                                   kSceneObjectHome);
  // The cached copy of dis-1 names cached-fence and the handle's own record names own-fence. After
  // the disable own-fence is still watched, so the cached copy was the one used.
  auto cachedScene = VanyxSmartScene::sceneWithSceneModel(ruleRecord("dis-1", {geofenceCondition("own-fence")}));
  EXPECT_FALSE(done([&](auto ok, auto ko) { cachedScene->disableSceneWithSuccess(ok, ko); }).state->error);
  EXPECT_EQ(world.rules(kSceneObjectHome)[0]["enabled"], false);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_own-fence"}));

  // Not cached: no region is stopped.
  auto uncached = VanyxSmartScene::sceneWithSceneModel(ruleRecord("dis-2", {geofenceCondition("own-fence")}));
  EXPECT_FALSE(done([&](auto ok, auto ko) { uncached->disableSceneWithSuccess(ok, ko); }).state->error);
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_own-fence"}));

  // Enabling starts nothing, even for a rule with a geofence.
  auto enabled = VanyxSmartScene::sceneWithSceneModel(ruleRecord("dis-1", {geofenceCondition("new-fence")}));
  EXPECT_FALSE(done([&](auto ok, auto ko) { enabled->enableSceneWithSuccess(ok, ko); }).state->error);
  EXPECT_EQ(world.rules(kSceneObjectHome)[0]["enabled"], true);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.rule.enable").back().postData, (Value{{"ruleId", "dis-1"}}));
  EXPECT_EQ(regionIds(), (std::vector<std::string>{"77_scene_n_n_own-fence"}));
}

TEST_F(SmartSceneTest, RecommendedScenesRunSaveAndLeaveTheCacheBeforeSuccess) {
  world.setRecommendations(kSceneObjectHome, Value::array({Value{{"id", "rec-1"}, {"name", "Wake up"}},
                                                Value{{"id", "rec-2"}, {"name", "Sleep"}}}));
  auto& cache = VanyxSceneCacheManager::sharedInstance();
  cache.saveRecommendSceneMap(Value{{"lamp", Value{{"id", "rec-1"}}}, {"fan", Value{{"id", "rec-2"}}}}, kSceneObjectHome, nullptr);
  // Reads the memory cache anew on each call, so it can be used both before and inside callbacks.
  // A home without an entry counts as empty, and the ids are sorted because the walk follows the
  // map's order, not theirs.
  auto cachedIds = [&] {
    std::vector<std::string> ids;
    for (const auto& [key, record] : cache.recommendSceneListFromMemoryWithHomeID(kSceneObjectHome).value_or(VanyxSceneRecommendMap{})) {
      ids.push_back(record->sceneId());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_EQ(cachedIds(), (std::vector<std::string>{"rec-1", "rec-2"}));

  auto first = VanyxSmartScene::sceneWithSceneModel(VanyxSmartSceneModel::modelWithJSON(world.recommendations(kSceneObjectHome)[0]));
  SceneOutcomeProbe run;
  first->triggerRecommendSceneWithHomeId(kSceneObjectHome, run.success(), run.failure());
  ASSERT_TRUE(run.wait());
  EXPECT_FALSE(run.state->error);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.recom.rule.handle").size(), 1u);

  // Starts empty, while the expected value is {"rec-2"}, so a success callback that never ran
  // could not pass the check.
  std::vector<std::string> cachedAtSuccess;
  auto save = saved([&](auto ok, auto ko) {
    first->saveRecommendSceneWithHomeId(
        kSceneObjectHome,
        [&, ok](const std::shared_ptr<VanyxSmartSceneModel>& record) {
          // The sample must come before ok, which lets the waiting helper finish. It shows that
          // rec-1 had already left the cache when success was called.
          cachedAtSuccess = cachedIds();
          ok(record);
        },
        ko);
  });
  ASSERT_FALSE(save.state->error);
  EXPECT_EQ(cachedAtSuccess, (std::vector<std::string>{"rec-2"}));
  EXPECT_EQ(world.rules(kSceneObjectHome).size(), 1u);
  EXPECT_EQ(world.rules(kSceneObjectHome)[0]["name"], "Wake up");

  // Index 1 still finds rec-2, since saving rec-1 as a rule does not take it off the cloud's
  // recommendation list. That is also why one recommendation remains after rec-2 is removed.
  auto second = VanyxSmartScene::sceneWithSceneModel(VanyxSmartSceneModel::modelWithJSON(world.recommendations(kSceneObjectHome)[1]));
  EXPECT_FALSE(done([&](auto ok, auto ko) { second->removeRecommendSceneWithHomeId(kSceneObjectHome, ok, ko); }).state->error);
  EXPECT_TRUE(cachedIds().empty());
  EXPECT_EQ(world.recommendations(kSceneObjectHome).size(), 1u);

  // A record without a scene id sends nothing.
  auto blank = std::make_shared<VanyxSmartScene>(std::make_shared<VanyxSmartSceneModel>());
  // Counts the calls to every API, so the comparison at the end would notice any request from the
  // three operations. The blank handle is constructed directly because sceneWithSceneModel gives
  // none for a record without an id.
  const size_t before = fixture.cloud().calls().size();
  SceneOutcomeProbe a, b, c;
  blank->triggerRecommendSceneWithHomeId(kSceneObjectHome, a.success(), a.failure());
  blank->saveRecommendSceneWithHomeId(kSceneObjectHome, nullptr, b.failure());
  blank->removeRecommendSceneWithHomeId(kSceneObjectHome, nullptr, c.failure());
  testbed::drainMainQueue();
  for (auto* probe : {&a, &b, &c}) {
    ASSERT_TRUE(probe->state->error);
    EXPECT_EQ(probe->state->error->domain, "com.vanyx.www");
    EXPECT_EQ(probe->state->error->code, 1501);
    EXPECT_EQ(probe->state->error->message, "Error scene");
  }
  EXPECT_EQ(fixture.cloud().calls().size(), before);

  // The cache removal's own completion runs on main.
  auto onMain = std::make_shared<std::atomic<int>>(0);
  // No scene "rec-9" was ever cached, so the completion has to run even when there is nothing to
  // remove. The stored value is 0 until it runs, then 1 for the main thread or 2 for another.
  first->removeCacheWithSceneId("rec-9", kSceneObjectHome, [onMain] { onMain->store(isMainThread() ? 1 : 2); });
  ASSERT_TRUE(testbed::waitUntil([&] { return onMain->load() != 0; }));
  EXPECT_EQ(onMain->load(), 1);
}

TEST_F(SmartSceneTest, CancelRequestEndsTheObjectsCallsAndTheNextCallUsesAFreshService) {
  world.addRule(kSceneObjectHome, Value{{"id", "c-1"}});
  auto scene = VanyxSmartScene::sceneWithSceneModel(ruleRecord("c-1", {}));
  // Kept for comparison after the cancel, when the handle must give out a different service.
  auto first = scene->sceneService();
  fixture.cloud().hold("vanyx.m.linkage.rule.trigger");
  SceneOutcomeProbe held;
  auto success = held.success();
  scene->executeSceneWithSuccess([success] { success(true); }, held.failure());
  // The cancel must meet a request that is already under way, so the test first waits until the
  // held call has reached the cloud.
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount("vanyx.m.linkage.rule.trigger") == 1; }));
  scene->cancelRequest();
  ASSERT_TRUE(held.wait());
  ASSERT_TRUE(held.state->error);
  EXPECT_EQ(held.state->error->code, VanyxHttpErrorCancelled);
  // Lets the held answer go after the cancel has been reported. The final check that the probe was
  // called once shows that this late answer does not reach the callbacks a second time.
  fixture.cloud().releaseHeld();
  EXPECT_NE(scene->sceneService(), first);
  // The same handle stays usable after a cancel: its next run goes through the new service and
  // succeeds.
  EXPECT_FALSE(done([&](auto ok, auto ko) { scene->executeSceneWithSuccess(ok, ko); }).state->error);
  EXPECT_EQ(held.calls(), 1);
}

TEST_F(SmartSceneTest, RuleJsonListsHaveOneEntryPerModel) {
  EXPECT_EQ(VanyxSmartScene::dictionaryFromConditions({}), Value::array());
  EXPECT_EQ(VanyxSmartScene::dictionaryFromActions({}), Value::array());
  EXPECT_EQ(VanyxSmartScene::dictionaryFromPreConditions({}), Value::array());
  const Value conditions = VanyxSmartScene::dictionaryFromConditions({geofenceCondition("f1"), geofenceCondition("f2")});
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[1]["entityId"], "f2");
  // The condition comes without an icon, yet the key is sent with an empty string instead of being
  // left out.
  EXPECT_EQ(conditions[0]["iconUrl"], "");
  auto record = ruleRecord("r9", {geofenceCondition("f1")});
  // The rule expression must contain exactly what the list converters give for the same record, so
  // a change to a converter also changes what is saved.
  EXPECT_EQ(VanyxSmartScene::getRuleExprFromSceneModel(*record)["conditions"], VanyxSmartScene::dictionaryFromConditions(record->conditions()));
  EXPECT_EQ(VanyxSmartScene::getRuleExprFromSceneModel(*record)["actions"], VanyxSmartScene::dictionaryFromActions(record->actions()));
  // With false the envelope holds ruleExpr and nothing else, and the expression is the plain one
  // without needCleanGidSid.
  EXPECT_EQ(VanyxSmartScene::saveEnvelope(*record, false), (Value{{"ruleExpr", VanyxSmartScene::getRuleExprFromSceneModel(*record)}}));
}

}  // namespace
}  // namespace vanyx
