// Values that no sensible cloud record holds but a broken or hostile one may: zero steps and ranges, NaN,
// huge numbers, rows far outside their lists. Every answer is defined (the sanitizers watch for undefined
// arithmetic) and nothing is read out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/model/scene_action_info_factory.h"
#include "scene/model/scene_color_helper.h"
#include "scene/model/scene_condition_extra_info_builder.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_number.h"
#include "device_model/records/schema_model.h"

namespace vanyx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SceneHostileInput, NumberConversionsSaturate) {
  struct Case {
    double value;
    int64_t trunc, nearest;
  } cases[] = {
      {kNaN, 0, 0},          {1e300, kMax, kMax}, {-1e300, kMin, kMin}, {INFINITY, kMax, kMax},
      {9.3e18, kMax, kMax},  {-2.5, -2, -3},      {2.5, 2, 3},          {-0.4, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scene::truncToInt(c.value), c.trunc) << c.value;
    EXPECT_EQ(scene::nearestInt(c.value), c.nearest) << c.value;
  }
  EXPECT_EQ(scene::saturatingMul(kMax, 2), kMax);
  EXPECT_EQ(scene::saturatingMul(kMin, 2), kMin);
  EXPECT_EQ(scene::saturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(scene::saturatingSub(kMin, 1), kMin);
}

// An action record of DP 1 and display kind `kind` whose property has these limits.
std::shared_ptr<VanyxSmartSceneCoreActionDpModel> actionWith(double min, double max, double step, uint64_t kind) {
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType("value");
  property->setMin(min);
  property->setMax(max);
  property->setStep(step);
  auto dp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(Value{{"entitySubId", "1"}});
  dp->setDpProperty(property);
  dp->setDisplayType(kind);
  return dp;
}

TEST(SceneHostileInput, RecordsAnswerForBrokenSchemas) {
  struct Case {
    const char* name;
    double min, max, step;
    uint64_t kind;
    int64_t restored;        // raw value restored from a command
    int64_t restoredRow;     // the row it gives
    int64_t row;             // a row then chosen
    int64_t selectedValue;   // the action's value of that row
    int64_t percent;         // valueToPercent of the restored value
  } cases[] = {
      {"step 0", 5, 10, 0, 1, 7, -1, 3, 5, 41},
      {"max = min, kind 2", 5, 5, 1, 2, 7, 0, 40, 5, 0},
      {"max = min, kind 4", 5, 5, 1, 4, 7, 0, 40, 5, 1},
      {"NaN min", kNaN, 10, 1, 1, 7, -1, 3, 0, 0},
      {"huge step", 0, 100, 1e300, 1, 50, 0, kMax, kMax, 51},
      {"huge range, kind 2", -1e300, 1e300, 1, 2, kMax, 50, kMax, kMax / 100 + kMin, 50},
      {"huge row, kind 4", 0, 100, 1, 4, 100, 99, kMax, kMax / 99, 100},
      {"lowest row, kind 4", 0, 100, 1, 4, 0, 0, kMin, kMin / 99, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dp = actionWith(c.min, c.max, c.step, c.kind);
    dp->modelWithEntityId("", Value{{"1", c.restored}});
    dp->setDisplayType(c.kind);  // the restore looked the (unknown) device up again
    EXPECT_EQ(dp->valueToPercent(), c.percent);
    if (c.kind == 1) {
      EXPECT_EQ(dp->selectedRow(), c.restoredRow);
    }
    dp->setSelectedRow(c.row);
    EXPECT_EQ(dp->selectedValue(), c.selectedValue);
    (void)dp->currentSelectRow();
    (void)dp->SelectedValueDisplayStr();

    auto condition = VanyxSmartSceneDPModel::modelWithJSON(Value{{"dpModel", {{"id", 1}, {"property", dp->dpProperty()->modelToJSONObject()}}}});
    condition->setDisplayType(c.kind);
    condition->setSelectedRow(c.row);
    (void)condition->selectedValue();
    (void)condition->selectedValueDisplayStr();
  }
  // Conditions limit a plain value to max, also when the row overflows.
  auto condition = VanyxSmartSceneDPModel::modelWithJSON(
      Value{{"dpModel", {{"id", 1}, {"property", {{"type", "value"}, {"max", 100}, {"step", 1e300}}}}}});
  condition->setSelectedRow(kMax);
  EXPECT_EQ(condition->selectedValue(), 100);
  // Scales beyond what a double carries.
  for (int64_t scale : {int64_t{400}, int64_t{-400}, kMax, kMin}) {
    condition->setPropertySelectedValue(kMax);
    auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
    property->setScale(scale);
    property->setSelectedValue(kMax);
    auto schema = VanyxSmartSchemaModel::modelWithJSON(Value{{"id", 1}});
    schema->setProperty(property);
    condition->setDpModel(schema);
    EXPECT_LT(condition->selectedValueDisplayStr().size(), 400u) << scale;
  }
}

TEST(SceneHostileInput, ColoursOfOutOfRangeInput) {
  EXPECT_EQ(VanyxSmartSceneColorHelper::rgbWithBright(0, 2000), "d4e1ff");  // temperature limited to 1000
  EXPECT_EQ(VanyxSmartSceneColorHelper::rgbWithBright(0, kMin), "ffa246");
  EXPECT_EQ(VanyxSmartSceneColorHelper::getHexByDecimal(kMin, 2), "00");
  EXPECT_EQ(VanyxSmartSceneColorHelper::getHexByDecimal(kMax, 2), "fffffffff");

  auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(
      Value{{"functionCode", "color_light"}, {"dataPoints", {{{"editable", true}, {"valueType", "color2"}}}}});
  struct Case {
    double h, s, v;
    const char* color2;
  } cases[] = {
      {-0.25, 0.5, 0.5, "000001f401f4"},  // a negative hue encodes as 0
      {kNaN, kNaN, kNaN, "00000000000a"},
      {1e300, 1e300, 1e300, "fffffffffffffffffffffffffff"},  // nine digits each at most
  };
  for (const auto& c : cases) {
    feature->setH(c.h, c.s, c.v);
    EXPECT_EQ(feature->lightColor(), c.color2) << c.h;
    (void)feature->rgbColor();
    (void)feature->extraPropertyForColour();
    for (const char* kind : {"color1", "beaconColor", "matterColor"}) {
      feature->dataPoints()[0]->setValueType(kind);
      (void)feature->lightColor();
    }
    feature->dataPoints()[0]->setValueType("color2");
  }
  // A white light whose DPs have no range.
  auto white = VanyxSmartSceneCoreFeatureModel::modelWithJSON(Value{
      {"functionCode", "white_light"},
      {"dataPoints", {{{"editable", true}, {"valueType", "light_temp"}, {"dpProperty", {{"min", 3}, {"max", 3}}}},
                      {{"editable", true}, {"valueType", "bright"}, {"dpProperty", {{"min", 1}, {"max", 1}}}}}}});
  EXPECT_EQ(white->rgbColor(), VanyxSmartSceneCoreFeatureModel::modelWithJSON(Value{{"functionCode", "white_light"},
      {"dataPoints", {{{"editable", true}, {"valueType", "light_temp"}, {"dpProperty", {{"min", 0}, {"max", 1}}}},
                      {{"editable", true}, {"valueType", "bright"}, {"dpProperty", {{"min", 0}, {"max", 1}}}}}}})->rgbColor());
}

TEST(SceneHostileInput, BuildersWithRowsOutsideTheirLists) {
  auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(Value{{"devId", "none"}});
  auto make = [](Value json, int64_t row) {
    auto dp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(json);
    dp->setSelectedRow(row);
    return dp;
  };
  for (int64_t row : {int64_t{99}, int64_t{-5}, kMax, kMin}) {
    SCOPED_TRACE(row);
    feature->setFunctionType(2);  // negative rows still reach the builders
    auto enumDp = make(Value{{"editable", true}, {"entitySubId", "1"}, {"dpProperty", {{"type", "enum"}, {"range", {"a"}}}}}, row);
    EXPECT_EQ(VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, enumDp)->executorProperty(), Value::object());
    auto stepDp = make(Value{{"editable", true}, {"entitySubId", "1"}, {"selectStepType", 1},
                             {"stepHighDpProperty", {{"value", {1}}}}, {"dpProperty", {{"type", "value"}}}}, row);
    EXPECT_EQ(VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, stepDp)->executorProperty(), Value::object());
    auto valueDp = make(Value{{"editable", true}, {"entitySubId", "1"}, {"dpProperty", {{"type", "value"}, {"step", 1e300}}}}, row);
    (void)VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, valueDp)->executorProperty();

    auto condition = VanyxSmartSceneDPModel::modelWithJSON(
        Value{{"entityType", 7}, {"valueRangeJson", Value::array({Value::array({1}), "not a list", Value::array()})}});
    condition->setSelectedRow(row);
    EXPECT_FALSE(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*condition).contains("delayTime"));
  }
  // Entries that are not lists, or empty lists, give no delay either.
  auto condition = VanyxSmartSceneDPModel::modelWithJSON(
      Value{{"entityType", 7}, {"valueRangeJson", Value::array({"not a list", Value::array()})}});
  for (int64_t row : {0, 1}) {
    condition->setSelectedRow(row);
    SCOPED_TRACE(row);
    EXPECT_FALSE(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*condition).contains("delayTime"));
  }
}

}  // namespace
}  // namespace vanyx
