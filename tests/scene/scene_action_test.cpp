// Scene actions: the action factory (with function features), the executor queries, the device checks
// against the core cache, and the catalogue records.
#include <filesystem>
#include <fstream>

#include "foundation/localization.h"
#include "foundation/sdk_paths.h"
#include "scene/model/scene_action_factory.h"
#include "scene/model/scene_action_model.h"
#include "scene/model/scene_catalogue_models.h"
#include "scene/model/scene_condition_factory.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/scene_test_support.h"

namespace vanyx {
namespace {

using SceneActionFactoryT = VanyxSmartSceneActionFactory;

// Each creator fixes the executor string and, for rules, the entity. An empty scene id or name
// gives no action, so callers have to check for null.
TEST(SceneActionFactory, RuleDelayAndNoticeActions) {
  auto trigger = SceneActionFactoryT::createTriggerSceneActionWithSceneId("s1", "Movie");
  ASSERT_TRUE(trigger);
  EXPECT_EQ(trigger->actionExecutor(), "ruleTrigger");
  EXPECT_EQ(trigger->entityId(), "s1");
  EXPECT_EQ(trigger->entityName(), "Movie");
  // The number selects the direction: 0 enables the automation and 2 disables it.
  EXPECT_EQ(SceneActionFactoryT::createSwitchAutoActionWithSceneId("s1", "Auto", 0)->actionExecutor(), "ruleEnable");
  EXPECT_EQ(SceneActionFactoryT::createSwitchAutoActionWithSceneId("s1", "Auto", 2)->actionExecutor(), "ruleDisable");
  EXPECT_FALSE(SceneActionFactoryT::createSwitchAutoActionWithSceneId("s1", "", 0));
  EXPECT_FALSE(SceneActionFactoryT::createTriggerSceneActionWithSceneId("", "Movie"));

  // Hours are folded into minutes, and the results stay strings: "1" and "30" give 1 * 60 + 30 =
  // "90". Hours that are not a number count as 0, so "x" and "7" give "7". Missing minutes become
  // "0", but missing seconds stay empty. Hours alone are not enough for an action.
  struct DelayCase {
    const char* hours;
    const char* minutes;
    const char* seconds;
    const char* property;  // JSON, or nullptr for no action
  } delays[] = {
      {"1", "30", "15", R"({"minutes":"90","seconds":"15"})"},
      {"2", "", "", nullptr},  // hours only
      {"", "", "5", R"({"minutes":"0","seconds":"5"})"},
      {"x", "7", "", R"({"minutes":"7","seconds":""})"},
  };
  for (const auto& c : delays) {
    auto delay = SceneActionFactoryT::createDelayActionWithHours(c.hours, c.minutes, c.seconds);
    if (!c.property) {
      EXPECT_FALSE(delay) << c.hours;
      continue;
    }
    ASSERT_TRUE(delay) << c.hours;
    EXPECT_EQ(delay->actionExecutor(), "delay");
    EXPECT_EQ(delay->entityId(), "delay");
    // Compared as parsed JSON, so the order of the keys does not matter, but "90" as a string and
    // 90 as a number would differ.
    EXPECT_EQ(delay->executorProperty(), Value::parse(c.property)) << c.hours;
  }

  EXPECT_EQ(SceneActionFactoryT::createSendNotificationAction()->actionExecutor(), "appPushTrigger");
  EXPECT_EQ(SceneActionFactoryT::createCallAction()->actionExecutor(), "mobileVoiceSend");
  EXPECT_EQ(SceneActionFactoryT::createSmsAction()->actionExecutor(), "smsSend");
  // The name is looked up as a localized text, and this test sets up no table for it.
  // SceneNoticeTextTest covers the case with one.
  EXPECT_EQ(SceneActionFactoryT::createSmsAction()->entityName(), "");
  EXPECT_TRUE(SceneActionFactoryT::createSmsAction()->isMessage());
}

// The creators look at the command's values: the string "toggle" changes the executor. An empty
// dictionary is still a valid command, while null or an array gives no action.
TEST(SceneActionFactory, DpActionsDetectToggle) {
  struct Case {
    const char* name;
    Value command;
    const char* executor;  // nullptr: no action
  } cases[] = {
      {"toggle", {{"1", "toggle"}}, "toggle"},
      {"bool", {{"1", true}}, "dpIssue"},
      {"empty", Value::object(), "dpIssue"},
      {"null", Value(), nullptr},
      {"not a dictionary", Value::array({"toggle"}), nullptr},
  };
  for (const auto& c : cases) {
    auto device = SceneActionFactoryT::createDeviceDpActionWithDevId("d1", "Lamp", c.command, Value{{"k", 1}});
    auto group = SceneActionFactoryT::createGroupDpActionWithGroupId("5", "Lights", c.command, Value());
    if (!c.executor) {
      EXPECT_FALSE(device) << c.name;
      EXPECT_FALSE(group) << c.name;
      continue;
    }
    ASSERT_TRUE(device && group) << c.name;
    EXPECT_EQ(device->actionExecutor(), c.executor) << c.name;
    // Toggle replaces the group executor as well, so a toggled group can no longer be told from a
    // device by its executor.
    EXPECT_EQ(group->actionExecutor(), std::string(c.executor) == "toggle" ? "toggle" : "deviceGroupDpIssue") << c.name;
    EXPECT_EQ(device->executorProperty(), c.command);
    EXPECT_EQ(device->extraProperty(), (Value{{"k", 1}}));
  }
  // A valid command does not help without a device id.
  EXPECT_FALSE(SceneActionFactoryT::createDeviceDpActionWithDevId("", "Lamp", Value{{"1", true}}, Value()));
}

// Function type 0 keeps these features away from the light builders. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value, so a failed decode still returns null
// to the caller.
std::shared_ptr<VanyxSmartSceneCoreFeatureModel> plainFeature(Value dataPoints) {
  auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(
      Value{{"id", "f"}, {"functionCode", "switch"}, {"functionType", 0}, {"dataPoints", std::move(dataPoints)}});
  EXPECT_TRUE(feature);
  return feature;
}

// Rows 0, 1 and 2 are on, off and toggle. No row is set here, so each test has to select one
// before it asks for an action.
Value boolDp(const char* dpId) {
  return Value{{"entitySubId", dpId}, {"editable", true}, {"dpProperty", {{"type", "bool"}}},
               {"valueRangeJson", Value::parse(R"([["true","On"],["false","Off"],["toggle","Toggle"]])")}};
}

// Each data point contributes its own entry, and the action carries them all in one dictionary.
// Rows 0 and 1 come out as the booleans true and false, though the range spells them as strings.
TEST(SceneActionFactory, FeatureActionsMergeTheDpsInOrder) {
  auto feature = plainFeature(Value::array({boolDp("1"), boolDp("2")}));
  feature->dataPoints()[0]->setSelectedRow(0);
  feature->dataPoints()[1]->setSelectedRow(1);
  auto action = SceneActionFactoryT::deviceActionWithFeature(feature, "d1", "Lamp");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->actionExecutor(), "dpIssue");
  EXPECT_EQ(action->entityId(), "d1");
  EXPECT_EQ(action->entityName(), "Lamp");
  EXPECT_EQ(action->executorProperty(), (Value{{"1", true}, {"2", false}}));
  EXPECT_EQ(SceneActionFactoryT::groupActionWithFeature(feature, "7", "Group")->actionExecutor(), "deviceGroupDpIssue");

