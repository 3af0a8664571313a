// VanyxSmartSceneGeoFenceService: watches the geofence conditions of the user's automations. The cloud cannot
// see the phone, so each enabled rule's geofence (the first condition of entity type 10) becomes a circular
// region of the location layer, and every entry into or exit from one of these regions is reported to the
// cloud ("vanyx.m.linkage.pass.fence.report"), which then evaluates the rule. The regions are the location
// layer's own monitored set, kept across runs; this service keeps no other state.
//
// Regions are named "<home id>_scene_n_n_<fence id>" (scene_fence_identifier.h) and matched exactly: a
// region is replaced or stopped by its fence id, a home's regions by their home id. Regions of other owners
// are never touched. The SDK setting "geoFenceDisable" (any value) stops new regions; stopping still works.
//
// The operations may be called on any thread; they run on the main queue (at once when called there).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/never_destroyed.h"
#include "scene/model/scene_model.h"

namespace vanyx {

class VanyxLocationRegionMonitor;

// Fence types of a geofence condition (the crossing named by its expression).
inline constexpr int64_t kVanyxSceneFenceTypeEnter = 0;
inline constexpr int64_t kVanyxSceneFenceTypeExit = 1;
inline constexpr int64_t kVanyxSceneFenceTypeUnknown = 2;
inline constexpr int64_t kVanyxSceneFenceTypeInside = 3;
inline constexpr int64_t kVanyxSceneFenceTypeOutside = 4;

// The SDK setting that stops geofences from being started.
inline constexpr std::string_view kVanyxGeoFenceDisableKey = "geoFenceDisable";

struct VanyxSceneGeoLocation {
  double latitude = 0;
  double longitude = 0;
};

class VanyxSmartSceneGeoFenceService {
 public:
  static VanyxSmartSceneGeoFenceService& sharedInstance();

  // Starts the region of the first geofence condition, after stopping the regions of the same fence id (a
  // rule saved again, or its home-0 region after an edit). Nothing without a geofence condition, when that
  // condition has no fence id yet, or while "geoFenceDisable" is set. Entry only for fence type "enter",
  // exit only for "exit", both otherwise.
  void startMonitorWithHomeId(int64_t homeId, const VanyxSceneConditionList& conditionModels);
  // Stops the regions of the last geofence condition's fence id, whatever their home.
  void stopMonitorWithHomeId(int64_t homeId, const VanyxSceneConditionList& conditionModels);
  // Replaces the home's regions by those of its enabled rules; nothing at all while "geoFenceDisable" is set.
  void startMonitorWithHomeId(int64_t homeId, const std::vector<std::shared_ptr<VanyxSmartSceneModel>>& sceneModels);
  // stopMonitorWithHomeId with the record's conditions (nothing for no record).
  void removeMonitorWithHomeId(int64_t homeId, const std::shared_ptr<VanyxSmartSceneModel>& sceneModel);
  // Stops every region of the home.
  void removeMonitorsWithHomeId(int64_t homeId);
  // Stops every region of this service.
  void removeAllMonitors();

  // Lookups on one condition.
  static std::string getIdentifyWithHomeId(int64_t homeId, const std::string& entityId);
  // extraInfo["geotitle"] as text; none when absent.
  static std::optional<std::string> geoTitle(const VanyxSmartSceneConditionModel& condition);
  // The centre's latitude and longitude (numbers or numeric texts); 0 without "center".
  static double geoLati(const VanyxSmartSceneConditionModel& condition);
  static double geoLonti(const VanyxSmartSceneConditionModel& condition);
  // extraInfo["radius"] in metres, unchanged; 0 when absent.
  static double geoRadius(const VanyxSmartSceneConditionModel& condition);
  // The centre; none when "center", its "latitude" or its "longitude" is missing.
  static std::optional<VanyxSceneGeoLocation> geoLocation(const VanyxSmartSceneConditionModel& condition);
  // The third element of the expression's first clause: "enter" 0, "exit" 1, "inside" 3, "outside" 4; 2
  // for anything else.
  static int64_t fenceType(const VanyxSmartSceneConditionModel& condition);

  // The location layer's monitor this service drives.
  std::shared_ptr<VanyxLocationRegionMonitor> manager() const { return monitor(); }

  // Takes the location layer's monitor in use again and becomes its delegate (start-up and tests).
  void attachToMonitor();

  struct RegionDelegate;

 private:
  friend class NeverDestroyed<VanyxSmartSceneGeoFenceService>;
  VanyxSmartSceneGeoFenceService();

  // The monitor whose delegate we are; read and swapped under the lock.
  std::shared_ptr<VanyxLocationRegionMonitor> monitor() const;

  mutable std::mutex mutex_;
  std::shared_ptr<VanyxLocationRegionMonitor> manager_;
  std::shared_ptr<RegionDelegate> delegate_;
};

}  // namespace vanyx
