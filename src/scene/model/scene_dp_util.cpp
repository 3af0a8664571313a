/*
 * Stateless answers made of exact text comparisons, small choices and one lookup table. The two
 * unit tests carry the other temperature methods, and the geofence text comes from a shared map.
 */
#include "scene/model/scene_dp_util.h"

#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_processor.h"

namespace vanyx {

std::string VSmartSceneDPUtil::percentKeyWithDisplayType(uint64_t displayType) {
  // Kinds 1, 8 and 64 also give "percent1", so the result does not show that the DP is a percent
  // one.
  return displayType == VSmartSceneDPDisplayTypePercent ? "percent" : "percent1";
}

int64_t VSmartSceneDPUtil::conditionExpresssionTypeWithDP(const VanyxSmartSceneDPModel& dp) {
  return dp.isTransparentDP() ? 2 : 1;
}

std::string VSmartSceneDPUtil::tempUnitDescriptionWithUnit(std::string_view unit) {
  // A unit such as "%" also ends as "fahrenheit"; isWeahtherUnitWithString tells beforehand
  // whether it is a temperature unit at all.
  return std::string(isCelsiusUnit(unit) ? kVSmartSceneCelsius : kVSmartSceneFahrenheit);
}

std::string VSmartSceneDPUtil::tempUnitDescriptionWithDPModel(const VanyxSmartSceneDPModel& dp) {
  return tempUnitDescriptionWithUnit(dp.unit());
}

bool VSmartSceneDPUtil::isWeahtherUnitWithString(std::string_view unit) {
  return isCelsiusUnit(unit) || isFahrenheitUnit(unit);
}

// UTF-8 spellings: U+2103; U+00B0 "C"; U+02DA "C" (and the same with U+2109 and "F").
bool VSmartSceneDPUtil::isCelsiusUnit(std::string_view unit) {
  return unit == "\u2103" || unit == "\u00b0C" || unit == "\u02daC";
}

bool VSmartSceneDPUtil::isFahrenheitUnit(std::string_view unit) {
  return unit == "\u2109" || unit == "\u00b0F" || unit == "\u02daF";
}

const std::map<int64_t, std::string>& VSmartSceneDPUtil::geofencetypeToStringMap() {
  // Built once on first use and kept until the program ends, so the returned reference stays valid
  // between calls.
  static const std::map<int64_t, std::string> map = {
      {VSmartSceneGeofenceTypeEnter, "enter"},
      {VSmartSceneGeofenceTypeExit, "exit"},
      {VSmartSceneGeofenceTypeInside, "inside"},
      {VSmartSceneGeofenceTypeOutside, "outside"},
  };
  return map;
}

std::optional<std::string> VSmartSceneDPUtil::stringFromGeofencetype(int64_t type) {
  const auto& map = geofencetypeToStringMap();
  auto it = map.find(type);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace vanyx
