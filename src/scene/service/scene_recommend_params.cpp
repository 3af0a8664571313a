#include "scene/service/scene_recommend_params.h"

namespace vanyx {

std::optional<std::string> VSceneRecomListParams::stringForSource() const {
  switch (source) {
    case 0: return "TAB";
    case 1: return "HOME_TOP";
    case 2: return "DEVICE_BIND";
    default: return std::nullopt;
  }
}

std::string VSceneRecomHandleParams::recommendSource() const {
  switch (recomBizType) {
    case 2: return "energy";
    case 3: return "warning";
    default: return "linkage";
  }
}

Value VSceneConditionCategoryListRequestParams::toJSONObject() const {
  return Value{{"showFahrenheit", showFahrenheit}, {"condAbility", condAbility}, {"windSpeedUnit", windSpeedUnit}};
}

}  // namespace vanyx
