// The scene manager's execution logs and recommendations against the test cloud: page cursors, device logs,
// detail mapping and the new-log flag; recommendation and collection stamping, argument checks, dislikes
// and the per-device maps kept in the scene cache.
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/scene_manager_test_support.h"

namespace vanyx::scenemanagertest {
namespace {

// The device log test compares the query with the text "93", which has to change along with this
// number. The cache test also uses the next two ids as separate homes.
constexpr int64_t kLogHome = 93;
using LogPage = std::shared_ptr<VanyxSmartSceneLogModel>;
using LogDetails = std::vector<std::shared_ptr<VanyxSmartSceneLogDetailModel>>;

// Each record carries its event id in its name and has one action, so pages can be told apart by
// id and the nested mapping can be checked as well.
Value logRecord(const std::string& eventId) {
  return Value{{"eventId", eventId}, {"ruleName", "rule " + eventId}, {"execResult", 1},
               {"actions", Value::array({Value{{"actionDisplay", "lamp on"}, {"execStatus", 1}}})}};
}

// Builds a rule with the given number of conditions. With 2 they get the ids "c0" and "c1"; with
// the default 0 the list is present but empty.
Value recommendedRule(const std::string& id, int64_t ruleGenre, size_t conditions = 0) {
  Value list = Value::array();
  for (size_t i = 0; i < conditions; ++i) list.push_back(Value{{"entityType", 3}, {"entityId", "c" + std::to_string(i)}});
  return Value{{"id", id}, {"name", "recommended " + id}, {"ruleGenre", ruleGenre}, {"conditions", list}};
}

// Three records are read with a page size of 2. The first page gives e1 and e2, and the cursor
// "e2" gives the remaining e3.
TEST_F(SceneManagerTest, LogPagesSendTheirCursorOnlyWhenGiven) {
  world.setLogs(kLogHome, Value::array({logRecord("e1"), logRecord("e2"), logRecord("e3")}));
  struct Row {
    std::optional<std::string> lastId;
    int64_t lastRecordTime;
    std::vector<std::string> events;
  };
  // Times 0 and -5 both count as no cursor and are left out of the request; only the last row,
  // with 17, sends "lastRecordTime". The missing "lastId" is left out too, not sent as empty text.
  for (const auto& row : {Row{std::nullopt, 0, {"e1", "e2"}}, Row{std::nullopt, -5, {"e1", "e2"}}, Row{"e2", 17, {"e3"}}}) {
    ManagerProbe page;
    manager().getSmartSceneLogWithHomeId(kLogHome, 100, 200, 2, row.lastId, row.lastRecordTime, page.success<LogPage>(),
                                         page.failure());
    ASSERT_TRUE(page.wait());
    auto model = page.value<LogPage>();
    ASSERT_TRUE(model);
    // The total counts the whole log and not the page, so it is 3 even for the page that holds
    // only e3.
    EXPECT_EQ(model->totalCount(), 3);
    std::vector<std::string> events;
    for (const auto& data : model->datas()) events.push_back(data->eventId());
    EXPECT_EQ(events, row.events);
    // Holds the keys that are sent in every case, and the two lines after it add the cursor only
    // when the row has one. Comparing the whole object also catches a cursor sent when it
    // shouldn't be.
    Value expected{{"startTime", 100}, {"endTime", 200}, {"size", 2}, {"gid", kLogHome}};
    if (row.lastId) expected["lastId"] = *row.lastId;
    if (row.lastRecordTime > 0) expected["lastRecordTime"] = row.lastRecordTime;
    EXPECT_EQ(lastPost("m.scene.log.info.query"), expected);
  }
  ManagerProbe first;
  manager().getSmartSceneLogWithHomeId(kLogHome, 0, 1, 5, std::nullopt, 0, first.success<LogPage>(), first.failure());
  ASSERT_TRUE(first.wait());
  // A page size of 5 is more than the log holds and simply gives all three. The size is asserted
  // because the next line reads the first record.
  ASSERT_EQ(first.value<LogPage>()->datas().size(), 3u);
  EXPECT_EQ(first.value<LogPage>()->datas()[0]->actions()[0]->actionDisplay(), "lamp on");

  // The device log: "devId" in the post data, the home only as query data.
  ManagerProbe device;
  manager().getSmartSceneLogOfDeviceWithDevId("d1", kLogHome, 100, 200, 2, std::nullopt, 0, device.success<LogPage>(),
                                              device.failure());
  ASSERT_TRUE(device.wait());
  EXPECT_EQ(lastPost("vanyx.m.linkage.log.info.dev.query"),
            (Value{{"devId", "d1"}, {"startTime", 100}, {"endTime", 200}, {"size", 2}}));
  // Query values are text, so the home id is compared as "93", while the post data of the home log
  // above holds it as a number.
  EXPECT_EQ(lastQuery("vanyx.m.linkage.log.info.dev.query", "gid"), "93");
}

// The text "x" between the two records is dropped and the list closes up, so a2 is at index 1 and
// not 2. The nested detail entries are mapped to models too.
TEST_F(SceneManagerTest, LogDetailsSkipNonRecordsAndTheNewLogFlagIsANumber) {
  world.setLogDetail("e1", Value::array({Value{{"actionId", "a1"}, {"detail", Value::array({Value{{"code", "ok"}}})}},
                                         "x", Value{{"actionId", "a2"}}}));
  ManagerProbe details;
  manager().getSmartSceneLogDetailWithHomeId(kLogHome, "e1", 1, 2, 3, details.success<LogDetails>(), details.failure());
  ASSERT_TRUE(details.wait());
  auto list = details.value<LogDetails>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->detail()[0]->code(), "ok");
  EXPECT_EQ(list[1]->actionId(), "a2");
  // The three numbers in the call are start time, end time and return type, in that order;
  // distinct values would expose a swap.
  EXPECT_EQ(lastPost("vanyx.m.linkage.log.detail.query"),
            (Value{{"eventId", "e1"}, {"startTime", 1}, {"endTime", 2}, {"returnType", 3}}));

