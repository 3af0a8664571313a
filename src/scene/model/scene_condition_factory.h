// VanyxSmartSceneConditionFactory: whole scene conditions from the editor's inputs (a device record, a
// scene DP record, a city, an expression from VanyxSmartSceneConditionExprBuilder). Each operation answers
// a new condition, or none when an input it needs is missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scene/model/scene_condition_model.h"
#include "scene/model/scene_expr_model.h"

namespace vanyx {

class VanyxSmartCityModel;
class VanyxSmartDeviceModel;
class VanyxSmartSceneDPModel;

class VanyxSmartSceneConditionFactory {
 public:
  using ConditionPtr = std::shared_ptr<VanyxSmartSceneConditionModel>;
  using DevicePtr = std::shared_ptr<VanyxSmartDeviceModel>;
  using DpPtr = std::shared_ptr<VanyxSmartSceneDPModel>;
  using ExprPtr = std::shared_ptr<VanyxSmartSceneExprModel>;
  using CityPtr = std::shared_ptr<VanyxSmartCityModel>;

  // Type 1 and type 7 (motion sensor) forms of createDeviceCondition.
  static ConditionPtr createDeviceConditionWithDevice(const DevicePtr& device, const DpPtr& dp, const ExprPtr& expr);
  static ConditionPtr createPirConditionWithDevice(const DevicePtr& device, const DpPtr& dp, const ExprPtr& expr);
  // The device's id and name, the DP id in decimal as sub-id, the clause wrapped as [clause], expression
  // type 2 for a transparent DP (else 1) and the device extra information. None without a device, for DP
  // id 0 or without an expression.
  static ConditionPtr createDeviceCondition(int64_t type, const DevicePtr& device, const DpPtr& dp,
                                            const ExprPtr& expr);
  // Type 13: the duration expression unchanged and the duration's extra information. None when any
  // record is missing.
  static ConditionPtr calculateConditionWithDeviceModel(const DevicePtr& device, const DpPtr& dp,
                                                        const ExprPtr& expr, double durationTime);
  // Type 3: the city id in decimal, the city's name, the DP's entitySubId as sub-id, [clause] and the
  // weather extra information. None without a city, with an empty entitySubId or without an expression.
  static ConditionPtr createWhetherConditionWithCity(const CityPtr& city, const DpPtr& dp, const ExprPtr& expr);
  // Type 16, entity and sub-id "sunsetriseTimer", the city's name; none without an expression.
  static ConditionPtr createSunsetriseTimerConditionWithCity(const CityPtr& city, const ExprPtr& expr);
  // Type 6, entity and sub-id "timer"; none without an expression.
  static ConditionPtr createTimerConditionWithExprModel(const ExprPtr& expr);
  // Type 10, sub-id "condition", the geofence expression and region. None for an event without text, a
  // missing title, or a radius, latitude or longitude of exactly 0.
  static ConditionPtr createGeoFenceConditionWithGeoType(int64_t type, double latitude, double longitude,
                                                         double radius, const std::optional<std::string>& title);
  // Type 11: the lock device, the member names as entity name, the sub-id unchanged, the member
  // expression and extra information. None when any of the four texts is empty.
  static ConditionPtr memberBackHomeConditionWithDevId(const std::string& devId, const std::string& entitySubIds,
                                                       const std::string& memberIds, const std::string& memberNames);
  // Type 99 with the app's text for "scene_click_execute" (empty when the app has none).
  static ConditionPtr createManualExecuteCondition();
};

}  // namespace vanyx
