// Feeds arbitrary text to the scene editor's records: as JSON decoded into a condition DP record, an action
// DP record and a light feature (each copied, restored from the same JSON as a command and an expression,
// and asked for every derived value and builder), as the execution-log records of a page and of a run's
// details, and as a hex colour text. Any crash or sanitizer report
// is a finding. Seeds: fuzz/corpus/scene_records/.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "foundation/value.h"
#include "scene/model/scene_action_info_factory.h"
#include "scene/model/scene_color_helper.h"
#include "scene/model/scene_condition_extra_info_builder.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/smart_scene_log_service.h"

using namespace vanyx;

namespace {

void exercise(const VanyxSmartSceneDPModel& dp) {
  (void)dp.selectedValue();
  (void)dp.percentToValue();
  (void)dp.valueToPercent();
  (void)dp.currentSelectRow();
  (void)dp.selectedValueDisplayStr();
  (void)dp.percentDp();
  (void)dp.customExtraInfo();
  (void)dp.customUnitKey();
  (void)dp.isTransparentDP();
  (void)dp.tempType();
  (void)dp.isMatterColorTempDp();
  (void)VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(dp);
  (void)VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(dp, nullptr);
}

void exercise(const VanyxSmartSceneCoreActionDpModel& dp) {
  (void)dp.selectedValue();
  (void)dp.percentToValue();
  (void)dp.valueToPercent();
  (void)dp.currentSelectRow();
  (void)dp.SelectedValueDisplayStr();
  (void)dp.percentDp();
  (void)dp.customUnitKey();
  (void)dp.tempType();
  (void)dp.colorType();
}

void exercise(const std::shared_ptr<VanyxSmartSceneCoreFeatureModel>& feature) {
  (void)feature->lightColor();
  (void)feature->rgbColor();
  (void)feature->extraPropertyForColour();
  (void)feature->isNormalColor();
  for (const auto& dp : feature->dataPoints()) {
    if (!dp) continue;
    exercise(*dp);
    if (auto builder = VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp)) {
      (void)builder->actionExecutor();
      (void)builder->entityName();
      (void)builder->executorProperty();
      (void)builder->extraProperty();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)VanyxSmartSceneColorHelper::colorWithHexString(text);
  (void)VanyxSmartSceneColorHelper::hsvWithRgb(text);

  Value json = vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data, size)).value_or(Value(Value::value_t::discarded));
  if (json.is_discarded()) return 0;
  const Value expr = json.is_object() ? json.value("expr", Value()) : Value();

  if (auto condition = VanyxSmartSceneDPModel::modelWithJSON(json)) {
    exercise(*condition);
    if (auto copy = condition->copy()) exercise(*copy);
    condition->modelWithEntityId("fuzz", true, expr, json);
    exercise(*condition);
    condition->modelWithEntityId("fuzz", false, expr, json);
    exercise(*condition);
  }
  if (auto action = VanyxSmartSceneCoreActionDpModel::modelWithJSON(json)) {
    exercise(*action);
    if (auto copy = action->copy()) exercise(*copy);
    action->modelWithEntityId("fuzz", json);
    exercise(*action);
  }
  if (auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(json)) {
    exercise(feature);
    if (!feature->dataPoints().empty()) feature->setBrightModel(feature->dataPoints().front());
    exercise(feature);
  }
  if (auto page = VanyxSmartSceneLogModel::modelWithJSON(json)) {
    for (const auto& run : page->datas()) {
      if (run) (void)run->actions().size();
    }
  }
  const Value details = json.is_array() ? json : Value::array({json});
  for (const auto& element : details) {
    if (auto detail = VanyxSmartSceneLogDetailModel::modelWithJSON(element)) (void)detail->detail().size();
  }
  return 0;
}
