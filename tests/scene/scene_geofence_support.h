// Geofence helpers of the scene tests: geofence conditions as the cloud returns them, positions fed to the
// shipped location monitor around one place, and reading back the monitored regions and the crossings the
// test cloud received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/http/http_session.h"
#include "platform/system/host_location_region_monitor.h"
#include "scene/model/scene_condition_model.h"
#include "testbed/cloud/world_scenes.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::scenetest {

// The place every test fence watches; "inside" is about 22 m from its centre, "outside" about 1.1 km.
inline constexpr double kFenceLat = 48.137;
inline constexpr double kFenceLon = 11.575;

// A geofence condition with fence id `fenceId` and the crossing word `word` (none: no expression).
inline std::shared_ptr<VanyxSmartSceneConditionModel> geofenceCondition(const std::string& fenceId,
                                                                        const std::string& word = "enter",
                                                                        Value centre = Value(), Value radius = 100) {
  if (centre.is_null()) centre = Value{{"latitude", kFenceLat}, {"longitude", kFenceLon}};
  Value json{{"entityType", 10},
             {"entityId", fenceId},
             {"extraInfo", {{"center", centre}, {"radius", radius}, {"geotitle", "Office"}}}};
  if (!word.empty()) json["expr"] = Value::array({Value::array({"$action", "==", word})});
  auto condition = VanyxSmartSceneConditionModel::modelWithJSON(json);
  EXPECT_TRUE(condition);
  return condition;
}

inline std::shared_ptr<VanyxHostLocationRegionMonitor> locationMonitor() {
  return VanyxHostLocationRegionMonitor::shipped();
}
// The service starts regions on the main queue: a move waits for what is queued there, so that it is seen
// by the regions the test has asked for.
inline void moveInside() {
  testbed::drainMainQueue();
  locationMonitor()->updatePosition(kFenceLat + 0.0002, kFenceLon);
}
inline void moveOutside() {
  testbed::drainMainQueue();
  locationMonitor()->updatePosition(kFenceLat + 0.01, kFenceLon);
}

// The identifiers watched now, sorted, once the service's queued work on main has run.
inline std::vector<std::string> regionIds() {
  testbed::drainMainQueue();
  std::vector<std::string> ids;
  for (const auto& region : locationMonitor()->monitoredRegions()) ids.push_back(region.identifier);
  std::sort(ids.begin(), ids.end());
  return ids;
}

inline std::optional<VanyxCircularRegion> regionNamed(const std::string& identifier) {
  testbed::drainMainQueue();
  for (const auto& region : locationMonitor()->monitoredRegions()) {
    if (region.identifier == identifier) return region;
  }
  return std::nullopt;
}

// The crossings the cloud received as "fenceId action" texts, sorted (each is its own request, so their
// order is not fixed). A crossing's report starts on the main queue: once main has run what was queued and
// no cloud call is in flight, every report there will be has arrived.
inline std::vector<std::string> fenceReports(const testbed::WorldScenes& world) {
  testbed::drainMainQueue();
  EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  std::vector<std::string> reports;
  for (const auto& report : world.fenceReports()) {
    reports.push_back(report.value("fenceId", "?") + " " + report.value("action", "?"));
  }
  std::sort(reports.begin(), reports.end());
  return reports;
}

}  // namespace vanyx::scenetest
