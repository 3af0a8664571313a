// The scene record: decoding the cloud's rules with the fix-up, the derived queries against devices in the
// core cache, archiving and copying.
#include "scene/model/scene_model.h"
#include "scene/scene_test_support.h"

namespace vanyx {
namespace {

#include "scene/data/scene_rules_cloud.inc"

class SceneModelTest : public SceneCacheTest {
 protected:
  void SetUp() override {
    SceneCacheTest::SetUp();
    cacheDevice(Value{{"devId", "dOn"}, {"name", "on"}, {"isOnline", true}});
    cacheDevice(Value{{"devId", "dOff"}, {"name", "off"}, {"isOnline", false}});
  }
  static std::vector<std::shared_ptr<VanyxSmartSceneModel>> cloudRules() {
    std::vector<std::shared_ptr<VanyxSmartSceneModel>> rules;
    for (const auto& json : Value::parse(kSceneRulesCloudList)) rules.push_back(VanyxSmartSceneModel::modelWithJSON(json));
    return rules;
  }
  static std::shared_ptr<VanyxSmartSceneModel> rule(Value json) {
    auto scene = VanyxSmartSceneModel::modelWithJSON(json);
    EXPECT_TRUE(scene);
    return scene;
  }
  static Value deviceCondition(const char* devId, bool deleted = false) {
    return Value{{"entityType", 1}, {"entityId", devId}, {"devDelMark", deleted}};
  }
  static Value deviceAction(const char* devId, bool deleted = false, const char* executor = "dpIssue") {
    return Value{{"actionExecutor", executor}, {"entityId", devId}, {"devDelMark", deleted}};
  }
};

TEST_F(SceneModelTest, SceneIdFromIdOrRecommendId) {
  struct Case {
    Value json;
    const char* sceneId;
  } cases[] = {
      {{{"id", "a"}, {"recommendId", "b"}}, "b"},
      {{{"id", "a"}, {"recommendId", 7}}, "a"},  // only a text recommendId replaces the id
      {{{"recommendId", "b"}}, "b"},
      {{{"id", "a"}}, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.json)->sceneId(), c.sceneId) << c.json.dump();
}

TEST_F(SceneModelTest, DecodingTheCloudListRunsTheFixUp) {
  auto rules = cloudRules();
  ASSERT_EQ(rules.size(), 3u);
  const auto& automation = *rules[0];
  EXPECT_EQ(automation.sceneId(), "auto-1");
  // Device tasks only, once per action; the cloud's own list is discarded.
  EXPECT_EQ(automation.devList(), (std::vector<std::string>{"d1", "d1"}));
  for (const auto& a : automation.actions()) EXPECT_EQ(a->scenarioId(), "auto-1");
  for (const auto& c : automation.conditions()) EXPECT_EQ(c->scenarioId(), "auto-1");
  for (const auto& p : automation.preConditions()) EXPECT_EQ(p->scenarioId(), "auto-1");
  ASSERT_EQ(automation.statusConditions().size(), 1u);
  EXPECT_EQ(automation.statusConditions()[0]->scenarioId(), "theirs");
  // An offline condition device (and uncached action devices) put a rule with outOfWork 0 out of work.
  EXPECT_EQ(automation.outOfWork(), 2u);

  // Field values keep their JSON types and keys.
  EXPECT_EQ(automation.conditions()[0]->conditionId(), "cond-1");
  EXPECT_EQ(automation.conditions()[0]->expr(), Value::parse(R"([["$dp1","==",true]])"));
  EXPECT_EQ(automation.conditions()[1]->expr(), Value::parse(R"([["$dp4","==","mode_a"]])"));
  EXPECT_EQ(automation.conditions()[1]->conditionExpressionType(), 2);
  EXPECT_EQ(automation.actions()[0]->actionId(), "act-1");
  EXPECT_EQ(automation.actions()[2]->uiInfo(), (Value{{"panel", "ios"}}));
  EXPECT_EQ(automation.actions()[3]->actionDisplayNew(), Value::parse(R"({"1":["On"]})"));
  EXPECT_EQ(automation.preConditions()[0]->conditionId(), "pre-1");
  EXPECT_EQ(automation.roomIds(), Value::parse("[11,12]"));
  EXPECT_EQ(automation.panelType(), -1);
  EXPECT_DOUBLE_EQ(automation.recomCoefficient(), 0.75);

  // outOfWork 1 from the cloud stays even with an offline device.
  EXPECT_EQ(rules[1]->outOfWork(), 1u);
  EXPECT_EQ(rules[1]->devList(), (std::vector<std::string>{"dOff"}));

  // Lists of the wrong kind decode empty; elements that are not dictionaries are skipped.
  const auto& recommended = *rules[2];
  EXPECT_EQ(recommended.sceneId(), "recom-1");
  EXPECT_TRUE(recommended.conditions().empty());
  EXPECT_TRUE(recommended.preConditions().empty());
  EXPECT_TRUE(recommended.statusConditions().empty());
  ASSERT_EQ(recommended.actions().size(), 1u);
  EXPECT_EQ(recommended.actions()[0]->scenarioId(), "recom-1");
  EXPECT_TRUE(recommended.devList().empty());
  EXPECT_EQ(recommended.outOfWork(), 0u);  // no unusable device
  EXPECT_EQ(recommended.bizType(), 2);
  EXPECT_EQ(recommended.iconTitle(), "Save");
}

TEST_F(SceneModelTest, IsManual) {
  struct Case {
    const char* name;
    Value json;
    bool manual;
  } cases[] = {
      {"genre 1 with conditions", {{"ruleGenre", 1}, {"conditions", {deviceCondition("dOn")}}}, true},
      {"genre 2 without conditions", {{"ruleGenre", 2}}, false},
      {"genre 0, empty conditions", {{"ruleGenre", 0}, {"conditions", Value::array()}}, true},
      {"genre 0, no conditions", Value::object(), true},
      {"genre 0, types 1 and 99", {{"conditions", {deviceCondition("dOn"), {{"entityType", 99}}}}}, true},
      {"genre 0, type 1 only", {{"conditions", {deviceCondition("dOn")}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.json)->isManual(), c.manual) << c.name;
}

TEST_F(SceneModelTest, DeviceQueriesAgainstTheCache) {
  using Ids = std::set<std::string>;
  struct Case {
    const char* name;
    Value conditions;
    Value actions;
    Ids offline;
    Ids deleted;
    int64_t effective;
    bool exception;
  } cases[] = {
      {"all online", Value::array({deviceCondition("dOn")}), Value::array({deviceAction("dOn")}), {}, {}, 1, false},
      {"offline condition", Value::array({deviceCondition("dOff")}), Value::array({deviceAction("dOn")}), {"dOff"}, {}, 1, true},
      {"missing action device", Value::array(), Value::array({deviceAction("gone")}), {"gone"}, {}, 1, true},
      {"deleted online devices", Value::array({deviceCondition("dOn", true)}), {deviceAction("dOn", true), deviceAction("dOn")},
       {}, {"dOn"}, 1, true},
      {"deleted offline device", Value::array(), Value::array({deviceAction("dOff", true)}), {}, {"dOff"}, 0, true},
      {"deleted non-device action", Value::array(),
       {deviceAction("g1", true, "deviceGroupDpIssue"), deviceAction("delay", false, "delay"),
        deviceAction("dOn")},
       {}, {}, 2, false},
      {"timer and weather", {{{"entityType", 6}, {"entityId", "timer"}}, {{"entityType", 3}, {"entityId", "1001"}}},
       Value::array(), {}, {}, 0, false},
  };
  for (const auto& c : cases) {
    auto scene = rule(Value{{"conditions", c.conditions}, {"actions", c.actions}});
    EXPECT_EQ(scene->offlineDevices(), c.offline) << c.name;
    EXPECT_EQ(scene->deletedDevices(), c.deleted) << c.name;
    EXPECT_EQ(scene->effectiveActionCount(), c.effective) << c.name;
    EXPECT_EQ(scene->containExceptionDevice(), c.exception) << c.name;
  }
}

TEST_F(SceneModelTest, UnpurchasedDevicesAndBizType) {
  struct Case {
    const char* name;
    Value json;
    bool unpurchased;
  } cases[] = {
      {"device condition with id and product", {{"conditions", {{{"entityType", 1}, {"entityId", "dOn"}, {"productId", "p"}}}}}, false},
      {"device condition with product only", {{"conditions", {{{"entityType", 1}, {"productId", "p"}}}}}, true},
      {"action placeholder", {{"actions", {{{"actionExecutor", "dpIssue"}, {"productId", "p"}}}}}, true},
      {"action with device", {{"actions", {{{"actionExecutor", "dpIssue"}, {"entityId", "d"}, {"productId", "p"}}}}}, false},
      {"nothing", Value::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.json)->containsUnpurchasedDevice(), c.unpurchased) << c.name;

  struct BizCase {
    Value source;
    int64_t bizType;
  } bizCases[] = {{"Warning", 3}, {"linkage", 1}, {"ENERGY", 2}, {"unknown", 0}, {nullptr, 0}};
  for (const auto& c : bizCases) EXPECT_EQ(rule(Value{{"recommendSource", c.source}})->bizType(), c.bizType) << c.source;
  auto recommend = rule(Value{{"recommendType", 2}, {"collectionType", 0}});
  EXPECT_TRUE(recommend->isRecommend());
  EXPECT_FALSE(recommend->isCollection());
}

TEST_F(SceneModelTest, ArchiveRestoresEveryFieldWithoutTheFixUp) {
  auto original = cloudRules()[0];
  original->setRecommendSource("warning");
  original->setJumpUrl("app://j");
  original->setJumpType("web");
  original->setIconUrl("i.png");
  original->setIconTitle("title");
  original->setRecommendType(1);
  original->setCollectionType(3);
  original->setRecomDescription("why");
  original->setCached(true);
  original->setNotShowInTabList(true);
  original->setBoundForWiFiPanel(true);
  // Values the fix-up would change on decoding.
  original->setOutOfWork(0);
  original->setDevList({"kept"});
  original->actions()[0]->setScenarioId("stamped-elsewhere");

  Value archive = original->toJson();
  auto restored = VanyxSmartSceneModel::fromJson(archive);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->toJson(), archive);
  EXPECT_EQ(restored->outOfWork(), 0u);
  EXPECT_EQ(restored->devList(), std::vector<std::string>{"kept"});
  EXPECT_EQ(restored->actions()[0]->scenarioId(), "stamped-elsewhere");
  EXPECT_EQ(restored->statusConditions()[0]->expr(), original->statusConditions()[0]->expr());
  EXPECT_EQ(restored->bizType(), 3);
  EXPECT_TRUE(restored->cached());
  EXPECT_EQ(restored->modelHash(), original->modelHash());
  // Equality is identity.
  EXPECT_FALSE(*restored == *original);
  EXPECT_TRUE(*original == *original);
}

TEST_F(SceneModelTest, CopySharesElementRecords) {
  auto original = cloudRules()[0];
  auto copy = original->copy();
  EXPECT_NE(copy.get(), original.get());
  EXPECT_EQ(copy->toJson(), original->toJson());
  ASSERT_EQ(copy->actions().size(), original->actions().size());
  EXPECT_EQ(copy->actions()[0].get(), original->actions()[0].get());
  EXPECT_EQ(copy->conditions()[0].get(), original->conditions()[0].get());
  EXPECT_EQ(copy->preConditions()[0].get(), original->preConditions()[0].get());
  copy->setName("renamed");
  EXPECT_EQ(original->name(), "Evening lights");
}

}  // namespace
}  // namespace vanyx
