#include "scene/model/scene_catalogue_models.h"

#include <string_view>

#include "foundation/base64.h"
#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

inline constexpr std::string_view kSceneLightingEntryCode = "vanyx_lighting";
// The lighting entry's second code, kept as Base64 text and decoded before the comparison.
inline constexpr std::string_view kSceneLightingEntryCodeBase64 = "emVsdm9fbGlnaHRpbmc=";

std::string decodedSceneLightingEntryCode() {
  auto bytes = vanyxsdk_base64Decode(kSceneLightingEntryCodeBase64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool completeSceneBizEntryDecoding(VanyxSmartSceneBizEntryModel& entry, const Value& json) {
  auto it = json.find("code");
  if (it == json.end()) return true;
  static const std::string secondCode = decodedSceneLightingEntryCode();
  bool lighting = it->is_string() && (*it == kSceneLightingEntryCode || *it == secondCode);
  entry.setBizEntryType(lighting ? kVanyxSceneBizEntryTypeLighting : 0);
  return true;
}

}  // namespace

const ModelSchema<VanyxSmartSceneConditionCategoryListModel>& VanyxSmartSceneConditionCategoryListModel::modelSchema() {
  using Self = VanyxSmartSceneConditionCategoryListModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCENE_CONDITION_CATEGORY_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("devConditions", {"devConds"})
                                 .keys("envConditions", {"envConds"})
                                 .keys("securityConditions", {"securityConds"});
  return schema;
}
template class VanyxModel<VanyxSmartSceneConditionCategoryListModel>;

// "code" decides the type; the stored type itself is not a cloud key.
const ModelSchema<VanyxSmartSceneBizEntryModel>& VanyxSmartSceneBizEntryModel::modelSchema() {
  using Self = VanyxSmartSceneBizEntryModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCENE_BIZ_ENTRY_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("bizEntryType", {})
                                 .transform(completeSceneBizEntryDecoding);
  return schema;
}
template class VanyxModel<VanyxSmartSceneBizEntryModel>;

const ModelSchema<VanyxSceneItemConfigModel>& VanyxSceneItemConfigModel::modelSchema() {
  using Self = VanyxSceneItemConfigModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_SCENE_ITEM_CONFIG_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("desc", {"description"});
  return schema;
}
template class VanyxModel<VanyxSceneItemConfigModel>;

const ModelSchema<VanyxSceneConditionItemModel>& VanyxSceneConditionItemModel::modelSchema() {
  using Self = VanyxSceneConditionItemModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_SCENE_CONDITION_ITEM_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("desc", {"description"});
  return schema;
}
template class VanyxModel<VanyxSceneConditionItemModel>;

const ModelSchema<VanyxSceneActionItemModel>& VanyxSceneActionItemModel::modelSchema() {
  using Self = VanyxSceneActionItemModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_SCENE_ACTION_ITEM_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("desc", {"description"});
  return schema;
}
template class VanyxModel<VanyxSceneActionItemModel>;

VANYX_DEFINE_MODEL_SCHEMA(VanyxSceneCategoryItemList, VANYX_SCENE_CATEGORY_ITEM_LIST_PROPERTIES)

}  // namespace vanyx