  ManagerProbe home0;
  manager().hasNewLogsWithHomeId(0, home0.success<bool>(), home0.failure());
  ASSERT_EQ(home0.calls(), 1);
  EXPECT_EQ(home0.error()->message, "Illegal home id");
  // This has to stay ahead of the valid calls below, which do reach the API and would raise the
  // count.
  EXPECT_EQ(fixture.cloud().arrivedCount("m.scene.log.has"), 0u);

  world.setHasNewLogs(1);
  ManagerProbe yes;
  manager().hasNewLogsWithHomeId(kLogHome, yes.success<bool>(), yes.failure());
  ASSERT_TRUE(yes.wait());
  EXPECT_TRUE(yes.value<bool>());
  EXPECT_EQ(lastPost("m.scene.log.has"), (Value{{"gid", kLogHome}}));
  // The same digit as text is not converted: the number 1 gives true, "1" gives a response type
  // error.
  world.setHasNewLogs("1");
  ManagerProbe text;
  manager().hasNewLogsWithHomeId(kLogHome, text.success<bool>(), text.failure());
  ASSERT_TRUE(text.wait());
  EXPECT_EQ(text.error()->code, kVanyxSceneErrorResponseType);
  EXPECT_EQ(text.error()->message, "The response result type incorrect");
}

// Genre 1 is stamped as type 1, and genres 2 and 0 both as type 2. Collections go by their
// conditions instead: both rules have genre 1, yet the one without conditions becomes type 1 and
// the one with two becomes type 2.
TEST_F(SceneManagerTest, RecommendationsAreStampedByGenreAndCollectionsByConditions) {
  world.setRecommendations(kLogHome, Value::array({recommendedRule("t", 1), recommendedRule("a", 2), recommendedRule("z", 0)}));
  ManagerProbe listed;
  manager().getRecommendedSceneListWithHomeId(kLogHome, std::nullopt, 3, listed.success<VanyxSceneList>(), listed.failure());
  ASSERT_TRUE(listed.wait());
  std::vector<uint64_t> types;
  for (const auto& scene : listed.value<VanyxSceneList>()) types.push_back(scene->recommendType());
  EXPECT_EQ(types, (std::vector<uint64_t>{1, 2, 2}));
  // A missing device id is sent as empty text here, unlike the log cursor, which is left out.
  EXPECT_EQ(lastPost("vanyx.m.linkage.recom.rule.list"), (Value{{"devId", ""}, {"size", 3}}));

  world.setCollections(kLogHome, Value::array({recommendedRule("c0", 1), recommendedRule("c2", 1, 2)}));
  ManagerProbe collected;
  manager().getCollectionSceneListWithHomeId(kLogHome, collected.success<VanyxSceneList>(), collected.failure());
  ASSERT_TRUE(collected.wait());
  auto collections = collected.value<VanyxSceneList>();
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0]->collectionType(), 1u);
  EXPECT_EQ(collections[1]->collectionType(), 2u);

  // Checks: home 0 first, whatever the source; then a source without text.
  struct Row {
    int64_t home;
    int64_t source;
    int64_t code;
    std::string message;
  };
  // The first row breaks both rules and gets the home error, so the home is checked before the
  // source. The message ends in a full stop here, unlike the one from the new-log check.
  for (const auto& row : {Row{0, 3, 20001, "Illegal home id."}, Row{0, 0, 20001, "Illegal home id."},
                          Row{kLogHome, 3, 20099, "The source param is invaild."}}) {
    VSceneRecomListParams params;
    params.source = row.source;
    ManagerProbe probe;
    manager().getRecomSceneList(row.home, params, probe.success<VanyxSceneList>(), probe.failure());
    ASSERT_EQ(probe.calls(), 1);
    EXPECT_EQ(probe.error()->code, row.code);
    EXPECT_EQ(probe.error()->message, row.message);
  }
}

