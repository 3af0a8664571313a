// VanyxSmartSceneDPModel: one entry of the scene editor's condition lists (a device DP, weather or an
// environment value) with the choice the user made: a row (enum index, 0 true / 1 false, step index or
// percent row) or a raw value held in the record's own schema property. It converts between raw values,
// percent rows and display texts, and restores the choice from a saved condition expression or command.
//
// The record owns its schema (dpModel) and that schema's property: the raw value picked is written into
// the property's selectedValue, so a schema handed in is copied, never shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_owned_schema.h"

namespace vanyx {

class VanyxSmartDp;
class VanyxSmartSchemaModel;
class VanyxSmartSchemaPropertyModel;

// Condition entity types that mean weather (entityType).
inline constexpr int64_t kVanyxSceneEntityTypeWeather = 3;
inline constexpr int64_t kVanyxSceneEntityTypeSunsetrise = 16;

class VanyxSmartSceneDPModel : public VanyxModel<VanyxSmartSceneDPModel> {
 public:
  // JSON keys are the field names, except sceneDPId ("id"). The parsed DP (smartDp) is not in the JSON.
  VANYX_DECLARE_PROPERTY(int64_t, dpId, setDpId, Any)  // from "entitySubId" for non-weather entries
  VANYX_DECLARE_PROPERTY(std::string, entityId, setEntityId, Any)  // device id, or city id for weather
  VANYX_DECLARE_PROPERTY(std::string, entityName, setEntityName, Any)
  VANYX_DECLARE_PROPERTY(int64_t, entityType, setEntityType, Any)
  VANYX_DECLARE_PROPERTY(std::string, iconUrl, setIconUrl, Any)
  VANYX_DECLARE_PROPERTY(Value, valueRangeJson, setValueRangeJson, Array)  // entries of a bool or enum DP
  VANYX_DECLARE_PROPERTY(std::string, actDetail, setActDetail, Any)        // the schema as JSON text
  VANYX_DECLARE_PROPERTY(std::string, operators, setOperators, Any)
  VANYX_DECLARE_PROPERTY(Value, property, setProperty, Dictionary)  // the schema property as JSON
  VANYX_DECLARE_PROPERTY(std::string, entitySubId, setEntitySubId, Any)  // DP id text or environment code
  VANYX_DECLARE_PROPERTY(Value, mcGroups, setMcGroups, Array)
  VANYX_DECLARE_PROPERTY(Value, condCalExtraInfo, setCondCalExtraInfo, Dictionary)
  VANYX_DECLARE_PROPERTY(std::string, jumpUrl, setJumpUrl, Any)
  VANYX_DECLARE_PROPERTY(Value, structElementJson, setStructElementJson, Dictionary)
  VANYX_DECLARE_PROPERTY(int64_t, selectedRow, setSelectedRow, Any)  // -1: no row chosen
  VANYX_DECLARE_PROPERTY(int64_t, selectedOperationRow, setSelectedOperationRow, Any)
  VANYX_DECLARE_PROPERTY(uint64_t, displayType, setDisplayType, Any)  // VSmartSceneDPDisplayType
  VANYX_DECLARE_PROPERTY(bool, useCustomValue, setUseCustomValue, Any)
  VANYX_DECLARE_PROPERTY(std::string, externalDisplayValue, setExternalDisplayValue, Any)
  VANYX_DECLARE_PROPERTY(bool, shouldReverse, setShouldReverse, Any)
  VANYX_DECLARE_PROPERTY(Value, expr, setExpr, Array)  // expression of the condition being edited
  VANYX_DECLARE_PROPERTY(std::string, cityId, setCityId, Any)
  VANYX_DECLARE_PROPERTY(std::string, cityName, setCityName, Any)
  VANYX_DECLARE_PROPERTY(double, cityLatitude, setCityLatitude, Any)
  VANYX_DECLARE_PROPERTY(double, cityLongitude, setCityLongitude, Any)
  VANYX_DECLARE_PROPERTY(int64_t, sceneDPId, setSceneDPId, Any)

