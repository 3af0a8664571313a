#include "scene/model/scene_action_model.h"

#include "foundation/model_mapper.h"
#include "scene/model/scene_device_check.h"

namespace vanyx {

namespace {

bool completeSceneActionDecoding(VanyxSmartSceneActionModel& action, const Value& json) {
  if (auto it = json.find("iosUiInfo"); it != json.end() && it->is_object()) action.setUiInfo(*it);
  return true;
}

}  // namespace

const ModelSchema<VanyxSmartSceneActionModel>& VanyxSmartSceneActionModel::modelSchema() {
  using Self = VanyxSmartSceneActionModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCENE_ACTION_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("actionId", {"id"})
                                 .transform(completeSceneActionDecoding);
  return schema;
}

template class VanyxModel<VanyxSmartSceneActionModel>;

bool VanyxSmartSceneActionModel::isNormalDevice() const {
  const auto& e = actionExecutor();
  return e == ACTION_EXECUTOR_DP_ISSUE || e == ACTION_EXECUTOR_TOGGLE || e == ACTION_EXECUTOR_STEP ||
         e == ACTION_EXECUTOR_ENERGY;
}

bool VanyxSmartSceneActionModel::isIRDevice() const {
  const auto& e = actionExecutor();
  return e == ACTION_EXECUTOR_IR_ISSUE || e == ACTION_EXECUTOR_IR_ISSUE_VII;
}

bool VanyxSmartSceneActionModel::isMessage() const {
  const auto& e = actionExecutor();
  return e == ACTION_EXECUTOR_APP_PUSH || e == ACTION_EXECUTOR_APP_CALL || e == ACTION_EXECUTOR_SMS_SEND;
}

bool VanyxSmartSceneActionModel::isRuleHandle() const {
  const auto& e = actionExecutor();
  return e == ACTION_EXECUTOR_RULE_TRIGGER || e == ACTION_EXECUTOR_LIGHT || e == ACTION_EXECUTOR_RULE_ENABLE ||
         e == ACTION_EXECUTOR_RULE_DISABLE;
}

bool VanyxSmartSceneActionModel::isRecommend() const {
  return !(isDevice() && !entityId().empty()) && !productId().empty();
}

bool VanyxSmartSceneActionModel::isValid() const {
  if (!isDevice()) return true;
  return scene::isDeviceEntryValid(entityId(), devDelMark());
}

bool VanyxSmartSceneActionModel::checkWhetherDeviceIsNormal() const {
  auto state = scene::cachedDeviceState(entityId());
  return !devDelMark() && (!state.cached || state.online);
}

}  // namespace vanyx
