#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_model.h"
#include "scene/scene_test_support.h"
#include "scene/service/scene_recommend_manager.h"
#include "testbed/cloud/world_scenes.h"

namespace vanyx {
namespace {

constexpr int64_t kRecommendHome = 88;

// A list of records as [[id, recommendType, collectionType], ...].
Value recommendRows(const VanyxSceneList& scenes) {
  Value rows = Value::array();
  for (const auto& s : scenes) rows.push_back(Value{s->sceneId(), s->recommendType(), s->collectionType()});
  return rows;
}

Value recommendMapIds(const VanyxSceneRecommendMap& map) {
  Value ids = Value::object();
  for (const auto& [key, scene] : map) ids[key] = scene->sceneId();
  return ids;
}

class SceneRecommendTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }
  void TearDown() override {
    testbed::waitUntil([&] { return manager().recommendService().inFlightCount() == 0; });
    VanyxSceneCacheManager::sharedInstance().resetForTesting();
  }
  static VSceneRecommendManager& manager() { return VSceneRecommendManager::sharedInstance(); }

  // Runs an operation to its one outcome.
  SceneOutcomeProbe run(const std::function<void(SceneOutcomeProbe&)>& start) {
    SceneOutcomeProbe probe;
    start(probe);
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    return probe;
  }
  static VanyxSceneListSuccess rows(VanyxSuccessID s) {
    return [s](const VanyxSceneList& list) { s(recommendRows(list)); };
  }
  static VanyxSceneRecommendMapSuccess ids(VanyxSuccessID s) {
    return [s](const VanyxSceneRecommendMap& map) { s(recommendMapIds(map)); };
  }
  // The post data of the last call to `api`.
  Value lastPost(const std::string& api) {
    auto calls = fixture.cloud().callsTo(api);
    EXPECT_FALSE(calls.empty()) << api;
    if (calls.empty()) return Value();
    EXPECT_EQ(calls.back().query.count("gid") ? calls.back().query.at("gid") : "", "88") << api;
    return calls.back().postData;
  }
  static void expectSceneError(const SceneOutcomeProbe& probe, int64_t code, const std::string& message) {
    ASSERT_TRUE(probe.state->error);
    EXPECT_EQ(probe.state->error->domain, kVanyxSmartSceneErrorDomain);
    EXPECT_EQ(probe.state->error->code, code);
    EXPECT_EQ(probe.state->error->message, message);
  }

  testbed::SdkFixture fixture;
  testbed::WorldScenes world{fixture.cloud()};
};

