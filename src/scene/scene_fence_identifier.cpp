/*
 * Writes and reads region identifiers as a matched pair: the parser accepts a text only if the
 * writer could have produced it.
 */
#include "scene/scene_fence_identifier.h"

#include <charconv>

namespace vanyx {

std::string vanyxsdk_sceneFenceIdentifier(int64_t homeId, std::string_view fenceId) {
  std::string identifier = std::to_string(homeId);
  identifier.append(kVanyxSceneFenceMarker);
  identifier.append(fenceId);
  return identifier;
}

std::optional<VanyxSceneFenceIdentifier> vanyxsdk_parseSceneFenceIdentifier(std::string_view identifier) {
  // The home id never contains "_", so the first "_" must start the marker.
  const size_t underscore = identifier.find('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  // substr clamps at the end of the text, so a short identifier simply fails the comparison.
  if (identifier.substr(underscore, kVanyxSceneFenceMarker.size()) != kVanyxSceneFenceMarker) return std::nullopt;
  const std::string_view homeText = identifier.substr(0, underscore);
  int64_t homeId = 0;
  const auto [end, error] = std::from_chars(homeText.data(), homeText.data() + homeText.size(), homeId);
  // from_chars stops at the first character it can't use, so "12a" gives 12 without an error; the
  // end check rejects it.
  if (error != std::errc() || end != homeText.data() + homeText.size()) return std::nullopt;
  // Exactly the text we write: no "+", no leading zeros, no "-0".
  if (std::to_string(homeId) != homeText) return std::nullopt;
  // "12_scene_n_n_a_b" gives home 12 and fence "a_b".
  const std::string_view fenceId = identifier.substr(underscore + kVanyxSceneFenceMarker.size());
  if (fenceId.empty()) return std::nullopt;
  return VanyxSceneFenceIdentifier{homeId, std::string(fenceId)};
}

}  // namespace vanyx
