#include "foundation/json.h"

#include <gtest/gtest.h>

#include <array>

namespace vanyx {
namespace {

TEST(JsonTest, ReadsFragmentsAndRefusesInvalidText) {
  struct Case {
    const char* text;
    std::optional<Value> expected;
  };
  const Case cases[] = {
      {R"({"a":[1,2]})", Value{{"a", {1, 2}}}},
      {"[]", Value::array()},
      {"3", Value(3)},
      {R"("text")", Value("text")},
      {"null", Value()},
      {" true ", Value(true)},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"{'a':1}", std::nullopt},
      {"[1,]", std::nullopt},
      {"1 2", std::nullopt},
      {"\"\xff\"", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = vanyxsdk_objectFromJSONString(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

TEST(JsonTest, WithoutFragmentOptionOnlyContainersAreAccepted) {
  VanyxError error;
  EXPECT_FALSE(vanyxsdk_objectFromJSONString("3", 0, &error));
  EXPECT_EQ(error.code, 1501);
  EXPECT_EQ(error.domain, "com.vanyx.www");
  EXPECT_TRUE(vanyxsdk_objectFromJSONString("[3]", 0, &error));
  VanyxError parseError;
  EXPECT_FALSE(vanyxsdk_objectFromJSONString("[3", 0, &parseError));
  EXPECT_FALSE(parseError.message.empty());
}

TEST(JsonTest, WritesContainersOnly) {
  Value dict{{"b", 1}, {"a", "x"}};
  EXPECT_EQ(vanyxsdk_JSONString(dict), R"({"a":"x","b":1})");
  EXPECT_EQ(vanyxsdk_JSONString(Value::array({true, nullptr})), "[true,null]");
  EXPECT_FALSE(vanyxsdk_JSONString(Value("text")));
  EXPECT_FALSE(vanyxsdk_JSONString(Value()));
  EXPECT_FALSE(vanyxsdk_JSONString(Value{{"bad", "\xff"}}));

  VanyxError error;
  auto pretty = vanyxsdk_JSONStringWithOptions(Value{{"a", 1}}, kVanyxJSONWritingPrettyPrinted, &error);
  EXPECT_EQ(pretty, "{\n  \"a\": 1\n}");
  EXPECT_FALSE(vanyxsdk_JSONStringWithOptions(Value{{"bad", "\xc3"}}, 0, &error));
  EXPECT_EQ(error.code, 1501);
}

TEST(JsonTest, NilSafeDictionaryStoresNullForMissingValuesAndSkipsMissingKeys) {
  std::array<std::optional<Value>, 4> objects{Value(1), std::nullopt, Value("x"), Value(4)};
  std::array<std::optional<std::string>, 3> keys{"a", "b", std::nullopt};
  Value dict = vanyxsdk_dictionaryWithObjects(objects, keys);
  EXPECT_EQ(dict, (Value{{"a", 1}, {"b", nullptr}}));
}

TEST(JsonTest, SafeSetObjectSkipsMissingParts) {
  Value dict = Value::object();
  EXPECT_TRUE(vanyxsdk_safeSetObject(dict, 1, "a"));
  EXPECT_FALSE(vanyxsdk_safeSetObject(dict, Value(), "b"));
  EXPECT_FALSE(vanyxsdk_safeSetObject(dict, 2, Value()));
  EXPECT_TRUE(vanyxsdk_safeSetObject(dict, "v", 7));  // a number key is stored under its text
  EXPECT_EQ(dict, (Value{{"a", 1}, {"7", "v"}}));

  Value notADict = Value::array();
  EXPECT_FALSE(vanyxsdk_safeSetObject(notADict, 1, "a"));
  EXPECT_EQ(notADict, Value::array());
  Value none;
  EXPECT_TRUE(vanyxsdk_safeSetObject(none, 1, "a"));
  EXPECT_EQ(none, (Value{{"a", 1}}));
}

}  // namespace
}  // namespace vanyx