TEST_F(SceneManagerTest, DislikesAnswerBooleans) {
  VSceneRecomHandleParams params;
  // Type 2 is turned into the source name "energy" in the request.
  params.recomBizType = 2;
  params.recommendId = "r1";
  ManagerProbe ok;
  manager().unlikeRecommend(kLogHome, params, ok.success<bool>(), ok.failure());
  ASSERT_TRUE(ok.wait());
  EXPECT_TRUE(ok.value<bool>());
  EXPECT_EQ(lastPost("m.scene.recommend.dislike")["recommendSource"], "energy");
  // The request itself succeeds, but an answer that is text and not a boolean is reported as a
  // failure.
  world.answerApi("m.scene.recommend.dislike", "done");
  ManagerProbe text;
  manager().unlikeRecommend(kLogHome, params, text.success<bool>(), text.failure());
  ASSERT_TRUE(text.wait());
  EXPECT_EQ(text.error()->message, "invalid response");
  // The recommendation id is still set, so only the type can be at fault. The error is read
  // without a wait because the check fails inside the call.
  params.recomBizType = 0;
  ManagerProbe noType;
  manager().unlikeRecommend(kLogHome, params, noType.success<bool>(), noType.failure());
  EXPECT_EQ(noType.error()->message, "The recomBizType is invalid request parameters.");
}