  // The last DP's executor wins, also for a group.
  feature->dataPoints()[1]->setSelectedRow(2);
  // The first DP is still at row 0 and alone would give "dpIssue"; the second, now at the toggle
  // row, decides for the whole action.
  EXPECT_EQ(SceneActionFactoryT::commonActionWithFeature(feature, "x", "y")->actionExecutor(), "toggle");
  EXPECT_EQ(SceneActionFactoryT::groupActionWithFeature(feature, "7", "Group")->actionExecutor(), "toggle");

  EXPECT_FALSE(SceneActionFactoryT::deviceActionWithFeature(nullptr, "d1", "Lamp"));
  // A feature without data points has nothing to send, so it gives no action, just like a null
  // feature.
  EXPECT_FALSE(SceneActionFactoryT::groupActionWithFeature(plainFeature(Value::array()), "7", "Group"));
}

// Each executor in the table belongs to one kind, and the queries must agree on that. The match is
// case-sensitive: "DPISSUE" belongs to none.
TEST(SceneActionModel, ExecutorQueries) {
  struct Case {
    const char* executor;
    bool device, group, message, rule, delay;
  } cases[] = {
      {"dpIssue", true, false, false, false, false},         {"energyDpIssue", true, false, false, false, false},
      {"irIssueVii", true, false, false, false, false},      {"deviceGroupDpIssue", false, true, false, false, false},
      {"delay", false, false, false, false, true},           {"smsSend", false, false, true, false, false},
      {"ruleLightTrigger", false, false, false, true, false}, {"DPISSUE", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    VanyxSmartSceneActionModel action;
    action.setActionExecutor(c.executor);
    EXPECT_EQ(action.isDevice(), c.device) << c.executor;
    EXPECT_EQ(action.isGroup(), c.group) << c.executor;
    EXPECT_EQ(action.isMessage(), c.message) << c.executor;
    EXPECT_EQ(action.isRuleHandle(), c.rule) << c.executor;
    EXPECT_EQ(action.isDelay(), c.delay) << c.executor;
  }
  VanyxSmartSceneActionModel placeholder;
  placeholder.setActionExecutor("dpIssue");
  placeholder.setProductId("p1");
  // A product without an entity is only a recommendation. As soon as an entity id is set, the
  // action counts as a real one.
  EXPECT_TRUE(placeholder.isRecommend());
  placeholder.setEntityId("d1");
  EXPECT_FALSE(placeholder.isRecommend());
}

TEST(SceneActionModel, DecodingDisplayAndUiInfo) {
  // Values of the wrong type are dropped one by one without failing the record: the string in
  // iosUiInfo lets uiInfo take its place, and the string in actionDisplayNew becomes null.
  auto action = VanyxSmartSceneActionModel::modelWithJSON(
      Value{{"id", "a1"}, {"iosUiInfo", "not a dictionary"}, {"uiInfo", {{"p", 1}}}, {"actionDisplayNew", "x"}});
  ASSERT_TRUE(action);
  EXPECT_EQ(action->actionId(), "a1");
  EXPECT_EQ(action->uiInfo(), (Value{{"p", 1}}));
  EXPECT_TRUE(action->actionDisplayNew().is_null());
  // With both dictionaries usable, iosUiInfo wins.
  auto ios = VanyxSmartSceneActionModel::modelWithJSON(Value{{"iosUiInfo", {{"p", 2}}}, {"uiInfo", {{"p", 1}}}});
  EXPECT_EQ(ios->uiInfo(), (Value{{"p", 2}}));
}

class SceneActionCacheTest : public SceneCacheTest {};

TEST_F(SceneActionCacheTest, DeviceNormalAndValidChecks) {
  cacheDevice(Value{{"devId", "on"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "off"}, {"isOnline", false}});
  // The two checks answer different questions. A device missing from the cache is normal, as
  // nothing says it is offline, but not valid, as there is no record of it. The deletion mark
  // makes any of these actions not normal, yet a delay stays valid because it needs no device.
  // Group 12 is not cached and still passes both.
  struct Case {
    const char* name;
    const char* executor;
    const char* entityId;
    bool deleted;
    bool normal;
    bool valid;
  } cases[] = {
      {"delay", "delay", "delay", false, true, true},
      {"delay marked deleted", "delay", "delay", true, false, true},
      {"online device", "dpIssue", "on", false, true, true},
      {"offline device", "dpIssue", "off", false, false, false},
      {"uncached device", "dpIssue", "gone", false, true, false},
      {"deleted device", "toggle", "on", true, false, false},
      {"group", "deviceGroupDpIssue", "12", false, true, true},
  };
  for (const auto& c : cases) {
    VanyxSmartSceneActionModel action;
    action.setActionExecutor(c.executor);
    action.setEntityId(c.entityId);
    action.setDevDelMark(c.deleted);
    EXPECT_EQ(action.checkWhetherDeviceIsNormal(), c.normal) << c.name;
    EXPECT_EQ(action.isValid(), c.valid) << c.name;
  }
}

class SceneNoticeTextTest : public SceneCacheTest {
 protected:
  // The base fixture is set up first and torn down last. The language is fixed so that the lookup
  // uses en.lproj whatever the machine's own language is, and it is cleared afterwards so that
  // later tests do not inherit it.
  void SetUp() override {
    SceneCacheTest::SetUp();
    vanyxsdk_setPreferredLanguage("en");
  }
  void TearDown() override {
    vanyxsdk_setPreferredLanguage("");
    SceneCacheTest::TearDown();
  }
};

TEST_F(SceneNoticeTextTest, NamesComeFromTheHostAppsTable) {
  auto dir = fixture.hostResourceDir() / "en.lproj";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any lookup reads it.
  std::ofstream(dir / "Localizable.json") << Value{{"scene_push_message_phone", "Push"},
                                                   {"scene_phone_notice", "Call"},
                                                   {"scene_note_notice", "SMS"},
                                                   {"scene_click_execute", "Tap"}}
                                                 .dump();
  VanyxSDKPaths::setHostResourceDirectory(fixture.hostResourceDir());
  EXPECT_EQ(SceneActionFactoryT::createSendNotificationAction()->entityName(), "Push");
  EXPECT_EQ(SceneActionFactoryT::createCallAction()->entityName(), "Call");
  EXPECT_EQ(SceneActionFactoryT::createSmsAction()->entityName(), "SMS");
  // The manual condition takes its name from the same table as the actions.
  EXPECT_EQ(VanyxSmartSceneConditionFactory::createManualExecuteCondition()->entityName(), "Tap");
}

TEST(SceneCatalogue, BusinessEntriesAndItems) {
  // The type is derived from the code alone. A code that is not a string counts as unknown, and a
  // bizEntryType in the JSON is ignored: the last case asks for 1 and gets 0.
  struct Case {
    Value json;
    uint64_t type;
  } cases[] = {
      {{{"code", "vanyx_lighting"}, {"name", "Light"}}, 1},
      {{{"code", "zelvo_lighting"}}, 1},
      {{{"code", "other"}}, 0},
      {{{"code", 1}}, 0},
      {{{"name", "no code"}, {"bizEntryType", 1}}, 0},
  };
  for (const auto& c : cases) {
    auto entry = VanyxSmartSceneBizEntryModel::modelWithJSON(c.json);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->bizEntryType(), c.type) << c.json.dump();
  }

  auto item = VanyxSceneConditionItemModel::modelWithJSON(
      Value{{"title", "T"}, {"description", "from description"}, {"desc", "ignored"}, {"entityType", 3}});
  // The text is read from "description". A lone "desc" is not used as a substitute, as the empty
  // text of the list item below shows.
  EXPECT_EQ(item->desc(), "from description");
  EXPECT_EQ(item->entityType(), 3);
  auto lists = VanyxSceneCategoryItemList::modelWithJSON(Value::parse(
      R"({"conditionItemList":[{"code":"c","desc":"x"}],"actionItemList":[{"actionExecutor":"delay"},"bad"]})"));
  ASSERT_EQ(lists->conditionItemList().size(), 1u);
  EXPECT_EQ(lists->conditionItemList()[0]->desc(), "");
  // The string "bad" is not a record and is skipped, so the list is shorter than its JSON.
  ASSERT_EQ(lists->actionItemList().size(), 1u);
  EXPECT_EQ(lists->actionItemList()[0]->actionExecutor(), "delay");

  // The JSON uses short keys, such as devConds for devConditions. An empty list is accepted and
  // stays empty.
  auto categories = VanyxSmartSceneConditionCategoryListModel::modelWithJSON(Value::parse(
      R"({"devConds":[{"entitySubId":"1"}],"envConds":[{"entityType":3,"entitySubId":"temp"}],"securityConds":[]})"));
  ASSERT_TRUE(categories);
  EXPECT_EQ(categories->devConditions().size(), 1u);
  EXPECT_EQ(categories->envConditions()[0]->entitySubId(), "temp");
  EXPECT_TRUE(categories->securityConditions().empty());
}

}  // namespace
}  // namespace vanyx
