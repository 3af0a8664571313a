// The parameter records of the scene editor: a geofence condition's region, a duration condition's time
// and an effective-time pre-condition's settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vanyx {

struct VSmartSceneGeofenceParams {
  int64_t type = 0;  // VSmartSceneGeofenceType
  double latitude = 0;
  double longitude = 0;
  double radius = 0;  // in the caller's unit
  std::optional<std::string> geoTitle;
};

struct VSmartSceneCalculateParams {
  double time = 0;
};

// Effective-time pre-condition types.
enum VSmartScenePreconditionType : int64_t {
  VSmartScenePreconditionTypeAllDay = 0,
  VSmartScenePreconditionTypeDaytime = 1,
  VSmartScenePreconditionTypeNight = 2,
  VSmartScenePreconditionTypeCustom = 3,
};

class VSmartScenePreconditionParam {
 public:
  // Type 0, the whole day ("00:00" to "23:59") on every weekday, in the system's time zone (its name).
  VSmartScenePreconditionParam();

  std::optional<std::string> sceneID;
  std::optional<std::string> conditionID;  // the existing pre-condition's id, when editing
  int64_t preconditionType = VSmartScenePreconditionTypeAllDay;
  // None leaves the entry out of the pre-condition's expression.
  std::optional<std::string> beginDate = "00:00";
  std::optional<std::string> endDate = "23:59";
  std::optional<std::string> loops = "1111111";  // one character per weekday, "1" active
  std::optional<std::string> cityId;              // for daytime and night
  std::optional<std::string> cityName;
  std::optional<std::string> timeZoneId;

  // The text of preconditionType ("allDay", "daytime", "night", "custom"); empty for another number.
  std::string stringFromPreconditionType() const;
  // The whole table, number to text.
  const std::map<int64_t, std::string>& typeToStringMapping() const;
};

}  // namespace vanyx
