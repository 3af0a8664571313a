// VanyxSmartScenePreConditionModel: a validity period of an automation ("timeCheck"): all day, daytime,
// night or a custom window, with a repeat mask, a time zone and (except all day) a city. The factory makes
// them from the editor's choices. Records are shared by the scene records that hold them; equality is
// identity.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

class VSmartScenePreconditionParam;

inline constexpr std::string_view kVanyxScenePreConditionTimeCheck = "timeCheck";

// JSON keys are the names, except conditionId ("id").
#define VANYX_SCENE_PRE_CONDITION_PROPERTIES(X)    \
  X(std::string, scenarioId, setScenarioId, Any)   \
  X(std::string, conditionId, setConditionId, Any) \
  X(std::string, condType, setCondType, Any)       \
  X(Value, expr, setExpr, Dictionary)

class VanyxSmartScenePreConditionModel : public VanyxModel<VanyxSmartScenePreConditionModel> {
 public:
  VANYX_SCENE_PRE_CONDITION_PROPERTIES(VANYX_DECLARE_PROPERTY)
 public:
  static const ModelSchema<VanyxSmartScenePreConditionModel>& modelSchema();
  bool isEqual(const VanyxSmartScenePreConditionModel& other) const { return this == &other; }
};

class VanyxSmartScenePreConditionFactory {
 public:
  using PreConditionPtr = std::shared_ptr<VanyxSmartScenePreConditionModel>;
  using Text = std::optional<std::string>;

  // Kinds 0 to 3 from a new parameter record. The arguments are not checked: a null one leaves its entry
  // out, and a null loops or time zone removes the default rather than keeping it.
  static PreConditionPtr creatAllDayPreConditionWithSceneId(const Text& sceneId, const Text& existConditionId,
                                                            const Text& loops, const Text& timeZoneId);
  static PreConditionPtr createDayTimePreConditionWithSceneId(const Text& sceneId, const Text& existConditionId,
                                                              const Text& loops, const Text& cityId,
                                                              const Text& cityName, const Text& timeZoneId);
  static PreConditionPtr createNightTimePreConditionWithSceneId(const Text& sceneId, const Text& existConditionId,
                                                                const Text& loops, const Text& cityId,
                                                                const Text& cityName, const Text& timeZoneId);
  static PreConditionPtr createCustomTimePreConditionWithSceneId(const Text& sceneId, const Text& existConditionId,
                                                                 const Text& loops, const Text& cityId,
                                                                 const Text& cityName, const Text& timeZoneId,
                                                                 const Text& beginTime, const Text& endTime);
  // A "timeCheck" record with the parameter's scene id, condition id and expression.
  static PreConditionPtr scenePreconditionWithParam(const VSmartScenePreconditionParam& param);
  // "timeInterval" (the kind's word, "" for another kind), "start", "end", "loops", "cityId", "cityName",
  // "timeZoneId", each only when set.
  static Value preconditionExpr(const VSmartScenePreconditionParam& param);
};

}  // namespace vanyx
