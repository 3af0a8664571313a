// VanyxBLEWeatherModel: one weather reading (temperature, the day's high and low, a condition code) under the
// weather keys "w.temp.0", "w.thigh.0", "w.tlow.0" and "w.conditionNum.0". The mapper reads those keys as key
// paths, the way it reads every key; a flat dictionary such as modelToDictionary writes is read too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

#define VANYX_BLE_WEATHER_MODEL_PROPERTIES(X) \
  X(int64_t, temp, setTemp, Any)              \
  X(int64_t, tempH, setTempH, Any)            \
  X(int64_t, tempL, setTempL, Any)            \
  X(std::optional<std::string>, condition, setCondition, Any)

class VanyxBLEWeatherModel : public VanyxModel<VanyxBLEWeatherModel> {
 public:
  VANYX_BLE_WEATHER_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEWeatherModel>& modelSchema();

  // A new dictionary: the three integers always (0 when not set), under their plain keys (not paths), and
  // "w.conditionNum.0" when there is a condition.
  Value modelToDictionary() const;
};

}  // namespace vanyx
