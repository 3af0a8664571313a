// VanyxSmartSceneActionModel: one action of a scene rule, in the rule's order: its executor (what it does,
// see scene_action_executor.h), the target entity and the command (executorProperty). Records are shared
// by the scene records that hold them; equality is identity.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_action_executor.h"

namespace vanyx {

// Stored properties in declaration order. JSON keys are the names, except actionId ("id"); a dictionary
// under "iosUiInfo" replaces the one under "uiInfo".
#define VANYX_SCENE_ACTION_PROPERTIES(X)                      \
  X(std::string, actionId, setActionId, Any)                  \
  X(std::string, entityId, setEntityId, Any)                  \
  X(std::string, entityName, setEntityName, Any)              \
  X(std::string, scenarioId, setScenarioId, Any)              \
  X(std::string, actionDisplay, setActionDisplay, Any)        \
  X(Value, actionDisplayNew, setActionDisplayNew, Dictionary) \
  X(std::string, actionExecutor, setActionExecutor, Any)      \
  X(Value, executorProperty, setExecutorProperty, Dictionary) \
  X(Value, extraProperty, setExtraProperty, Dictionary)       \
  X(bool, devDelMark, setDevDelMark, Any)                     \
  X(std::string, deleteDevIcon, setDeleteDevIcon, Any)        \
  X(int64_t, status, setStatus, Any)                          \
  X(Value, relationGroup, setRelationGroup, Dictionary)       \
  X(std::string, uiid, setUiid, Any)                          \
  X(Value, uiInfo, setUiInfo, Dictionary)                     \
  X(int64_t, i18nTime, setI18nTime, Any)                      \
  X(std::string, pid, setPid, Any)                            \
  X(std::string, productId, setProductId, Any)                \
  X(std::string, productPic, setProductPic, Any)              \
  X(std::string, defaultIconUrl, setDefaultIconUrl, Any)

class VanyxSmartSceneActionModel : public VanyxModel<VanyxSmartSceneActionModel> {
 public:
  VANYX_SCENE_ACTION_PROPERTIES(VANYX_DECLARE_PROPERTY)

 public:
  static const ModelSchema<VanyxSmartSceneActionModel>& modelSchema();

  std::string debugDescription() const { return toJson().dump(); }
  bool isEqual(const VanyxSmartSceneActionModel& other) const { return this == &other; }

  // Executor kinds; texts compare exactly.
  bool isNormalDevice() const;  // "dpIssue", "toggle", "dpStep", "energyDpIssue"
  bool isIRDevice() const;      // "irIssue", "irIssueVii"
  bool isDevice() const { return isNormalDevice() || isIRDevice(); }
  bool isGroup() const { return actionExecutor() == ACTION_EXECUTOR_GROUP_DP_ISSUE; }
  bool isMessage() const;     // push, call or text message
  bool isRuleHandle() const;  // trigger, light trigger, enable or disable another rule
  bool isBatchControl() const { return actionExecutor() == ACTION_EXECUTOR_BATCH_CONTROL_DEVICE; }
  bool isSecurity() const { return actionExecutor() == ACTION_EXECUTOR_ARMEDSTATE; }
  bool isEnergy() const { return actionExecutor() == ACTION_EXECUTOR_ENERGY; }
  bool isDelay() const { return actionExecutor() == ACTION_EXECUTOR_DELAY; }
  // A placeholder for a device the user does not own yet: not a device action with an entity id, and a
  // product id is set.
  bool isRecommend() const;

  // A non-device action is valid; a device action needs a device object whose record is online, and no
  // deleted mark.
  bool isValid() const;
  // Normal without the deleted mark when the target is an online cached device or is not a cached device
  // at all (a group, a rule, a delay, a notice).
  bool checkWhetherDeviceIsNormal() const;
};

}  // namespace vanyx
