// The catalogue records the scene manager fetches for the editor's pickers: the condition catalogue
// (VanyxSmartSceneConditionCategoryListModel), the business entries shown beside the scene lists
// (VanyxSmartSceneBizEntryModel) and the picker item configurations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_dp_model.h"

namespace vanyx {

using VanyxSceneDpModelList = std::vector<std::shared_ptr<VanyxSmartSceneDPModel>>;

// JSON keys "devConds", "envConds" and "securityConds".
#define VANYX_SCENE_CONDITION_CATEGORY_PROPERTIES(X)                 \
  X(VanyxSceneDpModelList, devConditions, setDevConditions, Any)     \
  X(VanyxSceneDpModelList, envConditions, setEnvConditions, Any)     \
  X(VanyxSceneDpModelList, securityConditions, setSecurityConditions, Any)

class VanyxSmartSceneConditionCategoryListModel : public VanyxModel<VanyxSmartSceneConditionCategoryListModel> {
 public:
  VANYX_SCENE_CONDITION_CATEGORY_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSmartSceneConditionCategoryListModel>& modelSchema();
};

// bizEntryType: 1 for the lighting entry, 0 for any other.
inline constexpr uint64_t kVanyxSceneBizEntryTypeLighting = 1;

// bizEntryType comes from "code" (see the .cpp); the other keys are the field names.
#define VANYX_SCENE_BIZ_ENTRY_PROPERTIES(X)               \
  X(uint64_t, bizEntryType, setBizEntryType, Any)         \
  X(std::string, name, setName, Any)                      \
  X(std::string, jumpUrl, setJumpUrl, Any)                \
  X(Value, extraInfo, setExtraInfo, Dictionary)

class VanyxSmartSceneBizEntryModel : public VanyxModel<VanyxSmartSceneBizEntryModel> {
 public:
  VANYX_SCENE_BIZ_ENTRY_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSmartSceneBizEntryModel>& modelSchema();
};

// The fields every picker item has; desc is read from "description".
#define VANYX_SCENE_ITEM_CONFIG_PROPERTIES(X) \
  X(std::string, title, setTitle, Any)        \
  X(std::string, desc, setDesc, Any)          \
  X(std::string, jumpType, setJumpType, Any)  \
  X(std::string, jumpUrl, setJumpUrl, Any)    \
  X(std::string, iconUrl, setIconUrl, Any)

class VanyxSceneItemConfigModel : public VanyxModel<VanyxSceneItemConfigModel> {
 public:
  VANYX_SCENE_ITEM_CONFIG_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSceneItemConfigModel>& modelSchema();
};

// An item of the condition picker: the common fields plus the condition type and a code.
#define VANYX_SCENE_CONDITION_ITEM_PROPERTIES(X) \
  VANYX_SCENE_ITEM_CONFIG_PROPERTIES(X)          \
  X(int64_t, entityType, setEntityType, Any)     \
  X(std::string, code, setCode, Any)

class VanyxSceneConditionItemModel : public VanyxModel<VanyxSceneConditionItemModel> {
 public:
  VANYX_SCENE_CONDITION_ITEM_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSceneConditionItemModel>& modelSchema();
};

// An item of the action picker: the common fields plus an executor.
#define VANYX_SCENE_ACTION_ITEM_PROPERTIES(X) \
  VANYX_SCENE_ITEM_CONFIG_PROPERTIES(X)       \
  X(std::string, actionExecutor, setActionExecutor, Any)

class VanyxSceneActionItemModel : public VanyxModel<VanyxSceneActionItemModel> {
 public:
  VANYX_SCENE_ACTION_ITEM_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSceneActionItemModel>& modelSchema();
};

using VanyxSceneConditionItemList = std::vector<std::shared_ptr<VanyxSceneConditionItemModel>>;
using VanyxSceneActionItemList = std::vector<std::shared_ptr<VanyxSceneActionItemModel>>;

#define VANYX_SCENE_CATEGORY_ITEM_LIST_PROPERTIES(X)                           \
  X(VanyxSceneConditionItemList, conditionItemList, setConditionItemList, Any) \
  X(VanyxSceneActionItemList, actionItemList, setActionItemList, Any)

class VanyxSceneCategoryItemList : public VanyxModel<VanyxSceneCategoryItemList> {
 public:
  VANYX_SCENE_CATEGORY_ITEM_LIST_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSceneCategoryItemList>& modelSchema();
};

}  // namespace vanyx
