#include "scene/smart_scene_geo_fence_service.h"

#include <algorithm>
#include <utility>

#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "platform/system/location_region_monitor.h"
#include "scene/scene_fence_identifier.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

namespace {

constexpr std::string_view kGeoFenceReportApi = "vanyx.m.linkage.pass.fence.report";

bool geoFenceDisabled() { return !VanyxSmartSDK::sharedInstance().valueForKey(kVanyxGeoFenceDisableKey).is_null(); }

bool isGeoFenceCondition(const std::shared_ptr<VanyxSmartSceneConditionModel>& condition) {
  return condition && condition->entityType() == kVanyxSceneEntityTypeGeofence;
}

// extraInfo[key], or null.
Value geoExtra(const VanyxSmartSceneConditionModel& condition, const char* key) {
  const Value info = condition.extraInfo();
  if (!info.is_object()) return Value();
  return info.value(key, Value());
}

// center[key], or null.
Value geoCentre(const VanyxSmartSceneConditionModel& condition, const char* key) {
  const Value centre = geoExtra(condition, "center");
  if (!centre.is_object()) return Value();
  return centre.value(key, Value());
}

// Stops every region of this service that `matches`, leaving other owners' regions alone.
template <class Match>
void stopSceneRegions(VanyxLocationRegionMonitor& monitor, Match matches) {
  for (const auto& region : monitor.monitoredRegions()) {
    auto parsed = vanyxsdk_parseSceneFenceIdentifier(region.identifier);
    if (parsed && matches(*parsed)) monitor.stopMonitoringForRegion(region);
  }
}

// Sends one crossing to the cloud; nothing waits for the answer and a lost report is not repeated.
void reportGeoFenceCrossing(const std::string& identifier, std::string_view action) {
  auto parsed = vanyxsdk_parseSceneFenceIdentifier(identifier);
  if (!parsed) return;  // another owner's region
  VANYX_LOGI(kVanyxSmartKitLogModule, "geofence {} crossed: {}", parsed->fenceId, action);
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(kGeoFenceReportApi, Value{{"fenceId", parsed->fenceId}, {"action", action}}, "1.0",
                              nullptr, nullptr);
}

}  // namespace

// The location layer's delegate: crossings become reports, failures are dropped (the caller that started
// the region has long returned and is not told).
struct VanyxSmartSceneGeoFenceService::RegionDelegate : VanyxLocationRegionMonitorDelegate {
  void didEnterRegion(const VanyxCircularRegion& region) override { reportGeoFenceCrossing(region.identifier, "enter"); }
  void didExitRegion(const VanyxCircularRegion& region) override { reportGeoFenceCrossing(region.identifier, "exit"); }
  void monitoringDidFailForRegion(const VanyxCircularRegion& region, const VanyxError& error) override {
    VANYX_LOGW(kVanyxSmartKitLogModule, "geofence region {} not monitored: {}", region.identifier, error.message);
  }
};

VanyxSmartSceneGeoFenceService& VanyxSmartSceneGeoFenceService::sharedInstance() {
  static NeverDestroyed<VanyxSmartSceneGeoFenceService> instance;
  return *instance;
}

VanyxSmartSceneGeoFenceService::VanyxSmartSceneGeoFenceService() : delegate_(std::make_shared<RegionDelegate>()) {
  attachToMonitor();
}

void VanyxSmartSceneGeoFenceService::attachToMonitor() {
  auto current = VanyxLocationRegionMonitor::shared();
  current->setDelegate(delegate_);
  std::lock_guard lock(mutex_);
  manager_ = std::move(current);
}

std::shared_ptr<VanyxLocationRegionMonitor> VanyxSmartSceneGeoFenceService::monitor() const {
  std::lock_guard lock(mutex_);
  return manager_;
}

void VanyxSmartSceneGeoFenceService::startMonitorWithHomeId(int64_t homeId,
                                                            const VanyxSceneConditionList& conditionModels) {
  if (geoFenceDisabled()) return;
  auto first = std::find_if(conditionModels.begin(), conditionModels.end(), isGeoFenceCondition);
  if (first == conditionModels.end()) return;
  const auto& condition = **first;
  const std::string fenceId = condition.entityId();
  // A condition the cloud has not saved yet has no fence id: a region for it could never be reported.
  if (fenceId.empty()) return;
  VanyxCircularRegion region;
  region.identifier = getIdentifyWithHomeId(homeId, fenceId);
  const auto centre = geoLocation(condition).value_or(VanyxSceneGeoLocation{});
  region.latitude = centre.latitude;
  region.longitude = centre.longitude;
  region.radius = geoRadius(condition);
  switch (fenceType(condition)) {
    case kVanyxSceneFenceTypeEnter:
      region.notifyOnExit = false;
      break;
    case kVanyxSceneFenceTypeExit:
      region.notifyOnEntry = false;
      break;
    default:
      break;  // both, as a region starts
  }
  vanyxsdk_dispatch_async_on_main_thread([target = monitor(), region, fenceId] {
    stopSceneRegions(*target, [&](const VanyxSceneFenceIdentifier& id) { return id.fenceId == fenceId; });
    target->startMonitoringForRegion(region);
  });
}

