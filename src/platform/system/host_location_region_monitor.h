// VanyxHostLocationRegionMonitor: the region monitor the SDK ships on Linux, which has no location service
// of its own. The host feeds the phone's positions (updatePosition) and says whether the user granted access
// to them; the monitor finds the crossings of its regions' boundaries by great-circle distance. The set of
// regions is kept in the file "location/regions.json" of the data directory, so regions outlive the run as
// a platform's region monitoring does.
//
// Crossings: a region's side (inside or outside) is learnt from the first position it sees, without a
// report, as a platform does not report the side the phone already is on when monitoring starts; every
// later change of side is reported (entry or exit, when the region asks for it). Any thread; the delegate is
// called on the main queue, in the order the events happened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/system/location_region_monitor.h"

namespace vanyx {

// Default of the most regions one app may watch at once.
inline constexpr size_t kVanyxDefaultMaximumMonitoredRegions = 20;

class VanyxHostLocationRegionMonitor : public VanyxLocationRegionMonitor {
 public:
  // The process's shipped monitor (the one shared() answers unless the host installed another).
  static std::shared_ptr<VanyxHostLocationRegionMonitor> shipped();

  VanyxHostLocationRegionMonitor();
  ~VanyxHostLocationRegionMonitor() override;

  void setDelegate(std::weak_ptr<VanyxLocationRegionMonitorDelegate> delegate) override;
  std::vector<VanyxCircularRegion> monitoredRegions() const override;
  // Refused (monitoringDidFailForRegion) while access is denied, for a region that fails
  // vanyxsdk_circularRegionProblem, and for a new identifier once the set holds maximumRegionCount().
  void startMonitoringForRegion(const VanyxCircularRegion& region) override;
  void stopMonitoringForRegion(const VanyxCircularRegion& region) override;

  // The phone's position in degrees. While access is denied the position is not used and the delegate is
  // told didFailWithError (kVanyxLocationErrorDenied); a non-finite or out-of-range position is ignored.
  void updatePosition(double latitude, double longitude);
  // Granted until the host says otherwise. Denying forgets the last position (sides are learnt again).
  void setAccessGranted(bool granted);
  bool accessGranted() const;
  // The location service itself refused access (GeoClue's agent): access is denied as by
  // setAccessGranted(false), and the delegate is told didFailWithError (kVanyxLocationErrorDenied) at once.
  void reportAccessDenied();

  // Setting: the most regions watched at once (default kVanyxDefaultMaximumMonitoredRegions).
  void setMaximumRegionCount(size_t count);
  size_t maximumRegionCount() const;

  // The file of the current data directory that holds the set.
  static std::filesystem::path regionFilePath();

  // What a new process sees: no delegate, no position, access granted, the default maximum; the set is read
  // from the file again on next use.
  void resetForTesting();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx
