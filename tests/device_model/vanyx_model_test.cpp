#include <gtest/gtest.h>

#include "device_model/dp/vanyx_model.h"
#include "device_model/dp/vanyx_model_message_filter_service.h"
#include "foundation/clock.h"

namespace vanyx {
namespace {

std::shared_ptr<VanyxSmartVanyxModel> sampleModel() {
  return VanyxSmartVanyxModel::modelWithJSON(Value{
      {"modelId", "m1"},
      {"productId", "pid"},
      {"services",
       {{{"properties",
          {{{"abilityId", 1}, {"code", "temp"}, {"accessMode", "rw"}, {"typeSpec", {{"type", "value"}, {"min", 0}, {"max", 100}}}},
           {{"abilityId", 2}, {"code", "on"}, {"accessMode", "ro"}, {"typeSpec", {{"type", "bool"}}}}}},
         {"actions",
          {{{"abilityId", 10},
            {"code", "beep"},
            {"inputParams", {{{"code", "times"}, {"typeSpec", {{"type", "value"}, {"min", 1}, {"max", 3}}}}}},
            {"outputParams", {{{"code", "ok"}, {"typeSpec", {{"type", "bool"}}}}}}}}},
         {"events", {{{"abilityId", 20}, {"code", "alarm"}, {"outputParams", {{{"code", "level"}, {"typeSpec", {{"type", "string"}, {"maxlen", 3}}}}}}}}}},
        {{"properties", {{{"abilityId", 1}, {"code", "temp"}, {"typeSpec", {{"type", "value"}, {"max", 100}}}}}}}}}});
}

TEST(VanyxModel, DpsFromProperties) {
  auto model = sampleModel();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->dpsFromProperties(Value{{"temp", {{"value", 20}, {"time", 5}}}, {"on", {{"value", true}}}, {"x", {{"value", 1}}}}),
            (Value{{"dps", {{"1", 20}, {"2", true}}}, {"dpsTime", {{"1", 5}}}}));
}

TEST(VanyxModel, TypeSpecCaseTable) {
  struct Case {
    const char* what;
    Value spec;
    bool isPublish;
    Value in;
    std::optional<Value> out;
  };
  const Value strings{{"type", "array"}, {"maxSize", 3}, {"elementTypeSpec", {{"type", "string"}, {"maxlen", 2}}}};
  const Value values{{"type", "array"}, {"maxSize", 3}, {"elementTypeSpec", {{"type", "value"}, {"max", 1}}}};
  const Value structure{{"type", "struct"},
                        {"properties", {{"a", {{"typeSpec", {{"type", "bool"}}}}}, {"b", {{"typeSpec", {{"type", "string"}, {"maxlen", 1}}}}}}}};
  const Case cases[] = {
      {"bool", {{"type", "bool"}}, true, true, true},
      {"bool rejects 1", {{"type", "bool"}}, true, 1, std::nullopt},
      {"bitmap with labels", {{"type", "bitmap"}, {"maxlen", 0}, {"label", {"a", "b", "c", "d"}}}, true, 15, 15},
      {"bitmap over labels", {{"type", "bitmap"}, {"maxlen", 0}, {"label", {"a", "b", "c", "d"}}}, true, 16, std::nullopt},
      {"wide bitmap", {{"type", "bitmap"}, {"maxlen", 64}}, true, INT64_MAX, INT64_MAX},
      {"date of seconds", {{"type", "date"}}, true, "1700000000", "1700000000"},
      {"date of ms", {{"type", "date"}}, true, 1700000000000, 1700000000000},
      {"date of 9", {{"type", "date"}}, true, "170000000", std::nullopt},
      {"date of 14", {{"type", "date"}}, true, "17000000000000", std::nullopt},
      {"raw report empty", {{"type", "raw"}}, false, "", std::nullopt},
      {"raw report not base64", {{"type", "raw"}}, false, "%%%%", std::nullopt},
      {"raw report", {{"type", "raw"}}, false, "AQI=", "0102"},
      {"raw publish", {{"type", "raw"}}, true, "0102", "AQI="},
      {"array too long", strings, true, {"a", "b", "c", "d"}, std::nullopt},
      {"array drops a long string", strings, true, {"a", "bcd", "e"}, Value{"a", "e"}},
      {"array of only invalid", strings, true, {"abc"}, std::nullopt},
      {"array of values is not looked into", values, true, {5, 9}, Value{5, 9}},
      {"struct keeps valid named fields", structure, true, {{"a", true}, {"b", "xy"}, {"c", 1}}, Value{{"a", true}}},
      {"struct without valid field", structure, true, {{"c", 1}}, std::nullopt},
      {"unknown type passes", {{"type", "weird"}}, true, "anything", "anything"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxSmartVanyxModelTypeSpec(c.spec).validForValue(c.in, c.isPublish), c.out) << c.what;
  }
}

class MessageFilterTest : public ::testing::Test {
 protected:
  ManualClock clock;  // now × 100 is predictable
  std::shared_ptr<VanyxSmartVanyxModel> model = sampleModel();
  int64_t now() const { return static_cast<int64_t>(Clock::wallSecondsSince1970() * 100); }
};

TEST_F(MessageFilterTest, PropertyReportsGetTimesAndInvalidEntriesGo) {
  std::optional<VanyxError> error;
  auto out = VanyxVanyxModelMessageFilterService::filterPayload(
      Value{{"temp", 25}, {"on", {{"value", true}, {"time", 7}}}, {"ghost", 1}}, kVanyxModelMessageProperty, *model,
      "dev", false, &error);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Value{{"temp", {{"value", 25}, {"time", now()}}}, {"on", {{"value", true}, {"time", 7}}}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 3005);

  error.reset();
  out = VanyxVanyxModelMessageFilterService::filterPayload(
      Value{{"temp", {{"value", 25}}}, {"on", {{"value", true}, {"extra", 1}}}}, 0, *model, "dev", false, &error);
  EXPECT_EQ(*out, (Value{{"temp", {{"value", 25}, {"time", now()}}}})) << "an item with a further key is the value";
  EXPECT_TRUE(error);

  // Publish: read-only dropped, null kept, empty payload is an error.
  error.reset();
  out = VanyxVanyxModelMessageFilterService::filterPayload(Value{{"on", true}, {"temp", nullptr}}, 0, *model, "dev", true, &error);
  EXPECT_EQ(*out, (Value{{"temp", nullptr}}));
  EXPECT_TRUE(error);
  error.reset();
  EXPECT_EQ(*VanyxVanyxModelMessageFilterService::filterPayload(Value::object(), 0, *model, "dev", true, &error),
            Value::object());
  EXPECT_TRUE(error);
  EXPECT_EQ(VanyxVanyxModelMessageFilterService::filterPayload(Value{{"x", 1}}, 3, *model, "dev", true), (Value{{"x", 1}}));
}

TEST_F(MessageFilterTest, ActionsAndEvents) {
  std::optional<VanyxError> error;
  EXPECT_FALSE(VanyxVanyxModelMessageFilterService::filterPayload(Value{{"actionCode", "nope"}}, 1, *model, "d", true, &error));
  EXPECT_FALSE(error);
  auto out = VanyxVanyxModelMessageFilterService::filterPayload(
      Value{{"actionCode", "beep"}, {"inputParams", {{"times", 2}, {"volume", 9}}}}, 1, *model, "d", true, &error);
  EXPECT_EQ(*out, (Value{{"actionCode", "beep"}, {"inputParams", {{"times", 2}}}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 3005);
  error.reset();
  out = VanyxVanyxModelMessageFilterService::filterPayload(Value{{"actionCode", "beep"}}, 1, *model, "d", true, &error);
  EXPECT_EQ(*out, (Value{{"actionCode", "beep"}, {"inputParams", Value::object()}}));
  EXPECT_FALSE(error);
  out = VanyxVanyxModelMessageFilterService::filterPayload(
      Value{{"actionCode", "beep"}, {"outputParams", {{"ok", true}}}}, 1, *model, "d", false, &error);
  EXPECT_EQ((*out)["outputParams"], (Value{{"ok", true}}));

  EXPECT_FALSE(VanyxVanyxModelMessageFilterService::filterPayload(Value{{"eventCode", "alarm"}}, 2, *model, "d", true));
  EXPECT_FALSE(VanyxVanyxModelMessageFilterService::filterPayload(Value{{"eventCode", "nope"}}, 2, *model, "d", false));
  out = VanyxVanyxModelMessageFilterService::filterPayload(
      Value{{"eventCode", "alarm"}, {"outputParams", {{"level", "high"}}}}, 2, *model, "d", false, &error);
  EXPECT_EQ((*out)["outputParams"], Value::object()) << "too long for maxlen 3";
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace vanyx
