/*
 * Checks how scene feature data turns into action and condition dictionaries. The action tests
 * cache devices and groups, decode a feature and a data point from JSON, set the chosen row,
 * display type or colour, and ask the factory for a builder, which then reports executor, entity
 * and properties. The cache has to be filled first, because entity names and the choice between
 * device and group come from it. The condition tests need no cache: they hand models or plain
 * parameters to static functions. Where a whole dictionary is compared, an unexpected extra key
 * fails just as a missing one does.
 */
#include <typeinfo>

#include "scene/model/city_model.h"
#include "scene/model/scene_action_info_factory.h"
#include "scene/model/scene_condition_extra_info_builder.h"
#include "scene/model/scene_core_action_dp_model.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_params.h"
#include "scene/scene_test_support.h"

namespace vanyx {
namespace {

// Turns the builder's exact dynamic type into a word for the tables. typeid does not match a base
// class, so a builder derived from a listed one would come out as "other", and the order of the
// tests does not matter. A null builder gives "none", which is how the tables say that the factory
// must refuse.
const char* builderName(const std::shared_ptr<VSmartSceneActionInfoProtocol>& builder) {
  if (!builder) return "none";
  const VSmartSceneActionInfoProtocol& b = *builder;
  if (typeid(b) == typeid(VSmartSceneActionBoolBuidler)) return "bool";
  if (typeid(b) == typeid(VSmartSceneActionUneditableBuidler)) return "uneditable";
  if (typeid(b) == typeid(VSmartSceneActionColouredLightBuidler)) return "coloured light";
  if (typeid(b) == typeid(VSmartSceneActionWhiteLightBuidler)) return "white light";
  if (typeid(b) == typeid(VSmartSceneActionEnumBuidler)) return "enum";
  if (typeid(b) == typeid(VSmartSceneActionToggleBuidler)) return "toggle";
  if (typeid(b) == typeid(VSmartSceneActionStepBuidler)) return "step";
  if (typeid(b) == typeid(VSmartSceneActionPercentBuidler)) return "percent";
  if (typeid(b) == typeid(VSmartSceneActionCountdownBuidler)) return "countdown";
  if (typeid(b) == typeid(VSmartSceneActionValueBuidler)) return "value";
  return "other";
}

class SceneActionBuilderTest : public SceneCacheTest {};

TEST_F(SceneActionBuilderTest, ChoiceAndProperties) {
  cacheDevice(Value{{"devId", "dev-b"}, {"name", "Desk lamp"}});
  // One property serves the whole table, so its numbers recur in the expectations: 215 is sent raw
  // as the executor value, shown as "21.5" at scale 1, and shown as "22%" because 215 of the range
  // 0 to 1000 is 21.5 percent.
  const Value celsius{{"type", "value"}, {"unit", "\u00b0C"}, {"scale", 1}, {"min", 0}, {"max", 1000},
                      {"step", 1}, {"selectedValue", 215}};
  const Value hint{{"originTempUnit", "celsius"}, {"dpScale", 1}};
  // Row 2 is the toggle entry. The value sent is the one in the range, "toggle_val", not a fixed
  // word.
  const Value toggleRange = Value::array({Value::array({true, "on"}), Value::array({false, "off"}),
                                          Value::array({"toggle_val", "Toggle"})});
  // Takes the property by value, so changing the type leaves the shared constant as it is for the
  // other cases.
  auto withType = [](Value property, const char* type) {
    property["type"] = type;
    return property;
  };
  // The order of the factory's choices shows in the cases. An uneditable DP wins even when the
  // function is a light. A light is chosen before the row is looked at: "white light, no row" gets
  // a builder at row -1, while the plain function at row -1 gets none. For a numeric plain
  // function, a step type decides for the step builder, and otherwise display type 8 gives
  // countdown, 2 percent and 1 the plain value.
  struct Case {
    const char* name;
    uint64_t functionType;
    const char* functionCode;
    Value dp;           // the action DP's JSON (entitySubId "24" is added)
    uint64_t displayType;
    const char* builder;
    const char* executor;
    // {} is a null Value and skips the check, while Value::object() demands an empty dictionary.
    // Swapping them silently weakens a case or makes it fail.
    Value executorProperty, extraProperty;  // null: not checked
  } cases[] = {
      {"plain function, no row", 0, "", {{"editable", true}, {"selectedRow", -1}, {"dpProperty", withType(celsius, "enum")}}, 1,
       "none", "", {}, {}},
      {"uneditable wins over a light", 1, "white_light",
       {{"editable", false}, {"defaultValue", "x"}, {"dpProperty", celsius}}, 1, "uneditable", "dpIssue",
       {{"24", "x"}}, hint},
      {"uneditable without default", 0, "", {{"editable", false}, {"dpProperty", celsius}}, 1, "uneditable", "dpIssue",
       Value::object(), hint},
      {"white light, no row", 1, "white_light", {{"editable", true}, {"dpProperty", celsius}}, 1, "white light",
       "dpIssue", {{"24", 215}}, {}},
      {"coloured light", 1, "color_light", {{"editable", true}, {"valueType", "color2"}, {"dpProperty", celsius}}, 1,
       "coloured light", "dpIssue", {{"24", "00b401f4000a"}}, {}},
      {"another light", 1, "scene_light", {{"editable", true}, {"dpProperty", celsius}}, 1, "none", "", {}, {}},
      {"enum", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "enum")}}, 1, "enum", "dpIssue",
       Value::object(), hint},
      {"bool true", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "bool")}}, 1, "bool", "dpIssue",
       {{"24", true}}, Value::object()},
      {"bool false", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "bool")}}, 1, "bool", "dpIssue",
       {{"24", false}}, Value::object()},
      {"toggle", 0, "", {{"editable", true}, {"valueRangeJson", toggleRange}, {"dpProperty", withType(celsius, "bool")}},
       1, "toggle", "toggle", {{"24", "toggle_val"}}, hint},
      {"toggle without its entry", 0, "",
       {{"editable", true}, {"valueRangeJson", Value::array({Value::array({true, "on"})})},
        {"dpProperty", withType(celsius, "bool")}},
       1, "toggle", "toggle", Value::object(), hint},
      {"step high", 0, "",
       {{"editable", true}, {"selectStepType", 1}, {"stepHighDpProperty", {{"value", {1, 5, 10}}}}, {"dpProperty", celsius}},
       1, "step", "dpStep", {{"dpId", "24"}, {"min", 0.0}, {"max", 1000.0}, {"step", 5}, {"type", "high"}}, hint},
      {"step row past the list", 0, "",
       {{"editable", true}, {"selectStepType", 1}, {"stepHighDpProperty", {{"value", {1, 5, 10}}}}, {"dpProperty", celsius}},
       1, "step", "dpStep", Value::object(), hint},
      {"step low", 0, "",
       {{"editable", true}, {"selectStepType", 2}, {"stepLowDpProperty", {{"value", Value::array({2})}}}, {"dpProperty", celsius}},
       1, "step", "dpStep", {{"dpId", "24"}, {"min", 0.0}, {"max", 1000.0}, {"step", 2}, {"type", "low"}}, hint},
      {"countdown", 0, "", {{"editable", true}, {"dpProperty", celsius}}, 8, "countdown", "dpIssue", {{"24", 215}},
       {{"countdown", 215}}},
      {"percent", 0, "", {{"editable", true}, {"dpProperty", celsius}}, 2, "percent", "dpIssue", {{"24", 215}},
       {{"percent", {{"24", "22%"}}}}},
      {"plain value", 0, "", {{"editable", true}, {"dpProperty", celsius}}, 1, "value", "dpIssue", {{"24", 215}},
       {{"", {{"24", "21.5"}}}}},
      {"string", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "string")}}, 1, "none", "", {}, {}},
      {"raw", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "raw")}}, 1, "none", "", {}, {}},
      {"bitmap", 0, "", {{"editable", true}, {"dpProperty", withType(celsius, "bitmap")}}, 1, "none", "", {}, {}},
  };
  // Rows: the enum row 1 has no range entry (empty), bool rows 0 and 1, toggle row 2, step rows 1, 3 and 0.
  const int64_t rows[] = {-1, 0, 0, -1, 0, 0, 1, 0, 1, 2, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0};
  // The rows are matched to the cases by index alone. This catches a case added without a row, but
  // not two entries in the wrong order. Example: step row 1 picks 5 out of {1, 5, 10}, and row 3
  // lies past the end, so the builder exists but its executor property is empty.
  static_assert(std::size(rows) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A copy, since the table entry is const and the sub id still has to be added.
    Value dpJson = c.dp;
    dpJson["entitySubId"] = "24";
    auto dp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(dpJson);
    ASSERT_TRUE(dp);
    // A row given in the JSON is kept, so the first case also covers decoding selectedRow.
    if (!dpJson.contains("selectedRow")) dp->setSelectedRow(rows[i]);
    dp->setDisplayType(c.displayType);
    auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(
        Value{{"functionType", c.functionType}, {"functionCode", c.functionCode}, {"devId", "dev-b"}});
    // The feature holds the same DP object that is passed to the factory, so both see the row and
    // display type set above.
    feature->setDataPoints({dp});
    // Set for each case, though it only matters to the light: the coloured light's expected hex
    // string is made from this colour, not from the property's 215.
    feature->setH(0.5, 0.5, 0);
    auto builder = VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp);
    EXPECT_STREQ(builderName(builder), c.builder) << c.name;
    // Nothing is left to check for an expected "none". If a builder was expected, the comparison
    // above has already recorded the failure, and this avoids a null dereference.
    if (!builder) continue;
    EXPECT_EQ(builder->actionExecutor(), c.executor) << c.name;
    EXPECT_EQ(builder->entityId(), "dev-b") << c.name;
    EXPECT_EQ(builder->entityName(), "Desk lamp") << c.name;
    if (!c.executorProperty.is_null()) {
      EXPECT_EQ(builder->executorProperty(), c.executorProperty) << c.name;
    }
    if (!c.extraProperty.is_null()) {
      EXPECT_EQ(builder->extraProperty(), c.extraProperty) << c.name;
    }
  }
}

