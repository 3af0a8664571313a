// The scene manager against the test cloud: rule lists with the cache fallback and the order of success,
// cache and geofences; details, runs, deletes, rooms and the small catalogues with their argument checks;
// the delegate of automation updates.
#include "scene/smart_scene_manager.h"

#include "foundation/json.h"
#include "mqtt/messaging/message_notifications.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/scene_geofence_support.h"
#include "scene/scene_manager_test_support.h"

namespace vanyx::scenemanagertest {
namespace {

// The same home takes two forms on the wire, which the expectations below keep apart: text "88" in
// the query's gid, the number 88 inside JSON bodies.
constexpr int64_t kManagerHome = 88;
constexpr const char* kRuleQuery = "vanyx.m.linkage.rule.query";

// Builds a rule as cloud JSON with a single geofence condition. The fence id is derived from the
// rule id, so rule "r1" gets "fence-r1", and two rules never share a region unless they share an
// id.
Value fencedRule(const std::string& id) {
  Value condition{{"entityType", 10},
                  {"entityId", "fence-" + id},
                  {"expr", Value::array({Value::array({"$action", "==", "enter"})})},
                  {"extraInfo", {{"center", {{"latitude", scenetest::kFenceLat}, {"longitude", scenetest::kFenceLon}}},
                                 {"radius", 100}}}};
  return Value{{"id", id}, {"name", "rule " + id}, {"enabled", true}, {"conditions", Value::array({condition})}};
}

// Keeps order and duplicates, so comparing the result with a vector also checks the order of the
// list. Each entry is dereferenced without a test, so the list must hold no null records.
std::vector<std::string> sceneIdsOf(const VanyxSceneList& scenes) {
  std::vector<std::string> ids;
  for (const auto& scene : scenes) ids.push_back(scene->sceneId());
  return ids;
}

using SceneListProbeValue = VanyxSceneList;

// The order is proved by sampling: the success callback copies the state of cache and monitor at
// that moment, and the test compares the copies with the state found after the wait.
TEST_F(SceneManagerTest, FullListAnswersFirstThenWritesTheCacheThenWatchesTheFences) {
  world.addRule(kManagerHome, fencedRule("r1"));
  world.addRule(kManagerHome, fencedRule("r2"));
  ManagerProbe probe;
  std::optional<VanyxSceneList> memoryAtSuccess;
  // The marker makes an uncalled callback visible: if the lambda never ran, the vector would still
  // hold this entry and the check for an empty vector would fail.
  std::vector<std::string> regionsAtSuccess{"<not called>"};
  // Taken before the lambda and captured by value. The lambda calls it last, so the probe has no
  // outcome until both samples are complete.
  auto record = probe.success<VanyxSceneList>();
  manager().getSceneListWithHomeId(
      kManagerHome,
      [&, record](const VanyxSceneList& scenes) {
        memoryAtSuccess = VanyxSceneCacheManager::sharedInstance().sceneListFromMemoryWithHomeID(kManagerHome);
        regionsAtSuccess.clear();
        for (const auto& region : scenetest::locationMonitor()->monitoredRegions()) regionsAtSuccess.push_back(region.identifier);
        record(scenes);
      },
      probe.failure());
  // No queue is drained between this wait and the reads of the memory cache and the regions
  // further down, so the work that follows success must be finished by the time the wait returns.
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_TRUE(probe.onMain());
  auto scenes = probe.value<VanyxSceneList>();
  EXPECT_EQ(sceneIdsOf(scenes), (std::vector<std::string>{"r1", "r2"}));
  for (const auto& scene : scenes) EXPECT_TRUE(scene->cached());
  // At success neither the cache nor the regions had been touched; afterwards both hold the list.
  EXPECT_TRUE(!memoryAtSuccess || memoryAtSuccess->empty());
  // The copy must be empty although the test ends with two regions, so the fences were started
  // after the callback had been entered.
  EXPECT_TRUE(regionsAtSuccess.empty());
  auto memory = VanyxSceneCacheManager::sharedInstance().sceneListFromMemoryWithHomeID(kManagerHome);
  ASSERT_TRUE(memory);
  EXPECT_EQ(sceneIdsOf(*memory), (std::vector<std::string>{"r1", "r2"}));
  // Two rules with different fence ids give two regions. If fencedRule used one id for all rules,
  // this count would no longer tell whether both were started.
  EXPECT_EQ(scenetest::regionIds().size(), 2u);
  EXPECT_EQ(lastQuery(kRuleQuery, "gid"), "88");

  // The simple list does not mark its records.
  ManagerProbe simple;
  manager().getSimpleSceneListWithHomeId(kManagerHome, simple.success<VanyxSceneList>(), simple.failure());
  ASSERT_TRUE(simple.wait());
  for (const auto& scene : simple.value<VanyxSceneList>()) EXPECT_FALSE(scene->cached());
  // The whole ruleExpr object is compared, so an additional key would fail here just as a changed
  // flag would.
  EXPECT_EQ(lastPost("vanyx.m.linkage.rule.simple.query")["ruleExpr"],
            (Value{{"filterNewGeofence", false}, {"filterStruct", false}}));
}

TEST_F(SceneManagerTest, AFailedListAnswersTheCacheOrElseTheRequestError) {
  // Empty cache: the cloud's error unchanged.
  world.failApi(kRuleQuery, "SERVICE_BUSY");
  ManagerProbe empty;
  manager().getSceneListWithHomeId(kManagerHome, empty.success<VanyxSceneList>(), empty.failure());
  ASSERT_TRUE(empty.wait());
  EXPECT_EQ(empty.calls(), 1);
  ASSERT_TRUE(empty.error());
  EXPECT_EQ(empty.error()->failureReason(), "SERVICE_BUSY");

  // Three cached scenes answer instead, and failure is never called.
  VanyxSceneList cached;
  for (const char* id : {"c1", "c2", "c3"}) cached.push_back(VanyxSmartSceneModel::modelWithJSON(fencedRule(id)));
  // The cache is given both forms of the list, the raw cloud JSON and the models. Both must name
  // the same scenes in the same order, or the expected ids would depend on which form is read
  // back.
  manager().saveSceneDataWithOriginalData(Value::array({fencedRule("c1"), fencedRule("c2"), fencedRule("c3")}), cached,
                                          kManagerHome);
  // The failure set at the top of the test is still in force, so this query fails too and the
  // three scenes can only come from the cache.
  ManagerProbe fallback;
  manager().getSceneListWithHomeId(kManagerHome, fallback.success<VanyxSceneList>(), fallback.failure());
  ASSERT_TRUE(fallback.wait());
  // One call in total and no error together show that success was the single callback to fire.
  EXPECT_EQ(fallback.calls(), 1);
  EXPECT_FALSE(fallback.error());
  EXPECT_EQ(sceneIdsOf(fallback.value<VanyxSceneList>()), (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(SceneManagerTest, CachedListReadsAndHomePagePaging) {
  ManagerProbe zero;
  // The call is not followed by a wait, so for home 0 the empty list must be delivered before the
  // method returns.
  manager().sceneListWithHomeID(0, zero.success<VanyxSceneList>());
  EXPECT_EQ(zero.calls(), 1);  // without a request
  EXPECT_TRUE(zero.value<VanyxSceneList>().empty());
  EXPECT_FALSE(manager().loadSceneListCacheWithHomeId(0));

  for (const char* id : {"h0", "h1", "h2"}) world.addRule(kManagerHome, fencedRule(id));
  // limit is what the caller sets, sent is what must appear in the query, and page is the list of
  // ids that comes back.
  struct Row {
    int64_t limit;
    int64_t sent;
    std::vector<std::string> page;
  };
  // With offset 1 over h0, h1, h2, a limit of 0 goes out as 1000 and yields h1 and h2, while a
  // limit of 1 goes out unchanged and yields h1 alone.
  for (const Row& row : {Row{0, 1000, {"h1", "h2"}}, Row{1, 1, {"h1"}}}) {
    VanyxSmartHomePageSceneParams params;
    params.offset = 1;
    params.limit = row.limit;
    params.ruleType = 1;
    ManagerProbe page;
    manager().getSceneListForHomePageWithHomeId(kManagerHome, params, page.success<VanyxSceneList>(), page.failure());
    ASSERT_TRUE(page.wait());
    EXPECT_EQ(sceneIdsOf(page.value<VanyxSceneList>()), row.page);
    // rulePageQuery is JSON text inside the post data, so it has to be parsed before it can be
    // compared as an object. The parameter ruleType appears in it under the key ruleGenre.
    auto query = vanyxsdk_objectFromJSONString(lastPost("m.scene.homepage.rule.list")["rulePageQuery"].get<std::string>());
    ASSERT_TRUE(query);
    EXPECT_EQ(*query, (Value{{"offset", 1}, {"limit", row.sent}, {"gid", kManagerHome}, {"ruleGenre", 1}}));
  }
}

TEST_F(SceneManagerTest, DetailsAreCheckedInOrderAndCachedAsRecords) {
  struct Row {
    int64_t gid;
    std::string sceneId;
    int64_t code;
    std::string message;
  };
  // The first row breaks both arguments and gets the home error, which shows that the home is
  // tested first. The second has home 5, so the empty scene id is the one thing left to refuse.
  for (const auto& row : {Row{0, "", 20001, "Illegal home id."}, Row{5, "", 20099, "The sceneId is invalid request parameters."}}) {
    VSceneDetailParams params;
    params.gid = row.gid;
    params.sceneId = row.sceneId;
    ManagerProbe probe;
    manager().fetchSceneDetailWithDetailParams(params, probe.success<std::shared_ptr<VanyxSmartSceneModel>>(),
                                               probe.failure());
    // An ASSERT rather than an EXPECT, because the next lines dereference the error, which exists
    // only once the failure callback has run.
    ASSERT_EQ(probe.calls(), 1);  // without a request
    EXPECT_EQ(probe.error()->code, row.code);
    EXPECT_EQ(probe.error()->message, row.message);
  }
  EXPECT_TRUE(fixture.cloud().callsTo("m.scene.rule.detail").empty());

  world.addRule(kManagerHome, fencedRule("d1"));
  VSceneDetailParams params;
  params.gid = kManagerHome;
  params.sceneId = "d1";
  params.ruleGenre = 2;
  params.supportHome = true;
  ManagerProbe probe;
  manager().fetchSceneDetailWithDetailParams(params, probe.success<std::shared_ptr<VanyxSmartSceneModel>>(), probe.failure());
  ASSERT_TRUE(probe.wait());
  auto scene = probe.value<std::shared_ptr<VanyxSmartSceneModel>>();
  ASSERT_TRUE(scene);
  EXPECT_TRUE(scene->cached());
  // Shared pointers compare by address, so the cache must hold the very object handed to success,
  // not an equal copy. A change made through one is therefore seen through the other.
  EXPECT_EQ(VanyxSceneCacheManager::sharedInstance().sceneModelWithSceneID("d1"), scene);
  // The detail parameters also travel as JSON text under one key. sceneId becomes ruleId and
  // supportHome becomes homeModel.
  auto query = vanyxsdk_objectFromJSONString(lastPost("m.scene.rule.detail")["ruleDetailQuery"].get<std::string>());
  EXPECT_EQ(*query, (Value{{"ruleId", "d1"}, {"ruleGenre", 2}, {"gid", kManagerHome}, {"homeModel", true}}));

  // The older detail API: an unknown rule's error arrives unchanged.
  ManagerProbe missing;
  manager().getSceneDetailWithHomeId(kManagerHome, "nope", missing.success<std::shared_ptr<VanyxSmartSceneModel>>(),
                                     missing.failure());
  ASSERT_TRUE(missing.wait());
  EXPECT_EQ(missing.error()->failureReason(), "RULE_NOT_EXIST");
}

TEST_F(SceneManagerTest, RunDeleteAndSortReachTheCloud) {
  world.addRule(kManagerHome, fencedRule("a"));
  world.addRule(kManagerHome, fencedRule("b"));
  world.addRule(kManagerHome, fencedRule("c"));

  ManagerProbe run;
  manager().executeSmartSceneWithId("a", run.success<Value>(), run.failure());
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.value<Value>(), true);
  // Rule "a" was added first and so sits at index 0. Its trigger count shows that the run changed
  // the cloud's rule and did not merely answer true.
  EXPECT_EQ(world.rules(kManagerHome)[0]["triggerCount"], 1);

  // Batch delete: the empty array is tested before home 0.
  ManagerProbe bad;
  // Both arguments are unusable here, so the code that comes back tells which test runs first. The
  // error is read without a wait, so the refusal must arrive before the method returns.
  manager().batchDeleteScenesWithSceneIds({}, 0, bad.success<bool>(), bad.failure());
  EXPECT_EQ(bad.error()->code, kVanyxSceneErrorInvalidParams);
  EXPECT_EQ(bad.error()->message, "Invalid request parameter");
  ManagerProbe noHome;
  manager().batchDeleteScenesWithSceneIds({"a"}, 0, noHome.success<bool>(), noHome.failure());
  EXPECT_EQ(noHome.error()->code, kVanyxSceneErrorIllegalHomeId);
  EXPECT_EQ(noHome.error()->message, "Illegal home id");

  ManagerProbe sort;
  // The list leaves out rule "a" and is sent as given. The ids go out as JSON array text, unlike
  // the batch delete below, which joins them with commas into "a,b".
  manager().sortSceneWithHomeId(kManagerHome, std::vector<std::string>{"c", "b"}, sort.success<Value>(), sort.failure());
  ASSERT_TRUE(sort.wait());
  EXPECT_EQ(lastPost("vanyx.m.linkage.rule.sort")["sortedRuleIds"], "[\"c\",\"b\"]");

  ManagerProbe removed;
  manager().batchDeleteScenesWithSceneIds({"a", "b"}, kManagerHome, removed.success<bool>(), removed.failure());
  ASSERT_TRUE(removed.wait());
  EXPECT_TRUE(removed.value<bool>());
  EXPECT_EQ(lastPost("vanyx.m.linkage.rule.removeBatch"), (Value{{"ruleIds", "a,b"}}));
  EXPECT_EQ(lastQuery("vanyx.m.linkage.rule.removeBatch", "gid"), "88");
}

TEST_F(SceneManagerTest, RoomOperationsAnswerBooleansOnMain) {
  // An empty success means that the answer must be refused with a type error instead of being
  // turned into a boolean.
  struct Row {
    Value answer;
    std::optional<bool> success;
  };
  // Each entry pairs an API name with the call that reaches it, so one loop can run the three
  // operations against the same three answers. The 4 is the room id, which selects the room forms
  // of remove and sort.
  const std::vector<std::pair<std::string, std::function<void(ManagerProbe&)>>> operations{
      {"vanyx.m.linkage.room.rule.remove",
       [](ManagerProbe& p) { manager().removeSceneWithHomeId(kManagerHome, 4, {"r"}, p.success<bool>(), p.failure()); }},
      {"vanyx.m.linkage.room.rule.sort",
       [](ManagerProbe& p) { manager().sortSceneWithHomeId(kManagerHome, 4, {"r"}, p.success<bool>(), p.failure()); }},
      {"m.scene.multi.rule.room.save",
       [](ManagerProbe& p) { manager().batchSaveSceneInRoomsWithGid(kManagerHome, {"r1", "r2"}, {"4"}, p.success<bool>(), p.failure()); }},
  };
  for (const auto& [api, operation] : operations) {
    // The number 1 becomes true and 0 becomes false. The text "yes" is not read as true but ends
    // in the failure callback.
    for (const auto& row : {Row{1, true}, Row{0, false}, Row{"yes", std::nullopt}}) {
      world.answerApi(api, row.answer);
      ManagerProbe probe;
      operation(probe);
      ASSERT_TRUE(probe.wait()) << api;
      EXPECT_EQ(probe.calls(), 1);
      if (row.success) {
        EXPECT_EQ(probe.value<bool>(), *row.success) << api;
        EXPECT_TRUE(probe.onMain()) << api;
      } else {
        EXPECT_EQ(probe.error()->code, kVanyxSceneErrorResponseType) << api;
        EXPECT_EQ(probe.error()->message, "invalid response");
      }
    }
  }
  // These read the last request of each API. The room save joins its ids into text, so the room is
  // "4", whereas the room removal sends the room as the number 4.
  EXPECT_EQ(lastPost("m.scene.multi.rule.room.save"), (Value{{"ruleIds", "r1,r2"}, {"roomIds", "4"}, {"gid", kManagerHome}}));
  EXPECT_EQ(lastPost("vanyx.m.linkage.room.rule.remove"), (Value{{"roomId", 4}, {"ruleIds", {"r"}}}));

  ManagerProbe empty;
  // The scene list is filled and the room list is empty, so the empty rooms alone are enough for a
  // refusal.
  manager().batchSaveSceneInRoomsWithGid(kManagerHome, {"r"}, {}, empty.success<bool>(), empty.failure());
  EXPECT_EQ(empty.error()->message, "invalid request params");
}

TEST_F(SceneManagerTest, SmallCatalogues) {
  // Security switch: a number gives its truth, anything else 20003.
  ManagerProbe on;
  manager().getSceneSecurityActionSwitch(on.success<bool>(), on.failure());
  ASSERT_TRUE(on.wait());
  EXPECT_TRUE(on.value<bool>());
  // The text "on" looks like a yes but is not a number, so it must end in failure and not in true.
  world.setSecuritySwitch("on");
  ManagerProbe wrong;
  manager().getSceneSecurityActionSwitch(wrong.success<bool>(), wrong.failure());
  ASSERT_TRUE(wrong.wait());
  EXPECT_EQ(wrong.error()->message, "The response result type incorrect");

  // Cities are mapped for a success callback; without one the call still goes out and nothing is called.
  world.addCity("DE", Value{{"cityId", 7}, {"city", "Munich"}, {"tempLatitude", 48.1}, {"tempLongitude", 11.6}});
  ManagerProbe cities;
  manager().getCityListWithCountryCode("DE", cities.success<std::vector<std::shared_ptr<VanyxSmartCityModel>>>(),
                                       cities.failure());
  ASSERT_TRUE(cities.wait());
  auto list = cities.value<std::vector<std::shared_ptr<VanyxSmartCityModel>>>();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->city(), "Munich");
  ManagerProbe byId;
  // The id is passed as text, while the record that comes back holds it as the number 7.
  manager().getCityInfoWithCityId("7", byId.success<std::shared_ptr<VanyxSmartCityModel>>(), byId.failure());
  ASSERT_TRUE(byId.wait());
  EXPECT_EQ(byId.value<std::shared_ptr<VanyxSmartCityModel>>()->cityId(), 7);
  // With both callbacks null no probe can report the end, so the test waits for the request to
  // arrive at the cloud instead.
  manager().getCityInfoWithLatitude(48.1, 11.6, nullptr, nullptr);
  EXPECT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount("vanyx.p.weather.city.info.position") == 1; }));

