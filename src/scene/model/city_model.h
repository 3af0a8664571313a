// VanyxSmartCityModel: a city that weather conditions of automations are tied to, as the cloud's city
// look-ups answer it (JSON keys are the field names).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/model.h"

namespace vanyx {

#define VANYX_CITY_MODEL_PROPERTIES(X)                    \
  X(int64_t, cityId, setCityId, Any)                      \
  X(std::string, city, setCity, Any)                      \
  X(std::string, cityNameFromMap, setCityNameFromMap, Any) \
  X(double, tempLatitude, setTempLatitude, Any)           \
  X(double, tempLongitude, setTempLongitude, Any)         \
  X(std::string, area, setArea, Any)                      \
  X(std::string, pinyin, setPinyin, Any) /* romanised */   \
  X(std::string, province, setProvince, Any)

class VanyxSmartCityModel : public VanyxModel<VanyxSmartCityModel> {
 public:
  VANYX_CITY_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartCityModel>& modelSchema();
};

}  // namespace vanyx
