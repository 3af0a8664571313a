#include "scene/model/scene_color_helper.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "scene/model/scene_number.h"

namespace vanyx {

namespace {

double unit(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hexDigitValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Decodes UTF-8 into UTF-16 code units (a text's length counts these); a malformed byte counts as one
// replacement character.
std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
    char32_t cp = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : extra == 2 ? (byte & 0x0F) : (byte & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// White space and line breaks as the platform's trimming set knows them.
bool isBlank(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A pair of characters as a hex byte; 0 when either is not a hex digit.
double hexByte(char16_t high, char16_t low) {
  if (high > 0x7F || low > 0x7F || !isHexDigit(static_cast<char>(high)) || !isHexDigit(static_cast<char>(low))) return 0;
  int byte = hexDigitValue(static_cast<char>(high)) * 16 + hexDigitValue(static_cast<char>(low));
  return static_cast<double>(static_cast<float>(byte) / 255.0f);
}

int64_t clampByte(double value) { return std::clamp<int64_t>(scene::truncToInt(value), 0, 255); }

}  // namespace

std::string VanyxSmartSceneColorHelper::getHexByDecimal(int64_t value, int64_t minDigits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Nine hex digits at most: a wider value keeps its lowest nine.
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value) & 0xFFFFFFFFFull;
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (minDigits > static_cast<int64_t>(hex.size())) hex.insert(0, static_cast<size_t>(minDigits) - hex.size(), '0');
  return hex;
}

std::string VanyxSmartSceneColorHelper::matterHSVWithHue(int64_t hue, int64_t saturation) {
  return getHexByDecimal(hue, 2) + getHexByDecimal(saturation, 2);
}

std::string VanyxSmartSceneColorHelper::beaconHSVWithHue(int64_t hue, int64_t saturation, int64_t brightness) {
  return getHexByDecimal(hue, 4) + getHexByDecimal(saturation, 2) + getHexByDecimal(brightness, 2);
}

std::string VanyxSmartSceneColorHelper::encodeNewHsvWithH(int64_t h, int64_t s, int64_t v) {
  return getHexByDecimal(h, 4) + getHexByDecimal(s, 4) + getHexByDecimal(v, 4);
}

std::string VanyxSmartSceneColorHelper::rgbhlsvWithR(int64_t r, int64_t g, int64_t b, int64_t hh, int64_t hl,
                                                     int64_t ss, int64_t vv) {
  std::string out;
  for (int64_t part : {r, g, b, hh, hl, ss, vv}) out += getHexByDecimal(part, 2);
  return out;
}

std::string VanyxSmartSceneColorHelper::rgbHexWithRed(int64_t red, int64_t green, int64_t blue) {
  return getHexByDecimal(red, 2) + getHexByDecimal(green, 2) + getHexByDecimal(blue, 2);
}

std::string VanyxSmartSceneColorHelper::rgbHexWithRed(int64_t red, int64_t green, int64_t blue, int64_t alpha) {
  return rgbHexWithRed(red, green, blue) + getHexByDecimal(alpha, 2);
}

VanyxSceneColor VanyxSmartSceneColorHelper::colorWithHexString(std::string_view text) {
  std::u16string s = toUtf16(text);
  size_t begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  s = s.substr(begin, end - begin);
  for (auto& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (s.size() < 6) return {};
  if (s.starts_with(u"0X")) s.erase(0, 2);
  if (s.starts_with(u"#")) s.erase(0, 1);
  if (s.size() != 6 && s.size() != 8) return {};
  return {hexByte(s[0], s[1]), hexByte(s[2], s[3]), hexByte(s[4], s[5]), 1.0};
}

VanyxSceneHSV VanyxSmartSceneColorHelper::hsvWithRgb(std::string_view text) { return hsvOfColor(colorWithHexString(text)); }

std::string VanyxSmartSceneColorHelper::rgbWithBright(int64_t /*brightness*/, int64_t temperature) {
  // Outside 0..1000 the fit would take the logarithm of a non-positive number.
  auto temp = static_cast<float>(std::clamp<int64_t>(temperature, 0, 1000));
  double t100 = static_cast<double>(temp * 6500.0f / 1000.0f + 2500.0f) / 100.0;
  double red, green, blue;
  if (t100 < 66) {
    red = 255;
    double x = std::trunc(t100 - 2);
    green = -155.25485562709179 - 0.44596950469579133 * x + 104.49216199393888 * std::log(x);
  } else {
    double x = std::trunc(t100 - 55);
    red = static_cast<double>(clampByte(351.97690566805693 + 0.114206453784165 * x - 40.25366309332127 * std::log(x)));
    x = std::trunc(t100 - 50);
    green = 325.4494125711974 + 0.07943456536662342 * x - 28.0852963507957 * std::log(x);
  }
  green = static_cast<double>(clampByte(green));
  if (t100 >= 66) {
    blue = 255;
  } else if (t100 <= 20) {
    blue = 0;
  } else {
    double x = std::trunc(t100 - 10);
    blue = static_cast<double>(clampByte(-254.76935184120902 + 0.8274096064007395 * x + 115.67994401066147 * std::log(x)));
  }
  return rgbHexWithRed(static_cast<int64_t>(red), static_cast<int64_t>(green), static_cast<int64_t>(blue));
}

VanyxSceneHSV VanyxSmartSceneColorHelper::hsvWithBright(int64_t brightness, int64_t temperature) {
  VanyxSceneHSV hsv = hsvWithRgb(rgbWithBright(brightness, temperature));
  hsv[2] = static_cast<double>(brightness) / 1000.0;
  return hsv;
}

VanyxSceneColor VanyxSmartSceneColorHelper::hsvColorWithBright(int64_t brightness, int64_t temperature) {
  VanyxSceneHSV hsv = hsvWithBright(brightness, temperature);
  return colorWithHSV(hsv[0], hsv[1], hsv[2], 1.0);
}

VanyxSceneColor VanyxSmartSceneColorHelper::colorWithHSV(double hue, double saturation, double value, double alpha) {
  double h = unit(hue), s = unit(saturation), v = unit(value);
  double sector = h * 6.0;
  if (sector >= 6.0) sector = 0;
  int i = static_cast<int>(sector);
  double f = sector - i;
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return {v, t, p, alpha};
    case 1: return {q, v, p, alpha};
    case 2: return {p, v, t, alpha};
    case 3: return {p, q, v, alpha};
    case 4: return {t, p, v, alpha};
    default: return {v, p, q, alpha};
  }
}

VanyxSceneHSV VanyxSmartSceneColorHelper::hsvOfColor(const VanyxSceneColor& color) {
  double r = unit(color.red), g = unit(color.green), b = unit(color.blue);
  double max = std::max({r, g, b}), min = std::min({r, g, b});
  double delta = max - min;
  double hue = 0;
  if (delta > 0) {
    if (max == r) {
      hue = (g - b) / delta;
      if (hue < 0) hue += 6;
    } else if (max == g) {
      hue = (b - r) / delta + 2;
    } else {
      hue = (r - g) / delta + 4;
    }
    hue /= 6;
  }
  return {hue, max > 0 ? delta / max : 0, max};
}

}  // namespace vanyx
