// Scene conditions: the expression builders, the condition factory and the condition queries, the device
// checks against the core cache.
#include "scene/model/city_model.h"
#include "scene/model/scene_condition_expr_builder.h"
#include "scene/model/scene_condition_factory.h"
#include "scene/model/scene_condition_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/scene_test_support.h"

namespace vanyx {
namespace {

using SceneExprBuilderT = VanyxSmartSceneConditionExprBuilder;
using SceneConditionFactoryT = VanyxSmartSceneConditionFactory;

// A missing expression becomes the text "none", so the table can expect it like a result. The
// builders' expressions are arrays and cannot be mistaken for it.
Value exprOf(const std::shared_ptr<VanyxSmartSceneExprModel>& expr) { return expr ? expr->expr() : Value("none"); }

TEST(SceneConditionExpr, Builders) {
  // The city id is given as a number and has to appear as text in the sun expressions: 7 becomes
  // "7".
  auto city = VanyxSmartCityModel::modelWithJSON(Value{{"cityId", 7}, {"city", "Rome"}});
  // The last argument of the bool, enum, value and raw builders chooses the subject: 1 puts "$dp"
  // before the id, so 20 becomes "$dp20", and 2 only "$", so temp becomes "$temp". Ids may be
  // numbers or texts. A null id, value or operator gives no expression, while false and 0 are
  // ordinary values.
  struct Case {
    const char* name;
    std::shared_ptr<VanyxSmartSceneExprModel> expr;
    const char* expected;  // JSON, or "none"
  } cases[] = {
      {"bool dp", SceneExprBuilderT::createBoolExprWithType("1", true, 1), R"(["$dp1","==",true])"},
      {"bool env", SceneExprBuilderT::createBoolExprWithType("temp", true, 2), R"(["$temp","==",true])"},
      {"bool numeric id", SceneExprBuilderT::createBoolExprWithType(20, false, 1), R"(["$dp20","==",false])"},
      {"bool null id", SceneExprBuilderT::createBoolExprWithType(nullptr, true, 1), "none"},
      {"enum", SceneExprBuilderT::createEnumExprWithType(3, "mode_a", 1), R"(["$dp3","==","mode_a"])"},
      {"enum null value", SceneExprBuilderT::createEnumExprWithType(3, nullptr, 1), "none"},
      {"value", SceneExprBuilderT::createValueExprWithType("humidity", ">", 40, 2), R"(["$humidity",">",40])"},
      {"value null operator", SceneExprBuilderT::createValueExprWithType("humidity", std::nullopt, 40, 2), "none"},
      {"raw", SceneExprBuilderT::createRawExprWithType(5, 1), R"(["$dp5"])"},
      {"raw null id", SceneExprBuilderT::createRawExprWithType(nullptr, 1), "none"},
      {"timer", SceneExprBuilderT::createTimerExprWithTimeZoneId("Europe/Rome", "1111111", "20261217", "18:30"),
       R"([{"timeZoneId":"Europe/Rome","loops":"1111111","date":"20261217","time":"18:30"}])"},
      {"timer null date", SceneExprBuilderT::createTimerExprWithTimeZoneId("Europe/Rome", "1111111", std::nullopt, "18:30"), "none"},
      {"sunset", SceneExprBuilderT::createSunsetriseTimerExprWithCity(city.get(), 2, -30),
       R"([{"cityId":"7","type":"sunset","sunset":-30}])"},
      {"sunrise", SceneExprBuilderT::createSunsetriseTimerExprWithCity(city.get(), 1, 15),
       R"([{"cityId":"7","type":"sunrise","sunrise":15}])"},
      {"sun type 0", SceneExprBuilderT::createSunsetriseTimerExprWithCity(city.get(), 0, 15), "none"},
      {"sun no city", SceneExprBuilderT::createSunsetriseTimerExprWithCity(nullptr, 1, 15), "none"},
      {"geofence exit", SceneExprBuilderT::buildGeofenceExprWithType(1), R"([["$action","==","exit"]])"},
      {"geofence outside", SceneExprBuilderT::buildGeofenceExprWithType(4), R"([["$action","==","outside"]])"},
      {"geofence 2", SceneExprBuilderT::buildGeofenceExprWithType(2), "none"},
      {"duration bool false", SceneExprBuilderT::buildCalculateExprWithDpId(3, "bool", false),
       R"([[[["$dp3","==",false],"condCalculate","$calObj"],"==",true]])"},
      {"duration bool number", SceneExprBuilderT::buildCalculateExprWithDpId(3, "bool", 1),
       R"([[[["$dp3","==",true],"condCalculate","$calObj"],"==",true]])"},
      {"duration bool text", SceneExprBuilderT::buildCalculateExprWithDpId(3, "bool", "false"),
       R"([[[["$dp3","==",false],"condCalculate","$calObj"],"==",true]])"},
      {"duration enum", SceneExprBuilderT::buildCalculateExprWithDpId("8", "enum", "open"),
       R"([[[["$dp8","==","open"],"condCalculate","$calObj"],"==",true]])"},
      {"duration value", SceneExprBuilderT::buildCalculateExprWithDpId(3, "value", 10), "none"},
      {"member", SceneExprBuilderT::buildMemberBackHomeExprWithMemberIds("m1,m2"),
       R"([[["$devId","lockRecognition","$allData"],"inRange","m1,m2"]])"},
  };
  for (const auto& c : cases) {
    // Parsing makes the comparison one of JSON values, so spacing and key order in the table do
    // not matter. "none" is not JSON and has to be picked out first.
    Value expected = std::string_view(c.expected) == "none" ? Value("none") : Value::parse(c.expected);
    EXPECT_EQ(exprOf(c.expr), expected) << c.name;
  }
  // An empty operator is left out, but the value 0 stays. In the next line a null value is left
  // out in the same way, so the result can have fewer than three parts.
  EXPECT_EQ(SceneExprBuilderT::exprWithFront("$dp1", "", 0), Value::parse(R"(["$dp1",0])"));
  EXPECT_EQ(SceneExprBuilderT::exprWithFront("", "==", nullptr), Value::parse(R"(["=="])"));
  EXPECT_EQ(SceneExprBuilderT::exprWithFront(5, "==", true), Value::parse(R"(["==",true])"));  // a subject must be text
  // Type 1 is the only one here that adds "dp"; type 0 gives the bare "$" form, as type 2 does in
  // the table above.
  EXPECT_EQ(SceneExprBuilderT::prefixExprStringWithType(1, 12), "$dp12");
  EXPECT_EQ(SceneExprBuilderT::prefixExprStringWithType(0, "pm25"), "$pm25");
}

// Uses EXPECT_TRUE because an ASSERT would need a function that returns void. A model that cannot
// be built is therefore reported here, and the caller goes on with null.
std::shared_ptr<VanyxSmartSceneDPModel> sceneDp(Value json) {
  auto dp = VanyxSmartSceneDPModel::modelWithJSON(json);
  EXPECT_TRUE(dp);
  return dp;
}

// Adds nothing to its base but a suite name of its own. The plain TEST cases further down use
// another name, since GoogleTest does not allow TEST and TEST_F to share a suite.
class SceneConditionFactoryTest : public SceneCacheTest {};

TEST_F(SceneConditionFactoryTest, DeviceWeatherAndDurationConditions) {
  auto device = cacheDevice(Value{{"devId", "dev-1"}, {"name", "Sensor"}, {"isOnline", true}});
  // The type sits under "property" here and directly in dpModel for the raw dp below.
  auto boolDp = sceneDp(Value{{"entitySubId", "20"}, {"dpModel", {{"id", 20}, {"property", {{"type", "bool"}}}}}});
  auto rawDp = sceneDp(Value{{"entitySubId", "21"}, {"dpModel", {{"id", 21}, {"type", "raw"}}}});
  // A sub-id of "0" counts as missing: the device creator has to return none for it, as checked
  // near the end of this test.
  auto zeroDp = sceneDp(Value{{"entitySubId", "0"}});
  // A single comparison, ["$dp20","==",true], used for several conditions. The device creator puts
  // it into an outer list, which is why the expected expression has one more pair of brackets.
  auto clause = SceneExprBuilderT::createBoolExprWithType(20, true, 1);

  auto condition = SceneConditionFactoryT::createDeviceConditionWithDevice(device, boolDp, clause);
  ASSERT_TRUE(condition);
  EXPECT_EQ(condition->entityType(), 1);
  EXPECT_EQ(condition->entityId(), "dev-1");
  EXPECT_EQ(condition->entityName(), "Sensor");
  EXPECT_EQ(condition->entitySubIds(), "20");
  EXPECT_EQ(condition->conditionExpressionType(), 1);
  EXPECT_EQ(condition->expr(), Value::parse(R"([["$dp20","==",true]])"));
  // The extra info is an object even though nothing was put into it, so keys can be looked up
  // without a null check.
  EXPECT_TRUE(condition->extraInfo().is_object());
  // The same clause with a raw dp gives expression type 2, where the bool dp gave 1. The entity
  // type 7 comes from this creator, as the device creator gives 1.
  EXPECT_EQ(SceneConditionFactoryT::createPirConditionWithDevice(device, rawDp, clause)->conditionExpressionType(), 2);
  EXPECT_EQ(SceneConditionFactoryT::createPirConditionWithDevice(device, rawDp, clause)->entityType(), 7);

  // The calculate builder already returns its comparison inside an outer list, so this creator
  // must store it unchanged. The last argument, 300, ends up as timeWindow in the extra info
  // beside the fixed calType "duration".
  auto duration = SceneConditionFactoryT::calculateConditionWithDeviceModel(
      device, boolDp, SceneExprBuilderT::buildCalculateExprWithDpId(20, "bool", true), 300);
  ASSERT_TRUE(duration);
  EXPECT_EQ(duration->entityType(), 13);
  EXPECT_EQ(duration->entitySubIds(), "20");
  EXPECT_EQ(duration->expr(), Value::parse(R"([[[["$dp20","==",true],"condCalculate","$calObj"],"==",true]])"));
  EXPECT_EQ(duration->extraInfo(), (Value{{"timeWindow", 300.0}, {"calType", "duration"}}));

  // The condition creators take the city as a shared pointer, while the sun expression builder
  // takes a plain one. The numeric id 1001 is expected back as the text "1001" in entityId.
  auto city = std::shared_ptr<VanyxSmartCityModel>(VanyxSmartCityModel::modelWithJSON(Value{{"cityId", 1001}, {"city", "Oslo"}}));
  auto weatherDp = sceneDp(Value{{"entityType", 3}, {"entitySubId", "temp"}});
  // The threshold 0 has to survive as a number in the expression, and the clause is put into an
  // outer list as it is for devices.
  auto weather = SceneConditionFactoryT::createWhetherConditionWithCity(city, weatherDp, SceneExprBuilderT::createValueExprWithType("temp", "<", 0, 2));
  ASSERT_TRUE(weather);
  EXPECT_EQ(weather->entityId(), "1001");
  EXPECT_EQ(weather->entityName(), "Oslo");
  EXPECT_EQ(weather->entityType(), 3);
  EXPECT_EQ(weather->entitySubIds(), "temp");
  EXPECT_EQ(weather->expr(), Value::parse(R"([["$temp","<",0]])"));
  EXPECT_TRUE(weather->isWeather());

  // Every missing input gives none.
  auto noSub = sceneDp(Value{{"entityType", 3}, {"entitySubId", ""}});
  EXPECT_FALSE(SceneConditionFactoryT::createDeviceConditionWithDevice(device, zeroDp, clause));
  EXPECT_FALSE(SceneConditionFactoryT::createDeviceConditionWithDevice(nullptr, boolDp, clause));
  EXPECT_FALSE(SceneConditionFactoryT::createDeviceConditionWithDevice(device, boolDp, nullptr));
  EXPECT_FALSE(SceneConditionFactoryT::calculateConditionWithDeviceModel(device, nullptr, clause, 1));
  EXPECT_FALSE(SceneConditionFactoryT::createWhetherConditionWithCity(city, noSub, clause));
  EXPECT_FALSE(SceneConditionFactoryT::createWhetherConditionWithCity(nullptr, weatherDp, clause));
}

TEST(SceneConditionFactory, TimerSunGeofenceMemberAndManualConditions) {
  auto city = std::shared_ptr<VanyxSmartCityModel>(VanyxSmartCityModel::modelWithJSON(Value{{"cityId", 7}, {"city", "Rome"}}));
  // The builder's result is already a list with one object, so it is stored as it is. The city
  // gives only the display name here; the entity id is a fixed word.
  auto sun = SceneConditionFactoryT::createSunsetriseTimerConditionWithCity(city, SceneExprBuilderT::createSunsetriseTimerExprWithCity(city.get(), 2, -30));
  ASSERT_TRUE(sun);
  EXPECT_EQ(sun->entityType(), 16);
  EXPECT_EQ(sun->entityId(), "sunsetriseTimer");
  EXPECT_TRUE(sun->isSunsetrise());
  EXPECT_EQ(sun->entityName(), "Rome");
  EXPECT_EQ(sun->expr(), Value::parse(R"([{"cityId":"7","type":"sunset","sunset":-30}])"));

  auto timer = SceneConditionFactoryT::createTimerConditionWithExprModel(SceneExprBuilderT::createTimerExprWithTimeZoneId("UTC", "1", "d", "t"));
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->entityType(), 6);
  EXPECT_EQ(timer->entitySubIds(), "timer");
  EXPECT_EQ(timer->expr().size(), 1u);

