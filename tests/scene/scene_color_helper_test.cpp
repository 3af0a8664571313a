/*
 * Checks the colour helper's pure conversions with fixed inputs and results: numbers to hex
 * fields, colour values to device commands, temperature to RGB, and hex text to colour and HSV.
 * The later functions build on the earlier results, so the temperature colours pinned in one table
 * appear again as HSV and colour values in the last test.
 */
#include <gtest/gtest.h>

#include "scene/model/scene_color_helper.h"

namespace vanyx {
namespace {

using Helper = VanyxSmartSceneColorHelper;

TEST(SceneColorHelper, HexFieldsArePaddedNeverCut) {
  // The digit count is a minimum: 10 in four digits is "000a", while 4096 in two keeps all of
  // "1000". Zero digits still give "0".
  struct Case {
    int64_t value, digits;
    const char* hex;
  } cases[] = {
      {255, 2, "ff"}, {10, 4, "000a"}, {4096, 2, "1000"}, {0, 0, "0"}, {0, 3, "000"},
      {0xABCDEF, 2, "abcdef"}, {0x123456789AB, 2, "3456789ab"},  // nine digits at most: the lowest nine
      {-5, 2, "00"},                                             // negative values encode as 0
  };
  for (const auto& c : cases) EXPECT_EQ(Helper::getHexByDecimal(c.value, c.digits), c.hex) << c.value;
}

TEST(SceneColorHelper, ColourCommandEncodings) {
  // Three fields of four digits: 360 is 0168 and 1000 is 03e8. The beacon form shortens the last
  // two to two digits, so 120, 100, 50 becomes 0078, 64, 32.
  EXPECT_EQ(Helper::encodeNewHsvWithH(360, 1000, 1000), "016803e803e8");
  EXPECT_EQ(Helper::beaconHSVWithHue(120, 100, 50), "00786432");
  EXPECT_EQ(Helper::matterHSVWithHue(127, 254), "7ffe");
  // Red, green and blue take two digits each, the hue four and the last two values two each, 14 in
  // all.
  EXPECT_EQ(Helper::rgbhlsvWithR(255, 0, 0, 0, 0, 255, 255), "ff00000000ffff");
  EXPECT_EQ(Helper::rgbHexWithRed(1, 2, 3), "010203");
  EXPECT_EQ(Helper::rgbHexWithRed(1, 2, 3, 255), "010203ff");
}

TEST(SceneColorHelper, TemperatureColoursWhateverTheBrightness) {
  struct Case {
    int64_t temperature;
    const char* rgb;
  } cases[] = {{0, "ffa246"}, {307, "ffd8b5"}, {500, "ffeee5"}, {1000, "d4e1ff"}};
  for (const auto& c : cases) {
    for (int64_t brightness : {0, 500, 1000}) EXPECT_EQ(Helper::rgbWithBright(brightness, c.temperature), c.rgb);
  }
  // Outside 0..1000 the temperature is limited first.
  EXPECT_EQ(Helper::rgbWithBright(0, -40), "ffa246");
  EXPECT_EQ(Helper::rgbWithBright(0, 2000), "d4e1ff");
}

TEST(SceneColorHelper, HexColourTexts) {
  // Divided as float and only then widened, because the colours are compared exactly and 128.0 /
  // 255.0 in double is a slightly different number.
  const float kHalf = 128.0f / 255.0f;
  const VanyxSceneColor orange{1.0, static_cast<double>(kHalf), 0.0, 1.0};
  // The result for a text of the wrong length. A text of the right length with no hex in it gives
  // black with alpha 1 instead.
  const VanyxSceneColor clear{};
  struct Case {
    const char* text;
    VanyxSceneColor color;
  } cases[] = {
      {"  #ff8000\n", orange},
      {"0XFF8000", orange},
      {"0xff8000", orange},
      {"ff8000", orange},
      {"FF800080", orange},     // the fourth pair is ignored
      {"#FFF", clear},          // too short
      {"12345", clear},         // too short
      {"#FF80001", clear},      // seven characters after "#"
      {"", clear},
      {"GG8000", {0.0, static_cast<double>(kHalf), 0.0, 1.0}},  // a pair that is not hex counts 0
      {"\u00a0#ff8000\u3000", orange},                         // wide blanks are trimmed too
      {"#\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", {0, 0, 0, 1}},  // six characters, none hex
  };
  for (const auto& c : cases) EXPECT_EQ(Helper::colorWithHexString(c.text), c.color) << c.text;
}

TEST(SceneColorHelper, HsvOfHexColours) {
  // The hue is a fraction of the full circle, so green at 120 degrees is 1/3 and magenta at 300
  // degrees is 5/6.
  struct Case {
    const char* text;
    double h, s, v;
  } cases[] = {
      {"#ff0000", 0, 1, 1},       {"#00ff00", 1.0 / 3, 1, 1}, {"#0000ff", 2.0 / 3, 1, 1},
      {"#ffffff", 0, 0, 1},       {"#000000", 0, 0, 0},       {"#FFF", 0, 0, 0},  // clear: 0, 0, 0
      {"#ff00ff", 5.0 / 6, 1, 1},
  };
  for (const auto& c : cases) {
    auto hsv = Helper::hsvWithRgb(c.text);
    EXPECT_NEAR(hsv[0], c.h, 1e-6) << c.text;
    EXPECT_NEAR(hsv[1], c.s, 1e-6) << c.text;
    EXPECT_NEAR(hsv[2], c.v, 1e-6) << c.text;
  }
  // The brightness becomes the HSV value on a scale of 1000, so 400 gives 0.4 whatever the
  // temperature's own colour.
  auto hsv = Helper::hsvWithBright(400, 1000);
  EXPECT_DOUBLE_EQ(hsv[2], 0.4);
  // Full brightness gives the plain colour of temperature 1000, which is d4e1ff, or 212, 225, 255.
  auto color = Helper::hsvColorWithBright(1000, 1000);
  EXPECT_NEAR(color.red, 212.0 / 255, 1e-6);
  EXPECT_NEAR(color.green, 225.0 / 255, 1e-6);
  EXPECT_NEAR(color.blue, 1.0, 1e-6);
  EXPECT_EQ(color.alpha, 1.0);
}

}  // namespace
}  // namespace vanyx
