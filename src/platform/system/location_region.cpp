/*
 * Does the geometry, checks and JSON conversion for circular regions. These are functions without
 * shared state. Reading stored text runs each entry through a type check and then through the same
 * range check that applies to new regions, so what comes back can be watched as it is.
 */
#include "platform/system/location_region.h"
#include "foundation/json.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vanyx {

namespace {

constexpr int kStoredRegionsVersion = 1;

double regionRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// One stored entry, or none when it lacks a field or a field has the wrong type.
std::optional<VanyxCircularRegion> storedRegionEntry(const Value& entry) {
  // Types are checked before any get<>(), so a malformed entry is dropped instead of failing the
  // conversion. Integers pass as numbers (a radius of 100 becomes 100.0), but 0 or 1 does not pass
  // for a notify flag.
  if (!entry.is_object()) return std::nullopt;
  auto text = entry.find("identifier");
  auto lat = entry.find("latitude");
  auto lon = entry.find("longitude");
  auto radius = entry.find("radius");
  auto onEntry = entry.find("notifyOnEntry");
  auto onExit = entry.find("notifyOnExit");
  if (text == entry.end() || !text->is_string()) return std::nullopt;
  if (lat == entry.end() || !lat->is_number() || lon == entry.end() || !lon->is_number()) return std::nullopt;
  if (radius == entry.end() || !radius->is_number()) return std::nullopt;
  if (onEntry == entry.end() || !onEntry->is_boolean() || onExit == entry.end() || !onExit->is_boolean()) {
    return std::nullopt;
  }
  VanyxCircularRegion region;
  region.identifier = text->get<std::string>();
  region.latitude = lat->get<double>();
  region.longitude = lon->get<double>();
  region.radius = radius->get<double>();
  region.notifyOnEntry = onEntry->get<bool>();
  region.notifyOnExit = onExit->get<bool>();
  return region;
}

}  // namespace

// Haversine formula. From 0,0 to 0,1 the value `a` is about 0.0000762 and the result about 111195
// m. Longitudes need no wrapping: from 179.5 to -179.5 the difference is -359 degrees, and the
// squared sine of its half equals that for 1 degree, giving the same distance.
double vanyxsdk_greatCircleDistance(double latitude1, double longitude1, double latitude2, double longitude2) {
  const double phi1 = regionRadians(latitude1);
  const double phi2 = regionRadians(latitude2);
  const double dPhi = regionRadians(latitude2 - latitude1);
  const double dLambda = regionRadians(longitude2 - longitude1);
  const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
  // Rounding can push `a` a hair outside 0..1 for antipodal points.
  const double clamped = std::clamp(a, 0.0, 1.0);
  return 2 * kVanyxEarthRadiusMetres * std::asin(std::sqrt(clamped));
}

// A returned value means the region is unusable, and the first failed check supplies the text. The
// isfinite tests are needed because NaN compares false with both bounds and would otherwise pass,
// as would an infinite radius.
std::optional<std::string> vanyxsdk_circularRegionProblem(const VanyxCircularRegion& region) {
  if (region.identifier.empty()) return "the region has no identifier";
  if (!std::isfinite(region.latitude) || region.latitude < -90 || region.latitude > 90) {
    return "the centre's latitude is out of range";
  }
  if (!std::isfinite(region.longitude) || region.longitude < -180 || region.longitude > 180) {
    return "the centre's longitude is out of range";
  }
  if (!std::isfinite(region.radius) || region.radius <= 0) return "the radius is not above 0";
  return std::nullopt;
}

// With the centre at 0,0, the position 0,1 is inside a radius of 111200 m and outside one of
// 111000 m.
bool vanyxsdk_circularRegionContains(const VanyxCircularRegion& region, double latitude, double longitude) {
  return vanyxsdk_greatCircleDistance(region.latitude, region.longitude, latitude, longitude) <= region.radius;
}

Value vanyxsdk_storedRegionsJSON(const std::vector<VanyxCircularRegion>& regions) {
  Value list = Value::array();
  for (const auto& region : regions) {
    // The keys must match those storedRegionEntry looks up; a key renamed on one side makes every
    // saved region drop out at the next load.
    list.push_back(Value{{"identifier", region.identifier},
                         {"latitude", region.latitude},
                         {"longitude", region.longitude},
                         {"radius", region.radius},
                         {"notifyOnEntry", region.notifyOnEntry},
                         {"notifyOnExit", region.notifyOnExit}});
  }
  return Value{{"version", kStoredRegionsVersion}, {"regions", std::move(list)}};
}

std::optional<std::vector<VanyxCircularRegion>> vanyxsdk_regionsFromStoredJSON(std::string_view text) {
  // Text that does not parse becomes a default Value, which the object check then turns away.
  const Value stored = vanyxsdk_objectFromJSONString(text).value_or(Value());
  if (!stored.is_object()) return std::nullopt;
  auto list = stored.find("regions");
  if (list == stored.end() || !list->is_array()) return std::nullopt;
  std::vector<VanyxCircularRegion> regions;
  for (const auto& entry : *list) {
    auto region = storedRegionEntry(entry);
    // One bad entry costs just itself; the rest of the list is still read.
    if (!region || vanyxsdk_circularRegionProblem(*region)) continue;
    auto same = std::find_if(regions.begin(), regions.end(),
                             [&](const VanyxCircularRegion& r) { return r.identifier == region->identifier; });
    // A repeated identifier takes over the earlier slot: the entries A, B, A2, where A2 repeats
    // A's identifier, give A2, B. This keeps identifiers unique in the result.
    if (same != regions.end()) {
      *same = std::move(*region);
    } else {
      regions.push_back(std::move(*region));
    }
  }
  return regions;
}

}  // namespace vanyx
