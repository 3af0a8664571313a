#include "scene/model/scene_action_info_factory.h"

#include "device_model/records/schema_model.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_core_feature_model.h"

namespace vanyx {

namespace {

constexpr uint64_t kFunctionTypePlain = 0;
constexpr uint64_t kFunctionTypeLight = 1;
// The row of a bool DP's "toggle" choice, after true (0) and false (1).
constexpr int64_t kToggleRow = 2;

template <class Builder>
std::shared_ptr<VSmartSceneActionInfoProtocol> make(const std::shared_ptr<VanyxSmartSceneCoreFeatureModel>& feature,
                                                    const std::shared_ptr<VanyxSmartSceneCoreActionDpModel>& actionDp) {
  return std::make_shared<Builder>(feature, actionDp);
}

}  // namespace

std::shared_ptr<VSmartSceneActionInfoProtocol> VSmartSceneActionInfoFactory::actionInfoWithFeature(
    const std::shared_ptr<VanyxSmartSceneCoreFeatureModel>& feature,
    const std::shared_ptr<VanyxSmartSceneCoreActionDpModel>& actionDp) {
  if (!feature || !actionDp) return nullptr;
  const int64_t row = actionDp->selectedRow();
  if (row < 0 && feature->functionType() == kFunctionTypePlain) return nullptr;
  if (!actionDp->editable()) return make<VSmartSceneActionUneditableBuidler>(feature, actionDp);
  if (feature->functionType() == kFunctionTypeLight) {
    if (feature->isWhiteLight()) return make<VSmartSceneActionWhiteLightBuidler>(feature, actionDp);
    if (feature->isColouredLight()) return make<VSmartSceneActionColouredLightBuidler>(feature, actionDp);
    return nullptr;
  }
  const auto* property = actionDp->schemaProperty();
  const std::string type = property ? property->type() : std::string();
  if (type == "enum") return make<VSmartSceneActionEnumBuidler>(feature, actionDp);
  if (type == "bool") {
    if (row == kToggleRow) return make<VSmartSceneActionToggleBuidler>(feature, actionDp);
    return make<VSmartSceneActionBoolBuidler>(feature, actionDp);
  }
  if (type == "value") {
    if (actionDp->isStepDP()) return make<VSmartSceneActionStepBuidler>(feature, actionDp);
    if (actionDp->isCountdownDP()) return make<VSmartSceneActionCountdownBuidler>(feature, actionDp);
    if (actionDp->isPercentDP()) return make<VSmartSceneActionPercentBuidler>(feature, actionDp);
    return make<VSmartSceneActionValueBuidler>(feature, actionDp);
  }
  return nullptr;
}

}  // namespace vanyx