 public:
  // Copies (also with the copy constructor) share no schema: the schema and its property are copied too.
  static const ModelSchema<VanyxSmartSceneDPModel>& modelSchema();

  // A new record made by encoding this one to JSON and decoding it again: the decoding fix-ups run again
  // (so the copy's displayType is 1 and its schema is the one its JSON describes).
  std::shared_ptr<VanyxSmartSceneDPModel> copy() const;
  // Every field, for logs.
  std::string debugDescription() const;

  // The device's parsed DP (set with devId; none when the device or the DP is unknown).
  const std::shared_ptr<VanyxSmartDp>& smartDp() const { return smartDp_; }

  // The DP's schema, owned by this record; setting one stores a copy.
  std::shared_ptr<const VanyxSmartSchemaModel> dpModel() const;
  void setDpModel(std::shared_ptr<const VanyxSmartSchemaModel> schema);
  // The schema's property (none without a schema or property) and its unit ("" when none).
  const VanyxSmartSchemaPropertyModel* schemaProperty() const { return dpModel_.property(); }
  std::string unit() const;
  // The raw value picked, held in the schema property (0 without one; setting it then does nothing).
  int64_t propertySelectedValue() const;
  void setPropertySelectedValue(int64_t value);

  // Stores the device id, takes the display kind of (device, the schema's DP id) and the device's parsed
  // DP for dpId.
  const std::string& devId() const { return devId_; }
  void setDevId(std::string devId);

  // The unit key: the stored one when set; "percent" / "percent1" for a percent DP; otherwise "".
  std::string customUnitKey() const;
  const std::string& storedCustomUnitKey() const { return customUnitKey_; }
  void setCustomUnitKey(std::string key) { customUnitKey_ = std::move(key); }

  // Restores a choice: row -1, entityId and devId set, expr kept; then, with `isCondition` and a
  // one-clause expression, the clause's value (when its subject names this DP, or for weather); otherwise
  // each command entry whose key is this DP's id. Answers the record itself.
  VanyxSmartSceneDPModel& modelWithEntityId(const std::string& entityId, bool isCondition, const Value& expr,
                                            const Value& actDic);

  // The raw value of the choice: the free value; the percent row's value; the property's selectedValue for
  // other non-plain kinds; trunc(min + step * row) for a plain DP, limited to trunc(max) (a condition never
  // compares beyond the DP's largest value).
  int64_t selectedValue() const;
  int64_t kForPercent() const;
  int64_t percentToValue() const;
  int64_t valueToPercent() const;
  int64_t currentSelectRow() const;
  bool isPercentDP() const;
  bool isPercentDisplayDP() const { return isPercentDP(); }
  // The free text, the percent ("50%"), the countdown or the scaled value.
  std::string selectedValueDisplayStr() const;
  // {schema DP id: display text} for a percent DP, else empty.
  Value percentDp() const;
  // {schema DP id: display text} when the unit key is not empty, else empty.
  Value customExtraInfo() const;

  bool isRawDP() const;
  bool isStringDP() const;
  bool isTransparentDP() const { return isRawDP() || isStringDP(); }
  bool isWeatherDP() const;
  bool isCountDownDP() const;
  bool isSunsetriseDP() const { return entitySubId() == "sunsetrise"; }
  bool isTempDP() const { return tempType() != 0; }
  // 1 Celsius, 2 Fahrenheit (only for display kind 1), else 0.
  int64_t tempType() const;
  bool isMatterColorTempDp() const;

 private:
  void applyValue(const Value& value);

  std::shared_ptr<VanyxSmartDp> smartDp_;
  scene::OwnedSchema dpModel_;
  std::string devId_;
  std::string customUnitKey_;
};

}  // namespace vanyx
