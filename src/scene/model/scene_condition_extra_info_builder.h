// VSmartSceneConditionExtraInfoBuilder: the extra information stored with device, weather, geofence,
// duration and member conditions (units, display hints, regions). Entries without a value are left out.
#pragma once

#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartCityModel;
class VanyxSmartSceneDPModel;
struct VSmartSceneGeofenceParams;

class VSmartSceneConditionExtraInfoBuilder {
 public:
  // "delayTime" (entity type 7: the first element of the valueRangeJson entry at the row, as text; left
  // out when the row lies outside the list), the temperature hint, {unit key: customExtraInfo} and
  // "shouldReverse" when set.
  static Value buildDeviceExtraInfoWithDPModel(const VanyxSmartSceneDPModel& dp);
  // "tempUnit" for "temp", "windSpeedUnit" for "windSpeed", "cityName" and the temperature hint.
  static Value buildWeatherExtraInfoWithDPModel(const VanyxSmartSceneDPModel& dp, const VanyxSmartCityModel* city);
  // {"geotitle", "radius", "center": {"latitude", "longitude"}}.
  static Value buildGeofenceExtraInfoWithParam(const VSmartSceneGeofenceParams& param);
  // {"timeWindow": duration, "calType": "duration"}.
  static Value buildCalculateExtraInfoWithDuration(double duration);
  // {"members": names, or "" when none}.
  static Value buildMemberBackHomeExtraInfoWithMemberNames(const std::optional<std::string>& memberNames);
};

}  // namespace vanyx