TEST_F(SceneActionBuilderTest, LightExtrasEnumValuesAndMissingRecords) {
  // No device or group is cached for this devId, so the factory must still build an action, only
  // with an empty name.
  auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(
      Value{{"functionType", 1}, {"functionCode", "color_light"}, {"devId", "none"},
            {"dataPoints", {{{"editable", true}, {"valueType", "matterColor"}, {"entitySubId", "24"}}}}});
  feature->setH(0.5, 0.456, 1);
  auto dp = feature->dataPoints().front();
  auto coloured = VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp);
  ASSERT_STREQ(builderName(coloured), "coloured light");
  // The DP's value type picks the encoding: matterColor gives four hex digits here, where color2
  // in the table above gives twelve.
  EXPECT_EQ(coloured->executorProperty(), (Value{{"24", "7f73"}}));
  // Compared with the feature's own result, so this proves that the builder passes it on, not that
  // the colour itself is right.
  EXPECT_EQ(coloured->extraProperty(), feature->extraPropertyForColour());
  EXPECT_EQ(coloured->entityName(), "");  // no device, no group
  EXPECT_EQ(coloured->actionExecutor(), "dpIssue");

  // Only the function code changes. The colour set earlier stays in the feature and ends up in
  // "rgba".
  feature->setFunctionCode("white_light");
  auto white = VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp);
  EXPECT_EQ(white->extraProperty(), (Value{{"functionCode", "white_light"}, {"rgba", feature->rgbColor()}}));

  auto enumDp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(
      Value{{"editable", true}, {"entitySubId", "3"}, {"dpProperty", {{"type", "enum"}, {"range", {"low", "high"}}}}});
  // Row 1 of {"low", "high"} is "high", sent under the DP's own sub id "3".
  enumDp->setSelectedRow(1);
  // The code is still "white_light", so this shows that a code makes a light only together with
  // function type 1. The enum DP is not among the feature's data points either: the factory works
  // from the DP it is given.
  feature->setFunctionType(0);
  EXPECT_EQ(VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, enumDp)->executorProperty(),
            (Value{{"3", "high"}}));
  // A null feature or a null DP gives a null builder instead of a crash.
  EXPECT_FALSE(VSmartSceneActionInfoFactory::actionInfoWithFeature(nullptr, enumDp));
  EXPECT_FALSE(VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, nullptr));
}

