/*
 * Decodes a condition entry, restores a saved choice into it and reads that choice back as a value
 * or text. A restored value goes through applyValue, which sets selectedRow and, for entries
 * without a value list, the selectedValue of the owned schema property. The display kind decides
 * which of the two the getters use. Since setDevId derives the display kind and the parsed DP from
 * the schema and dpId, both must be in place before it or modelWithEntityId runs.
 */
#include "scene/model/scene_dp_model.h"

#include "device_model/dp/smart_dp.h"
#include "device_model/dp/smart_dp_parser.h"
#include "device_model/records/schema_model.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_dp_choice.h"
#include "scene/model/scene_dp_processor.h"
#include "scene/model/scene_number.h"
#include "scene/model/scene_target_lookup.h"

namespace vanyx {

namespace {

// The fix-ups after the mapper has filled the fields, in this order: the schema from "actDetail", replaced
// by one made from "property", replaced by "dpModel"; display kind 1; the DP id from "entitySubId" (or, for
// weather, the city and its icon); the name from "name".
bool completeSceneDpDecoding(VanyxSmartSceneDPModel& m, const Value& json) {
  if (!m.actDetail().empty()) m.setDpModel(scene::schemaFromJSONText(m.actDetail()));
  // "property" holds the schema's property alone: the schema made from it carries that property.
  if (m.property().is_object() && !m.property().empty()) {
    m.setDpModel(VanyxSmartSchemaModel::modelWithJSON(Value{{"property", m.property()}}));
  }
  // The mapper has already set this field, but the two steps above may have replaced it, so it is
  // read again to take precedence. The key's presence decides, even when its value is null.
  if (auto it = json.find("dpModel"); it != json.end()) m.setDpModel(VanyxSmartSchemaModel::modelWithJSON(*it));
  // Overrides the kind from the JSON as well as one that setDevId took from the device during
  // mapping; a later setDevId call brings the device's kind back.
  m.setDisplayType(VSmartSceneDPDisplayTypeNormal);
  // Only type 3 takes the city branch. Type 16 counts as weather in isWeatherDP but reads
  // entitySubId as a DP number here, like the other types.
  if (m.entityType() != kVanyxSceneEntityTypeWeather) {
    if (!m.entitySubId().empty()) m.setDpId(vanyxsdk_toInt(Value(m.entitySubId())));
  } else {
    if (!m.entityId().empty()) m.setCityId(m.entityId());
    if (auto it = json.find("newIcon"); it != json.end() && !it->is_null()) m.setIconUrl(vanyxsdk_toString(*it));
  }
  if (m.entityName().empty()) {
    if (auto it = json.find("name"); it != json.end() && !it->is_null()) m.setEntityName(vanyxsdk_toString(*it));
  }
  return true;
}

}  // namespace

// The JSON key is the field name turned into text, so renaming a field also changes the key it is
// stored under.
#define VANYX_SCENE_DP_PROPERTY(name, setter) .property(#name, &Self::name, &Self::setter)
#define VANYX_SCENE_DP_VALUE(name, setter, kind) .property(#name, &Self::name, &Self::setter, JsonKind::kind)

const ModelSchema<VanyxSmartSceneDPModel>& VanyxSmartSceneDPModel::modelSchema() {
  using Self = VanyxSmartSceneDPModel;
  static const auto schema =
      ModelSchema<Self>()
          VANYX_SCENE_DP_PROPERTY(dpId, setDpId)
          VANYX_SCENE_DP_PROPERTY(entityId, setEntityId)
          VANYX_SCENE_DP_PROPERTY(entityName, setEntityName)
          VANYX_SCENE_DP_PROPERTY(entityType, setEntityType)
          VANYX_SCENE_DP_PROPERTY(iconUrl, setIconUrl)
          VANYX_SCENE_DP_VALUE(valueRangeJson, setValueRangeJson, Array)
          VANYX_SCENE_DP_PROPERTY(actDetail, setActDetail)
          VANYX_SCENE_DP_PROPERTY(dpModel, setDpModel)
          VANYX_SCENE_DP_PROPERTY(operators, setOperators)
          VANYX_SCENE_DP_VALUE(property, setProperty, Dictionary)
          VANYX_SCENE_DP_PROPERTY(entitySubId, setEntitySubId)
          VANYX_SCENE_DP_VALUE(mcGroups, setMcGroups, Array)
          VANYX_SCENE_DP_VALUE(condCalExtraInfo, setCondCalExtraInfo, Dictionary)
          VANYX_SCENE_DP_PROPERTY(jumpUrl, setJumpUrl)
          VANYX_SCENE_DP_VALUE(structElementJson, setStructElementJson, Dictionary)
          VANYX_SCENE_DP_PROPERTY(selectedRow, setSelectedRow)
          VANYX_SCENE_DP_PROPERTY(selectedOperationRow, setSelectedOperationRow)
          VANYX_SCENE_DP_PROPERTY(devId, setDevId)
          VANYX_SCENE_DP_PROPERTY(displayType, setDisplayType)
          VANYX_SCENE_DP_PROPERTY(useCustomValue, setUseCustomValue)
          VANYX_SCENE_DP_PROPERTY(externalDisplayValue, setExternalDisplayValue)
          VANYX_SCENE_DP_PROPERTY(customUnitKey, setCustomUnitKey)
          VANYX_SCENE_DP_PROPERTY(shouldReverse, setShouldReverse)
          VANYX_SCENE_DP_VALUE(expr, setExpr, Array)
          VANYX_SCENE_DP_PROPERTY(cityId, setCityId)
          VANYX_SCENE_DP_PROPERTY(cityName, setCityName)
          VANYX_SCENE_DP_PROPERTY(cityLatitude, setCityLatitude)
          VANYX_SCENE_DP_PROPERTY(cityLongitude, setCityLongitude)
          VANYX_SCENE_DP_PROPERTY(sceneDPId, setSceneDPId)
          .keys("sceneDPId", {"id"})
          .transform(completeSceneDpDecoding)
          .transformToJSON([](const Self&, Value& json) { json.erase("dpModel"); });
  return schema;
}

#undef VANYX_SCENE_DP_PROPERTY
#undef VANYX_SCENE_DP_VALUE

template class VanyxModel<VanyxSmartSceneDPModel>;

// Encoding erases dpModel, so the copy rebuilds its schema from actDetail or property. A schema
// given through setDpModel alone, and the value picked in it, do not reach the copy.
std::shared_ptr<VanyxSmartSceneDPModel> VanyxSmartSceneDPModel::copy() const {
  return modelWithJSON(modelToJSONObject());
}

std::string VanyxSmartSceneDPModel::debugDescription() const { return toJson().dump(); }

std::shared_ptr<const VanyxSmartSchemaModel> VanyxSmartSceneDPModel::dpModel() const { return dpModel_.shared(); }

void VanyxSmartSceneDPModel::setDpModel(std::shared_ptr<const VanyxSmartSchemaModel> schema) { dpModel_.reset(schema); }

std::string VanyxSmartSceneDPModel::unit() const { return schemaProperty() ? schemaProperty()->unit() : std::string(); }

int64_t VanyxSmartSceneDPModel::propertySelectedValue() const {
  return schemaProperty() ? schemaProperty()->selectedValue() : 0;
}

void VanyxSmartSceneDPModel::setPropertySelectedValue(int64_t value) {
  if (auto* property = dpModel_.mutableProperty()) property->setSelectedValue(value);
}

// The kind is looked up with the schema's DP id, the parsed DP with dpId. Neither is refreshed
// when the schema or dpId changes later, so this must be called again after such a change.
void VanyxSmartSceneDPModel::setDevId(std::string devId) {
  devId_ = std::move(devId);
  int64_t schemaDpId = dpModel_.get() ? vanyxsdk_toInt(Value(dpModel_.get()->dpId())) : 0;
  displayType_ = VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID(devId_, schemaDpId);
  auto device = scene::deviceModelWithId(devId_);
  smartDp_ = device ? VanyxSmartDpParser::createWithTargetInfo(device)->smartDpWithDpId(Value(dpId()), true) : nullptr;
}

// The mapper encodes the key through this method, so a percent record is written with its key
// filled in, and its copy then holds that as the stored key.
std::string VanyxSmartSceneDPModel::customUnitKey() const { return scene::unitKeyOf(customUnitKey_, displayType()); }

VanyxSmartSceneDPModel& VanyxSmartSceneDPModel::modelWithEntityId(const std::string& entityId, bool isCondition,
                                                                  const Value& expr, const Value& actDic) {
  // The row is cleared before any early return, so a saved expression that does not fit leaves no
  // row chosen.
  setSelectedRow(-1);
  setEntityId(entityId);
  // Must come before applyValue, which uses the display kind set here to choose between a percent
  // row and a step row.
  setDevId(entityId);
  setExpr(expr.is_array() ? expr : Value::array());
  // A single clause such as ["$dp1", "==", true] is [subject, operator, value]. Once this branch
  // is entered, actDic is not consulted, even if the clause does not match.
  if (isCondition && expr.is_array() && expr.size() == 1) {
    const Value& clause = expr[0];
    // A raw DP clause has fewer than three elements: nothing to restore from it.
    if (!clause.is_array() || clause.size() < 3) return *this;
    if (!isWeatherDP()) {
      std::string subject = vanyxsdk_toString(clause[0]);
      // substr(3) throws when the start lies beyond the end of the text, so shorter subjects stop
      // here.
      if (subject.size() < 3) return *this;
      // The subject is "$dp" followed by the DP number.
      if (vanyxsdk_toInt(Value(subject.substr(3))) != dpId()) return *this;
    }
    applyValue(clause[2]);
    return *this;
  }
  scene::forEachCommandValueOfDp(actDic, dpId(), [this](const Value& value) { applyValue(value); });
  return *this;
}

void VanyxSmartSceneDPModel::applyValue(const Value& value) {
  const auto* property = schemaProperty();
  // An entry with a value list stores only a row. Text is looked up in the property's range, and
  // an unknown text leaves the row as it was; a bool DP or a numeric value gives row 0 for true
  // and 1 for false.
  if (!valueRangeJson().empty()) {
    bool isBool = property && property->type() == "bool";
    if (!isBool && !scene::isNumberValue(value)) {
      if (auto row = scene::rangeIndexOfValue(value, property)) setSelectedRow(*row);
    } else {
      setSelectedRow(vanyxsdk_toInt(value) != 0 ? 0 : 1);
    }
    return;
  }
  // Must precede the row calculation, because a percent row is computed from the stored
  // selectedValue and not from the argument. For kind 2 with range 0 to 1000, value 500 gives row
  // 50.
  setPropertySelectedValue(vanyxsdk_toInt(value));
  setSelectedRow(scene::rowOfRestoredValue(displayType(), vanyxsdk_toInt(value), property));
}

// The order of the checks is their precedence: a custom value wins over the display kind, and
// percent and plain kinds are worked out from selectedRow.
int64_t VanyxSmartSceneDPModel::selectedValue() const {
  if (useCustomValue()) return propertySelectedValue();
  if (isPercentDP()) return percentToValue();
  if (displayType() != VSmartSceneDPDisplayTypeNormal) return propertySelectedValue();
  // With min 0, step 5 and max 22, row 5 gives 25, which is then lowered to 22.
  int64_t value = scene::valueOfRow(selectedRow(), schemaProperty());
  // Conditions never compare beyond the DP's largest value.
  if (schemaProperty() && static_cast<double>(value) > schemaProperty()->max()) {
    value = scene::truncToInt(schemaProperty()->max());
  }
  return value;
}

int64_t VanyxSmartSceneDPModel::kForPercent() const { return scene::percentOffset(displayType()); }

int64_t VanyxSmartSceneDPModel::percentToValue() const {
  return scene::percentToValue(displayType(), selectedRow(), schemaProperty());
}

int64_t VanyxSmartSceneDPModel::valueToPercent() const { return scene::valueToPercent(displayType(), schemaProperty()); }

int64_t VanyxSmartSceneDPModel::currentSelectRow() const {
  return scene::currentSelectRow(displayType(), schemaProperty());
}

bool VanyxSmartSceneDPModel::isPercentDP() const { return scene::isPercentDisplayType(displayType()); }

// Apart from the custom text, this reads the property's selectedValue, while selectedValue() uses
// selectedRow for percent and plain DPs. Changing the row alone therefore leaves the text
// unchanged until setPropertySelectedValue is called.
std::string VanyxSmartSceneDPModel::selectedValueDisplayStr() const {
  if (useCustomValue()) return externalDisplayValue();
  if (isPercentDP()) return std::to_string(valueToPercent()) + "%";
  if (isCountDownDP()) return scene::countdownText(propertySelectedValue(), displayType());
  return scene::scaledValueText(propertySelectedValue(), schemaProperty() ? schemaProperty()->scale() : 0);
}

Value VanyxSmartSceneDPModel::percentDp() const {
  if (!isPercentDP()) return Value::object();
  return Value{{dpModel_.get() ? dpModel_.get()->dpId() : std::string(), selectedValueDisplayStr()}};
}

// Depends on the unit key and not on the kind, so a plain DP with a stored key gets an entry too;
// for a percent DP the result equals percentDp.
Value VanyxSmartSceneDPModel::customExtraInfo() const {
  if (customUnitKey().empty()) return Value::object();
  return Value{{dpModel_.get() ? dpModel_.get()->dpId() : std::string(), selectedValueDisplayStr()}};
}

// The schema's own type is tested as well, so a raw DP is recognised even when its schema has no
// property.
bool VanyxSmartSceneDPModel::isRawDP() const {
  return (dpModel_.get() && dpModel_.get()->type() == "raw") || (schemaProperty() && schemaProperty()->type() == "raw");
}

bool VanyxSmartSceneDPModel::isStringDP() const { return schemaProperty() && schemaProperty()->type() == "string"; }

// For both types modelWithEntityId skips the "$dp" subject check and applies the clause's value
// directly.
bool VanyxSmartSceneDPModel::isWeatherDP() const {
  return entityType() == kVanyxSceneEntityTypeWeather || entityType() == kVanyxSceneEntityTypeSunsetrise;
}

bool VanyxSmartSceneDPModel::isCountDownDP() const { return scene::isCountdownDisplayType(displayType()); }

int64_t VanyxSmartSceneDPModel::tempType() const { return scene::tempTypeOf(displayType(), schemaProperty()); }

// Stays false until setDevId has found the device's parsed DP. The standard code and strategy code
// are matched by prefix, the schema code exactly.
bool VanyxSmartSceneDPModel::isMatterColorTempDp() const {
  if (!smartDp_) return false;
  const auto& schema = smartDp_->schemaModel();
  return smartDp_->standardDpCode().starts_with("temp_value") && schema && schema->code() == "color_temp_control" &&
         smartDp_->strategyCode().starts_with("zm_matter_");
}

}  // namespace vanyx