  // Takes the event number instead of an expression and builds that itself: event 1 becomes
  // "exit". The entity id stays empty, and the title goes into the extra info.
  auto fence = SceneConditionFactoryT::createGeoFenceConditionWithGeoType(1, 52.5, 13.4, 100, std::string("Home"));
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->entityType(), 10);
  EXPECT_EQ(fence->entitySubIds(), "condition");
  EXPECT_TRUE(fence->entityId().empty());
  EXPECT_EQ(fence->expr(), Value::parse(R"([["$action","==","exit"]])"));
  EXPECT_EQ(fence->extraInfo()["geotitle"], "Home");

  // The member ids go into the expression and the member names become the entity name. "$devId" in
  // the expression is a fixed word and is not replaced by lock-1.
  auto member = SceneConditionFactoryT::memberBackHomeConditionWithDevId("lock-1", "12", "m1", "Ann");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->entityType(), 11);
  EXPECT_EQ(member->entityName(), "Ann");
  EXPECT_EQ(member->entitySubIds(), "12");
  EXPECT_EQ(member->expr(), Value::parse(R"([[["$devId","lockRecognition","$allData"],"inRange","m1"]])"));

  auto manual = SceneConditionFactoryT::createManualExecuteCondition();
  EXPECT_EQ(manual->entityType(), 99);
  EXPECT_EQ(manual->entityName(), "");  // the host app has no text for it here

  // The conditions are built while the table is filled, and the loop only checks that each is
  // null. The geofence rows expect none for a missing title, for event 2 and for a radius,
  // latitude or longitude of 0. The four member rows each leave a different one of the four texts
  // empty.
  struct NullCase {
    const char* name;
    std::shared_ptr<VanyxSmartSceneConditionModel> condition;
  } nulls[] = {
      {"sun without expression", SceneConditionFactoryT::createSunsetriseTimerConditionWithCity(city, nullptr)},
      {"timer without expression", SceneConditionFactoryT::createTimerConditionWithExprModel(nullptr)},
      {"geofence event 2", SceneConditionFactoryT::createGeoFenceConditionWithGeoType(2, 52.5, 13.4, 100, std::string("Home"))},
      {"geofence null title", SceneConditionFactoryT::createGeoFenceConditionWithGeoType(0, 52.5, 13.4, 100, std::nullopt)},
      {"geofence radius 0", SceneConditionFactoryT::createGeoFenceConditionWithGeoType(0, 52.5, 13.4, 0.0, std::string("Home"))},
      {"geofence latitude 0", SceneConditionFactoryT::createGeoFenceConditionWithGeoType(0, 0.0, 13.4, 10, std::string("Home"))},
      {"geofence longitude 0", SceneConditionFactoryT::createGeoFenceConditionWithGeoType(0, 52.5, 0.0, 10, std::string("Home"))},
      {"member without device", SceneConditionFactoryT::memberBackHomeConditionWithDevId("", "12", "m1", "Ann")},
      {"member without sub-id", SceneConditionFactoryT::memberBackHomeConditionWithDevId("lock", "", "m1", "Ann")},
      {"member without ids", SceneConditionFactoryT::memberBackHomeConditionWithDevId("lock", "12", "", "Ann")},
      {"member without names", SceneConditionFactoryT::memberBackHomeConditionWithDevId("lock", "12", "m1", "")},
  };
  for (const auto& c : nulls) EXPECT_FALSE(c.condition) << c.name;
}

