/*
 * Holds the choice made for one device DP and converts it between row, raw value and display text.
 * The display type, derived from device id and DP id together, picks the conversion, and the
 * shared scene helpers do the arithmetic. Two pieces of state carry the choice: selectedRow and
 * the selectedValue inside the owned schema property. A saved command is restored through
 * modelWithEntityId, which passes each matching value to applyValue; selectedValue and the display
 * methods then read the result.
 */
#include "scene/model/scene_core_action_dp_model.h"

#include "device_model/records/schema_model.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_dp_choice.h"
#include "scene/model/scene_dp_processor.h"
#include "scene/model/scene_dp_util.h"

namespace vanyx {

namespace {

// The fix-ups after the mapper has filled the fields: no row chosen; "dpProperty" also as JSON text; the
// device and DP ids from "entityId" and "entitySubId"; the display kind of that DP.
bool completeActionDecoding(VanyxSmartSceneCoreActionDpModel& m, const Value& json) {
  // Runs after the mapping, so a selectedRow present in the JSON is replaced by -1.
  m.setSelectedRow(-1);
  if (auto it = json.find("dpProperty"); it != json.end() && it->is_string()) {
    m.setDpProperty(scene::schemaPropertyFromJSONText(it->get_ref<const std::string&>()));
  }
  // An empty entityId or entitySubId leaves the devId or dpId that the mapper read; a filled one
  // wins over it, so entitySubId "101" makes the DP id 101.
  if (!m.entityId().empty()) m.setDevId(m.entityId());
  if (!m.entitySubId().empty()) m.setDpId(vanyxsdk_toInt(Value(m.entitySubId())));
  // Must stay last: setDevId above derived a display type from the DP id as it was before
  // entitySubId was applied. This call uses both final ids and also replaces a displayType read
  // from the JSON.
  m.setDisplayType(VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID(m.devId(), m.dpId()));
  return true;
}

}  // namespace

#define VANYX_SCENE_DP_PROPERTY(name, setter) .property(#name, &Self::name, &Self::setter)
#define VANYX_SCENE_DP_VALUE(name, setter, kind) .property(#name, &Self::name, &Self::setter, JsonKind::kind)

const ModelSchema<VanyxSmartSceneCoreActionDpModel>& VanyxSmartSceneCoreActionDpModel::modelSchema() {
  using Self = VanyxSmartSceneCoreActionDpModel;
  static const auto schema =
      ModelSchema<Self>()
          VANYX_SCENE_DP_PROPERTY(sceneDPId, setSceneDPId)
          VANYX_SCENE_DP_PROPERTY(value, setValue)
          VANYX_SCENE_DP_PROPERTY(dpId, setDpId)
          VANYX_SCENE_DP_PROPERTY(editable, setEditable)
          VANYX_SCENE_DP_PROPERTY(defaultValue, setDefaultValue)
          VANYX_SCENE_DP_PROPERTY(valueType, setValueType)
          VANYX_SCENE_DP_PROPERTY(dpCode, setDpCode)
          VANYX_SCENE_DP_PROPERTY(model, setModel)
          VANYX_SCENE_DP_PROPERTY(entityId, setEntityId)
          VANYX_SCENE_DP_PROPERTY(dpName, setDpName)
          VANYX_SCENE_DP_PROPERTY(entityType, setEntityType)
          VANYX_SCENE_DP_PROPERTY(iconUrl, setIconUrl)
          VANYX_SCENE_DP_PROPERTY(devId, setDevId)
          VANYX_SCENE_DP_VALUE(valueRangeJson, setValueRangeJson, Array)
          VANYX_SCENE_DP_PROPERTY(actDetail, setActDetail)
          VANYX_SCENE_DP_PROPERTY(dpProperty, setDpProperty)
          VANYX_SCENE_DP_PROPERTY(entitySubId, setEntitySubId)
          VANYX_SCENE_DP_PROPERTY(displayType, setDisplayType)
          VANYX_SCENE_DP_VALUE(stepHighDpProperty, setStepHighDpProperty, Array)
          VANYX_SCENE_DP_VALUE(stepLowDpProperty, setStepLowDpProperty, Array)
          VANYX_SCENE_DP_PROPERTY(selectStepType, setSelectStepType)
          VANYX_SCENE_DP_PROPERTY(useCustomValue, setUseCustomValue)
          VANYX_SCENE_DP_PROPERTY(customDisplayValue, setCustomDisplayValue)
          VANYX_SCENE_DP_PROPERTY(customUnitKey, setCustomUnitKey)
          VANYX_SCENE_DP_PROPERTY(selectedRow, setSelectedRow)
          .keys("sceneDPId", {"id"})
          .keys("stepHighDpProperty", {"stepHighDpProperty.value"})
          .keys("stepLowDpProperty", {"stepLowDpProperty.value"})
          .transform(completeActionDecoding)
          .transformToJSON([](const Self&, Value& json) { json.erase("dpModel"); });
  return schema;
}

#undef VANYX_SCENE_DP_PROPERTY
#undef VANYX_SCENE_DP_VALUE

template class VanyxModel<VanyxSmartSceneCoreActionDpModel>;

// What the schema registers is what travels through the JSON, so a new field must be added to
// modelSchema to reach the copy. The decoding step also resets the row, so a copy starts at -1
// even when this record has a row chosen.
std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreActionDpModel::copy() const {
  return modelWithJSON(modelToJSONObject());
}

std::string VanyxSmartSceneCoreActionDpModel::debugDescription() const { return toJson().dump(); }

std::string VanyxSmartSceneCoreActionDpModel::unit() const {
  return schemaProperty() ? schemaProperty()->unit() : std::string();
}

int64_t VanyxSmartSceneCoreActionDpModel::propertySelectedValue() const {
  return schemaProperty() ? schemaProperty()->selectedValue() : 0;
}

// Writes into the record's own copy of the property, so the object once handed to setDpProperty
// keeps its value.
void VanyxSmartSceneCoreActionDpModel::setPropertySelectedValue(int64_t value) {
  if (auto* property = dpProperty_.mutableGet()) property->setSelectedValue(value);
}

// The display type is computed from the DP id held at this moment. Set the DP id first, or call
// this again after changing it.
void VanyxSmartSceneCoreActionDpModel::setDevId(std::string devId) {
  devId_ = std::move(devId);
  displayType_ = VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID(devId_, dpId());
}

std::string VanyxSmartSceneCoreActionDpModel::customUnitKey() const { return scene::unitKeyOf(customUnitKey_, displayType()); }

VanyxSmartSceneCoreActionDpModel& VanyxSmartSceneCoreActionDpModel::modelWithEntityId(const std::string& entityId,
                                                                                      const Value& actDic) {
  // The row is cleared first, so a command without an entry for this DP ends at -1. The device id
  // is set before the values are applied because applyValue reads the display type that setDevId
  // derives. A raw value already in the schema property is not cleared here.
  setSelectedRow(-1);
  setEntityId(entityId);
  setDevId(entityId);
  scene::forEachCommandValueOfDp(actDic, dpId(), [this](const Value& value) { applyValue(value); });
  return *this;
}

// A DP with a value list records the choice as a row alone; one without a list stores the raw
// value and derives the row from it.
void VanyxSmartSceneCoreActionDpModel::applyValue(const Value& value) {
  const auto* property = schemaProperty();
  if (!valueRangeJson().empty()) {
    if (property && property->type() == "bool") {
      // Row 0 stands for true and row 1 for false, so a saved 1 gives row 0 and a saved 0 gives
      // row 1.
      setSelectedRow(vanyxsdk_toInt(value) != 0 ? 0 : 1);
    } else if (auto row = scene::rangeIndexOfValue(value, property)) {
      // A value not found in the range leaves the row unchanged, which is -1 when called from
      // modelWithEntityId.
      setSelectedRow(*row);
    }
    return;
  }
  setPropertySelectedValue(vanyxsdk_toInt(value));
  setSelectedRow(scene::rowOfRestoredValue(displayType(), vanyxsdk_toInt(value), property));
}

// The order of the tests matters. A custom value wins over the display type, and percent kinds
// must come before the general non-plain branch, which would answer the stored raw value instead
// of the row's. For a plain DP with min 10 and step 5, row 3 gives 25.
int64_t VanyxSmartSceneCoreActionDpModel::selectedValue() const {
  if (useCustomValue()) return propertySelectedValue();
  if (isPercentDP()) return percentToValue();
  if (displayType() != VSmartSceneDPDisplayTypeNormal) return propertySelectedValue();
  return scene::valueOfRow(selectedRow(), schemaProperty());
}

int64_t VanyxSmartSceneCoreActionDpModel::kForPercent() const { return scene::percentOffset(displayType()); }

// Starts from the chosen row, whereas valueToPercent and currentSelectRow receive just the schema
// property. Changing one side does not update the other.
int64_t VanyxSmartSceneCoreActionDpModel::percentToValue() const {
  return scene::percentToValue(displayType(), selectedRow(), schemaProperty());
}

int64_t VanyxSmartSceneCoreActionDpModel::valueToPercent() const {
  return scene::valueToPercent(displayType(), schemaProperty());
}

int64_t VanyxSmartSceneCoreActionDpModel::currentSelectRow() const {
  return scene::currentSelectRow(displayType(), schemaProperty());
}

bool VanyxSmartSceneCoreActionDpModel::isPercentDP() const { return scene::isPercentDisplayType(displayType()); }

std::string VanyxSmartSceneCoreActionDpModel::percentKey() const {
  return VSmartSceneDPUtil::percentKeyWithDisplayType(displayType());
}

// The percent text comes from the property's stored value, not from selectedRow, so a newly picked
// row shows here after the raw value has been stored too. Without a property the raw value and the
// scale both count as 0.
std::string VanyxSmartSceneCoreActionDpModel::SelectedValueDisplayStr() const {
  if (useCustomValue()) return customDisplayValue();
  if (isPercentDP()) return std::to_string(valueToPercent()) + "%";
  return scene::scaledValueText(propertySelectedValue(), schemaProperty() ? schemaProperty()->scale() : 0);
}

// DP 22 at 50 percent gives {"22": "50%"}. When a custom value is in use, its free text takes the
// place of the percent.
Value VanyxSmartSceneCoreActionDpModel::percentDp() const {
  if (!isPercentDP()) return Value::object();
  return Value{{std::to_string(dpId()), SelectedValueDisplayStr()}};
}

bool VanyxSmartSceneCoreActionDpModel::isCountdownDP() const { return scene::isCountdownDisplayType(displayType()); }

int64_t VanyxSmartSceneCoreActionDpModel::tempType() const { return scene::tempTypeOf(displayType(), schemaProperty()); }

// The feature model finds its brightness, temperature, matter and beacon DPs by this number, so a
// new valueType needs a branch here before it can be looked up. Texts without one, "color2" among
// them, fall to Other.
int64_t VanyxSmartSceneCoreActionDpModel::colorType() const {
  const auto& type = valueType();
  if (type == "bright") return VanyxSmartSceneColorTypeBright;
  if (type == "light_temp") return VanyxSmartSceneColorTypeLightTemp;
  if (type == "matterColor") return VanyxSmartSceneColorTypeMatterColor;
  if (type == "beaconColor") return VanyxSmartSceneColorTypeBeaconColor;
  return VanyxSmartSceneColorTypeOther;
}

}  // namespace vanyx
