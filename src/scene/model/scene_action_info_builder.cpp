#include "scene/model/scene_action_info_builder.h"

#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_dp_util.h"
#include "scene/model/scene_target_lookup.h"

namespace vanyx {

namespace {

// The element at `row` of a JSON array; null when the row lies outside it.
Value elementAt(const Value& list, int64_t row) {
  if (!list.is_array() || row < 0 || static_cast<uint64_t>(row) >= list.size()) return Value();
  return list[static_cast<size_t>(row)];
}

}  // namespace

VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder(std::shared_ptr<VanyxSmartSceneCoreFeatureModel> feature,
                                                           std::shared_ptr<VanyxSmartSceneCoreActionDpModel> actionDp)
    : feature_(std::move(feature)), actionDp_(std::move(actionDp)) {
  dpId_ = std::to_string(actionDp_->dpId());
  deviceModel_ = scene::deviceModelWithId(feature_->devId());
  if (!deviceModel_) groupModel_ = scene::groupModelWithId(feature_->devId());
}

std::string VSmartSceneActionInfoBuilder::actionExecutor() const {
  return std::string(groupModel_ ? ACTION_EXECUTOR_GROUP_DP_ISSUE : ACTION_EXECUTOR_DP_ISSUE);
}

std::string VSmartSceneActionInfoBuilder::entityName() const {
  if (groupModel_) return groupModel_->name();
  return deviceModel_ ? deviceModel_->name() : std::string();
}

std::string VSmartSceneActionInfoBuilder::entityId() const { return feature_->devId(); }

Value VSmartSceneActionInfoBuilder::extraProperty() const {
  const auto* property = actionDp_->schemaProperty();
  std::string unit = property ? property->unit() : std::string();
  if (!VSmartSceneDPUtil::isWeahtherUnitWithString(unit)) return Value::object();
  auto description = VSmartSceneDPUtil::isCelsiusUnit(unit) ? kVSmartSceneCelsius : kVSmartSceneFahrenheit;
  return Value{{"originTempUnit", description}, {"dpScale", property->scale()}};
}

Value VSmartSceneActionInfoBuilder::executorProperty() const { return Value::object(); }

Value VSmartSceneActionInfoBuilder::dpProperty(Value value) const { return Value{{dpId_, std::move(value)}}; }

Value VSmartSceneActionInfoBuilder::selectedValueNumber() const { return Value(actionDp_->propertySelectedValue()); }

Value VSmartSceneActionBoolBuidler::executorProperty() const { return dpProperty(actionDp()->selectedRow() == 0); }

Value VSmartSceneActionBoolBuidler::extraProperty() const { return Value::object(); }

Value VSmartSceneActionUneditableBuidler::executorProperty() const {
  if (actionDp()->defaultValue().empty()) return Value::object();
  return dpProperty(actionDp()->defaultValue());
}

Value VSmartSceneActionColouredLightBuidler::executorProperty() const { return dpProperty(feature()->lightColor()); }

Value VSmartSceneActionColouredLightBuidler::extraProperty() const { return feature()->extraPropertyForColour(); }

Value VSmartSceneActionWhiteLightBuidler::executorProperty() const { return dpProperty(selectedValueNumber()); }

Value VSmartSceneActionWhiteLightBuidler::extraProperty() const {
  return Value{{"functionCode", feature()->functionCode()}, {"rgba", feature()->rgbColor()}};
}

Value VSmartSceneActionEnumBuidler::executorProperty() const {
  const auto* property = actionDp()->schemaProperty();
  int64_t row = actionDp()->selectedRow();
  if (!property || row < 0 || static_cast<uint64_t>(row) >= property->range().size()) return Value::object();
  return dpProperty(property->range()[static_cast<size_t>(row)]);
}

std::string VSmartSceneActionToggleBuidler::actionExecutor() const { return std::string(ACTION_EXECUTOR_TOGGLE); }

Value VSmartSceneActionToggleBuidler::executorProperty() const {
  Value entry = elementAt(actionDp()->valueRangeJson(), actionDp()->selectedRow());
  if (!entry.is_array() || entry.empty()) return Value::object();
  const Value& first = entry[0];
  if (!first.is_string() || first.get_ref<const std::string&>().empty()) return Value::object();
  return dpProperty(first);
}

std::string VSmartSceneActionStepBuidler::actionExecutor() const { return std::string(ACTION_EXECUTOR_STEP); }

Value VSmartSceneActionStepBuidler::executorProperty() const {
  bool high = actionDp()->selectStepType() == 1;
  Value step = elementAt(high ? actionDp()->stepHighDpProperty() : actionDp()->stepLowDpProperty(),
                         actionDp()->selectedRow());
  if (step.is_null()) return Value::object();
  const auto* property = actionDp()->schemaProperty();
  return Value{{"dpId", dpId()},
               {"min", property ? property->min() : 0.0},
               {"max", property ? property->max() : 0.0},
               {"step", step},
               {"type", high ? "high" : "low"}};
}

Value VSmartSceneActionPercentBuidler::executorProperty() const { return dpProperty(selectedValueNumber()); }

Value VSmartSceneActionPercentBuidler::extraProperty() const {
  return Value{{actionDp()->customUnitKey(), dpProperty(actionDp()->SelectedValueDisplayStr())}};
}

Value VSmartSceneActionCountdownBuidler::executorProperty() const { return dpProperty(selectedValueNumber()); }

Value VSmartSceneActionCountdownBuidler::extraProperty() const { return Value{{"countdown", selectedValueNumber()}}; }

Value VSmartSceneActionValueBuidler::executorProperty() const { return dpProperty(selectedValueNumber()); }

Value VSmartSceneActionValueBuidler::extraProperty() const {
  return Value{{actionDp()->customUnitKey(), dpProperty(actionDp()->SelectedValueDisplayStr())}};
}

}  // namespace vanyx
