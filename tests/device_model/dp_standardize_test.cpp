#include <gtest/gtest.h>

#include "device_model/dp/dp_standardize_service.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

std::shared_ptr<VanyxSmartDeviceModel> lightWithRules(bool standard) {
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setDevId("light");
  model->setProductId("pid");
  model->setStandard(standard);
  VanyxSmartSchemaModelList schema;
  for (auto [id, code] : {std::pair{"1", "switch_led"}, {"2", "bright_value"}, {"3", "work_mode"}, {"4", "temp"}}) {
    schema.push_back(VanyxSmartSchemaModel::modelWithJSON(Value{{"id", id}, {"code", code}, {"type", "obj"}}));
  }
  model->setSchemaArray(schema);
  model->setStandSchemaModel(VanyxSmartStandSchemaModel::modelWithJSON(Value{
      {"functionSchemaList",
       {{{"standardCode", "switch"}, {"strategyCode", "default"}, {"standardType", "Boolean"},
         {"strategyValue", R"({"switch_led":"$","work_mode":"white"})"}},
        {{"standardCode", "bright"}, {"strategyCode", "default"}, {"strategyValue", R"({"bright_value":""})"}},
        {{"standardCode", "fancy"}, {"strategyCode", "nobody_knows"}, {"strategyValue", R"({"bright_value":""})"}}}},
      {"statusSchemaList",
       {{{"dpCode", "switch_led"}, {"strategyCode", "enum"}, {"standardType", "Integer"},
         {"strategyValue", R"({"switch_level":"{\"1\":7,\"0\":3}"})"}},
        {{"dpCode", "bright_value"}, {"strategyCode", "default"}, {"strategyValue", R"({"bright":"$"})"}},
        {{"dpCode", "temp"}, {"strategyCode", "default"}, {"strategyValue", "not json"}}}}}));
  return model;
}

TEST(DpStandardize, PublishThroughFunctionRules) {
  auto light = lightWithRules(false);
  std::optional<VanyxError> error;
  // One code mapped onto two product DPs: two DP ids, no error.
  EXPECT_EQ(VanyxDpStandardizeService::standardizePublishWithDpCodes(Value{{"switch", true}}, *light, &error),
            (Value{{"1", true}, {"3", "white"}}));
  EXPECT_FALSE(error);
  // One code without a rule and one that maps: one DP id and the error.
  EXPECT_EQ(VanyxDpStandardizeService::standardizePublishWithDpCodes(Value{{"nope", 1}, {"bright", 50}}, *light, &error),
            (Value{{"2", 50}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 3005);
  error.reset();
  EXPECT_TRUE(VanyxDpStandardizeService::standardizePublishWithDpCodes(Value{{"fancy", 1}}, *light, &error).empty())
      << "an unsupported strategy is skipped";
  EXPECT_TRUE(error);
  error.reset();
  EXPECT_TRUE(VanyxDpStandardizeService::standardizePublishWithDpCodes(Value::object(), *light, &error).empty());
  EXPECT_TRUE(error);
}

TEST(DpStandardize, ReportThroughStatusRulesAndStandardProducts) {
  auto light = lightWithRules(false);
  std::optional<VanyxError> error;
  EXPECT_EQ(VanyxDpStandardizeService::standardizeReportWithDps(
                Value{{"1", true}, {"2", 40}, {"3", "white"}, {"4", 1}, {"99", 0}}, *light, &error),
            (Value{{"switch_level", 7}, {"bright", 40}}));
  EXPECT_FALSE(error) << "a smaller result is normal";
  EXPECT_TRUE(VanyxDpStandardizeService::standardizeReportWithDps(Value::object(), *light, &error).empty());
  EXPECT_TRUE(error);

  auto standard = lightWithRules(true);
  error.reset();
  EXPECT_EQ(VanyxDpStandardizeService::standardizeReportWithDps(Value{{"2", 40}}, *standard, &error),
            (Value{{"bright_value", 40}}));
  EXPECT_EQ(VanyxDpStandardizeService::standardizePublishWithDpCodes(Value{{"work_mode", "scene"}}, *standard, &error),
            (Value{{"3", "scene"}}));
  EXPECT_FALSE(error);

  auto incompatible = lightWithRules(false);
  incompatible->setStandSchemaModel(nullptr);
  EXPECT_TRUE(VanyxDpStandardizeService::standardizeReportWithDps(Value{{"2", 40}}, *incompatible).empty());
}

TEST(DpStandardize, ConvertValueCaseTable) {
  struct Case {
    const char* what;
    Value value;
    const char* type;
    Value mapping;
    Value out;
  };
  const Case cases[] = {
      {"$ passes the value", 5, "", {{"t", "$"}}, {{"t", 5}}},
      {"empty passes the value", "x", "", {{"t", ""}}, {{"t", "x"}}},
      {"constant text", 5, "", {{"t", "white"}}, {{"t", "white"}}},
      {"JSON fragment that is no object is a constant", 5, "", {{"t", "true"}}, {{"t", "true"}}},
      {"table looked up by text, true is 1", true, "", {{"t", R"({"1":"on","0":"off"})"}}, {{"t", "on"}}},
      {"table by number text", 2, "", {{"t", R"({"2":"two"})"}}, {{"t", "two"}}},
      {"Integer converts the entry", "a", "Integer", {{"t", R"({"a":"12"})"}}, {{"t", 12}}},
      {"Integer without entry gives 0", "b", "Integer", {{"t", R"({"a":1})"}}, {{"t", 0}}},
      {"Boolean without entry gives false", "b", "Boolean", {{"t", R"({"a":1})"}}, {{"t", false}}},
      {"Boolean of an entry", "a", "Boolean", {{"t", R"({"a":1})"}}, {{"t", true}}},
      {"other type without entry gives nothing", "b", "String", {{"t", R"({"a":1})"}}, Value::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxDpStandardizeService::convertValue(c.value, c.type, c.mapping), c.out) << c.what;
  }
  EXPECT_EQ(VanyxSupportStrategy().size(), 10u);
  EXPECT_EQ(VanyxSupportStrategy().front(), "default");
}

}  // namespace
}  // namespace vanyx