TEST_F(SceneActionBuilderTest, GroupsWhenNoDeviceHasTheId) {
  // The group id is a number in the record but is found through the feature's devId string "77".
  cacheGroup(Value{{"id", 77}, {"name", "Living room lights"}});
  // Device and group share the id 88 on purpose, to show which of them is preferred.
  cacheDevice(Value{{"devId", "88"}, {"name", "Device 88"}});
  cacheGroup(Value{{"id", 88}, {"name", "Group 88"}});
  auto dp = VanyxSmartSceneCoreActionDpModel::modelWithJSON(
      Value{{"editable", false}, {"defaultValue", "1"}, {"entitySubId", "1"}});
  dp->setSelectedRow(0);
  auto feature = VanyxSmartSceneCoreFeatureModel::modelWithJSON(Value{{"devId", "77"}});
  // The factory returns the protocol type, and the group model and DP id are read here through the
  // builder class. The cast gives null if another kind of object comes back.
  auto group = std::dynamic_pointer_cast<VSmartSceneActionInfoBuilder>(
      VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp));
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->groupModel());
  // The same uneditable DP gives "dpIssue" for a device, so the executor depends on what the id
  // resolves to.
  EXPECT_EQ(group->actionExecutor(), "deviceGroupDpIssue");
  EXPECT_EQ(group->entityName(), "Living room lights");
  EXPECT_EQ(group->dpId(), "1");

  feature->setDevId("88");  // a device of that id wins; its group is not looked up
  auto device = std::dynamic_pointer_cast<VSmartSceneActionInfoBuilder>(
      VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp));
  EXPECT_FALSE(device->groupModel());
  EXPECT_EQ(device->actionExecutor(), "dpIssue");
  EXPECT_EQ(device->entityName(), "Device 88");
}

