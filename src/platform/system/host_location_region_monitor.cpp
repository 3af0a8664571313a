/*
 * Turns a stream of positions into entry and exit calls for a stored set of circular regions. Each
 * public operation locks the one mutex in Impl; those that use the set first call ensureLoaded, so
 * the file is read lazily and again after the data directory changes. Starting or stopping a
 * region changes the set in memory and then writes it out. Delegate calls are queued on the main
 * queue while the lock is held, which fixes their order, and run later without it. The last part
 * holds the process-wide choice between an installed monitor and the shipped one.
 */
#include "platform/system/host_location_region_monitor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_paths.h"

namespace vanyx {

// Types the monitor's state holds: named (not file-local), since a class with external linkage keeps them.
namespace region_monitor_detail {

// Where the phone is relative to one region; a region missing from the side table has not seen a
// position yet.
enum class RegionSide { Inside, Outside };

struct MonitorPosition {
  double latitude = 0;
  double longitude = 0;
};

}  // namespace region_monitor_detail

using region_monitor_detail::MonitorPosition;
using region_monitor_detail::RegionSide;

namespace {

constexpr std::string_view kRegionMonitorLogModule = "VanyxLocation";

// Both ends of each range are valid, so a latitude of 90 or a longitude of -180 passes.
bool monitorPositionIsValid(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
         longitude >= -180 && longitude <= 180;
}

RegionSide regionSideOf(const VanyxCircularRegion& region, const MonitorPosition& position) {
  return vanyxsdk_circularRegionContains(region, position.latitude, position.longitude) ? RegionSide::Inside
                                                                                       : RegionSide::Outside;
}

VanyxError regionMonitorError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxLocationErrorDomain), code, std::move(message));
}

}  // namespace

using MonitorDelegateCall = std::function<void(VanyxLocationRegionMonitorDelegate&)>;

// The methods below take no lock themselves: the caller must already hold `mutex`, which is not
// recursive. Identifiers are unique within `regions`, and `sides` is keyed by them.
struct VanyxHostLocationRegionMonitor::Impl {
  mutable std::mutex mutex;
  std::weak_ptr<VanyxLocationRegionMonitorDelegate> delegate;
  std::vector<VanyxCircularRegion> regions;
  std::map<std::string, RegionSide> sides;
  // Set by updatePosition after its range check, so a stored position is a valid one; denying
  // access empties it.
  std::optional<MonitorPosition> position;
  bool granted = true;
  size_t maximum = kVanyxDefaultMaximumMonitoredRegions;
  std::optional<uint64_t> loadedGeneration;  // the data directory generation the set was read for

  // Reads the set from the file when the data directory changed since the last read (or on first use).
  void ensureLoaded() {
    const uint64_t generation = VanyxSDKPaths::generation();
    // An empty loadedGeneration equals no number, so the first use gets past this line and reads
    // the file.
    if (loadedGeneration == generation) return;
    // Recorded before the read, so a missing or unreadable file leaves an empty set and is not
    // tried again on every call.
    loadedGeneration = generation;
    regions.clear();
    sides.clear();
    const auto path = regionFilePath();
    auto bytes = vanyxsdk_readFile(path);
    if (!bytes) return;
    auto stored = vanyxsdk_regionsFromStoredJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!stored) {
      VANYX_LOGW(kRegionMonitorLogModule, "the stored regions cannot be read; starting with none");
      return;
    }
    regions = std::move(*stored);
    // Keeps the first entries in file order: with a maximum of 20, a file of 23 regions loads the
    // first 20.
    if (regions.size() > maximum) regions.resize(maximum);
    // Regions loaded while a position is known take their side from it silently, so the next
    // position is compared with that side.
    if (position) {
      for (const auto& region : regions) sides[region.identifier] = regionSideOf(region, *position);
    }
  }

  // Writes the whole set, not a change to it. A failed write is logged and the set in memory stays
  // in use.
  void persist() const {
    const std::string text = vanyxsdk_storedRegionsJSON(regions).dump();
    if (!vanyxsdk_writeFileAtomically(regionFilePath(), text)) {
      VANYX_LOGW(kRegionMonitorLogModule, "the monitored regions could not be stored");
    }
  }

  // Queues one delegate call on main; called under the lock so calls keep the order of the events.
  void tell(MonitorDelegateCall call) const {
    // The delegate is captured as it is at the time of the event: one set later does not get this
    // call, and one destroyed before the main queue runs it is skipped.
    mainQueue()->async([weak = delegate, call = std::move(call)] {
      if (auto target = weak.lock()) call(*target);
    });
  }

  void refuse(const VanyxCircularRegion& region, int64_t code, const std::string& reason) const {
    VANYX_LOGW(kRegionMonitorLogModule, "region {} refused: {}", region.identifier, reason);
    // The region is captured by value because the caller's reference may be gone when the queue
    // runs the call.
    tell([region, error = regionMonitorError(code, reason)](VanyxLocationRegionMonitorDelegate& d) {
      d.monitoringDidFailForRegion(region, error);
    });
  }
};

