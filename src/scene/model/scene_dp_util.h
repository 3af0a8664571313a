// VSmartSceneDPUtil: small shared answers of the scene editor: temperature unit texts, the percent unit
// key, a condition DP's expression kind and the geofence type texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

class VanyxSmartSceneDPModel;

inline constexpr std::string_view kVSmartSceneCelsius = "celsius";
inline constexpr std::string_view kVSmartSceneFahrenheit = "fahrenheit";

// Geofence types (VSmartSceneGeofenceParams::type). 2 has no text.
enum VSmartSceneGeofenceType : int64_t {
  VSmartSceneGeofenceTypeEnter = 0,
  VSmartSceneGeofenceTypeExit = 1,
  VSmartSceneGeofenceTypeInside = 3,
  VSmartSceneGeofenceTypeOutside = 4,
};

class VSmartSceneDPUtil {
 public:
  // "percent" for display kind 2, "percent1" for any other kind.
  static std::string percentKeyWithDisplayType(uint64_t displayType);
  // 2 for a raw or string DP (the record's isTransparentDP), 1 otherwise.
  static int64_t conditionExpresssionTypeWithDP(const VanyxSmartSceneDPModel& dp);
  // "celsius" for a Celsius unit, "fahrenheit" for any other unit.
  static std::string tempUnitDescriptionWithUnit(std::string_view unit);
  // The same for the unit of the record's schema property.
  static std::string tempUnitDescriptionWithDPModel(const VanyxSmartSceneDPModel& dp);
  // A Celsius or a Fahrenheit unit.
  static bool isWeahtherUnitWithString(std::string_view unit);
  // Exactly "℃", "°C" or "˚C" (compared code point by code point; no other spelling, no blanks).
  static bool isCelsiusUnit(std::string_view unit);
  // Exactly "℉", "°F" or "˚F".
  static bool isFahrenheitUnit(std::string_view unit);
  // Geofence type to its text: 0 "enter", 1 "exit", 3 "inside", 4 "outside".
  static const std::map<int64_t, std::string>& geofencetypeToStringMap();
  // The text of one type; none for a type without text.
  static std::optional<std::string> stringFromGeofencetype(int64_t type);
};

}  // namespace vanyx
