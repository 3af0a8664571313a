#include "scene/model/scene_condition_factory.h"

#include "device_model/records/device_model.h"
#include "foundation/localization.h"
#include "scene/model/city_model.h"
#include "scene/model/scene_condition_expr_builder.h"
#include "scene/model/scene_condition_extra_info_builder.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_dp_util.h"
#include "scene/model/scene_params.h"

namespace vanyx {

namespace {

using SceneConditionPtr = VanyxSmartSceneConditionFactory::ConditionPtr;

SceneConditionPtr newSceneCondition(int64_t type) {
  auto condition = std::make_shared<VanyxSmartSceneConditionModel>();
  condition->setEntityType(type);
  return condition;
}

}  // namespace

SceneConditionPtr VanyxSmartSceneConditionFactory::createDeviceConditionWithDevice(const DevicePtr& device, const DpPtr& dp,
                                                                              const ExprPtr& expr) {
  return createDeviceCondition(kVanyxSceneEntityTypeDeviceDp, device, dp, expr);
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createPirConditionWithDevice(const DevicePtr& device, const DpPtr& dp,
                                                                           const ExprPtr& expr) {
  return createDeviceCondition(kVanyxSceneEntityTypePir, device, dp, expr);
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createDeviceCondition(int64_t type, const DevicePtr& device,
                                                                    const DpPtr& dp, const ExprPtr& expr) {
  if (!device || !dp || dp->dpId() == 0 || !expr) return nullptr;
  auto condition = newSceneCondition(type);
  condition->setEntityId(device->devId());
  condition->setEntityName(device->name());
  condition->setEntitySubIds(std::to_string(dp->dpId()));
  condition->setConditionExpressionType(VSmartSceneDPUtil::conditionExpresssionTypeWithDP(*dp));
  condition->setExpr(Value::array({expr->expr()}));
  condition->setExtraInfo(VSmartSceneConditionExtraInfoBuilder::buildDeviceExtraInfoWithDPModel(*dp));
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::calculateConditionWithDeviceModel(const DevicePtr& device,
                                                                                const DpPtr& dp, const ExprPtr& expr,
                                                                                double durationTime) {
  if (!device || !dp || !expr) return nullptr;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeDuration);
  condition->setEntityId(device->devId());
  condition->setEntityName(device->name());
  condition->setEntitySubIds(std::to_string(dp->dpId()));
  condition->setExpr(expr->expr());
  condition->setExtraInfo(VSmartSceneConditionExtraInfoBuilder::buildCalculateExtraInfoWithDuration(durationTime));
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createWhetherConditionWithCity(const CityPtr& city, const DpPtr& dp,
                                                                             const ExprPtr& expr) {
  if (!city || !dp || dp->entitySubId().empty() || !expr) return nullptr;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeWeather);
  condition->setEntityId(std::to_string(city->cityId()));
  condition->setEntityName(city->city());
  condition->setEntitySubIds(dp->entitySubId());
  condition->setExpr(Value::array({expr->expr()}));
  condition->setExtraInfo(VSmartSceneConditionExtraInfoBuilder::buildWeatherExtraInfoWithDPModel(*dp, city.get()));
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createSunsetriseTimerConditionWithCity(const CityPtr& city,
                                                                                     const ExprPtr& expr) {
  if (!expr) return nullptr;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeSunsetrise);
  condition->setEntityId("sunsetriseTimer");
  condition->setEntitySubIds("sunsetriseTimer");
  if (city) condition->setEntityName(city->city());
  condition->setExpr(expr->expr());
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createTimerConditionWithExprModel(const ExprPtr& expr) {
  if (!expr) return nullptr;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeTimer);
  condition->setEntityId("timer");
  condition->setEntitySubIds("timer");
  condition->setExpr(expr->expr());
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createGeoFenceConditionWithGeoType(
    int64_t type, double latitude, double longitude, double radius, const std::optional<std::string>& title) {
  auto expr = VanyxSmartSceneConditionExprBuilder::buildGeofenceExprWithType(type);
  if (!expr || !title || radius == 0 || latitude == 0 || longitude == 0) return nullptr;
  VSmartSceneGeofenceParams region;
  region.type = type;
  region.latitude = latitude;
  region.longitude = longitude;
  region.radius = radius;
  region.geoTitle = title;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeGeofence);
  condition->setEntitySubIds("condition");
  condition->setExpr(expr->expr());
  condition->setExtraInfo(VSmartSceneConditionExtraInfoBuilder::buildGeofenceExtraInfoWithParam(region));
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::memberBackHomeConditionWithDevId(const std::string& devId,
                                                                               const std::string& entitySubIds,
                                                                               const std::string& memberIds,
                                                                               const std::string& memberNames) {
  if (devId.empty() || entitySubIds.empty() || memberIds.empty() || memberNames.empty()) return nullptr;
  auto condition = newSceneCondition(kVanyxSceneEntityTypeMemberBackHome);
  condition->setEntityId(devId);
  condition->setEntityName(memberNames);
  condition->setEntitySubIds(entitySubIds);
  condition->setExpr(VanyxSmartSceneConditionExprBuilder::buildMemberBackHomeExprWithMemberIds(memberIds)->expr());
  condition->setExtraInfo(VSmartSceneConditionExtraInfoBuilder::buildMemberBackHomeExtraInfoWithMemberNames(memberNames));
  return condition;
}

SceneConditionPtr VanyxSmartSceneConditionFactory::createManualExecuteCondition() {
  auto condition = newSceneCondition(kVanyxSceneEntityTypeManual);
  condition->setEntityName(vanyxsdk_localizedStringOrEmptyForKey("scene_click_execute"));
  return condition;
}

}  // namespace vanyx
