#include "scene/model/scene_condition_extra_info_builder.h"

#include "device_model/records/schema_model.h"
#include "foundation/value_convert.h"
#include "scene/model/city_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_util.h"
#include "scene/model/scene_params.h"

namespace vanyx {

namespace {

// Condition entity type of a device's delay ("delayTime") condition.
constexpr int64_t kEntityTypeDelay = 7;

// {"originTempUnit", "dpScale"} for a Celsius or Fahrenheit DP.
void addTemperatureHint(Value& info, const VanyxSmartSceneDPModel& dp) {
  std::string unit = dp.unit();
  if (!VSmartSceneDPUtil::isWeahtherUnitWithString(unit)) return;
  info["originTempUnit"] = VSmartSceneDPUtil::tempUnitDescriptionWithUnit(unit);
  info["dpScale"] = dp.schemaProperty()->scale();
}

}  // namespace

Value VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(const VanyxSmartSceneDPModel& dp) {
  Value info = Value::object();
  if (dp.entityType() == kEntityTypeDelay) {
    const Value& entries = dp.valueRangeJson();
    int64_t row = dp.selectedRow();
    if (entries.is_array() && row >= 0 && static_cast<uint64_t>(row) < entries.size()) {
      const Value& entry = entries[static_cast<size_t>(row)];
      if (entry.is_array() && !entry.empty() && !entry[0].is_null()) {
        info["delayTime"] = entry[0].is_string() ? entry[0].get<std::string>() : vanyxsdk_toString(entry[0]);
      }
    }
  }
  addTemperatureHint(info, dp);
  std::string unitKey = dp.customUnitKey();
  if (!unitKey.empty()) info[unitKey] = dp.customExtraInfo();
  if (dp.shouldReverse()) info["shouldReverse"] = true;
  return info;
}

Value VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(const VanyxSmartSceneDPModel& dp,
                                                                             const VanyxSmartCityModel* city) {
  Value info = Value::object();
  std::string unit = dp.unit();
  if (dp.entitySubId() == "temp") info["tempUnit"] = VSmartSceneDPUtil::tempUnitDescriptionWithUnit(unit);
  if (dp.entitySubId() == "windSpeed" && !unit.empty()) info["windSpeedUnit"] = unit;
  if (city && !city->city().empty()) info["cityName"] = city->city();
  addTemperatureHint(info, dp);
  return info;
}

Value VSmartSceneConditionExtraInfoBuilder::buildGeofenceExtraInfoWithParam(const VSmartSceneGeofenceParams& param) {
  return Value{{"geotitle", param.geoTitle.value_or(std::string())},
               {"radius", param.radius},
               {"center", {{"latitude", param.latitude}, {"longitude", param.longitude}}}};
}

Value VSmartSceneConditionExtraInfoBuilder::buildCalculateExtraInfoWithDuration(double duration) {
  return Value{{"timeWindow", duration}, {"calType", "duration"}};
}

Value VSmartSceneConditionExtraInfoBuilder::buildMemberBackHomeExtraInfoWithMemberNames(
    const std::optional<std::string>& memberNames) {
  return Value{{"members", memberNames.value_or(std::string())}};
}

}  // namespace vanyx
