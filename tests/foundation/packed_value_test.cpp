#include "foundation/packed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vanyx {
namespace {

// Equal as values and in the kind of every member (== alone takes 5 and 5u, or 1 and 1.0, as the same).
void expectSameInEveryRespect(const Value& expected, const Value& actual) {
  ASSERT_EQ(expected.type(), actual.type()) << expected.dump();
  if (expected.is_structured()) {
    ASSERT_EQ(expected.size(), actual.size());
    if (expected.is_object()) {
      for (const auto& [key, member] : expected.items()) {
        ASSERT_TRUE(actual.contains(key)) << key;
        expectSameInEveryRespect(member, actual[key]);
      }
    } else {
      for (size_t i = 0; i < expected.size(); ++i) expectSameInEveryRespect(expected[i], actual[i]);
    }
  } else if (expected.is_number_float() && std::isnan(expected.get<double>())) {
    EXPECT_TRUE(std::isnan(actual.get<double>()));
  } else if (expected.is_binary()) {
    EXPECT_EQ(expected.get_binary(), actual.get_binary());
    EXPECT_EQ(expected.get_binary().has_subtype(), actual.get_binary().has_subtype());
  } else {
    EXPECT_EQ(expected, actual);
  }
}

TEST(PackedValueTest, UnpacksEveryKindOfValueAsItWasPacked) {
  const Value cases[] = {
      Value(true),
      Value(false),
      Value(int64_t{0}),
      Value(int64_t{5}),
      Value(int64_t{-1}),
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<int64_t>::max()),
      Value(uint64_t{0}),
      Value(std::numeric_limits<uint64_t>::max()),
      Value(0.0),
      Value(-2.5e-300),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value(std::string("with\0nul and \xff bytes", 20)),
      Value(std::string(300, 'x')),
      Value::binary({1, 2, 3}),
      Value::binary({}, 7),
      Value::array(),
      Value::object(),
      Value::array({nullptr, 1, -1, 1.5, "a", Value::object(), Value::array({Value::array()})}),
      Value::parse(R"({"devId":"vx1","dps":{"1":true,"2":25},"homeId":41720561,"pv":"2.2","lat":52.52,
                      "nested":{"list":[{"a":null},{"b":[0,-7]}],"empty":{}}})"),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.is_binary() ? std::string("binary") : value.dump(-1, ' ', false, Value::error_handler_t::replace));
    VanyxPackedValue packed(value);
    EXPECT_FALSE(packed.isNull());
    expectSameInEveryRespect(value, packed.unpack());
  }
  EXPECT_TRUE(VanyxPackedValue().isNull());
  EXPECT_TRUE(VanyxPackedValue(Value()).isNull());
  EXPECT_TRUE(VanyxPackedValue(Value()).unpack().is_null());
}

TEST(PackedValueTest, TakesAboutTheSpaceOfTheJsonText) {
  Value record = Value::object();
  for (int i = 0; i < 100; ++i) record["key" + std::to_string(i)] = {{"name", "device"}, {"n", i}, {"on", true}};
  const VanyxPackedValue packed(record);
  EXPECT_LE(packed.byteSize(), record.dump().size());
  expectSameInEveryRespect(record, packed.unpack());
}

}  // namespace
}  // namespace vanyx
