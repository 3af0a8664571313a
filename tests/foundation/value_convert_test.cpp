#include "foundation/value_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/sdk_util.h"

namespace vanyx {
namespace {

struct ConvertCase {
  const char* name;
  Value value;
  std::string text;
  int64_t integer;
  uint64_t unsignedInteger;
  double real;
  bool truth;
};

TEST(ValueConvertTest, ConvertsEveryKindOfValue) {
  const ConvertCase cases[] = {
      {"missing", Value(), "", 0, 0, 0, false},
      {"text null", "null", "", 0, 0, 0, false},
      {"text NULL", "NuLL", "", 0, 0, 0, false},
      {"empty text", "", "", 0, 0, 0, true},
      {"text zero", "0", "0", 0, 0, 0, true},
      {"leading digits", "42abc", "42abc", 42, 42, 42, true},
      {"blanks and sign", "  -17.9 units", "  -17.9 units", -17, static_cast<uint64_t>(-17), -17.9, true},
      {"no digits", "abc", "abc", 0, 0, 0, true},
      {"exponent", "2.5e1x", "2.5e1x", 2, 2, 25, true},
      {"text 2^63 saturates", "9223372036854775808", "9223372036854775808", std::numeric_limits<int64_t>::max(),
       static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 9223372036854775808.0, true},
      {"text -2^63 is the least", "-9223372036854775808", "-9223372036854775808", std::numeric_limits<int64_t>::min(),
       static_cast<uint64_t>(std::numeric_limits<int64_t>::min()), -9223372036854775808.0, true},
      {"int overflow saturates", "99999999999999999999", "99999999999999999999",
       std::numeric_limits<int64_t>::max(), static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 1e20, true},
      {"true", true, "1", 1, 1, 1, true},
      {"false", false, "0", 0, 0, 0, false},
      {"integer", 7, "7", 7, 7, 7, true},
      {"negative into unsigned", -1, "-1", -1, std::numeric_limits<uint64_t>::max(), -1, true},
      {"zero", 0, "0", 0, 0, 0, false},
      {"large unsigned", std::numeric_limits<uint64_t>::max(), "18446744073709551615", -1,
       std::numeric_limits<uint64_t>::max(), 1.8446744073709552e19, true},
      {"whole double", 3.0, "3", 3, 3, 3, true},
      {"fraction", 0.1, "0.1", 0, 0, 0.1, true},
      {"negative fraction", -2.75, "-2.75", -2, static_cast<uint64_t>(-2), -2.75, true},
      {"dictionary", Value{{"a", 1}}, R"({"a":1})", 0, 0, 0, true},
      {"array", Value::array({1, 2}), "[1,2]", 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vanyxsdk_toString(c.value), c.text);
    EXPECT_EQ(vanyxsdk_toInt(c.value), c.integer);
    EXPECT_EQ(vanyxsdk_toUInt(c.value), c.unsignedInteger);
    EXPECT_DOUBLE_EQ(vanyxsdk_toDouble(c.value), c.real);
    EXPECT_FLOAT_EQ(vanyxsdk_toFloat(c.value), static_cast<float>(c.real));
    EXPECT_EQ(vanyxsdk_toBool(c.value), c.truth);
  }
}

TEST(ValueConvertTest, FloatsAtAndBeyondTheIntegerRangesSaturate) {
  constexpr double kTwo63 = 9223372036854775808.0;   // 2^63: one past the largest int64
  constexpr double kTwo64 = 18446744073709551616.0;  // 2^64: one past the largest uint64
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double value;
    int64_t integer;
    uint64_t unsignedInteger;
  } cases[] = {
      {"2^63", kTwo63, kMax, uint64_t{1} << 63},
      {"just below 2^63", std::nextafter(kTwo63, 0.0), 9223372036854774784, 9223372036854774784u},
      {"-2^63", -kTwo63, kMin, static_cast<uint64_t>(kMin)},
      {"below -2^63", -kTwo64, kMin, static_cast<uint64_t>(kMin)},
      {"2^64", kTwo64, kMax, kUMax},
      {"just below 2^64", std::nextafter(kTwo64, 0.0), kMax, 18446744073709549568u},
      {"infinity", inf, kMax, kUMax},
      {"minus infinity", -inf, kMin, static_cast<uint64_t>(kMin)},
      {"not a number", std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vanyxsdk_toInt(Value(c.value)), c.integer);
    EXPECT_EQ(vanyxsdk_toUInt(Value(c.value)), c.unsignedInteger);
  }
}

TEST(ValueConvertTest, ContainersOnlyFromTheirOwnKind) {
  Value dict{{"k", "v"}};
  Value list = Value::array({1});
  EXPECT_EQ(vanyxsdk_toDictionary(dict), &dict);
  EXPECT_EQ(vanyxsdk_toDictionary(list), nullptr);
  EXPECT_EQ(vanyxsdk_toDictionary(Value("{}")), nullptr);
  EXPECT_EQ(vanyxsdk_toArray(list), &list);
  EXPECT_EQ(vanyxsdk_toArray(dict), nullptr);
  EXPECT_EQ(vanyxsdk_toArray(Value()), nullptr);
}

TEST(ValueConvertTest, HexScansLeadingDigits) {
  const std::pair<Value, uint32_t> cases[] = {
      {"ff", 0xff},         {"FFzz", 0xff},          {"0x1A", 0x1a},     {"  10", 0x10},
      {"zz", 0},            {"", 0},                 {Value(), 0},       {"123456789", 0xffffffff},
      {"ffffffff", 0xffffffff}, {"0x", 0},           {10, 0x10},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(vanyxsdk_hexToUInt(value), expected);
    if (value.is_string()) {
      EXPECT_EQ(VanyxSDKUtil::vanyxsdk_getIntValueByHex(value.get<std::string>()), expected);
    }
  }
  EXPECT_EQ(vanyxsdk_hexToUInt(Bytes{0x01, 0x2f}), 0x012fu);
  EXPECT_EQ(vanyxsdk_hexToUInt(Bytes{}), 0u);
}

TEST(ValueConvertTest, RandomIntStaysInTheClosedRangeAndReachesBothEnds) {
  bool sawMin = false, sawMax = false;
  for (int i = 0; i < 2000; ++i) {
    int64_t r = vanyxsdk_randomIntBetweenMin(-2, 2);
    ASSERT_GE(r, -2);
    ASSERT_LE(r, 2);
    sawMin |= r == -2;
    sawMax |= r == 2;
  }
  EXPECT_TRUE(sawMin);
  EXPECT_TRUE(sawMax);
  EXPECT_EQ(vanyxsdk_randomIntBetweenMin(5, 5), 5);
}

}  // namespace
}  // namespace vanyx
