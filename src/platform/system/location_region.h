// A circular region of the location layer (a centre in degrees, a radius in metres, an identifier chosen by
// its owner and whether entries and exits are reported), the checks a region must pass before it can be
// watched, the great-circle distance that decides whether a position lies inside one, and the JSON form in
// which the shipped monitor keeps its regions between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

struct VanyxCircularRegion {
  std::string identifier;
  double latitude = 0;   // degrees, -90 .. 90
  double longitude = 0;  // degrees, -180 .. 180
  double radius = 0;     // metres, above 0
  bool notifyOnEntry = true;
  bool notifyOnExit = true;

  bool operator==(const VanyxCircularRegion&) const = default;
};

// Mean Earth radius (metres) of the distance below.
inline constexpr double kVanyxEarthRadiusMetres = 6371008.8;

// The great-circle (haversine) distance in metres between two positions in degrees.
double vanyxsdk_greatCircleDistance(double latitude1, double longitude1, double latitude2, double longitude2);

// Whether the region can be watched: a non-empty identifier, a finite centre within the ranges above and a
// finite radius above 0. The reason when not.
std::optional<std::string> vanyxsdk_circularRegionProblem(const VanyxCircularRegion& region);

// Whether a position lies inside the region (on the boundary counts as inside).
bool vanyxsdk_circularRegionContains(const VanyxCircularRegion& region, double latitude, double longitude);

// The stored form: {"version": 1, "regions": [{"identifier", "latitude", "longitude", "radius",
// "notifyOnEntry", "notifyOnExit"}, ...]}.
Value vanyxsdk_storedRegionsJSON(const std::vector<VanyxCircularRegion>& regions);
// Reads the stored form back. Entries that are not objects, miss a field, carry a field of the wrong type or
// fail the checks above are dropped; a later entry with an identifier seen before replaces the earlier one.
// None when the text is not JSON of that shape (not an object, or "regions" not an array).
std::optional<std::vector<VanyxCircularRegion>> vanyxsdk_regionsFromStoredJSON(std::string_view text);

}  // namespace vanyx