std::shared_ptr<VanyxHostLocationRegionMonitor> VanyxHostLocationRegionMonitor::shipped() {
  static NeverDestroyed<std::shared_ptr<VanyxHostLocationRegionMonitor>> monitor(
      std::make_shared<VanyxHostLocationRegionMonitor>());
  return *monitor;
}

VanyxHostLocationRegionMonitor::VanyxHostLocationRegionMonitor() : impl_(std::make_shared<Impl>()) {}
VanyxHostLocationRegionMonitor::~VanyxHostLocationRegionMonitor() = default;

std::filesystem::path VanyxHostLocationRegionMonitor::regionFilePath() {
  return VanyxSDKPaths::dataDirectory() / "location" / "regions.json";
}

void VanyxHostLocationRegionMonitor::setDelegate(std::weak_ptr<VanyxLocationRegionMonitorDelegate> delegate) {
  std::lock_guard lock(impl_->mutex);
  impl_->delegate = std::move(delegate);
}

std::vector<VanyxCircularRegion> VanyxHostLocationRegionMonitor::monitoredRegions() const {
  std::lock_guard lock(impl_->mutex);
  impl_->ensureLoaded();
  return impl_->regions;
}

void VanyxHostLocationRegionMonitor::startMonitoringForRegion(const VanyxCircularRegion& region) {
  // The order of the checks matters: the stored set is loaded first so that the count below
  // includes it, and the first check that fails decides the error the delegate gets.
  std::lock_guard lock(impl_->mutex);
  auto& m = *impl_;
  m.ensureLoaded();
  if (!m.granted) return m.refuse(region, kVanyxLocationErrorDenied, "access to the location is denied");
  if (auto problem = vanyxsdk_circularRegionProblem(region)) {
    return m.refuse(region, kVanyxLocationErrorRegionMonitoringFailure, *problem);
  }
  auto same = std::find_if(m.regions.begin(), m.regions.end(),
                           [&](const VanyxCircularRegion& r) { return r.identifier == region.identifier; });
  // The limit applies to new identifiers. With 20 regions watched and a maximum of 20, a known
  // identifier is still replaced, while a 21st is refused.
  if (same == m.regions.end() && m.regions.size() >= m.maximum) {
    return m.refuse(region, kVanyxLocationErrorRegionMonitoringFailure,
                    "already " + std::to_string(m.maximum) + " regions are monitored");
  }
  if (same != m.regions.end()) {
    *same = region;
  } else {
    m.regions.push_back(region);
  }
  // A new or replaced region learns its side from the current position without a report.
  m.sides.erase(region.identifier);
  // The old side belonged to the old circle; kept, it could report a crossing when only the region
  // had moved. Without a position the entry stays missing until the next updatePosition fills it.
  if (m.position) m.sides[region.identifier] = regionSideOf(region, *m.position);
  m.persist();
}

// Matches by identifier alone, so the other fields of the argument need not equal the stored
// region. An unknown identifier returns before the file is written.
void VanyxHostLocationRegionMonitor::stopMonitoringForRegion(const VanyxCircularRegion& region) {
  std::lock_guard lock(impl_->mutex);
  auto& m = *impl_;
  m.ensureLoaded();
  auto kept = std::remove_if(m.regions.begin(), m.regions.end(),
                             [&](const VanyxCircularRegion& r) { return r.identifier == region.identifier; });
  if (kept == m.regions.end()) return;
  m.regions.erase(kept, m.regions.end());
  m.sides.erase(region.identifier);
  m.persist();
}

