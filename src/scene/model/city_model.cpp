#include "scene/model/city_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartCityModel, VANYX_CITY_MODEL_PROPERTIES)

}  // namespace vanyx
