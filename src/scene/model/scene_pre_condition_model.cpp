/*
 * Builds the time-window records of an automation from the editor's choices. Each kind-specific
 * creator fills a parameter record through one helper, adds its own city or time fields and hands
 * it to scenePreconditionWithParam, which makes the shared record and has preconditionExpr write
 * the settings as JSON. Nothing is kept between calls except the static schema that ties the
 * model's properties to JSON keys.
 */
#include "scene/model/scene_pre_condition_model.h"

#include "foundation/model_mapper.h"
#include "scene/model/scene_params.h"

namespace vanyx {

const ModelSchema<VanyxSmartScenePreConditionModel>& VanyxSmartScenePreConditionModel::modelSchema() {
  using Self = VanyxSmartScenePreConditionModel;
  // Built on the first call, with thread-safe initialisation, and returned by reference from then
  // on.
  static const auto schema =
      ModelSchema<Self>() VANYX_SCENE_PRE_CONDITION_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("conditionId", {"id"});
  return schema;
}

template class VanyxModel<VanyxSmartScenePreConditionModel>;

namespace {

using ScenePreConditionPtr = VanyxSmartScenePreConditionFactory::PreConditionPtr;
using PreConditionText = VanyxSmartScenePreConditionFactory::Text;

// A parameter record of one kind with the arguments every kind takes.
VSmartScenePreconditionParam scenePreconditionParam(int64_t kind, const PreConditionText& sceneId,
                                                    const PreConditionText& existConditionId,
                                                    const PreConditionText& loops, const PreConditionText& timeZoneId) {
  // The constructor's defaults matter here: "00:00" and "23:59" survive unless the caller replaces
  // them, while loops and time zone are overwritten below even by a null.
  VSmartScenePreconditionParam param;
  param.preconditionType = kind;
  param.sceneID = sceneId;
  param.conditionID = existConditionId;
  param.loops = loops;
  param.timeZoneId = timeZoneId;
  return param;
}

void putScenePreconditionText(Value& expr, const char* key, const PreConditionText& text) {
  // Tests for presence, not for content: a null text adds no key, but a present empty text is
  // still written as "".
  if (text) expr[key] = *text;
}

}  // namespace

ScenePreConditionPtr VanyxSmartScenePreConditionFactory::creatAllDayPreConditionWithSceneId(const Text& sceneId,
                                                                                       const Text& existConditionId,
                                                                                       const Text& loops,
                                                                                       const Text& timeZoneId) {
  // No city is set, so the expression has neither "cityId" nor "cityName", and it keeps the
  // default start and end.
  return scenePreconditionWithParam(
      scenePreconditionParam(VSmartScenePreconditionTypeAllDay, sceneId, existConditionId, loops, timeZoneId));
}

ScenePreConditionPtr VanyxSmartScenePreConditionFactory::createDayTimePreConditionWithSceneId(
    const Text& sceneId, const Text& existConditionId, const Text& loops, const Text& cityId, const Text& cityName,
    const Text& timeZoneId) {
  // The start and end stay at their defaults, so a daytime expression still carries "start"
  // "00:00" and "end" "23:59" beside "timeInterval" "daytime".
  auto param = scenePreconditionParam(VSmartScenePreconditionTypeDaytime, sceneId, existConditionId, loops, timeZoneId);
  param.cityId = cityId;
  param.cityName = cityName;
  return scenePreconditionWithParam(param);
}

ScenePreConditionPtr VanyxSmartScenePreConditionFactory::createNightTimePreConditionWithSceneId(
    const Text& sceneId, const Text& existConditionId, const Text& loops, const Text& cityId, const Text& cityName,
    const Text& timeZoneId) {
  auto param = scenePreconditionParam(VSmartScenePreconditionTypeNight, sceneId, existConditionId, loops, timeZoneId);
  param.cityId = cityId;
  param.cityName = cityName;
  return scenePreconditionWithParam(param);
}

ScenePreConditionPtr VanyxSmartScenePreConditionFactory::createCustomTimePreConditionWithSceneId(
    const Text& sceneId, const Text& existConditionId, const Text& loops, const Text& cityId, const Text& cityName,
    const Text& timeZoneId, const Text& beginTime, const Text& endTime) {
  auto param = scenePreconditionParam(VSmartScenePreconditionTypeCustom, sceneId, existConditionId, loops, timeZoneId);
  param.cityId = cityId;
  param.cityName = cityName;
  // Replaces the whole-day defaults outright: a null begin time drops "start" from the expression
  // instead of falling back to "00:00".
  param.beginDate = beginTime;
  param.endDate = endTime;
  return scenePreconditionWithParam(param);
}

ScenePreConditionPtr VanyxSmartScenePreConditionFactory::scenePreconditionWithParam(
    const VSmartScenePreconditionParam& param) {
  auto record = std::make_shared<VanyxSmartScenePreConditionModel>();
  record->setCondType(std::string(kVanyxScenePreConditionTimeCheck));
  // The model's ids are plain strings, so a null id becomes "". For a new pre-condition this means
  // that ruleDictionaryFromPreCondition later leaves "id" out.
  record->setConditionId(param.conditionID.value_or(""));
  record->setScenarioId(param.sceneID.value_or(""));
  record->setExpr(preconditionExpr(param));
  return record;
}

Value VanyxSmartScenePreConditionFactory::preconditionExpr(const VSmartScenePreconditionParam& param) {
  Value expr = Value::object();
  // Written without the presence test, so the key exists even for a kind outside 0 to 3, with an
  // empty text.
  expr["timeInterval"] = param.stringFromPreconditionType();
  putScenePreconditionText(expr, "start", param.beginDate);
  putScenePreconditionText(expr, "end", param.endDate);
  putScenePreconditionText(expr, "loops", param.loops);
  putScenePreconditionText(expr, "cityId", param.cityId);
  putScenePreconditionText(expr, "cityName", param.cityName);
  putScenePreconditionText(expr, "timeZoneId", param.timeZoneId);
  return expr;
}

}  // namespace vanyx