TEST(SceneConditionModel, QueriesAndSupportedTypes) {
  // Vectors are compared element by element, so the order of the types is fixed too, not only
  // which ones are in the list.
  const std::vector<int64_t> expected = {1, 3, 6, 7, 9, 10, 11, 12, 13, 16, 28, 30, 31, 99};
  EXPECT_EQ(VanyxSmartSceneConditionModel::supporedConditions(), expected);
  // Comparing addresses shows that both calls return the same list rather than a new copy.
  EXPECT_EQ(&VanyxSmartSceneConditionModel::supporedConditions(), &VanyxSmartSceneConditionModel::supporedConditions());
  for (int64_t type : {2, 8, 100}) EXPECT_FALSE(VanyxSmartSceneConditionModel::isSupportedConditionTypeForAutoType(type));

  // One row for each of the 14 supported types. Sunset and sunrise, type 16, counts as weather
  // along with type 3, and five types (6, 10, 12, 31 and 99) are neither device nor weather.
  struct Case {
    int64_t type;
    bool device;
    bool weather;
  } cases[] = {{1, true, false},  {3, false, true},  {6, false, false},  {7, true, false},  {9, true, false},
               {10, false, false}, {11, true, false}, {12, false, false}, {13, true, false}, {16, false, true},
               {28, true, false}, {30, true, false}, {31, false, false}, {99, false, false}};
  for (const auto& c : cases) {
    // A fresh model with nothing set but its type, so the answers have to follow from the type
    // alone.
    VanyxSmartSceneConditionModel condition;
    condition.setEntityType(c.type);
    EXPECT_EQ(condition.isDevice(), c.device) << c.type;
    EXPECT_EQ(condition.cd_isDevice(), c.device) << c.type;
    EXPECT_EQ(condition.isWeather(), c.weather) << c.type;
    EXPECT_TRUE(condition.isSupportedConditionType()) << c.type;
  }

  // Builds a condition that has only extra info, because the unit queries read nothing else from
  // the table's other fields.
  auto withInfo = [](Value extraInfo) {
    VanyxSmartSceneConditionModel c;
    c.setExtraInfo(std::move(extraInfo));
    return c;
  };
  // An empty tempUnit counts as not given, so originTempUnit is used. Two lines down tempUnit has
  // a text and wins: celsius, although the origin says fahrenheit.
  EXPECT_EQ(withInfo(Value{{"tempUnit", ""}, {"originTempUnit", "fahrenheit"}}).temperatureUnit(), "fahrenheit");
  EXPECT_TRUE(withInfo(Value{{"tempUnit", ""}, {"originTempUnit", "fahrenheit"}}).isFahrenheit());
  EXPECT_TRUE(withInfo(Value{{"tempUnit", "celsius"}, {"originTempUnit", "fahrenheit"}}).isCelsius());
  // Without extra info there is no unit at all; the query does not fall back to a default one.
  EXPECT_EQ(withInfo(Value()).temperatureUnit(), std::nullopt);
  EXPECT_EQ(withInfo(Value{{"windSpeedUnit", "m/s"}}).windSpeedUnit(), "m/s");
  EXPECT_EQ(withInfo(Value()).windSpeedUnit(), std::nullopt);

  // A device condition that names its device is no recommendation, but one with only a product id
  // is. For weather, type 3, the product id is enough even with an entity id set. With neither id
  // the answer is no.
  auto recommend = [](int64_t type, const char* entityId, const char* productId) {
    VanyxSmartSceneConditionModel c;
    c.setEntityType(type);
    c.setEntityId(entityId);
    c.setProductId(productId);
    return c.isRecommend();
  };
  EXPECT_FALSE(recommend(1, "d1", "p1"));
  EXPECT_TRUE(recommend(1, "", "p1"));
  EXPECT_TRUE(recommend(3, "1001", "p1"));
  EXPECT_FALSE(recommend(1, "", ""));
}

