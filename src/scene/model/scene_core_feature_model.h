// VanyxSmartSceneCoreFeatureModel: one function of a light that a scene action can set, as the cloud lists
// it: white light (brightness and colour temperature) or colour light (hue, saturation, brightness), with
// its DP records and the colour the user picked. It turns that colour into the command text of the light's
// colour DP, a preview colour and the extra properties stored with the action.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_core_action_dp_model.h"

namespace vanyx {

inline constexpr std::string_view kVanyxSceneFunctionWhiteLight = "white_light";
inline constexpr std::string_view kVanyxSceneFunctionColorLight = "color_light";

using VanyxSceneActionDpList = std::vector<std::shared_ptr<VanyxSmartSceneCoreActionDpModel>>;

class VanyxSmartSceneCoreFeatureModel : public VanyxModel<VanyxSmartSceneCoreFeatureModel> {
 public:
  // JSON keys are the field names, except featureId ("id").
  VANYX_DECLARE_PROPERTY(std::string, featureId, setFeatureId, Any)
  VANYX_DECLARE_PROPERTY(std::string, productId, setProductId, Any)
  VANYX_DECLARE_PROPERTY(std::string, functionName, setFunctionName, Any)
  VANYX_DECLARE_PROPERTY(std::string, functionCode, setFunctionCode, Any)  // "white_light", "color_light", ...
  VANYX_DECLARE_PROPERTY(uint64_t, functionType, setFunctionType, Any)     // 1: a light function
  VANYX_DECLARE_PROPERTY(VanyxSceneActionDpList, dataPoints, setDataPoints, Any)
  VANYX_DECLARE_PROPERTY(std::string, devId, setDevId, Any)
  VANYX_DECLARE_PROPERTY(Value, hsvColor, setHsvColor, Array)  // [hue, saturation, value], each 0 to 1
  // The brightness DP whose range scales the value byte of the 14-digit colour text; none by default.
  VANYX_DECLARE_PROPERTY(std::shared_ptr<VanyxSmartSceneCoreActionDpModel>, brightModel, setBrightModel, Any)

 public:
  static const ModelSchema<VanyxSmartSceneCoreFeatureModel>& modelSchema();

  void setH(double hue, double saturation, double value);
  // The three hsvColor numbers (0 for a missing or non-numeric element).
  double hue() const;
  double saturation() const;
  double value() const;

  bool isWhiteLight() const { return functionCode() == kVanyxSceneFunctionWhiteLight; }
  bool isColouredLight() const { return functionCode() == kVanyxSceneFunctionColorLight; }
  bool isGroupFeature() const { return isWhiteLight() || isColouredLight(); }
  bool isColorSelectType() const { return isGroupFeature(); }
  // The first editable DP's valueType is "color1" or "color2".
  bool isNormalColor() const;
  bool isMatterColor() const { return isColouredLight() && matterDpModel() != nullptr; }
  bool isBeaconColor() const { return isColouredLight() && beaconDpModel() != nullptr; }

  // The first editable DP of each colour kind, or none.
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> getBrightnessDpModel() const;
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> getTempDpModel() const;
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> matterDpModel() const;
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> beaconDpModel() const;

  // The colour command text for the first editable DP's kind: "color2" 12 hex digits of H, S, V;
  // "beaconColor" 8 of hue, saturation, brightness; "matterColor" 4 of hue and saturation; any other kind
  // (or no editable DP) 14 of red, green, blue, hue high and low byte, saturation and value.
  std::string lightColor() const;
  // The preview colour as six hex digits: the picked colour (slightly lightened) for a colour light, else
  // the colour of the white light's temperature and brightness.
  std::string rgbColor() const;
  // {"functionCode", "rgba"}, plus "saturation" for a Matter colour and "saturation" and "brightness" for a
  // beacon colour, as percent texts ("46%").
  Value extraPropertyForColour() const;

 private:
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> firstEditableDp() const;
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> firstEditableDpOfColorType(int64_t colorType) const;
};

}  // namespace vanyx