  // One object and one plain string go in and one record comes out: an element that is not an
  // object is dropped without failing the whole list.
  world.answerApi("vanyx.m.app.smart.scene.getBizEntryList", Value::array({Value{{"code", "x"}}, "not a record"}));
  ManagerProbe entries;
  // The home id is a Value and is sent in the type it was given, so the text "88" stays text in
  // the body.
  manager().getSceneBizEntryListWithHomeId(Value("88"),
                                           entries.success<std::vector<std::shared_ptr<VanyxSmartSceneBizEntryModel>>>(),
                                           entries.failure());
  ASSERT_TRUE(entries.wait());
  EXPECT_EQ(entries.value<std::vector<std::shared_ptr<VanyxSmartSceneBizEntryModel>>>().size(), 1u);
  EXPECT_EQ(lastPost("vanyx.m.app.smart.scene.getBizEntryList"), (Value{{"homeId", "88"}}));
}

TEST_F(SceneManagerTest, CancelRequestRenewsOnlyTheSceneLocationAndCoverServices) {
  auto scene = manager().sceneService();
  auto location = manager().locationService();
  auto cover = manager().coverService();
  auto log = manager().logService();
  auto room = manager().roomService();
  // Shows that repeated reads give the same service. Without this, the differences after
  // cancelRequest could also come from a getter that builds a new service on every read.
  EXPECT_EQ(manager().sceneService(), scene);
  manager().cancelRequest();
  EXPECT_NE(manager().sceneService(), scene);
  EXPECT_NE(manager().locationService(), location);
  EXPECT_NE(manager().coverService(), cover);
  EXPECT_EQ(manager().logService(), log);
  EXPECT_EQ(manager().roomService(), room);
  auto replacement = std::make_shared<VanyxSceneService>();
  manager().setSceneService(replacement);
  EXPECT_EQ(manager().sceneService(), replacement);
}

