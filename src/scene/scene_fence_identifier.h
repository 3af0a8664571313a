// The identifiers of the location regions that watch scene geofences: "<home id>_scene_n_n_<fence id>", the
// home id in signed decimal as the caller gave it (0 after an edit) and the fence id that the cloud gave
// the geofence condition. The platform keeps these identifiers across runs, so the form is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

// The text between the home id and the fence id.
inline constexpr std::string_view kVanyxSceneFenceMarker = "_scene_n_n_";

struct VanyxSceneFenceIdentifier {
  int64_t homeId = 0;
  std::string fenceId;  // everything after the marker; may itself contain "_"
};

// "<home id>_scene_n_n_<fence id>".
std::string vanyxsdk_sceneFenceIdentifier(int64_t homeId, std::string_view fenceId);

// The parts of one of our identifiers, read exactly: a home id written as vanyxsdk_sceneFenceIdentifier
// writes it (an optional "-", digits, no leading zero, within 64 bits), the marker, and a non-empty fence
// id. None for any other text: regions of other owners, and texts that merely contain the marker.
std::optional<VanyxSceneFenceIdentifier> vanyxsdk_parseSceneFenceIdentifier(std::string_view identifier);

}  // namespace vanyx