TEST_F(SceneRecommendTest, ListParametersAreCheckedInOrderAndRecordsTyped) {
  VSceneRecomListParams bad;
  bad.source = 5;
  expectSceneError(run([&](auto& p) { manager().getRecomSceneList(0, bad, rows(p.success()), p.failure()); }), 20001,
                   "Illegal home id.");
  expectSceneError(run([&](auto& p) { manager().getRecomSceneList(88, bad, rows(p.success()), p.failure()); }), 20099,
                   "The source param is invaild.");
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.linkage.recom.rule.list").empty());

  world.setRecommendations(88, Value{{{"id", "a"}, {"ruleGenre", 1}}, {{"id", "b"}, {"ruleGenre", 2}}, {{"id", "c"}}});
  auto listed = run([&](auto& p) { manager().getRecomSceneList(88, VSceneRecomListParams(), rows(p.success()), p.failure()); });
  EXPECT_EQ(*listed.state->result, (Value{Value{"a", 1, 0}, Value{"b", 2, 0}, Value{"c", 2, 0}}));
  Value post = lastPost("vanyx.m.linkage.recom.rule.list");
  ASSERT_TRUE(post["param"].is_string());
  EXPECT_EQ(*vanyxsdk_objectFromJSONString(post["param"].get<std::string>()),
            (Value{{"source", "TAB"}, {"size", 10}, {"withAdded", false}, {"recommendSource", "linkage,energy,warning"}}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.recom.rule.list").back().version, "5.0");

  auto byDevice = run([&](auto& p) {
    manager().getRecommendedSceneListWithHomeId(88, std::nullopt, 4, rows(p.success()), p.failure());
  });
  EXPECT_EQ(byDevice.state->result->size(), 3u);
  EXPECT_EQ(lastPost("vanyx.m.linkage.recom.rule.list"), (Value{{"devId", ""}, {"size", 4}}));

  world.setCollections(88, Value{{{"id", "k1"}}, {{"id", "k2"}, {"conditions", {{{"entityType", 1}, {"entityId", "d"}}}}}});
  auto collections = run([&](auto& p) { manager().getCollectionSceneListWithHomeId(88, rows(p.success()), p.failure()); });
  EXPECT_EQ(*collections.state->result, (Value{Value{"k1", 0, 1}, Value{"k2", 0, 2}}));
}

TEST_F(SceneRecommendTest, DislikeChecksAndSourcesByBusinessType) {
  VSceneRecomHandleParams params;
  params.recommendId = "rec1";
  params.gid = "88";
  expectSceneError(run([&](auto& p) { manager().unlikeRecommend(0, params, [s = p.success()](bool b) { s(b); }, p.failure()); }),
                   20001, "Illegal home id.");
  expectSceneError(run([&](auto& p) { manager().unlikeRecommend(88, params, [s = p.success()](bool b) { s(b); }, p.failure()); }),
                   20099, "The recomBizType is invalid request parameters.");
  for (auto [bizType, source] : {std::pair{1, "linkage"}, std::pair{2, "energy"}, std::pair{3, "warning"}}) {
    params.recomBizType = bizType;
    auto done = run([&](auto& p) { manager().unlikeRecommend(88, params, [s = p.success()](bool b) { s(b); }, p.failure()); });
    EXPECT_EQ(done.state->result, Value(true));
    EXPECT_EQ(lastPost("m.scene.recommend.dislike"),
              (Value{{"recommendId", "rec1"}, {"recommendSource", source}, {"gid", "88"}}));
  }
  world.answerApi("m.scene.recommend.dislike", Value::object());
  expectSceneError(run([&](auto& p) { manager().unlikeRecommend(88, params, [s = p.success()](bool b) { s(b); }, p.failure()); }),
                   20003, "invalid response");
}

TEST_F(SceneRecommendTest, DeviceRecommendationsMapFirstEntriesOnly) {
  expectSceneError(run([&](auto& p) { manager().fetchRecommendListForDeviceIDs({}, 88, ids(p.success()), p.failure()); }),
                   20099, "The deviceIDs is not be empty.");
  world.setDeviceRecommendMap(88, Value{{"a", Value::array()},
                                        {"b", {{{"id", "r1"}}, {{"id", "r2"}}}},
                                        {"c", {{"id", "r3"}}},
                                        {"d", 5}});
  auto mapped = run([&](auto& p) { manager().fetchRecommendListForDeviceIDs({"a", "b"}, 88, ids(p.success()), p.failure()); });
  EXPECT_EQ(*mapped.state->result, (Value{{"b", "r1"}, {"c", "r3"}}));
  EXPECT_EQ(lastPost("m.scene.recommend.dev.list"), (Value{{"devIds", "a,b"}, {"gid", 88}, {"os", "IOS"}}));
  // Not cached here.
  EXPECT_FALSE(VanyxSceneCacheManager::sharedInstance().recommendSceneListFromMemoryWithHomeID(88));

  world.answerApi("m.scene.recommend.dev.list", Value::array());
  expectSceneError(run([&](auto& p) { manager().fetchRecommendListForDeviceIDs({"a"}, 88, ids(p.success()), p.failure()); }),
                   20003, "the repsonse type is incorrect");
}

TEST_F(SceneRecommendTest, DeviceListKeepsTheFirstDeviceInTheCache) {
  world.setRecommendDeviceList(88, Value{{{"devId", "d1"}, {"ruleList", {{{"id", "r1"}}, {{"id", "r2"}}}}},
                                         {{"devId", "d2"}, {"ruleList", {{{"id", "r3"}}}}}});
  auto first = run([&](auto& p) { manager().getRecommendDeviceListWithDevIds({"d1", "d2"}, 88, ids(p.success()), p.failure()); });
  EXPECT_EQ(*first.state->result, (Value{{"d1", "r1"}}));
  EXPECT_EQ(lastPost("vanyx.m.linkage.recommend.dev.list"), (Value{{"devIds", "d1,d2"}, {"source", 1}}));
  auto& cache = VanyxSceneCacheManager::sharedInstance();
  EXPECT_EQ(recommendMapIds(cache.recommendSceneListFromMemoryWithHomeID(88).value_or(VanyxSceneRecommendMap())),
            (Value{{"d1", "r1"}}));
  cache.ioQueue()->sync([] {});
  EXPECT_EQ(cache.cacheRecommendSceneListFromDiskWithHomeID(88), (Value{{"d1", {{"id", "r1"}}}}));

  world.answerApi("vanyx.m.linkage.recommend.dev.list", Value{{"devId", "d9"}});
  auto other = run([&](auto& p) { manager().getRecommendDeviceListWithDevIds({}, 88, ids(p.success()), p.failure()); });
  EXPECT_EQ(*other.state->result, Value::object());
  EXPECT_EQ(lastPost("vanyx.m.linkage.recommend.dev.list"), (Value{{"devIds", ""}, {"source", 1}}));
  EXPECT_EQ(recommendMapIds(cache.recommendSceneListFromMemoryWithHomeID(88).value_or(VanyxSceneRecommendMap())),
            (Value{{"d1", "r1"}}));
}

TEST_F(SceneRecommendTest, ServiceRowsSendTheirPostData) {
  auto& service = manager().recommendService();
  struct Row {
    const char* api;
    const char* version;
    Value post;
    std::function<void(VanyxSuccessID, VanyxFailureError)> invoke;
  };
  world.setRecommendations(88, Value{{{"id", "rec1"}, {"name", "Night"}}});
  const std::vector<Row> rows = {
      {"vanyx.m.linkage.recom.rule.list", "3.0", Value(), [&](auto ok, auto ko) { service.getRecommendedSceneListWithHomeId(88, ok, ko); }},
      {"vanyx.m.linkage.top.recommend.rule.list", "1.0", Value(),
       [&](auto ok, auto ko) { service.getTopRecommendedSceneListWithHomeId(88, ok, ko); }},
      {"vanyx.m.linkage.top.recommend.rule.remove", "1.0", Value{{"recommendId", "t1"}},
       [&](auto ok, auto ko) { service.removeTopRecommendSceneWithHomeId(88, "t1", ok, ko); }},
      {"m.scene.recommend.ai.dev.list", "1.0", Value{{"gid", "88"}, {"devIds", {"d1"}}, {"os", "IOS"}, {"limitCount", 3}},
       [&](auto ok, auto ko) { service.getAIRecommendListForDeviceWithHomeId(88, Value{"d1"}, 3, ok, ko); }},
      {"m.scene.recommend.ai.add", "1.0", Value{{"gid", "88"}, {"devId", "d1"}, {"templateId", "t"}},
       [&](auto ok, auto ko) { service.addAIRecommendForDeviceWithHomeId(88, "d1", "t", ok, ko); }},
      {"m.scene.recommend.ai.add.batch", "1.0", Value{{"gid", "88"}, {"devId", "d1"}, {"templateIds", {"t"}}},
       [&](auto ok, auto ko) { service.batchAddAIRecommendForDeviceWithWithHomeId(88, "d1", Value{"t"}, ok, ko); }},
      {"vanyx.m.linkage.recommend.detail", "1.0", Value{{"id", "rec1"}},
       [&](auto ok, auto ko) { service.getRecommendSceneDetailWithSceneId("rec1", 88, ok, ko); }},
      {"vanyx.m.linkage.recom.rule.handle", "2.0", Value{{"recomRuleId", "rec1"}, {"action", "trigger"}},
       [&](auto ok, auto ko) { service.triggerRecommendSceneWithSceneId("rec1", 88, ok, ko); }},
      {"vanyx.m.linkage.recom.rule.handle", "2.0", Value{{"recomRuleId", "rec1"}, {"action", "save"}, {"ruleExpr", "{\"name\":\"Mine\"}"}},
       [&](auto ok, auto ko) {
         service.saveRecommendSceneWithSceneId("rec1", 88, Value{{"name", "Mine"}}, [ok](const std::shared_ptr<VanyxSmartSceneModel>& s) {
           ok(s ? Value(s->name()) : Value());
         }, ko);
       }},
      {"vanyx.m.linkage.recom.library.match", "2.0", Value{{"useCache", true}},
       [&](auto ok, auto ko) { manager().updateMatchingRecommendWithHomeId(88, ok, ko); }},
      {"vanyx.m.linkage.recom.library.match", "2.0", Value{{"useCache", false}},
       [&](auto ok, auto ko) { manager().updateMatchingDialogRecommendWithHomeId(88, ok, ko); }},
      {"vanyx.m.linkage.recom.rule.handle", "2.0", Value{{"recomRuleId", "rec1"}, {"action", "remove"}},
       [&](auto ok, auto ko) { service.removeRecommendSceneWithSceneId("rec1", 88, ok, ko); }},
  };
  for (const auto& row : rows) {
    fixture.cloud().clearCalls();
    auto probe = run([&](auto& p) { row.invoke(p.success(), p.failure()); });
    EXPECT_FALSE(probe.state->error) << row.api;
    EXPECT_EQ(lastPost(row.api), row.post) << row.api;
    EXPECT_EQ(fixture.cloud().callsTo(row.api).back().version, row.version) << row.api;
  }
  // The save made a rule of the recommendation; the removal dropped it from the list.
  ASSERT_EQ(world.rules(88).size(), 1u);
  EXPECT_EQ(world.rules(88)[0]["name"], "Mine");
  EXPECT_TRUE(world.recommendations(88).empty());
}

}  // namespace
}  // namespace vanyx
