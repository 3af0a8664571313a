// VanyxLocationRegionMonitor: the location layer's region monitoring. Its owner puts circular regions into
// the monitored set, and the monitor tells its delegate when the phone enters or leaves one of them. The
// monitored set belongs to the platform, not to the owner: it outlives the owner's objects and the run of
// the process, and may hold regions of other owners in the same app.
//
// The SDK never asks for location permission; the host app does (see the shipped monitor's access switch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "platform/system/location_region.h"

namespace vanyx {

// Errors handed to the delegate.
inline constexpr std::string_view kVanyxLocationErrorDomain = "com.vanyx.location";
// The host denied access to the location.
inline constexpr int64_t kVanyxLocationErrorDenied = 1;
// The region cannot be monitored (its centre or radius is not valid, or the set is full).
inline constexpr int64_t kVanyxLocationErrorRegionMonitoringFailure = 5;

// The monitor's delegate. Every call arrives on the main queue; each member is optional.
class VanyxLocationRegionMonitorDelegate {
 public:
  virtual ~VanyxLocationRegionMonitorDelegate() = default;
  virtual void didEnterRegion(const VanyxCircularRegion& /*region*/) {}
  virtual void didExitRegion(const VanyxCircularRegion& /*region*/) {}
  // The location itself cannot be had (access denied).
  virtual void didFailWithError(const VanyxError& /*error*/) {}
  // A region could not be put into the monitored set.
  virtual void monitoringDidFailForRegion(const VanyxCircularRegion& /*region*/, const VanyxError& /*error*/) {}
};

class VanyxLocationRegionMonitor {
 public:
  virtual ~VanyxLocationRegionMonitor() = default;

  // The one delegate, held weakly; a later call replaces it.
  virtual void setDelegate(std::weak_ptr<VanyxLocationRegionMonitorDelegate> delegate) = 0;
  // The regions watched now, of every owner.
  virtual std::vector<VanyxCircularRegion> monitoredRegions() const = 0;
  // Watches the region, replacing one of the same identifier. A region that cannot be watched is reported
  // through the delegate's monitoringDidFailForRegion and leaves the set as it was.
  virtual void startMonitoringForRegion(const VanyxCircularRegion& region) = 0;
  // Stops watching the region of that identifier; nothing happens when none is watched.
  virtual void stopMonitoringForRegion(const VanyxCircularRegion& region) = 0;

  // The monitor in use: the one the host installed, else the shipped one.
  static std::shared_ptr<VanyxLocationRegionMonitor> shared();
  // Installs the host's monitor; null puts the shipped one back.
  static void install(std::shared_ptr<VanyxLocationRegionMonitor> monitor);
};

}  // namespace vanyx