// Compares each region's side with the one recorded before. For a 1000 m region centred on 0,0, a
// first position at latitude 0.005 (about 556 m away) records Inside silently, 0.02 (about 2224 m)
// reports an exit, and 0.005 again reports an entry. A path that crosses the region between two
// positions goes unnoticed.
void VanyxHostLocationRegionMonitor::updatePosition(double latitude, double longitude) {
  std::lock_guard lock(impl_->mutex);
  auto& m = *impl_;
  m.ensureLoaded();
  if (!m.granted) {
    m.tell([error = regionMonitorError(kVanyxLocationErrorDenied, "access to the location is denied")](
               VanyxLocationRegionMonitorDelegate& d) { d.didFailWithError(error); });
    return;
  }
  if (!monitorPositionIsValid(latitude, longitude)) {
    VANYX_LOGW(kRegionMonitorLogModule, "a position out of range was ignored");
    return;
  }
  m.position = MonitorPosition{latitude, longitude};
  for (const auto& region : m.regions) {
    const RegionSide now = regionSideOf(region, *m.position);
    auto known = m.sides.find(region.identifier);
    if (known == m.sides.end()) {
      m.sides[region.identifier] = now;
      continue;
    }
    if (known->second == now) continue;
    // Updated before the notify flags are looked at, so an entry nobody asked to hear of still
    // lets the following exit be reported.
    known->second = now;
    if (now == RegionSide::Inside && region.notifyOnEntry) {
      m.tell([region](VanyxLocationRegionMonitorDelegate& d) { d.didEnterRegion(region); });
    } else if (now == RegionSide::Outside && region.notifyOnExit) {
      m.tell([region](VanyxLocationRegionMonitorDelegate& d) { d.didExitRegion(region); });
    }
  }
}

// Denying keeps the regions and drops what was learnt from positions. After a new grant the first
// position therefore sets the sides without reports, even if the phone moved across a boundary
// meanwhile.
void VanyxHostLocationRegionMonitor::setAccessGranted(bool granted) {
  std::lock_guard lock(impl_->mutex);
  impl_->granted = granted;
  if (!granted) {
    impl_->position.reset();
    impl_->sides.clear();
  }
}

void VanyxHostLocationRegionMonitor::reportAccessDenied() {
  std::lock_guard lock(impl_->mutex);
  // Repeats the steps of setAccessGranted(false) because calling it here would lock the same mutex
  // twice.
  impl_->granted = false;
  impl_->position.reset();
  impl_->sides.clear();
  impl_->tell([error = regionMonitorError(kVanyxLocationErrorDenied, "access to the location is denied")](
                  VanyxLocationRegionMonitorDelegate& d) { d.didFailWithError(error); });
}

bool VanyxHostLocationRegionMonitor::accessGranted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->granted;
}

// Lowering the maximum does not trim the set in memory. With 5 regions watched and a new maximum
// of 3, all 5 stay, and a new identifier is refused until 2 or fewer are left; the next load from
// the file does cut to 3.
void VanyxHostLocationRegionMonitor::setMaximumRegionCount(size_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->maximum = count;
}

size_t VanyxHostLocationRegionMonitor::maximumRegionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->maximum;
}

void VanyxHostLocationRegionMonitor::resetForTesting() {
  std::lock_guard lock(impl_->mutex);
  auto& m = *impl_;
  m.delegate.reset();
  m.regions.clear();
  m.sides.clear();
  m.position.reset();
  m.granted = true;
  m.maximum = kVanyxDefaultMaximumMonitoredRegions;
  // Forces the next use to read the file, which is itself left untouched.
  m.loadedGeneration.reset();
}

// ---- the monitor in use ---------------------------------------------------------------------------------

namespace {

struct InstalledRegionMonitor {
  std::mutex mutex;
  std::shared_ptr<VanyxLocationRegionMonitor> monitor;
};

InstalledRegionMonitor& installedRegionMonitor() {
  static NeverDestroyed<InstalledRegionMonitor> installed;
  return *installed;
}

}  // namespace

std::shared_ptr<VanyxLocationRegionMonitor> VanyxLocationRegionMonitor::shared() {
  auto& i = installedRegionMonitor();
  std::lock_guard lock(i.mutex);
  if (i.monitor) return i.monitor;
  // Runs with the slot's lock held, which works because shipped() does not take that lock.
  return VanyxHostLocationRegionMonitor::shipped();
}

// Nothing is carried over: the delegate and regions of the previous monitor stay with it, and code
// that already holds a pointer from shared() goes on using that one.
void VanyxLocationRegionMonitor::install(std::shared_ptr<VanyxLocationRegionMonitor> monitor) {
  auto& i = installedRegionMonitor();
  std::lock_guard lock(i.mutex);
  i.monitor = std::move(monitor);
}

}  // namespace vanyx
