// The JSON form of a scene rule that the save operations send as "ruleExpr": the rule itself and its
// condition, action and pre-condition entries. An absent field leaves its key out, except where a comment
// says otherwise; the four lists are always present.
#pragma once

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSceneActionModel;
class VanyxSmartSceneConditionModel;
class VanyxSmartSceneModel;
class VanyxSmartScenePreConditionModel;

namespace scene {

// "id", "roomIds" (only when not empty), "name", "displayColor", "coverIcon", "preConditions",
// "conditions", "matchType", "statusConditions", "subMatchType", "actions", "stickyOnTop", "scenarioRule"
// (false, only for a record hidden from the tab list), "enabled" (true whenever no conditions are sent)
// and "background" ("" when absent). A rule with a tap-to-run condition (type 99) sends no conditions,
// status conditions or pre-conditions.
Value ruleExprFromSceneModel(const VanyxSmartSceneModel& scene);

// "condType" (2, only for a transparent DP condition), "id", "extraInfo", "entityType", "entityId",
// "entitySubIds", "expr", "iconUrl" ("" when absent) and "devDelMark".
Value ruleDictionaryFromCondition(const VanyxSmartSceneConditionModel& condition);
// "actionExecutor", "executorProperty", "entityId", "id", "extraProperty", "devDelMark", "relationGroup".
Value ruleDictionaryFromAction(const VanyxSmartSceneActionModel& action);
// "condType", "id" and "expr".
Value ruleDictionaryFromPreCondition(const VanyxSmartScenePreConditionModel& preCondition);

}  // namespace scene
}  // namespace vanyx