TEST_F(SceneConditionFactoryTest, DeviceNormalAndValidChecks) {
  // The checks look devices up in the core cache, so one online and one offline device are placed
  // there. The id "gone" is left out on purpose to stand for a device that is not known.
  cacheDevice(Value{{"devId", "on"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "off"}, {"isOnline", false}});
  // The timer rows pass although no device is called "timer", and even the delete mark does not
  // change that, so both checks matter only for device types. The last row uses the online device,
  // which leaves the mark as the one reason for its failure.
  struct Case {
    const char* name;
    int64_t type;
    const char* entityId;
    bool deleted;
    bool normal;
    bool valid;
  } cases[] = {
      {"timer", 6, "timer", false, true, true},
      {"timer marked deleted", 6, "timer", true, true, true},
      {"online device", 1, "on", false, true, true},
      {"offline device", 1, "off", false, false, false},
      {"missing device", 1, "gone", false, false, false},
      {"deleted device", 7, "on", true, false, false},
  };
  for (const auto& c : cases) {
    VanyxSmartSceneConditionModel condition;
    condition.setEntityType(c.type);
    condition.setEntityId(c.entityId);
    condition.setDevDelMark(c.deleted);
    EXPECT_EQ(condition.checkWhetherDeviceIsNormal(), c.normal) << c.name;
    EXPECT_EQ(condition.isValid(), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vanyx
