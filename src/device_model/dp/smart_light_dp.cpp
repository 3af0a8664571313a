#include "device_model/dp/smart_light_dp.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/value_convert.h"

namespace vanyx {

namespace {
uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return std::min(std::max(v, lo), hi); }

// Standard HSV to RGB with h, s, v in [0, 1]; channels in [0, 1].
void hsvToRgb(double h, double s, double v, double& r, double& g, double& b) {
  if (s <= 0) {
    r = g = b = v;
    return;
  }
  double hh = h * 6.0;
  if (hh >= 6.0) hh = 0;
  const int i = static_cast<int>(hh);
  const double f = hh - i;
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
}
}  // namespace

VanyxSmartLightDp::VanyxSmartLightDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource,
                                     std::shared_ptr<const VanyxSmartSchemaModel> schemaModel, bool quickOp)
    : VanyxSmartDp(std::move(dataSource), std::move(schemaModel), quickOp) {
  auto rule = colourRule();
  v2Type_ = rule && rule->standardCode() == "colour_data_v2";
}

std::shared_ptr<const VanyxSmartFunctionSchemaModel> VanyxSmartLightDp::colourRule() const {
  auto stand = dpDataSource()->standSchemaModel();
  if (!stand) return nullptr;
  for (const auto& rule : stand->functionSchemaList()) {
    if (rule && rule->standardCode().find("colour_data") != std::string::npos) return rule;
  }
  return nullptr;
}

std::string VanyxSmartLightDp::lightHueDsecLocalizedKey(uint32_t hue) const {
  static const std::pair<uint32_t, const char*> table[] = {
      {4, "red"},    {12, "orange"}, {21, "yellow"}, {29, "yellow_green"}, {38, "green"},   {47, "cyan_green"},
      {55, "cyan"},  {64, "indigo"}, {72, "blue"},   {81, "purple"},       {89, "magenta"},
  };
  const uint32_t p = hue * 100 / lightHueMax();
  for (const auto& [upTo, name] : table) {
    if (p <= upTo) return std::string("vanyx_dp_control_color_") + name;
  }
  return "vanyx_dp_control_color_purple_red";
}

std::optional<std::string> VanyxSmartLightDp::workModeDpId() const {
  auto rule = colourRule();
  if (!rule || !rule->relationDpIdMaps().is_object()) return std::nullopt;
  auto it = rule->relationDpIdMaps().find("work_mode");
  if (it == rule->relationDpIdMaps().end()) return std::nullopt;
  return vanyxsdk_toString(*it);
}

uint32_t VanyxSmartLightDp::numberWithHexString(const std::string& text) { return vanyxsdk_scanHexUInt32(text); }

std::string VanyxSmartLightDp::hexByDecimal(uint32_t number, int digits) {
  return fmt::format("{:0{}x}", number, digits);
}

std::vector<uint32_t> VanyxSmartLightDp::hsvListFromHSVString(const std::string& t) const {
  uint32_t h = 0, s = 0, v = 0;
  if (t.size() == 12 || (v2Type_ && t.size() >= 12)) {
    h = numberWithHexString(t.substr(0, 4));
    s = numberWithHexString(t.substr(4, 4));
    v = numberWithHexString(t.substr(8, 4));
  } else if (t.size() >= 14) {
    h = numberWithHexString(t.substr(6, 4));
    s = numberWithHexString(t.substr(10, 2));
    v = numberWithHexString(t.substr(12, 2));
  }
  return {clamp(h, lightHueMin(), lightHueMax()), clamp(s, lightSaturationMin(), lightSaturationMax()),
          clamp(v, lightValueMin(), lightValueMax())};
}

std::string VanyxSmartLightDp::hsvStringWithHSVList(const std::vector<uint32_t>& hsv) const {
  const bool given = hsv.size() >= 3;
  const uint32_t h = clamp(given ? hsv[0] : 0, lightHueMin(), lightHueMax());
  const uint32_t s = clamp(given ? hsv[1] : 0, lightSaturationMin(), lightSaturationMax());
  const uint32_t v = clamp(given ? hsv[2] : 0, lightValueMin(), lightValueMax());
  if (v2Type_) return hexByDecimal(h, 4) + hexByDecimal(s, 4) + hexByDecimal(v, 4);
  double r = 0, g = 0, b = 0;
  hsvToRgb(double(h) / lightHueMax(), double(s) / lightSaturationMax(), double(v) / lightValueMax(), r, g, b);
  auto channel = [](double c) { return static_cast<uint32_t>(c * 255); };
  return hexByDecimal(channel(r), 2) + hexByDecimal(channel(g), 2) + hexByDecimal(channel(b), 2) +
         hexByDecimal(h >> 8, 2) + hexByDecimal(h & 0xff, 2) + hexByDecimal(s, 2) + hexByDecimal(v, 2);
}

std::vector<uint32_t> VanyxSmartLightDp::currentHsv() const {
  return hsvListFromHSVString(vanyxsdk_toString(curDpValue()));
}

std::optional<Value> VanyxSmartLightDp::publishCommandsWithLightHue(uint32_t hue, uint32_t saturation,
                                                                    uint32_t value) const {
  const std::string colour = hsvStringWithHSVList({hue, saturation, value});
  if (colour.empty() || colour == vanyxsdk_toString(curDpValue())) return std::nullopt;
  auto workMode = workModeDpId();
  if (!workMode || workMode->empty()) return std::nullopt;
  return Value{{schemaModel()->dpId(), colour}, {*workMode, "colour"}};
}

}  // namespace vanyx
