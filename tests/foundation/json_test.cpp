/*
 * Pins the JSON layer from text to value and back: what the parser accepts, the depth and size
 * limits, redaction for logs, and the helpers that build dictionaries around missing parts.
 * Parsing reports refusal through an empty optional and, when asked, an error object, so the tests
 * check both. The limits are shared by the whole process and several tests count on the default
 * depth of 64, so a test that changes them must put them back.
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "foundation/bytes.h"
#include "foundation/redact.h"

namespace vanyx {
namespace {

TEST(JsonTest, ReadsFragmentsAndRefusesInvalidText) {
  struct Case {
    const char* text;
    // Empty means the text must be refused. The "null" case expects a filled optional holding a
    // null value, so a parsed null and a failed parse stay distinct.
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

// With depth 2 and the default inner text this gives "[[1]]". A container passed as the inner text
// adds its own level on top of the depth.
std::string nestedArrays(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Restores the process-wide limits a test changed.
struct JsonLimitsGuard {
  // Zero selects the built-in default, not a limit of nothing. Being a destructor, this also runs
  // when a failed ASSERT leaves the test early.
  ~JsonLimitsGuard() {
    vanyxsdk_setJSONMaxDepth(0);
    vanyxsdk_setJSONMaxBytes(0);
  }
};

TEST(JsonTest, RefusesTextNestedDeeperThanTheLimit) {
  EXPECT_EQ(vanyxsdk_JSONMaxDepth(), 64u);
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string mixed;
  // Each round opens a dictionary and an array, so 32 rounds make 64 levels; the closing text must
  // therefore repeat "]}", inner bracket first.
  for (int i = 0; i < 32; ++i) mixed += R"({"a":[)";
  std::string mixedEnd;
  for (int i = 0; i < 32; ++i) mixedEnd += "]}";
  const Case cases[] = {
      {nestedArrays(64), true},
      {nestedArrays(65), false},
      {mixed + "1" + mixedEnd, true},                  // 64 levels of dictionaries and arrays
      {"[" + mixed + "1" + mixedEnd + "]", false},     // 65
      {"[\"" + std::string(200, '[') + "\"]", true},   // brackets inside a text are no nesting
      {R"(["\"[[[[)" + std::string(100, '[') + R"("])", true},  // nor after an escaped quote
      {nestedArrays(8000), false},                     // the datagram that overflowed the LAN thread
      {"[" + std::string(100, '[') + "]", false},     // refused before the parser even sees it is broken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    VanyxError error;
    auto parsed = vanyxsdk_objectFromJSONString(c.text, 0, &error);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    // The length picks which refusals must also name the limit: the mixed text of 259 characters
    // and the 8000-level one do, while 65 plain arrays (131 characters) are checked for refusal
    // alone.
    if (!c.accepted && c.text.size() > 150) {
      EXPECT_EQ(error.code, 1501);
      EXPECT_NE(error.message.find("nested deeper than the limit of 64"), std::string::npos) << error.message;
    }
  }
}

TEST(JsonTest, DepthAndSizeLimitsAreSettings) {
  JsonLimitsGuard guard;
  vanyxsdk_setJSONMaxDepth(3);
  EXPECT_TRUE(vanyxsdk_objectFromJSONString(nestedArrays(3)));
  EXPECT_FALSE(vanyxsdk_objectFromJSONString(nestedArrays(4)));
  vanyxsdk_setJSONMaxDepth(0);
  EXPECT_EQ(vanyxsdk_JSONMaxDepth(), kVanyxJSONDefaultMaxDepth);

  EXPECT_EQ(vanyxsdk_JSONMaxBytes(), 64u * 1024 * 1024);
  vanyxsdk_setJSONMaxBytes(16);
  // The size limit is inclusive: these 16 characters pass, and the same text with one more digit,
  // 17, is refused.
  const std::string sixteen = R"({"a":"12345678"})";
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_TRUE(vanyxsdk_objectFromJSONString(sixteen));
  VanyxError error;
  EXPECT_FALSE(vanyxsdk_objectFromJSONString(R"({"a":"123456789"})", 0, &error));
  EXPECT_NE(error.message.find("longer than the limit of 16"), std::string::npos) << error.message;
  const Bytes data(sixteen.begin(), sixteen.end());
  EXPECT_EQ(vanyxsdk_objectFromJSONData(data), Value({{"a", "12345678"}}));
}

TEST(JsonTest, RedactionStopsAtTheDepthLimit) {
  // A value built in code can nest deeper than any parsed one: redaction masks what lies below the limit
  // instead of recursing through it, and deep or oversized text is never echoed into a log.
  Value deep = Value{{"localKey", "k"}};
  for (int i = 0; i < 1000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const Value out = vanyxsdk_redacted(deep);
  const Value* at = &out;
  size_t depth = 0;
  // Follows the first element down until something is no longer an array. The 64 outer arrays
  // survive and the 65th is replaced by the mask, so the dictionary at the bottom is never
  // reached.
  while (at->is_array()) {
    at = &(*at)[0];
    ++depth;
  }
  EXPECT_EQ(depth, 64u);
  EXPECT_EQ(*at, "***");

  // One array, 64 more and the dictionary make 66 levels, too deep to parse, so the key cannot be
  // found and masked; the secret must still stay out of the result.
  const std::string text = "[" + nestedArrays(64, R"({"localKey":"secret!"})") + "]";
  const std::string logged = vanyxsdk_redactedJSONString(text);
  EXPECT_EQ(logged.find("secret!"), std::string::npos) << logged;
  EXPECT_EQ(vanyxsdk_redactedJSONString("not json"), "not json");
}

TEST(JsonTest, WithoutFragmentOptionOnlyContainersAreAccepted) {
  VanyxError error;
  // A bare 3 is valid JSON, but options of 0 demand an array or dictionary at the top; the
  // one-argument call used earlier accepts it.
  EXPECT_FALSE(vanyxsdk_objectFromJSONString("3", 0, &error));
  EXPECT_EQ(error.code, 1501);
  EXPECT_EQ(error.domain, "com.vanyx.www");
  EXPECT_TRUE(vanyxsdk_objectFromJSONString("[3]", 0, &error));
  // A fresh error object, so the message checked below can't be left over from the refusal of "3".
  VanyxError parseError;
  EXPECT_FALSE(vanyxsdk_objectFromJSONString("[3", 0, &parseError));
  EXPECT_FALSE(parseError.message.empty());
}

TEST(JsonTest, WritesContainersOnly) {
  // The keys are given as b, a and written as a, b: the output is sorted, not in insertion order.
  Value dict{{"b", 1}, {"a", "x"}};
  EXPECT_EQ(vanyxsdk_JSONString(dict), R"({"a":"x","b":1})");
  EXPECT_EQ(vanyxsdk_JSONString(Value::array({true, nullptr})), "[true,null]");
  EXPECT_FALSE(vanyxsdk_JSONString(Value("text")));
  EXPECT_FALSE(vanyxsdk_JSONString(Value()));
  EXPECT_FALSE(vanyxsdk_JSONString(Value{{"bad", "\xff"}}));

  VanyxError error;
  auto pretty = vanyxsdk_JSONStringWithOptions(Value{{"a", 1}}, kVanyxJSONWritingPrettyPrinted, &error);
  EXPECT_EQ(pretty, "{\n  \"a\": 1\n}");
  // 0xc3 opens a two-byte UTF-8 sequence that never ends, so writing fails with an error instead
  // of emitting broken text.
  EXPECT_FALSE(vanyxsdk_JSONStringWithOptions(Value{{"bad", "\xc3"}}, 0, &error));
  EXPECT_EQ(error.code, 1501);
}

TEST(JsonTest, NilSafeDictionaryStoresNullForMissingValuesAndSkipsMissingKeys) {
  // Pairing goes by index: 1 goes under "a", the missing object becomes null under "b", "x" is
  // dropped for its missing key, and 4 has no key slot at all.
  std::array<std::optional<Value>, 4> objects{Value(1), std::nullopt, Value("x"), Value(4)};
  std::array<std::optional<std::string>, 3> keys{"a", "b", std::nullopt};
  Value dict = vanyxsdk_dictionaryWithObjects(objects, keys);
  EXPECT_EQ(dict, (Value{{"a", 1}, {"b", nullptr}}));
}

TEST(JsonTest, SafeSetObjectSkipsMissingParts) {
  Value dict = Value::object();
  EXPECT_TRUE(vanyxsdk_safeSetObject(dict, 1, "a"));
  // Unlike the dictionary builder above, a null value here adds no entry, not even a null one.
  EXPECT_FALSE(vanyxsdk_safeSetObject(dict, Value(), "b"));
  EXPECT_FALSE(vanyxsdk_safeSetObject(dict, 2, Value()));
  EXPECT_TRUE(vanyxsdk_safeSetObject(dict, "v", 7));  // a number key is stored under its text
  EXPECT_EQ(dict, (Value{{"a", 1}, {"7", "v"}}));

  Value notADict = Value::array();
  EXPECT_FALSE(vanyxsdk_safeSetObject(notADict, 1, "a"));
  EXPECT_EQ(notADict, Value::array());
  // A null target turns into a dictionary on the first set, whereas the array above is refused and
  // left unchanged.
  Value none;
  EXPECT_TRUE(vanyxsdk_safeSetObject(none, 1, "a"));
  EXPECT_EQ(none, (Value{{"a", 1}}));
}

}  // namespace
}  // namespace vanyx
