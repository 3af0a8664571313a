// VanyxSmartSceneColorHelper: the number and colour conversions behind the scene editor's light actions:
// integers to fixed-width hex fields, hex colour texts to colours, RGB and HSV, and colour temperature to
// RGB. Colours are doubles from 0 to 1; HSV hue is a fraction of a full turn.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vanyx {

struct VanyxSceneColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;  // all four 0: the clear colour
  bool operator==(const VanyxSceneColor&) const = default;
};

// Hue, saturation, value, each 0 to 1.
using VanyxSceneHSV = std::array<double, 3>;

class VanyxSmartSceneColorHelper {
 public:
  // Lower-case hex digits of `value` (its lowest nine when wider; a negative value as 0), zero-padded on the
  // left to at least `minDigits`. A wider value makes the text longer rather than being cut.
  static std::string getHexByDecimal(int64_t value, int64_t minDigits);
  // Hue and saturation in 2 digits each.
  static std::string matterHSVWithHue(int64_t hue, int64_t saturation);
  // Hue in 4 digits, saturation and brightness in 2.
  static std::string beaconHSVWithHue(int64_t hue, int64_t saturation, int64_t brightness);
  // Hue, saturation and value in 4 digits each.
  static std::string encodeNewHsvWithH(int64_t h, int64_t s, int64_t v);
  // Seven values in 2 digits each, in argument order.
  static std::string rgbhlsvWithR(int64_t r, int64_t g, int64_t b, int64_t hh, int64_t hl, int64_t ss, int64_t vv);
  static std::string rgbHexWithRed(int64_t red, int64_t green, int64_t blue);
  static std::string rgbHexWithRed(int64_t red, int64_t green, int64_t blue, int64_t alpha);

  // The colour of a hex text: blanks around it are ignored, case does not matter, a leading "0X" then "#"
  // is dropped; six or eight characters then give red, green and blue from the first three pairs (a pair
  // that is not hex counts 0; each byte / 255 in single precision) with alpha 1. Fewer than six characters,
  // or another length, give the clear colour.
  static VanyxSceneColor colorWithHexString(std::string_view text);
  // The HSV of that colour.
  static VanyxSceneHSV hsvWithRgb(std::string_view text);

  // Six hex digits of the colour of a temperature from 0 (2500 K) to 1000 (9000 K), by a fit of black-body
  // colours; the temperature is limited to that range first. The brightness is not used.
  static std::string rgbWithBright(int64_t brightness, int64_t temperature);
  // Hue and saturation of rgbWithBright's colour, and brightness / 1000 as the value.
  static VanyxSceneHSV hsvWithBright(int64_t brightness, int64_t temperature);
  // The colour of hsvWithBright with alpha 1.
  static VanyxSceneColor hsvColorWithBright(int64_t brightness, int64_t temperature);

  // The standard hexcone conversions. Inputs outside 0 to 1 (or NaN) are brought into range first; a hue of
  // 1 is the hue 0.
  static VanyxSceneColor colorWithHSV(double hue, double saturation, double value, double alpha = 1);
  static VanyxSceneHSV hsvOfColor(const VanyxSceneColor& color);
};

}  // namespace vanyx
