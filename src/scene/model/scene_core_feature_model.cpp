/*
 * Turns a light function's colour into two texts: the command value for the device (lightColor)
 * and the RGB hex for the preview (rgbColor). The colour is kept in hsvColor as fractions of hue,
 * saturation and value. The first editable data point decides how the command is encoded, while
 * lookups by colour kind find the brightness and temperature points. Those points' selected
 * values, not hsvColor, drive the preview of a white light, so they must be stored before it is
 * asked for.
 */
#include "scene/model/scene_core_feature_model.h"

#include <cstdio>

#include "device_model/records/schema_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_color_helper.h"
#include "scene/model/scene_number.h"

namespace vanyx {

namespace {


// Without a brightness DP the value byte runs from 27 to 255.
constexpr int64_t kDefaultValueLow = 27;
constexpr int64_t kDefaultValueHigh = 255;
// The preview colour of a white light without a temperature DP.
constexpr int64_t kDefaultTemperature = 307;

// 1000 * (selectedValue - min) / (max - min) of the DP's property, truncated; 0 for a range without width.
int64_t permille(const VanyxSmartSceneCoreActionDpModel& dp) {
  const auto* p = dp.schemaProperty();
  // Equal bounds would divide by zero below.
  if (!p || p->max() == p->min()) return 0;
  // With min 10, max 1000 and 505 selected: 1000 * 495 / 990 = 500.
  return scene::truncToInt(1000.0 * (static_cast<double>(p->selectedValue()) - p->min()) / (p->max() - p->min()));
}

// Rounds to a whole percent: 0.456 becomes 46 and gives "46%".
std::string percentText(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", static_cast<double>(scene::nearestInt(100.0 * fraction)));
  return buffer;
}

}  // namespace

#define VANYX_FEATURE_PROPERTY(name, setter) .property(#name, &Self::name, &Self::setter)

const ModelSchema<VanyxSmartSceneCoreFeatureModel>& VanyxSmartSceneCoreFeatureModel::modelSchema() {
  using Self = VanyxSmartSceneCoreFeatureModel;
  static const auto schema = ModelSchema<Self>()
      VANYX_FEATURE_PROPERTY(featureId, setFeatureId)
      VANYX_FEATURE_PROPERTY(productId, setProductId)
      VANYX_FEATURE_PROPERTY(functionName, setFunctionName)
      VANYX_FEATURE_PROPERTY(functionCode, setFunctionCode)
      VANYX_FEATURE_PROPERTY(functionType, setFunctionType)
      VANYX_FEATURE_PROPERTY(dataPoints, setDataPoints)
      VANYX_FEATURE_PROPERTY(devId, setDevId)
      .property("hsvColor", &Self::hsvColor, &Self::setHsvColor, JsonKind::Array)
      VANYX_FEATURE_PROPERTY(brightModel, setBrightModel)
      .keys("featureId", {"id"});
  return schema;
}

#undef VANYX_FEATURE_PROPERTY

template class VanyxModel<VanyxSmartSceneCoreFeatureModel>;

// Replaces all three parts at once. The order is fixed, since the readers below pick hue,
// saturation and value by index 0, 1 and 2.
void VanyxSmartSceneCoreFeatureModel::setH(double hue, double saturation, double value) {
  setHsvColor(Value::array({hue, saturation, value}));
}

// A missing, non-array or too short colour reads as 0, as in the two readers below, so the
// encoders can run on a record that has no colour yet.
double VanyxSmartSceneCoreFeatureModel::hue() const {
  return hsvColor().is_array() && hsvColor().size() > 0 ? vanyxsdk_toDouble(hsvColor()[0]) : 0;
}

double VanyxSmartSceneCoreFeatureModel::saturation() const {
  return hsvColor().is_array() && hsvColor().size() > 1 ? vanyxsdk_toDouble(hsvColor()[1]) : 0;
}

double VanyxSmartSceneCoreFeatureModel::value() const {
  return hsvColor().is_array() && hsvColor().size() > 2 ? vanyxsdk_toDouble(hsvColor()[2]) : 0;
}

// List order decides when several points are editable. The answer is the list's own shared object,
// so changes made through it show in this feature.
std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::firstEditableDp() const {
  for (const auto& dp : dataPoints()) {
    if (dp && dp->editable()) return dp;
  }
  return nullptr;
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::firstEditableDpOfColorType(
    int64_t colorType) const {
  for (const auto& dp : dataPoints()) {
    if (dp && dp->editable() && dp->colorType() == colorType) return dp;
  }
  return nullptr;
}

bool VanyxSmartSceneCoreFeatureModel::isNormalColor() const {
  auto dp = firstEditableDp();
  return dp && (dp->valueType() == "color1" || dp->valueType() == "color2");
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::getBrightnessDpModel() const {
  return firstEditableDpOfColorType(VanyxSmartSceneColorTypeBright);
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::getTempDpModel() const {
  return firstEditableDpOfColorType(VanyxSmartSceneColorTypeLightTemp);
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::matterDpModel() const {
  return firstEditableDpOfColorType(VanyxSmartSceneColorTypeMatterColor);
}

std::shared_ptr<VanyxSmartSceneCoreActionDpModel> VanyxSmartSceneCoreFeatureModel::beaconDpModel() const {
  return firstEditableDpOfColorType(VanyxSmartSceneColorTypeBeaconColor);
}

std::string VanyxSmartSceneCoreFeatureModel::lightColor() const {
  using Helper = VanyxSmartSceneColorHelper;
  const double h = hue(), s = saturation(), v = value();
  auto dp = firstEditableDp();
  VANYX_LOG(0, kVanyxSmartKitLogModule, "beacon color final before {:f} {:f} {:f}", h, s, v);
  // Hue is scaled to degrees, saturation and value to thousandths: 0.5, 0.8 and 0.5 become 180,
  // 800 and 500.
  const int64_t H = scene::nearestInt(360 * h), S = scene::nearestInt(1000 * s), V = scene::nearestInt(1000 * v);
  VANYX_LOG(0, kVanyxSmartKitLogModule, "beacon color final {} {} {}", H, S, V);
  // Without an editable point the kind is empty, which matches none of the tests and ends in the
  // RGB form at the bottom.
  const std::string kind = dp ? dp->valueType() : std::string();
  // A value that rounds to 0 is sent as 10 of 1000, so this form does not carry zero brightness.
  // The beacon form keeps the same floor of one percent as 1 of 100.
  if (kind == "color2") return Helper::encodeNewHsvWithH(H, S, V == 0 ? 10 : V);
  if (kind == "beaconColor") {
    int64_t brightness = scene::nearestInt(100 * v);
    return Helper::beaconHSVWithHue(H, scene::nearestInt(100 * s), brightness == 0 ? 1 : brightness);
  }
  // The matter form takes hue and saturation on a scale of 254, truncated, so 0.5 gives 127. The
  // value part is not encoded in it.
  if (kind == "matterColor") return Helper::matterHSVWithHue(scene::truncToInt(254 * h), scene::truncToInt(254 * s));

  VanyxSceneColor rgb = Helper::colorWithHSV(h, s, v);
  int64_t low = kDefaultValueLow, high = kDefaultValueHigh;
  if (brightModel()) {
    const auto* p = brightModel()->schemaProperty();
    double min = p ? p->min() : 0, max = p ? p->max() : 0;
    // The lower bound sits one percent of the range above the minimum: for 10 to 1000, 990 / 100 +
    // 10 = 19.9, truncated to 19.
    low = scene::truncToInt((max - min) / 100 + min);
    high = scene::truncToInt(max);
  }
  const double span = static_cast<double>(high) - static_cast<double>(low);
  // The hue is split into a high and a low byte because degrees exceed 255: 300 becomes 1 and 44.
  // The value is stretched between the two bounds; with the defaults 27 and 255, v = 0.5 gives 0.5
  // * 228 + 27 = 141.
  return Helper::rgbhlsvWithR(scene::truncToInt(255 * rgb.red), scene::truncToInt(255 * rgb.green),
                              scene::truncToInt(255 * rgb.blue), H / 256, H % 256, scene::truncToInt(255 * s),
                              scene::truncToInt(v * span + static_cast<double>(low)));
}

std::string VanyxSmartSceneCoreFeatureModel::rgbColor() const {
  using Helper = VanyxSmartSceneColorHelper;
  VanyxSceneColor color;
  if (isColouredLight()) {
    // Lifts the value into 0.2 to 1, so a value of 0 still previews as a visible colour. The
    // stored colour is not changed.
    color = Helper::colorWithHSV(hue(), saturation(), 0.8 * value() + 0.2);
  } else {
    auto tempDp = getTempDpModel();
    auto brightDp = getBrightnessDpModel();
    // A missing temperature point falls back to the default, while a missing brightness point
    // counts as 0 and so previews at the lowest lifted level, 200. A brightness of 500 is lifted
    // to 500 / 1000 * 800 + 200 = 600.
    int64_t temperature = tempDp ? permille(*tempDp) : kDefaultTemperature;
    int64_t brightness = brightDp ? permille(*brightDp) : 0;
    // The brightness is lifted into 200..1000 so that a dark setting still previews as a visible colour.
    float lifted = static_cast<float>(brightness) / 1000.0f * 800.0f + 200.0f;
    color = Helper::hsvColorWithBright(scene::truncToInt(lifted), temperature);
  }
  return Helper::rgbHexWithRed(scene::truncToInt(255 * color.red), scene::truncToInt(255 * color.green),
                               scene::truncToInt(255 * color.blue));
}

// Matter lights add saturation alone, in line with their command form, which has no brightness
// part; beacon lights add both percentages. Other kinds carry just the function code and the
// preview colour.
Value VanyxSmartSceneCoreFeatureModel::extraPropertyForColour() const {
  Value extra{{"functionCode", functionCode()}, {"rgba", rgbColor()}};
  if (isMatterColor()) {
    extra["saturation"] = percentText(saturation());
  } else if (isBeaconColor()) {
    extra["saturation"] = percentText(saturation());
    extra["brightness"] = percentText(value());
  }
  return extra;
}

}  // namespace vanyx