TEST(SceneConditionExtraInfo, DeviceConditions) {
  // The two range keys differ in type, number 30 and string "60", yet both must come out as
  // strings in delayTime.
  auto dp = VanyxSmartSceneDPModel::modelWithJSON(
      Value{{"entityType", 7},
            {"entitySubId", "3"},
            {"valueRangeJson", Value::array({Value::array({30, "30 s"}), Value::array({"60", "1 min"})})},
            {"dpModel", {{"id", "3"}, {"property", {{"type", "value"}, {"unit", "\u2109"}, {"scale", 2}}}}}});
  dp->setSelectedRow(0);
  // The custom unit key, selected value and reverse flag are not set yet, so their keys must be
  // missing rather than present with empty values.
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*dp),
            (Value{{"delayTime", "30"}, {"originTempUnit", "fahrenheit"}, {"dpScale", 2}}));
  dp->setSelectedRow(1);
  dp->setCustomUnitKey("unit_key");
  dp->setPropertySelectedValue(1234);
  dp->setShouldReverse(true);
  // The raw 1234 at scale 2 is 1234 / 100, written as the string "12.34" and stored under the
  // custom unit key and then under the DP id "3".
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*dp),
            (Value{{"delayTime", "60"}, {"originTempUnit", "fahrenheit"}, {"dpScale", 2},
                   {"unit_key", {{"3", "12.34"}}}, {"shouldReverse", true}}));
  // The range has rows 0 and 1. Below it, just past it and far past it, delayTime is left out
  // while the rest is still built.
  for (int64_t row : {-1, 2, 99}) {
    dp->setSelectedRow(row);
    EXPECT_FALSE(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*dp).contains("delayTime")) << row;
  }
}

TEST(SceneConditionExtraInfo, WeatherGeofenceDurationMembers) {
  auto weather = [](const char* subId, const char* unit) {
    return VanyxSmartSceneDPModel::modelWithJSON(Value{
        {"entityType", 3}, {"entitySubId", subId}, {"property", {{"type", "value"}, {"unit", unit}, {"scale", 0}}}});
  };
  auto city = VanyxSmartCityModel::modelWithJSON(Value{{"cityId", 1001}, {"city", "Hangzhou"}});
  // An empty unit counts as fahrenheit for tempUnit but adds no originTempUnit or dpScale, and
  // without a city there is no cityName.
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(*weather("temp", ""), nullptr),
            (Value{{"tempUnit", "fahrenheit"}}));
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(*weather("temp", "\u2103"), city.get()),
            (Value{{"tempUnit", "celsius"}, {"cityName", "Hangzhou"}, {"originTempUnit", "celsius"}, {"dpScale", 0}}));
  // The wind unit is copied as it stands. The property has a scale here too, but dpScale is not
  // written because the unit is not a temperature.
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(*weather("windSpeed", "m/s"), city.get()),
            (Value{{"windSpeedUnit", "m/s"}, {"cityName", "Hangzhou"}}));

  VSmartSceneGeofenceParams geofence;
  geofence.latitude = 30.5;
  geofence.longitude = 120.25;
  geofence.radius = 200;
  // The title was never set, and its key must still be there with an empty string.
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildGeofenceExtraInfoWithParam(geofence),
            (Value{{"geotitle", ""}, {"radius", 200.0}, {"center", {{"latitude", 30.5}, {"longitude", 120.25}}}}));
  geofence.geoTitle = "Home";
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildGeofenceExtraInfoWithParam(geofence)["geotitle"], "Home");
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildCalculateExtraInfoWithDuration(90),
            (Value{{"timeWindow", 90.0}, {"calType", "duration"}}));
  // No names at all also keeps the key, with an empty string instead of null.
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildMemberBackHomeExtraInfoWithMemberNames(std::nullopt),
            (Value{{"members", ""}}));
  EXPECT_EQ(VSmartSceneConditionExtraInfoBuilder::buildMemberBackHomeExtraInfoWithMemberNames("Ann, Bo"),
            (Value{{"members", "Ann, Bo"}}));
}

}  // namespace
}  // namespace vanyx
