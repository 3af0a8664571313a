// The rule's JSON form sent when a scene is saved, compared with golden JSON.
#include <gtest/gtest.h>

#include "scene/model/scene_model.h"
#include "scene/model/scene_rule_json.h"

namespace vanyx {
namespace {

// Each test goes through the model, so it covers the parsing as well as the conversion back. The
// null check is an EXPECT because gtest's ASSERT macros return no value and cannot be used in a
// function that must.
std::shared_ptr<VanyxSmartSceneModel> sceneFromCloud(const char* json) {
  auto scene = VanyxSmartSceneModel::modelWithJSON(Value::parse(json));
  EXPECT_TRUE(scene);
  return scene;
}

// The scene comes in with enabled false and entries in all three condition lists, and must go out
// with three empty lists and enabled true. It is the one input here that has a condition of
// entityType 99, beside one of entityType 1; neither may reach the rule.
TEST(SceneRuleJson, TapToRunSendsNoConditionsAndIsEnabled) {
  auto scene = sceneFromCloud(R"({
    "id": "tap-1", "name": "Movie", "enabled": false, "matchType": 1, "roomIds": [],
    "preConditions": [{"id": "p1", "condType": "timeCheck", "expr": {"timeInterval": "allDay"}},
                      {"condType": "timeCheck", "expr": {"timeInterval": "night"}}],
    "conditions": [{"entityType": 1, "entityId": "d1", "expr": [["$dp1", "==", true]]}, {"entityType": 99}],
    "statusConditions": [{"entityType": 6, "entityId": "timer"}],
    "actions": [{"id": "a1", "actionExecutor": "dpIssue", "entityId": "d1", "executorProperty": {"1": true}}]})");
  // Empty and absent fields are not all treated alike: the empty roomIds and the absent
  // displayColor and coverIcon leave no key, while the absent background becomes "" and the absent
  // stickyOnTop and devDelMark become false.
  EXPECT_EQ(scene::ruleExprFromSceneModel(*scene), Value::parse(R"({
    "id": "tap-1", "name": "Movie", "preConditions": [], "conditions": [], "matchType": 1,
    "statusConditions": [], "subMatchType": 0,
    "actions": [{"actionExecutor": "dpIssue", "executorProperty": {"1": true}, "entityId": "d1", "id": "a1",
                 "devDelMark": false}],
    "stickyOnTop": false, "enabled": true, "background": ""})"));
}

// Conditions and actions come in pairs, one entry with the optional fields and one without, so
// that both outcomes show in the rule.
TEST(SceneRuleJson, AutomationKeepsEnabledFalseAndEveryEntry) {
  auto scene = sceneFromCloud(R"({
    "id": "auto-1", "name": "Evening", "enabled": false, "stickyOnTop": true, "matchType": 2, "subMatchType": 1,
    "roomIds": [11], "displayColor": "FF6600", "coverIcon": "cover.png", "background": "bg.png",
    "preConditions": [{"id": "p1", "condType": "timeCheck",
                       "expr": {"timeInterval": "night", "cityId": "7", "loops": "1111111"}}],
    "conditions": [
      {"id": "c1", "entityType": 1, "entityId": "d1", "entitySubIds": "1", "expr": [["$dp1", "==", true]],
       "condType": 1, "iconUrl": "lamp.png", "extraInfo": {"tempUnit": "celsius"}, "exprDisplay": "on"},
      {"entityType": 1, "entityId": "d2", "entitySubIds": "9", "expr": [["$dp9", "==", "abc"]], "condType": 2,
       "devDelMark": true}],
    "statusConditions": [{"entityType": 6, "entityId": "timer", "entitySubIds": "timer",
                          "expr": [{"time": "18:00"}]}],
    "actions": [
      {"id": "a1", "actionExecutor": "dpIssue", "entityId": "d1", "executorProperty": {"1": true},
       "extraProperty": {}, "relationGroup": {"g": 1}, "entityName": "not sent"},
      {"actionExecutor": "delay", "entityId": "delay", "executorProperty": {"minutes": "1", "seconds": "0"},
       "devDelMark": true}]})");
  // The entries are not passed on as they came: exprDisplay and entityName are dropped, and
  // condType 1 is left out of c1 while the next condition's condType 2 is sent. The empty
  // extraProperty of a1 is still sent, unlike an empty roomIds.
  EXPECT_EQ(scene::ruleExprFromSceneModel(*scene), Value::parse(R"({
    "id": "auto-1", "roomIds": [11], "name": "Evening", "displayColor": "FF6600", "coverIcon": "cover.png",
    "preConditions": [{"condType": "timeCheck", "id": "p1",
                       "expr": {"timeInterval": "night", "cityId": "7", "loops": "1111111"}}],
    "conditions": [
      {"id": "c1", "extraInfo": {"tempUnit": "celsius"}, "entityType": 1, "entityId": "d1", "entitySubIds": "1",
       "expr": [["$dp1", "==", true]], "iconUrl": "lamp.png", "devDelMark": false},
      {"condType": 2, "entityType": 1, "entityId": "d2", "entitySubIds": "9", "expr": [["$dp9", "==", "abc"]],
       "iconUrl": "", "devDelMark": true}],
    "matchType": 2,
    "statusConditions": [{"entityType": 6, "entityId": "timer", "entitySubIds": "timer", "expr": [{"time": "18:00"}],
                          "iconUrl": "", "devDelMark": false}],
    "subMatchType": 1,
    "actions": [
      {"actionExecutor": "dpIssue", "executorProperty": {"1": true}, "entityId": "d1", "id": "a1",
       "extraProperty": {}, "devDelMark": false, "relationGroup": {"g": 1}},
      {"actionExecutor": "delay", "executorProperty": {"minutes": "1", "seconds": "0"}, "entityId": "delay",
       "devDelMark": true}],
    "stickyOnTop": true, "enabled": false, "background": "bg.png"})"));
}

// With so little input no id or name key is sent, and the missing matchType and subMatchType
// become 0. notShowInTabList true comes out as scenarioRule false, a key the other two rules lack.
TEST(SceneRuleJson, HiddenSceneWithoutIdsOrBackground) {
  auto scene = sceneFromCloud(R"({"notShowInTabList": true, "enabled": false,
    "conditions": [{"entityType": 6}], "actions": [{"actionExecutor": "appPushTrigger"}]})");
  EXPECT_EQ(scene::ruleExprFromSceneModel(*scene), Value::parse(R"({
    "preConditions": [], "conditions": [{"entityType": 6, "iconUrl": "", "devDelMark": false}], "matchType": 0,
    "statusConditions": [], "subMatchType": 0, "actions": [{"actionExecutor": "appPushTrigger", "devDelMark": false}],
    "stickyOnTop": false, "scenarioRule": false, "enabled": false, "background": ""})"));
  // Without conditions the rule is always sent enabled.
  scene->setConditions({});
  // Nothing but the conditions was set between the two conversions, so emptying that list is what
  // turns enabled from false to true.
  EXPECT_EQ(scene::ruleExprFromSceneModel(*scene)["enabled"], true);
}

}  // namespace
}  // namespace vanyx
