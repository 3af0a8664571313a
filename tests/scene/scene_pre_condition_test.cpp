// Scene pre-conditions: the factory's records and their exact expression keys.
#include <gtest/gtest.h>

#include "scene/model/scene_params.h"
#include "scene/model/scene_pre_condition_model.h"

namespace vanyx {
namespace {

using ScenePreConditionFactoryT = VanyxSmartScenePreConditionFactory;

TEST(ScenePreCondition, FactoriesWriteExactlyTheirKeys) {
  struct Case {
    const char* name;
    std::shared_ptr<VanyxSmartScenePreConditionModel> record;
    const char* expr;
  } cases[] = {
      {"all day", ScenePreConditionFactoryT::creatAllDayPreConditionWithSceneId("s1", std::nullopt, "0111110", "Europe/Rome"),
       R"({"timeInterval":"allDay","start":"00:00","end":"23:59","loops":"0111110","timeZoneId":"Europe/Rome"})"},
      {"daytime", ScenePreConditionFactoryT::createDayTimePreConditionWithSceneId("s1", "pre-1", "1111111", "7", "Rome", "UTC"),
       R"({"timeInterval":"daytime","start":"00:00","end":"23:59","loops":"1111111","cityId":"7","cityName":"Rome",
           "timeZoneId":"UTC"})"},
      {"night", ScenePreConditionFactoryT::createNightTimePreConditionWithSceneId("s1", std::nullopt, "1", "7", "Rome", "UTC"),
       R"({"timeInterval":"night","start":"00:00","end":"23:59","loops":"1","cityId":"7","cityName":"Rome",
           "timeZoneId":"UTC"})"},
      {"custom", ScenePreConditionFactoryT::createCustomTimePreConditionWithSceneId("s1", std::nullopt, "1", "7", "Rome", "UTC",
                                                                  "18:00", "22:30"),
       R"({"timeInterval":"custom","start":"18:00","end":"22:30","loops":"1","cityId":"7","cityName":"Rome",
           "timeZoneId":"UTC"})"},
      {"null loops and time zone", ScenePreConditionFactoryT::creatAllDayPreConditionWithSceneId("s1", std::nullopt, std::nullopt,
                                                                              std::nullopt),
       R"({"timeInterval":"allDay","start":"00:00","end":"23:59"})"},
      {"null city and times", ScenePreConditionFactoryT::createCustomTimePreConditionWithSceneId(
                                  "s1", std::nullopt, "1", std::nullopt, std::nullopt, "UTC", std::nullopt, "22:30"),
       R"({"timeInterval":"custom","end":"22:30","loops":"1","timeZoneId":"UTC"})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.record) << c.name;
    EXPECT_EQ(c.record->condType(), "timeCheck") << c.name;
    EXPECT_EQ(c.record->scenarioId(), "s1") << c.name;
    EXPECT_EQ(c.record->expr(), Value::parse(c.expr)) << c.name;
  }
  EXPECT_EQ(cases[0].record->conditionId(), "");
  EXPECT_EQ(cases[1].record->conditionId(), "pre-1");

  VSmartScenePreconditionParam param;
  param.preconditionType = 7;
  EXPECT_EQ(ScenePreConditionFactoryT::preconditionExpr(param)["timeInterval"], "");
  param.preconditionType = 2;
  param.timeZoneId.reset();
  EXPECT_EQ(ScenePreConditionFactoryT::preconditionExpr(param),
            Value::parse(R"({"timeInterval":"night","start":"00:00","end":"23:59","loops":"1111111"})"));
}

}  // namespace
}  // namespace vanyx
