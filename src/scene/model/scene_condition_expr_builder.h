// VanyxSmartSceneConditionExprBuilder: the expression arrays of scene conditions. A clause is
// [subject, operator, value]; a subject is "$dp" and a DP id (subject kind 1) or "$" and an environment
// code (any other kind). Values keep their JSON types. Each builder answers a new expression record, or
// none when its inputs cannot make a well-formed expression.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"
#include "scene/model/scene_expr_model.h"

namespace vanyx {

class VanyxSmartCityModel;

// Subject kind of a DP subject ("$dp" + id); every other kind makes an environment subject ("$" + id).
inline constexpr int64_t kVanyxSceneExprSubjectKindDp = 1;
// Sun types of the sunrise/sunset expression: 1 sunrise, any other non-zero value sunset.
inline constexpr int64_t kVanyxSceneSunTypeSunrise = 1;

class VanyxSmartSceneConditionExprBuilder {
 public:
  using ExprPtr = std::shared_ptr<VanyxSmartSceneExprModel>;

  // [subject, "==", isTrue]; none when the subject id is null.
  static ExprPtr createBoolExprWithType(const Value& subjectId, bool isTrue, int64_t exprType);
  // [subject, "==", value]; none when the subject id or the value is null.
  static ExprPtr createEnumExprWithType(const Value& subjectId, const Value& chooseValue, int64_t exprType);
  // [subject, operator, value as a number]; none when the subject id or the operator is null.
  static ExprPtr createValueExprWithType(const Value& subjectId, const std::optional<std::string>& operater,
                                         int64_t chooseValue, int64_t exprType);
  // [subject]; none when the subject id is null.
  static ExprPtr createRawExprWithType(const Value& subjectId, int64_t exprType);
  // [{"timeZoneId", "loops", "date", "time"}]; none when any of the four is null.
  static ExprPtr createTimerExprWithTimeZoneId(const std::optional<std::string>& timeZoneId,
                                               const std::optional<std::string>& loops,
                                               const std::optional<std::string>& date,
                                               const std::optional<std::string>& time);
  // [{"cityId": decimal city id, "type": "sunrise"/"sunset", <type>: deltaMinutes}]; none without a city
  // or for sun type 0.
  static ExprPtr createSunsetriseTimerExprWithCity(const VanyxSmartCityModel* city, int64_t type,
                                                   int64_t deltaMinutes);
  // [["$action", "==", event]] for the geofence events 0 "enter", 1 "exit", 3 "inside", 4 "outside";
  // none for any other number.
  static ExprPtr buildGeofenceExprWithType(int64_t type);
  // [[[[DP subject, "==", value], "condCalculate", "$calObj"], "==", true]]: the value is the selected value
  // itself for an "enum" DP and its truth value for a "bool" DP. None for any other DP type: the cloud
  // has no duration form for them.
  static ExprPtr buildCalculateExprWithDpId(const Value& dpId, const std::string& dpType,
                                            const Value& selectedValue);
  // [[["$devId", "lockRecognition", "$allData"], "inRange", memberIds]].
  static ExprPtr buildMemberBackHomeExprWithMemberIds(const std::string& memberIds);

  // "$dp" + id for kind 1, "$" + id otherwise; the id in its ordinary text form.
  static std::string prefixExprStringWithType(int64_t exprType, const Value& dpID);
  // A clause of the subject (only when a non-empty text), the operator (only when a non-empty text) and
  // the value (whenever not null), in that order.
  static Value exprWithFront(const Value& front, const Value& op, const Value& value);
};

}  // namespace vanyx
