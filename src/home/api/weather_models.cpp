#include "home/api/weather_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartWeatherSketchModel, VANYX_WEATHER_SKETCH_PROPERTIES)

const ModelSchema<VanyxSmartWeatherModel>& VanyxSmartWeatherModel::modelSchema() {
  using Self = VanyxSmartWeatherModel;
  static const auto schema = ModelSchema<Self>() VANYX_WEATHER_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("objId", {"id"});
  return schema;
}
template class VanyxModel<VanyxSmartWeatherModel>;

}  // namespace vanyx
