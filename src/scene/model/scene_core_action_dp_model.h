// VanyxSmartSceneCoreActionDpModel: one DP of a scene action's device function (an element of a function
// feature, VanyxSmartSceneCoreFeatureModel) with the choice the user made: a row (enum index, 0 true /
// 1 false, step index or percent row) or a raw value held in the record's own schema property. It converts
// between raw values, percent rows and display texts, and restores the choice from a saved command.
//
// The record owns its schema property (dpProperty): the raw value picked is written into its
// selectedValue, so a property handed in is copied, never shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_owned_schema.h"

namespace vanyx {

// Colour kinds of an action DP (colorType), by its valueType.
enum VanyxSmartSceneColorType : int64_t {
  VanyxSmartSceneColorTypeBright = 0,       // "bright"
  VanyxSmartSceneColorTypeLightTemp = 1,    // "light_temp"
  VanyxSmartSceneColorTypeMatterColor = 2,  // "matterColor"
  VanyxSmartSceneColorTypeBeaconColor = 3,  // "beaconColor"
  VanyxSmartSceneColorTypeOther = 10000,
};

class VanyxSmartSceneCoreActionDpModel : public VanyxModel<VanyxSmartSceneCoreActionDpModel> {
 public:
  // JSON keys are the field names, except sceneDPId ("id") and the step lists (the "value" member of the
  // "stepHighDpProperty" / "stepLowDpProperty" objects).
  VANYX_DECLARE_PROPERTY(int64_t, sceneDPId, setSceneDPId, Any)
  VANYX_DECLARE_PROPERTY(std::string, value, setValue, Any)
  VANYX_DECLARE_PROPERTY(int64_t, dpId, setDpId, Any)  // from "entitySubId"
  VANYX_DECLARE_PROPERTY(bool, editable, setEditable, Any)
  VANYX_DECLARE_PROPERTY(std::string, defaultValue, setDefaultValue, Any)
  VANYX_DECLARE_PROPERTY(std::string, valueType, setValueType, Any)  // "bright", "light_temp", "color2", ...
  VANYX_DECLARE_PROPERTY(std::string, dpCode, setDpCode, Any)
  VANYX_DECLARE_PROPERTY(std::string, model, setModel, Any)
  VANYX_DECLARE_PROPERTY(std::string, entityId, setEntityId, Any)  // device or group id
  VANYX_DECLARE_PROPERTY(std::string, dpName, setDpName, Any)
  VANYX_DECLARE_PROPERTY(int64_t, entityType, setEntityType, Any)
  VANYX_DECLARE_PROPERTY(std::string, iconUrl, setIconUrl, Any)
  VANYX_DECLARE_PROPERTY(Value, valueRangeJson, setValueRangeJson, Array)
  VANYX_DECLARE_PROPERTY(std::string, actDetail, setActDetail, Any)
  VANYX_DECLARE_PROPERTY(std::string, entitySubId, setEntitySubId, Any)
  VANYX_DECLARE_PROPERTY(uint64_t, displayType, setDisplayType, Any)  // VSmartSceneDPDisplayType
  VANYX_DECLARE_PROPERTY(Value, stepHighDpProperty, setStepHighDpProperty, Array)  // step values upward
  VANYX_DECLARE_PROPERTY(Value, stepLowDpProperty, setStepLowDpProperty, Array)    // step values downward
  VANYX_DECLARE_PROPERTY(int64_t, selectStepType, setSelectStepType, Any)  // 0 none, 1 high, 2 low
  VANYX_DECLARE_PROPERTY(bool, useCustomValue, setUseCustomValue, Any)
  VANYX_DECLARE_PROPERTY(std::string, customDisplayValue, setCustomDisplayValue, Any)
  VANYX_DECLARE_PROPERTY(int64_t, selectedRow, setSelectedRow, Any)  // -1: no row chosen

 public:
  static const ModelSchema<VanyxSmartSceneCoreActionDpModel>& modelSchema();

  // A new record made by encoding this one to JSON and decoding it again (the decoding fix-ups run again).
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> copy() const;
  // Every field, for logs.
  std::string debugDescription() const;

  // The DP's schema property, owned by this record; setting one stores a copy.
  std::shared_ptr<const VanyxSmartSchemaPropertyModel> dpProperty() const { return dpProperty_.shared(); }
  void setDpProperty(std::shared_ptr<const VanyxSmartSchemaPropertyModel> property) { dpProperty_.reset(property); }
  const VanyxSmartSchemaPropertyModel* schemaProperty() const { return dpProperty_.get(); }
  std::string unit() const;
  // The raw value picked, held in the schema property (0 without one; setting it then does nothing).
  int64_t propertySelectedValue() const;
  void setPropertySelectedValue(int64_t value);

  // Stores the device id and takes the display kind of (device, dpId).
  const std::string& devId() const { return devId_; }
  void setDevId(std::string devId);

  // The unit key: the stored one when set; "percent" / "percent1" for a percent DP; otherwise "".
  std::string customUnitKey() const;
  const std::string& storedCustomUnitKey() const { return customUnitKey_; }
  void setCustomUnitKey(std::string key) { customUnitKey_ = std::move(key); }

  // Restores a choice: row -1, entityId and devId set, then each command entry whose key is this DP's id.
  // Answers the record itself.
  VanyxSmartSceneCoreActionDpModel& modelWithEntityId(const std::string& entityId, const Value& actDic);

  // The raw value of the choice: the free value; the percent row's value; the property's selectedValue for
  // other non-plain kinds; trunc(min + step * row) for a plain DP (not limited to max).
  int64_t selectedValue() const;
  int64_t kForPercent() const;
  int64_t percentToValue() const;
  int64_t valueToPercent() const;
  int64_t currentSelectRow() const;
  bool isPercentDP() const;
  bool isPercentDisplayDP() const { return isPercentDP(); }
  // "percent" for display kind 2, "percent1" otherwise.
  std::string percentKey() const;
  // The free text, the percent ("50%") or the scaled value.
  std::string SelectedValueDisplayStr() const;
  // {dpId in decimal: display text} for a percent DP, else empty.
  Value percentDp() const;

  bool isCountdownDP() const;
  bool isStepDP() const { return selectStepType() != 0; }
  bool isTempDP() const { return tempType() != 0; }
  int64_t tempType() const;
  int64_t colorType() const;

 private:
  void applyValue(const Value& value);

  scene::OwnedSchemaProperty dpProperty_;
  std::string devId_;
  std::string customUnitKey_;
};

}  // namespace vanyx
