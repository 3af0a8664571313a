// VanyxSmartSceneConditionModel: one trigger or status condition of a scene rule: the entity it watches
// (a device DP, a city's weather, a timer, the sun, a geofence, a lock's member recognition or the user's
// tap) by entity type, and the expression array that the cloud evaluates. Clause values keep their JSON
// types. Records are shared by the scene records that hold them; equality is identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_dp_model.h"

namespace vanyx {

// Condition entity types (entityType). Weather (3) and sunrise/sunset (16) are in scene_dp_model.h; 9, 28
// and 30 are device kinds and 12 and 31 other types that only the cloud makes.
inline constexpr int64_t kVanyxSceneEntityTypeDeviceDp = 1;
inline constexpr int64_t kVanyxSceneEntityTypeTimer = 6;
inline constexpr int64_t kVanyxSceneEntityTypePir = 7;
inline constexpr int64_t kVanyxSceneEntityTypeGeofence = 10;
inline constexpr int64_t kVanyxSceneEntityTypeMemberBackHome = 11;
inline constexpr int64_t kVanyxSceneEntityTypeDuration = 13;
inline constexpr int64_t kVanyxSceneEntityTypeManual = 99;

// conditionExpressionType: an ordinary DP (1) or a transparent, pass-through DP (2).
inline constexpr int64_t kVanyxSceneConditionExprTypeOrdinary = 1;
inline constexpr int64_t kVanyxSceneConditionExprTypeTransparent = 2;

// Stored properties in declaration order. JSON keys are the names, except conditionId ("id") and
// conditionExpressionType ("condType").
#define VANYX_SCENE_CONDITION_PROPERTIES(X)                             \
  X(std::string, conditionId, setConditionId, Any)                      \
  X(std::string, iconUrl, setIconUrl, Any)                              \
  X(std::string, entityId, setEntityId, Any)                            \
  X(std::string, entityName, setEntityName, Any)                        \
  X(int64_t, entityType, setEntityType, Any)                            \
  X(std::string, exprDisplay, setExprDisplay, Any)                      \
  X(std::string, scenarioId, setScenarioId, Any)                        \
  X(std::string, entitySubIds, setEntitySubIds, Any)                    \
  X(Value, expr, setExpr, Array)                                        \
  X(int64_t, status, setStatus, Any)                                    \
  X(Value, extraInfo, setExtraInfo, Dictionary)                         \
  X(bool, devDelMark, setDevDelMark, Any)                               \
  X(std::string, deleteDevIcon, setDeleteDevIcon, Any)                  \
  X(std::string, cityName, setCityName, Any)                            \
  X(double, cityLatitude, setCityLatitude, Any)                         \
  X(double, cityLongitude, setCityLongitude, Any)                       \
  X(std::string, productId, setProductId, Any)                          \
  X(std::string, productPic, setProductPic, Any)                        \
  X(std::string, defaultIconUrl, setDefaultIconUrl, Any)                \
  X(int64_t, conditionExpressionType, setConditionExpressionType, Any)

class VanyxSmartSceneConditionModel : public VanyxModel<VanyxSmartSceneConditionModel> {
 public:
  VANYX_SCENE_CONDITION_PROPERTIES(VANYX_DECLARE_PROPERTY)

 public:
  static const ModelSchema<VanyxSmartSceneConditionModel>& modelSchema();

  // Every field, for logs.
  std::string debugDescription() const { return toJson().dump(); }
  bool isEqual(const VanyxSmartSceneConditionModel& other) const { return this == &other; }

  // The fourteen supported types, in a fixed order, made once per process.
  static const std::vector<int64_t>& supporedConditions();
  static bool isSupportedConditionTypeForAutoType(int64_t type);
  bool isSupportedConditionType() const { return isSupportedConditionTypeForAutoType(entityType()); }

  // Types 1, 7, 9, 11, 13, 28 and 30 name a device.
  bool isDevice() const;
  bool cd_isDevice() const { return isDevice(); }
  bool isWeather() const;
  bool isSunsetrise() const { return entitySubIds() == "sunsetriseTimer"; }
  // A placeholder for a device the user does not own yet: not a device entry with an entity id, and a
  // product id is set.
  bool isRecommend() const;

  // extraInfo["tempUnit"], or "originTempUnit" when that is empty; none without extraInfo.
  std::optional<std::string> temperatureUnit() const;
  std::optional<std::string> windSpeedUnit() const;
  bool isFahrenheit() const { return temperatureUnit() == "fahrenheit"; }
  bool isCelsius() const { return temperatureUnit() == "celsius"; }

  // A non-device entry is valid; a device entry needs a device object whose record is online, and no
  // deleted mark.
  bool isValid() const;
  // A non-device entry is normal; a device entry needs an online record in the core cache and no deleted
  // mark.
  bool checkWhetherDeviceIsNormal() const;
};

}  // namespace vanyx