void VanyxSmartSceneGeoFenceService::stopMonitorWithHomeId(int64_t /*homeId*/,
                                                           const VanyxSceneConditionList& conditionModels) {
  auto last = std::find_if(conditionModels.rbegin(), conditionModels.rend(), isGeoFenceCondition);
  if (last == conditionModels.rend()) return;
  const std::string fenceId = (*last)->entityId();
  if (fenceId.empty()) return;
  vanyxsdk_dispatch_async_on_main_thread([target = monitor(), fenceId] {
    stopSceneRegions(*target, [&](const VanyxSceneFenceIdentifier& id) { return id.fenceId == fenceId; });
  });
}

void VanyxSmartSceneGeoFenceService::startMonitorWithHomeId(
    int64_t homeId, const std::vector<std::shared_ptr<VanyxSmartSceneModel>>& sceneModels) {
  if (geoFenceDisabled()) return;
  removeMonitorsWithHomeId(homeId);
  for (const auto& scene : sceneModels) {
    if (scene && scene->enabled()) startMonitorWithHomeId(homeId, scene->conditions());
  }
}

void VanyxSmartSceneGeoFenceService::removeMonitorWithHomeId(int64_t homeId,
                                                             const std::shared_ptr<VanyxSmartSceneModel>& sceneModel) {
  if (sceneModel) stopMonitorWithHomeId(homeId, sceneModel->conditions());
}

void VanyxSmartSceneGeoFenceService::removeMonitorsWithHomeId(int64_t homeId) {
  vanyxsdk_dispatch_async_on_main_thread([target = monitor(), homeId] {
    stopSceneRegions(*target, [&](const VanyxSceneFenceIdentifier& id) { return id.homeId == homeId; });
  });
}

void VanyxSmartSceneGeoFenceService::removeAllMonitors() {
  vanyxsdk_dispatch_async_on_main_thread([target = monitor()] {
    stopSceneRegions(*target, [](const VanyxSceneFenceIdentifier&) { return true; });
  });
}

std::string VanyxSmartSceneGeoFenceService::getIdentifyWithHomeId(int64_t homeId, const std::string& entityId) {
  return vanyxsdk_sceneFenceIdentifier(homeId, entityId);
}

std::optional<std::string> VanyxSmartSceneGeoFenceService::geoTitle(const VanyxSmartSceneConditionModel& condition) {
  const Value title = geoExtra(condition, "geotitle");
  if (title.is_null()) return std::nullopt;
  return vanyxsdk_toString(title);
}

double VanyxSmartSceneGeoFenceService::geoLati(const VanyxSmartSceneConditionModel& condition) {
  return vanyxsdk_toDouble(geoCentre(condition, "latitude"));
}

double VanyxSmartSceneGeoFenceService::geoLonti(const VanyxSmartSceneConditionModel& condition) {
  return vanyxsdk_toDouble(geoCentre(condition, "longitude"));
}

double VanyxSmartSceneGeoFenceService::geoRadius(const VanyxSmartSceneConditionModel& condition) {
  return vanyxsdk_toDouble(geoExtra(condition, "radius"));
}

std::optional<VanyxSceneGeoLocation> VanyxSmartSceneGeoFenceService::geoLocation(
    const VanyxSmartSceneConditionModel& condition) {
  const Value latitude = geoCentre(condition, "latitude");
  const Value longitude = geoCentre(condition, "longitude");
  if (latitude.is_null() || longitude.is_null()) return std::nullopt;
  return VanyxSceneGeoLocation{vanyxsdk_toDouble(latitude), vanyxsdk_toDouble(longitude)};
}

int64_t VanyxSmartSceneGeoFenceService::fenceType(const VanyxSmartSceneConditionModel& condition) {
  const Value expr = condition.expr();
  if (!expr.is_array() || expr.empty()) return kVanyxSceneFenceTypeUnknown;
  const Value& clause = expr[0];
  if (!clause.is_array() || clause.size() < 3 || !clause[2].is_string()) return kVanyxSceneFenceTypeUnknown;
  const std::string word = clause[2].get<std::string>();
  if (word == "enter") return kVanyxSceneFenceTypeEnter;
  if (word == "exit") return kVanyxSceneFenceTypeExit;
  if (word == "inside") return kVanyxSceneFenceTypeInside;
  if (word == "outside") return kVanyxSceneFenceTypeOutside;
  return kVanyxSceneFenceTypeUnknown;
}

}  // namespace vanyx
