#include <gtest/gtest.h>

#include <cstdlib>

#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_util.h"
#include "scene/model/scene_params.h"

namespace vanyx {
namespace {

TEST(SceneDPUtil, TemperatureUnitsAreExactTexts) {
  struct Case {
    const char* unit;
    bool celsius, fahrenheit;
  } cases[] = {
      {"\u2103", true, false},  {"\u00b0C", true, false},  {"\u02daC", true, false},
      {"\u2109", false, true},  {"\u00b0F", false, true},  {"\u02daF", false, true},
      {"C", false, false},      {"\u00b0c", false, false}, {" \u00b0C", false, false},
      {"\u00b0C ", false, false}, {"", false, false},      {"\u00baC", false, false},  // U+00BA is no degree sign
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VSmartSceneDPUtil::isCelsiusUnit(c.unit), c.celsius) << c.unit;
    EXPECT_EQ(VSmartSceneDPUtil::isFahrenheitUnit(c.unit), c.fahrenheit) << c.unit;
    EXPECT_EQ(VSmartSceneDPUtil::isWeahtherUnitWithString(c.unit), c.celsius || c.fahrenheit) << c.unit;
    EXPECT_EQ(VSmartSceneDPUtil::tempUnitDescriptionWithUnit(c.unit), c.celsius ? "celsius" : "fahrenheit") << c.unit;
  }
  auto dp = VanyxSmartSceneDPModel::modelWithJSON(Value{{"property", {{"type", "value"}, {"unit", "\u2103"}}}});
  EXPECT_EQ(VSmartSceneDPUtil::tempUnitDescriptionWithDPModel(*dp), "celsius");
  EXPECT_EQ(VSmartSceneDPUtil::conditionExpresssionTypeWithDP(*dp), 1);
  auto raw = VanyxSmartSceneDPModel::modelWithJSON(Value{{"dpModel", {{"type", "raw"}}}});
  EXPECT_EQ(VSmartSceneDPUtil::conditionExpresssionTypeWithDP(*raw), 2);
}

TEST(SceneDPUtil, KeysAndGeofenceTexts) {
  EXPECT_EQ(VSmartSceneDPUtil::percentKeyWithDisplayType(2), "percent");
  for (uint64_t other : {0, 1, 4, 8, 64}) EXPECT_EQ(VSmartSceneDPUtil::percentKeyWithDisplayType(other), "percent1");
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(0), "enter");
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(1), "exit");
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(3), "inside");
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(4), "outside");
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(2), std::nullopt);
  EXPECT_EQ(VSmartSceneDPUtil::stringFromGeofencetype(-1), std::nullopt);
  EXPECT_EQ(VSmartSceneDPUtil::geofencetypeToStringMap().size(), 4u);
}

TEST(ScenePreconditionParam, Defaults) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  VSmartScenePreconditionParam param;
  old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");

  EXPECT_EQ(param.preconditionType, 0);
  EXPECT_EQ(param.stringFromPreconditionType(), "allDay");
  EXPECT_EQ(param.beginDate, "00:00");
  EXPECT_EQ(param.endDate, "23:59");
  EXPECT_EQ(param.loops, "1111111");
  EXPECT_EQ(param.timeZoneId, "Europe/Berlin");  // the zone's name, not its offset
  EXPECT_FALSE(param.sceneID || param.conditionID || param.cityId || param.cityName);
  struct Case {
    int64_t type;
    const char* text;
  } cases[] = {{1, "daytime"}, {2, "night"}, {3, "custom"}, {7, ""}, {-1, ""}};
  for (const auto& c : cases) {
    param.preconditionType = c.type;
    EXPECT_EQ(param.stringFromPreconditionType(), c.text) << c.type;
  }
  EXPECT_EQ(param.typeToStringMapping().size(), 4u);
}

}  // namespace
}  // namespace vanyx
