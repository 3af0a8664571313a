/*
 * Checks how condition and action records decode from JSON, restore an earlier choice, and convert
 * between rows, raw values and display texts. A record keeps its chosen row apart from the raw
 * value, which lives in the schema property it owns, so each can be set and lost without the
 * other. Tests that need another display kind set it after decoding, since decoding leaves it at 1
 * when no device is cached. The two record types share many rules, and the tests also pin where
 * they differ, such as the limit at max and what a copy keeps.
 */
#include <gtest/gtest.h>

#include "device_model/records/schema_model.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_processor.h"

namespace vanyx {
namespace {

// GoogleTest allows ASSERT_* only in functions returning void, so a failed decode is recorded with
// EXPECT_TRUE and the pointer is returned either way.
std::shared_ptr<VanyxSmartSceneDPModel> conditionDp(Value json) {
  auto dp = VanyxSmartSceneDPModel::modelWithJSON(json);
  EXPECT_TRUE(dp);
  return dp;
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> actionDp(Value json) {
  auto dp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(json);
  EXPECT_TRUE(dp);
  return dp;
}

// A condition record of DP `dpId` whose schema has `property`.
std::shared_ptr<VanyxSmartSceneDPModel> conditionWithProperty(int64_t dpId, Value property, Value valueRange = Value::array()) {
  // The same DP id goes in twice, as text in entitySubId and as a number in the schema, so that
  // record and schema agree.
  return conditionDp(Value{{"entityType", 1},
                           {"entitySubId", std::to_string(dpId)},
                           {"valueRangeJson", valueRange},
                           {"dpModel", {{"id", dpId}, {"code", "c"}, {"property", property}}}});
}

// The schema has three possible sources: dpModel wins over property, and property over actDetail,
// which arrives as JSON text. A bare property makes a schema without a code, hence the empty code
// in the second case. An empty property object does not count as a source, so actDetail is used
// again.
TEST(SceneDPRecords, ConditionSchemaPrecedence) {
  const std::string actDetail = R"({"id":20,"code":"from_detail","property":{"type":"value","unit":"\u00b0C"}})";
  const Value property{{"type", "enum"}, {"range", {"a", "b"}}};
  const Value dpModel{{"id", "20"}, {"code", "from_dp_model"}, {"property", {{"type", "bool"}}}};
  struct Case {
    const char* name;
    Value json;
    std::string code, propertyType;
  } cases[] = {
      {"actDetail", {{"actDetail", actDetail}}, "from_detail", "value"},
      {"property over actDetail", {{"actDetail", actDetail}, {"property", property}}, "", "enum"},
      {"dpModel over both", {{"actDetail", actDetail}, {"property", property}, {"dpModel", dpModel}}, "from_dp_model", "bool"},
      {"empty property is skipped", {{"actDetail", actDetail}, {"property", Value::object()}}, "from_detail", "value"},
  };
  for (auto& c : cases) {
    c.json["entityType"] = 1;
    c.json["entitySubId"] = "20";
    // A kind sent in the JSON does not survive decoding: 8 goes in and 1 is expected below.
    c.json["displayType"] = 8;
    auto dp = conditionDp(c.json);
    // The id is 20 whichever source wins, also for property, which carries no id of its own.
    EXPECT_EQ(dp->dpId(), 20) << c.name;
    EXPECT_EQ(dp->displayType(), 1u) << c.name;
    ASSERT_TRUE(dp->dpModel()) << c.name;
    EXPECT_EQ(dp->dpModel()->code(), c.code) << c.name;
    ASSERT_TRUE(dp->schemaProperty()) << c.name;
    EXPECT_EQ(dp->schemaProperty()->type(), c.propertyType) << c.name;
    // The schema is not written back.
    EXPECT_FALSE(dp->modelToJSONObject().contains("dpModel")) << c.name;
  }
}

// For a weather record the entityId doubles as the city id, and newIcon replaces iconUrl. The name
// only fills entityName when the JSON has none, so "Lamp" stays and "other" is ignored.
TEST(SceneDPRecords, WeatherAndNameFixUps) {
  auto weather = conditionDp(Value{{"entityType", 3}, {"entityId", "1001"}, {"entitySubId", "temp"}, {"dpId", 4},
                                   {"iconUrl", "old"}, {"newIcon", "https://icons/new.png"}, {"name", "Temperature"}});
  EXPECT_EQ(weather->cityId(), "1001");
  EXPECT_EQ(weather->iconUrl(), "https://icons/new.png");
  // The sub id "temp" is not a number, so it does not overwrite the 4 from the JSON.
  EXPECT_EQ(weather->dpId(), 4);  // stays as decoded
  EXPECT_EQ(weather->entityName(), "Temperature");
  EXPECT_TRUE(weather->isWeatherDP());

  auto named = conditionDp(Value{{"entityType", 1}, {"entityName", "Lamp"}, {"name", "other"}, {"id", 77}});
  EXPECT_EQ(named->entityName(), "Lamp");
  EXPECT_EQ(named->sceneDPId(), 77);
}

// A row is the index of the chosen entry, or the number of whole steps above min: for 27 with min
// 10 and step 5, 17 / 5 gives row 3, while the raw value stays 27. For a bool, true is row 0 and
// false row 1. Row -1 means no choice was found, be it another DP, an unknown text or a clause
// without a value. Two clauses are not read as a choice; the command decides instead, so 40 gives
// row 6.
TEST(SceneDPRecords, RestoringAConditionsChoice) {
  const Value enumProperty{{"type", "enum"}, {"range", {"low", "high", "low2"}}};
  const Value enumEntries = Value::array({{"low", "Low"}, {"high", "High"}});
  const Value boolProperty{{"type", "bool"}};
  const Value valueProperty{{"type", "value"}, {"min", 10}, {"max", 100}, {"step", 5}};
  // An expression is a list of clauses, so even a single clause is wrapped in an outer list.
  auto clause = [](Value subject, Value value) { return Value::array({Value::array({subject, "==", value})}); };
  struct Case {
    const char* name;
    int64_t dpId;
    Value property, valueRange;
    bool isCondition;
    Value expr, actDic;
    int64_t row, rawValue;
  } cases[] = {
      {"enum by text", 5, enumProperty, enumEntries, true, clause("$dp5", "low"), {}, 0, 0},
      {"enum, other DP", 6, enumProperty, enumEntries, true, clause("$dp5", "low"), {}, -1, 0},
      {"enum, unknown text", 5, enumProperty, enumEntries, true, clause("$dp5", "middle"), {}, -1, 0},
      {"enum, a number is a truth value", 5, enumProperty, enumEntries, true, clause("$dp5", 3), {}, 0, 0},
      {"bool true", 5, boolProperty, enumEntries, true, clause("$dp5", true), {}, 0, 0},
      {"bool false", 5, boolProperty, enumEntries, true, clause("$dp5", false), {}, 1, 0},
      {"value", 5, valueProperty, Value::array(), true, clause("$dp5", 27), {}, 3, 27},
      {"value as text", 5, valueProperty, Value::array(), true, clause("$dp5", "27"), {}, 3, 27},
      {"raw clause", 5, valueProperty, Value::array(), true, Value::array({Value::array({"$dp5", "=="})}), {}, -1, 0},
      {"short subject", 5, valueProperty, Value::array(), true, clause("$d", 27), {}, -1, 0},
      {"command of this DP", 5, enumProperty, enumEntries, false, Value::array(), {{"5", "high"}, {"6", "low"}}, 1, 0},
      {"command, two clauses", 5, valueProperty, Value::array(), true,
       Value::array({Value::array({"$dp5", "==", 15}), Value::array({"$dp5", "==", 20})}), {{"5", 40}}, 6, 40},
  };
  for (const auto& c : cases) {
    auto dp = conditionWithProperty(c.dpId, c.property, c.valueRange);
    auto& same = dp->modelWithEntityId("", c.isCondition, c.expr, c.actDic);
    // The choice is restored in place and the record returns itself, so callers hold no second
    // object.
    EXPECT_EQ(&same, dp.get());
    EXPECT_EQ(dp->selectedRow(), c.row) << c.name;
    EXPECT_EQ(dp->propertySelectedValue(), c.rawValue) << c.name;
    EXPECT_EQ(dp->expr(), c.expr) << c.name;
  }
  // The last equal range entry wins.
  auto repeated = conditionWithProperty(5, Value{{"type", "enum"}, {"range", {"a", "b", "a"}}}, enumEntries);
  // Row 2 does not exist among the two entries of enumEntries, which shows that the index counts
  // in the property's range.
  repeated->modelWithEntityId("", true, clause("$dp5", "a"), Value());
  EXPECT_EQ(repeated->selectedRow(), 2);
}

TEST(SceneDPRecords, RestoringAWeatherChoiceSkipsTheSubjectTest) {
  auto dp = conditionDp(Value{{"entityType", 3}, {"entityId", "1001"}, {"entitySubId", "temp"},
                              {"property", {{"type", "value"}, {"min", -40}, {"max", 50}, {"step", 1}}}});
  // The subject "$temp" names no DP number, yet the clause is accepted because the entity type is
  // weather. The operator plays no part in the choice either.
  dp->modelWithEntityId("1001", true, Value::array({Value::array({"$temp", "<", 20})}), Value());
  EXPECT_EQ(dp->propertySelectedValue(), 20);
  // 20 - (-40) is 60 steps of 1 above min.
  EXPECT_EQ(dp->selectedRow(), 60);
}

TEST(SceneDPRecords, RestoringAnActionsChoice) {
  auto make = [](Value property, Value valueRange) {
    return actionDp(Value{{"entitySubId", "5"}, {"dpProperty", property}, {"valueRangeJson", valueRange}});
  };
  // The list of entries holds just "x", so row 1 for "high" can only come from the property's
  // range.
  auto enumDp = make(Value{{"type", "enum"}, {"range", {"low", "high"}}}, Value::array({"x"}));
  enumDp->modelWithEntityId("", Value{{"5", "high"}});
  EXPECT_EQ(enumDp->selectedRow(), 1);
  // The same record is used again: a command without DP 5 must reset the row to -1 and not leave
  // the earlier 1.
  enumDp->modelWithEntityId("", Value{{"6", "high"}});
  EXPECT_EQ(enumDp->selectedRow(), -1);

  auto boolDp = make(Value{{"type", "bool"}}, Value::array({"x"}));
  boolDp->modelWithEntityId("", Value{{"5", false}});
  EXPECT_EQ(boolDp->selectedRow(), 1);
  boolDp->modelWithEntityId("", Value{{"5", true}});
  EXPECT_EQ(boolDp->selectedRow(), 0);

  auto valueDp = make(Value{{"type", "value"}, {"min", 10}, {"max", 100}, {"step", 5}}, Value::array());
  // The id is not cached, so the kind stays plain and the row counts steps: (27 - 10) / 5 gives 3.
  // The id is still stored as both entity id and device id.
  valueDp->modelWithEntityId("dev-x", Value{{"5", 27}});
  EXPECT_EQ(valueDp->selectedRow(), 3);
  EXPECT_EQ(valueDp->propertySelectedValue(), 27);
  EXPECT_EQ(valueDp->entityId(), "dev-x");
  EXPECT_EQ(valueDp->devId(), "dev-x");
}

// Kind 2 has rows 0 to 100 for 0% to 100%, kind 4 has rows 0 to 99 for 1% to 100%. From row to
// value the result is cut off: under kind 4, row 49 gives 49 * 1000 / 99 = 494.9, so 494. From
// value to percent it is rounded: 500 gives 500 * 99 / 1000 = 49.5, so 50, plus 1 is 51.
TEST(SceneDPRecords, PercentKinds) {
  struct Case {
    uint64_t kind;
    int64_t row, value;  // percentToValue of the row
  } toValue[] = {
      {2, 0, 0}, {2, 50, 500}, {2, 100, 1000}, {2, 33, 330},
      {4, 0, 0}, {4, 49, 494}, {4, 99, 1000},  {4, 32, 323},
  };
  for (const auto& c : toValue) {
    auto dp = conditionWithProperty(1, Value{{"type", "value"}, {"min", 0}, {"max", 1000}});
    dp->setDisplayType(c.kind);
    dp->setSelectedRow(c.row);
    EXPECT_EQ(dp->percentToValue(), c.value) << c.kind << " row " << c.row;
    // For both percent kinds the selected value is the converted row, not the raw value stored in
    // the property.
    EXPECT_EQ(dp->selectedValue(), c.value);
  }
  struct PercentCase {
    uint64_t kind;
    int64_t value, percent, row;
  } toPercent[] = {
      {2, 500, 50, 50}, {2, 0, 0, 0},  {2, 1000, 100, 100}, {2, 5, 1, 1},   // 0.5 rounds away from zero
      {4, 0, 1, 0},     {4, 500, 51, 50}, {4, 1000, 100, 99}, {4, 10, 2, 1},
  };
  for (const auto& c : toPercent) {
    auto dp = actionDp(Value{{"entitySubId", "1"}, {"dpProperty", {{"type", "value"}, {"min", 0}, {"max", 1000}}}});
    // The kind has to be in place before the reads below, which would otherwise treat the value as
    // plain.
    dp->setDisplayType(c.kind);
    dp->setPropertySelectedValue(c.value);
    EXPECT_EQ(dp->valueToPercent(), c.percent) << c.kind << " value " << c.value;
    // The row is the percent less the offset from kForPercent: 51 - 1 is 50 under kind 4, while
    // kind 2 has offset 0.
    EXPECT_EQ(dp->currentSelectRow(), c.row) << c.kind << " value " << c.value;
    EXPECT_EQ(dp->SelectedValueDisplayStr(), std::to_string(c.percent) + "%");
    EXPECT_EQ(dp->kForPercent(), c.kind == 2 ? 0 : 1);
    EXPECT_EQ(dp->percentKey(), c.kind == 2 ? "percent" : "percent1");
    EXPECT_EQ(dp->customUnitKey(), c.kind == 2 ? "percent" : "percent1");
    EXPECT_EQ(dp->percentDp(), (Value{{"1", std::to_string(c.percent) + "%"}}));
  }
}

// Row 10 with min 0 and step 10 comes to 100. The condition cuts this to the max of 95, while the
// action answers 100, so the two getters cannot be swapped for each other.
TEST(SceneDPRecords, OnlyTheConditionLimitsAPlainValueToMax) {
  const Value property{{"type", "value"}, {"min", 0}, {"max", 95}, {"step", 10}};
  auto condition = conditionWithProperty(1, property);
  condition->setSelectedRow(10);
  EXPECT_EQ(condition->selectedValue(), 95);
  auto action = actionDp(Value{{"entitySubId", "1"}, {"dpProperty", property}});
  action->setSelectedRow(10);
  EXPECT_EQ(action->selectedValue(), 100);
  // Free values and other kinds read the property's value.
  condition->setPropertySelectedValue(7);
  // Row 10 is still set, but with this flag on the answer is the stored 7 and no longer 95.
  condition->setUseCustomValue(true);
  condition->setExternalDisplayValue("seven");
  EXPECT_EQ(condition->selectedValue(), 7);
  EXPECT_EQ(condition->selectedValueDisplayStr(), "seven");
  action->setPropertySelectedValue(9);
  // The action also keeps row 10; under the countdown kind that row is ignored and the stored 9 is
  // returned.
  action->setDisplayType(VSmartSceneDPDisplayTypeCountdown);
  EXPECT_EQ(action->selectedValue(), 9);
}

// The scale is the number of decimal places, so 235 with scale 1 is 23.5. Small values are padded
// with zeros, 7 with scale 3 giving 0.007, and the sign is kept for -5. A negative scale
// multiplies: 235 with -1 is 2350.
TEST(SceneDPRecords, ScaledDisplay) {
  struct Case {
    int64_t value, scale;
    const char* text;
  } cases[] = {{235, 1, "23.5"}, {235, 0, "235"}, {235, 2, "2.35"}, {-5, 1, "-0.5"}, {7, 3, "0.007"}, {235, -1, "2350"}};
  for (const auto& c : cases) {
    auto dp = conditionWithProperty(1, Value{{"type", "value"}, {"scale", c.scale}});
    dp->setPropertySelectedValue(c.value);
    EXPECT_EQ(dp->selectedValueDisplayStr(), c.text) << c.value << " scale " << c.scale;
    // A plain value has no percent entry, so the map stays empty whatever the scale.
    EXPECT_EQ(dp->percentDp(), Value::object());
  }
}

// The unit key is the stored one if set, otherwise the one belonging to the percent kind,
// otherwise empty. The extra info depends on the key: without one it is empty, and with one it
// maps the DP id to the scaled text, 215 with scale 1 becoming "21.5".
TEST(SceneDPRecords, UnitKeysAndExtras) {
  auto dp = conditionWithProperty(12, Value{{"type", "value"}, {"scale", 1}});
  dp->setPropertySelectedValue(215);
  EXPECT_EQ(dp->customUnitKey(), "");
  EXPECT_EQ(dp->customExtraInfo(), Value::object());
  dp->setCustomUnitKey("temp_unit");
  EXPECT_EQ(dp->customUnitKey(), "temp_unit");
  EXPECT_EQ(dp->customExtraInfo(), (Value{{"12", "21.5"}}));
  dp->setDisplayType(VSmartSceneDPDisplayTypePercent1);
  EXPECT_EQ(dp->customUnitKey(), "temp_unit");  // a stored key wins
  // Clearing the stored key lets the key of the kind show through again.
  dp->setCustomUnitKey("");
  EXPECT_EQ(dp->customUnitKey(), "percent1");
}

TEST(SceneDPRecords, Kinds) {
  // The kind is an argument of its own because a displayType inside the JSON would be overwritten
  // while decoding.
  auto kinds = [](Value schema, int64_t entityType, std::string subId, uint64_t displayType) {
    auto dp = conditionDp(Value{{"entityType", entityType}, {"entitySubId", subId}, {"dpModel", schema}});
    dp->setDisplayType(displayType);
    return dp;
  };
  // "raw" counts both as the type of the schema itself, as here without a property, and as the
  // type of its property, as in the next record.
  auto raw = kinds(Value{{"type", "raw"}}, 1, "1", 1);
  EXPECT_TRUE(raw->isRawDP());
  EXPECT_TRUE(raw->isTransparentDP());
  auto rawProperty = kinds(Value{{"type", "obj"}, {"property", {{"type", "raw"}}}}, 1, "1", 1);
  EXPECT_TRUE(rawProperty->isRawDP());
  // Transparent covers raw and string DPs alike, but a string DP is not tested here as raw.
  auto text = kinds(Value{{"property", {{"type", "string"}}}}, 1, "1", 1);
  EXPECT_TRUE(text->isStringDP());
  EXPECT_TRUE(text->isTransparentDP());
  EXPECT_FALSE(kinds(Value{{"property", {{"type", "value"}}}}, 1, "1", 1)->isTransparentDP());
  // Type 16 counts as weather just as type 3 does, while type 7 does not.
  EXPECT_TRUE(kinds(Value::object(), 16, "sunsetrise", 1)->isWeatherDP());
  EXPECT_TRUE(kinds(Value::object(), 16, "sunsetrise", 1)->isSunsetriseDP());
  EXPECT_FALSE(kinds(Value::object(), 7, "1", 1)->isWeatherDP());
  EXPECT_TRUE(kinds(Value::object(), 1, "1", 8)->isCountDownDP());
  EXPECT_TRUE(kinds(Value::object(), 1, "1", 64)->isCountDownDP());
  EXPECT_FALSE(kinds(Value::object(), 1, "1", 2)->isCountDownDP());
  EXPECT_TRUE(kinds(Value::object(), 1, "1", 4)->isPercentDisplayDP());

  // The degree sign may be U+00B0, the single character U+2103 or the ring U+02DA; a bare "C" is
  // no temperature unit. Celsius gives 1 and Fahrenheit 2. The unit only counts for the plain
  // kind, so the same Celsius text under kind 2 gives 0.
  struct TempCase {
    const char* unit;
    uint64_t displayType;
    int64_t tempType;
  } temps[] = {{"\u00b0C", 1, 1}, {"\u2103", 1, 1}, {"\u02daF", 1, 2}, {"\u00b0C", 2, 0}, {"C", 1, 0}, {"", 1, 0}};
  for (const auto& c : temps) {
    auto dp = kinds(Value{{"property", {{"type", "value"}, {"unit", c.unit}}}}, 1, "1", c.displayType);
    EXPECT_EQ(dp->tempType(), c.tempType) << c.unit;
    EXPECT_EQ(dp->isTempDP(), c.tempType != 0);
    // The action takes the unit from dpProperty, even when that property has no type.
    auto action = actionDp(Value{{"dpProperty", {{"unit", c.unit}}}});
    action->setDisplayType(c.displayType);
    EXPECT_EQ(action->tempType(), c.tempType) << c.unit;
  }

  // A value type that is not known, including an empty one, gives 10000 and not 0, since 0 already
  // belongs to "bright".
  struct ColorCase {
    const char* valueType;
    int64_t colorType;
  } colors[] = {{"bright", 0}, {"light_temp", 1}, {"matterColor", 2}, {"beaconColor", 3}, {"color2", 10000}, {"", 10000}};
  for (const auto& c : colors) EXPECT_EQ(actionDp(Value{{"valueType", c.valueType}})->colorType(), c.colorType);
  EXPECT_TRUE(actionDp(Value{{"selectStepType", 2}})->isStepDP());
  EXPECT_FALSE(conditionDp(Value::object())->isMatterColorTempDp());  // no parsed DP
}

// dpProperty may come as an object or as JSON text, and both must lead to equal records. The step
// lists are taken out of their "value" envelope while decoding. The selectedRow of 4 is dropped in
// favour of -1, so a row has to be restored from a command.
TEST(SceneDPRecords, ActionDecoding) {
  const Value property{{"type", "value"}, {"min", 1}, {"max", 10}, {"step", 1}, {"unit", "s"}};
  Value json{{"id", 3},
             {"entityId", "dev-1"},
             {"entitySubId", "9"},
             {"selectedRow", 4},
             {"dpProperty", property},
             {"stepHighDpProperty", {{"value", {1, 2, 5}}}},
             {"stepLowDpProperty", {{"value", Value::array({-1})}}}};
  auto fromObject = actionDp(json);
  // The first record is already decoded at this point, so changing the shared JSON affects only
  // the second.
  json["dpProperty"] = property.dump();
  auto fromText = actionDp(json);
  for (const auto& dp : {fromObject, fromText}) {
    EXPECT_EQ(dp->sceneDPId(), 3);
    EXPECT_EQ(dp->devId(), "dev-1");
    EXPECT_EQ(dp->dpId(), 9);
    EXPECT_EQ(dp->selectedRow(), -1);
    EXPECT_EQ(dp->displayType(), 1u);  // the device is not cached
    ASSERT_TRUE(dp->schemaProperty());
    EXPECT_EQ(dp->unit(), "s");
    EXPECT_EQ(dp->stepHighDpProperty(), (Value{1, 2, 5}));
    EXPECT_EQ(dp->stepLowDpProperty(), Value::array({-1}));
  }
  EXPECT_TRUE(fromObject->isEqual(*fromText));
  json["dpProperty"] = "not json";
  // Bad text costs the record its schema property only; the record itself still decodes.
  EXPECT_FALSE(actionDp(json)->schemaProperty());
  // The step lists travel back in their envelope.
  EXPECT_EQ(fromObject->modelToJSONObject()["stepHighDpProperty"], (Value{{"value", {1, 2, 5}}}));
}

TEST(SceneDPRecords, CopiesDecodeAgainAndShareNoSchema) {
  auto condition = conditionWithProperty(5, Value{{"type", "value"}, {"min", 0}, {"max", 1000}});
  // A condition does not write its schema to JSON, so without this text the copy would have no
  // schema to rebuild.
  condition->setActDetail(R"({"id":5,"code":"c","property":{"type":"value","max":1000}})");
  condition->setDisplayType(VSmartSceneDPDisplayTypePercent);
  condition->setPropertySelectedValue(300);
  auto copy = condition->copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->displayType(), 1u);              // the fix-ups ran again
  EXPECT_EQ(copy->customUnitKey(), "percent");      // written with the key the original answered
  // The 300 was stored in the original's schema property, which is not carried over.
  EXPECT_EQ(copy->propertySelectedValue(), 0);      // the schema is the one of actDetail
  ASSERT_TRUE(copy->schemaProperty());
  EXPECT_NE(copy->schemaProperty(), condition->schemaProperty());

  // Plain C++ copies own their schema too.
  VanyxSmartSceneDPModel twin(*condition);
  // Copy construction duplicates the schema as well, so this write does not reach the original's
  // 300.
  twin.setPropertySelectedValue(1);
  EXPECT_EQ(condition->propertySelectedValue(), 300);

  // A schema handed in is copied, never written.
  auto shared = VanyxSmartSchemaModel::modelWithJSON(Value{{"id", "5"}, {"property", {{"type", "value"}}}});
  condition->setDpModel(shared);
  // The write lands in the record's own duplicate, so the schema the caller still holds keeps 0.
  condition->setPropertySelectedValue(42);
  EXPECT_EQ(shared->property()->selectedValue(), 0);
  EXPECT_EQ(condition->propertySelectedValue(), 42);

  auto action = actionDp(Value{{"entitySubId", "5"}, {"dpProperty", {{"type", "value"}}}});
  action->setSelectedRow(7);
  action->setPropertySelectedValue(70);
  auto actionCopy = action->copy();
  EXPECT_EQ(actionCopy->selectedRow(), -1);
  // Unlike a condition, an action keeps its raw value in a copy, because its property travels
  // along; only the row falls back to -1.
  EXPECT_EQ(actionCopy->propertySelectedValue(), 70);
  actionCopy->setPropertySelectedValue(1);
  EXPECT_EQ(action->propertySelectedValue(), 70);
  auto sharedProperty = VanyxSmartSchemaPropertyModel::modelWithJSON(Value{{"type", "value"}});
  action->setDpProperty(sharedProperty);
  // The property setter follows the same ownership rule as setDpModel: the 5 goes to the action's
  // duplicate and the caller's object stays at 0.
  action->setPropertySelectedValue(5);
  EXPECT_EQ(sharedProperty->selectedValue(), 0);
}

}  // namespace
}  // namespace vanyx