// Records the automation updates it is told about, with the thread.
class RecordingSceneDelegate : public VanyxSmartSceneManagerDelegate {
 public:
  void sceneManager(VanyxSmartSceneManager&, const Value& state, const std::string& sceneId) override {
    // Guards the list and the flag. The test takes the same mutex before it reads them.
    std::lock_guard lock(mutex);
    updates.emplace_back(state, sceneId);
    // Once one update has arrived off the main thread the flag stays false, whatever follows. It
    // starts as true, so it means something only together with the check on the number of updates.
    onMain = onMain && isMainThread();
  }
  std::mutex mutex;
  std::vector<std::pair<Value, std::string>> updates;
  bool onMain = true;
};

TEST_F(SceneManagerTest, AutomationUpdatesReachTheDelegateAsTheyArrived) {
  // No delegate: no effect.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationAutoSceneUpdate, Value{{"type", "x"}, {"ruleId", "r"}});
  // Empties the main queue while there is still no delegate, so that a delivery left over from the
  // first post cannot reach the delegate set below and raise the expected count of two.
  testbed::drainMainQueue();

  auto delegate = std::make_shared<RecordingSceneDelegate>();
  manager().setDelegate(delegate);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationAutoSceneUpdate, Value{{"type", "update"}, {"ruleId", "r9"}});
  // The numeric type must reach the delegate as the number 3, not as text, and the missing ruleId
  // must arrive as an empty string.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationAutoSceneUpdate, Value{{"type", 3}});
  testbed::drainMainQueue();
  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->updates.size(), 2u);
  EXPECT_EQ(delegate->updates[0], (std::pair<Value, std::string>{"update", "r9"}));
  EXPECT_EQ(delegate->updates[1], (std::pair<Value, std::string>{3, ""}));
  EXPECT_TRUE(delegate->onMain);
}

}  // namespace
}  // namespace vanyx::scenemanagertest
