/*
 * Turns a scene record into the JSON rule that is saved. ruleExprFromSceneModel first decides
 * whether the scene is tap-to-run, builds the lists through the per-entry functions, and then
 * assembles the rule around them. The functions only read the records and return new values, so
 * they share no state.
 */
#include "scene/model/scene_rule_json.h"

#include <algorithm>
#include <string>

#include "scene/model/scene_model.h"

namespace vanyx::scene {

namespace {

// The safe setter: an absent text (empty) or value (null) leaves the key out.
void putRuleText(Value& dict, const char* key, const std::string& text) {
  if (!text.empty()) dict[key] = text;
}
void putRuleValue(Value& dict, const char* key, const Value& value) {
  // Only null is left out; an empty object or array is still written.
  if (!value.is_null()) dict[key] = value;
}

template <class List, class Entry>
Value ruleEntries(const List& list, Entry entry) {
  // Starts as an array so that an empty list gives [] and not null. Each pointer is dereferenced
  // unchecked, so the lists must hold no null records.
  Value out = Value::array();
  for (const auto& record : list) out.push_back(entry(*record));
  return out;
}

}  // namespace

Value ruleExprFromSceneModel(const VanyxSmartSceneModel& scene) {
  // One manual condition is enough: a scene with a device condition and a manual one counts as
  // tap-to-run, and both conditions are left out of the rule.
  const bool tapToRun = std::any_of(scene.conditions().begin(), scene.conditions().end(),
                                    [](const auto& c) { return c->entityType() == kVanyxSceneEntityTypeManual; });
  Value preConditions = Value::array();
  Value conditions = Value::array();
  Value statusConditions = Value::array();
  if (!tapToRun) {
    preConditions = ruleEntries(scene.preConditions(), ruleDictionaryFromPreCondition);
    conditions = ruleEntries(scene.conditions(), ruleDictionaryFromCondition);
    statusConditions = ruleEntries(scene.statusConditions(), ruleDictionaryFromCondition);
  }
  // Looks at the list being sent, not at the scene's own, so a disabled tap-to-run scene goes out
  // with enabled true. This must run before the list is moved into the rule below, since a
  // moved-from array no longer tells whether conditions were sent.
  const bool enabled = conditions.empty() ? true : scene.enabled();

  Value rule = Value::object();
  putRuleText(rule, "id", scene.sceneId());
  // Stricter than putRuleValue, which would let an empty array through.
  if (scene.roomIds().is_array() && !scene.roomIds().empty()) rule["roomIds"] = scene.roomIds();
  putRuleText(rule, "name", scene.name());
  putRuleText(rule, "displayColor", scene.displayColor());
  putRuleText(rule, "coverIcon", scene.coverIcon());
  rule["preConditions"] = std::move(preConditions);
  rule["conditions"] = std::move(conditions);
  rule["matchType"] = scene.matchType();
  rule["statusConditions"] = std::move(statusConditions);
  rule["subMatchType"] = scene.subMatchType();
  // Built outside the tap-to-run test, because actions are sent for both sorts of scene.
  rule["actions"] = ruleEntries(scene.actions(), ruleDictionaryFromAction);
  rule["stickyOnTop"] = scene.stickyOnTop();
  if (scene.notShowInTabList()) rule["scenarioRule"] = false;
  rule["enabled"] = enabled;
  rule["background"] = scene.background();
  return rule;
}

Value ruleDictionaryFromCondition(const VanyxSmartSceneConditionModel& condition) {
  Value entry = Value::object();
  if (condition.conditionExpressionType() == kVanyxSceneConditionExprTypeTransparent) {
    entry["condType"] = kVanyxSceneConditionExprTypeTransparent;
  }
  putRuleText(entry, "id", condition.conditionId());
  putRuleValue(entry, "extraInfo", condition.extraInfo());
  // Assigned directly, like the icon and the deletion mark below, so the key is present whatever
  // the value.
  entry["entityType"] = condition.entityType();
  putRuleText(entry, "entityId", condition.entityId());
  putRuleText(entry, "entitySubIds", condition.entitySubIds());
  putRuleValue(entry, "expr", condition.expr());
  entry["iconUrl"] = condition.iconUrl();
  entry["devDelMark"] = condition.devDelMark();
  return entry;
}

Value ruleDictionaryFromAction(const VanyxSmartSceneActionModel& action) {
  Value entry = Value::object();
  putRuleText(entry, "actionExecutor", action.actionExecutor());
  putRuleValue(entry, "executorProperty", action.executorProperty());
  putRuleText(entry, "entityId", action.entityId());
  putRuleText(entry, "id", action.actionId());
  putRuleValue(entry, "extraProperty", action.extraProperty());
  entry["devDelMark"] = action.devDelMark();
  putRuleValue(entry, "relationGroup", action.relationGroup());
  return entry;
}

// The scenarioId of the record is not part of the entry.
Value ruleDictionaryFromPreCondition(const VanyxSmartScenePreConditionModel& preCondition) {
  Value entry = Value::object();
  putRuleText(entry, "condType", preCondition.condType());
  putRuleText(entry, "id", preCondition.conditionId());
  putRuleValue(entry, "expr", preCondition.expr());
  return entry;
}

}  // namespace vanyx::scene