// Each device keeps one rule. d1 has r1 and r2 and keeps the first, d2 has an empty list and is
// left out, and d3 has a bare record instead of a list, which is accepted.
TEST_F(SceneManagerTest, PerDeviceMapsAreKeptInTheSceneCache) {
  const Value r1 = recommendedRule("r1", 1), r2 = recommendedRule("r2", 1), r3 = recommendedRule("r3", 2);
  world.setDeviceRecommendMap(kLogHome, Value{{"d1", Value::array({r1, r2})}, {"d2", Value::array()}, {"d3", r3}});
  using Map = VanyxSceneRecommendMap;
  ManagerProbe fetched;
  manager().fetchRecommendListForDeviceIDs({"d1", "d2", "d3"}, kLogHome, fetched.success<Map>(), fetched.failure());
  ASSERT_TRUE(fetched.wait());
  auto map = fetched.value<Map>();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("d1")->sceneId(), "r1");
  EXPECT_EQ(map.at("d3")->sceneId(), "r3");
  EXPECT_EQ(lastPost("m.scene.recommend.dev.list"), (Value{{"devIds", "d1,d2,d3"}, {"gid", kLogHome}, {"os", "IOS"}}));
  auto& cache = VanyxSceneCacheManager::sharedInstance();
  // Read before the main queue is drained, so the map is in the cache as soon as the fetch has
  // completed.
  EXPECT_EQ(manager().getCacheRecommendDeviceListWithHomeId(kLogHome).size(), 2u);
  // Work still queued on main is finished before the memory copy is dropped, since the next read
  // depends on what has reached the disk.
  testbed::drainMainQueue();
  cache.resetForTesting();  // memory gone: the disk copy answers
  auto fromDisk = manager().getCacheRecommendDeviceListWithHomeId(kLogHome);
  ASSERT_EQ(fromDisk.size(), 2u);
  EXPECT_EQ(fromDisk.at("d1")->sceneId(), "r1");

  // Checks: home 0, then the empty id list.
  ManagerProbe home0;
  // Both arguments are wrong here and the home error wins. The call after it has a valid home and
  // so gets the message about the ids.
  manager().fetchRecommendListForDeviceIDs({}, 0, nullptr, home0.failure());
  EXPECT_EQ(home0.error()->code, kVanyxSceneErrorIllegalHomeId);
  ManagerProbe noIds;
  manager().fetchRecommendListForDeviceIDs({}, kLogHome, nullptr, noIds.failure());
  EXPECT_EQ(noIds.error()->message, "The deviceIDs is not be empty.");

  // The device list answer: the first device's first rule only.
  world.setRecommendDeviceList(kLogHome + 1, Value::array({Value{{"devId", "d7"}, {"ruleList", Value::array({r2, r1})}},
                                                          Value{{"devId", "d8"}, {"ruleList", Value::array({r3})}}}));
  // d7 lists r2 before r1 and keeps r2; d8 is ignored although it has a rule. The fetch above, in
  // contrast, keeps one rule for each device that has any. Using the next home leaves the first
  // map in the cache alone.
  ManagerProbe first;
  manager().getRecommendDeviceListWithDevIds({"d7", "d8"}, kLogHome + 1, first.success<Map>(), first.failure());
  ASSERT_TRUE(first.wait());
  auto firstOnly = first.value<Map>();
  ASSERT_EQ(firstOnly.size(), 1u);
  EXPECT_EQ(firstOnly.at("d7")->sceneId(), "r2");
  testbed::drainMainQueue();
  EXPECT_EQ(manager().getCacheRecommendDeviceListWithHomeId(kLogHome + 1).size(), 1u);

  // A dictionary answer gives an empty map and writes nothing to the cache.
  world.answerApi("vanyx.m.linkage.recommend.dev.list", Value{{"devId", "d7"}});
  ManagerProbe shapeless;
  // Nothing has been cached for this home before, so an empty read afterwards shows that the call
  // stored nothing. The neighbouring home still has its one entry.
  manager().getRecommendDeviceListWithDevIds({"d7"}, kLogHome + 2, shapeless.success<Map>(), shapeless.failure());
  ASSERT_TRUE(shapeless.wait());
  EXPECT_TRUE(shapeless.value<Map>().empty());
  EXPECT_TRUE(manager().getCacheRecommendDeviceListWithHomeId(kLogHome + 2).empty());
  EXPECT_EQ(manager().getCacheRecommendDeviceListWithHomeId(kLogHome + 1).size(), 1u);
}

}  // namespace
}  // namespace vanyx::scenemanagertest
