// VanyxGeoClueLocationSource: the host's GeoClue (org.freedesktop.GeoClue2 on the system bus) feeding the
// phone's positions into the shipped region monitor (VanyxHostLocationRegionMonitor::updatePosition), which
// finds the geofence crossings as it does for positions the host feeds itself.
//
// It asks the manager for a client (GetClient), names the host (DesktopId, which GeoClue's agent authorises
// or refuses) and the accuracy it needs (RequestedAccuracyLevel), starts it and follows LocationUpdated,
// reading each new Location's latitude and longitude. A refused start is the user's denial of location
// access: the monitor is told so (its delegate then hears kVanyxLocationErrorDenied).
//
// Off unless the host enables it (vanyxsdk_setGeoClueEnabled); without GeoClue on the bus the monitor is
// fed by the host, as without this source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/host_location_region_monitor.h"

namespace vanyx {

// GeoClue's accuracy levels (GClueAccuracyLevel).
inline constexpr uint32_t kVanyxGeoClueAccuracyCity = 4;
inline constexpr uint32_t kVanyxGeoClueAccuracyStreet = 6;
inline constexpr uint32_t kVanyxGeoClueAccuracyExact = 8;

struct VanyxGeoClueOptions {
  // The bus to find GeoClue on. Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
  std::string busAddress;
  // The host's desktop file name without ".desktop", as GeoClue's agent knows the application.
  std::string desktopId = "vanyx-sdk";
  // Geofences of a home need street accuracy at least.
  uint32_t accuracyLevel = kVanyxGeoClueAccuracyExact;
};

class VanyxGeoClueLocationSource {
 public:
  enum class State { starting, running, denied, unavailable };

  // Starts at once; the monitor gets every position GeoClue reports until the source is destroyed (which
  // stops the client).
  static std::shared_ptr<VanyxGeoClueLocationSource> create(std::shared_ptr<VanyxHostLocationRegionMonitor> monitor,
                                                            VanyxGeoClueOptions options = {});
  ~VanyxGeoClueLocationSource();

  State state() const;
  // Returns once every request sent so far has been answered and the positions GeoClue sent before that
  // answer have reached the monitor (tests).
  void flush();

  struct Impl;

 private:
  explicit VanyxGeoClueLocationSource(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Whether the shipped region monitor takes its positions from GeoClue (default off). On, GeoClue is looked
// for on the system bus and, when it is there, a source with `options` feeds the shipped monitor; off ends
// that source.
void vanyxsdk_setGeoClueEnabled(bool enabled, VanyxGeoClueOptions options = {});
// The source feeding the shipped monitor, or null.
std::shared_ptr<VanyxGeoClueLocationSource> vanyxsdk_geoClueLocationSource();

}  // namespace vanyx
