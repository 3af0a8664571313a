// The weather reading model: its dictionary under the plain weather keys, and mapping back from them.
#include <gtest/gtest.h>

#include "ble/extras/voice/ble_weather_model.h"

namespace vanyx {
namespace {

// A reading without a condition leaves w.conditionNum.0 out of the dictionary altogether, while
// zero and negative temperatures are written like the others.
TEST(BleWeatherModelTest, DictionaryUnderThePlainKeys) {
  const struct {
    int64_t temp, high, low;
    std::optional<std::string> condition;
    Value expected;
  } cases[] = {
      {21, 25, 12, "101", Value{{"w.temp.0", 21}, {"w.thigh.0", 25}, {"w.tlow.0", 12}, {"w.conditionNum.0", "101"}}},
      {0, 0, 0, std::nullopt, Value{{"w.temp.0", 0}, {"w.thigh.0", 0}, {"w.tlow.0", 0}}},
      {-5, -1, -12, "", Value{{"w.temp.0", -5}, {"w.thigh.0", -1}, {"w.tlow.0", -12}, {"w.conditionNum.0", ""}}},
  };
  for (const auto& c : cases) {
    VanyxBLEWeatherModel m;
    m.setTemp(c.temp);
    m.setTempH(c.high);
    m.setTempL(c.low);
    m.setCondition(c.condition);
    const Value dict = m.modelToDictionary();
    EXPECT_EQ(dict, c.expected);
    // Pins the stored type beside the value, so a temperature written as a floating number fails
    // here.
    EXPECT_TRUE(dict["w.temp.0"].is_number_integer());
    // The dictionary maps back to the same reading.
    auto back = VanyxBLEWeatherModel::modelWithJSON(dict);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(m)) << dict.dump();
  }
}

TEST(BleWeatherModelTest, TheMapperAlsoReadsTheKeysAsPaths) {
  // Read as a path, w.temp.0 walks from w to temp to 0. Types convert on the way: the text "18"
  // becomes the number 18, and the number 120 becomes the text "120".
  auto m = VanyxBLEWeatherModel::modelWithJSON(
      Value::parse(R"({"w":{"temp":{"0":"18"},"thigh":{"0":22},"tlow":{"0":9},"conditionNum":{"0":120}}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->temp(), 18);
  EXPECT_EQ(m->tempH(), 22);
  EXPECT_EQ(m->tempL(), 9);
  EXPECT_EQ(m->condition(), "120");
}

}  // namespace
}  // namespace vanyx
