/*
 * Starts a precondition with the default time zone's name and turns its type number into text
 * through a fixed map.
 */
#include "scene/model/scene_params.h"

#include "platform/system/time_zone.h"

namespace vanyx {

// The zone is read once here; a later change of the default does not reach an existing object.
VSmartScenePreconditionParam::VSmartScenePreconditionParam() : timeZoneId(vanyxsdk_defaultTimeZoneName()) {}

std::string VSmartScenePreconditionParam::stringFromPreconditionType() const {
  const auto& map = typeToStringMapping();
  auto it = map.find(preconditionType);
  // An unlisted type gives an empty string, where stringFromGeofencetype gives none.
  return it == map.end() ? std::string() : it->second;
}

const std::map<int64_t, std::string>& VSmartScenePreconditionParam::typeToStringMapping() const {
  static const std::map<int64_t, std::string> map = {
      {VSmartScenePreconditionTypeAllDay, "allDay"},
      {VSmartScenePreconditionTypeDaytime, "daytime"},
      {VSmartScenePreconditionTypeNight, "night"},
      {VSmartScenePreconditionTypeCustom, "custom"},
  };
  return map;
}

}  // namespace vanyx
