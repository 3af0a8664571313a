// Feeds arbitrary text to the two readers of geofence state that comes from outside the process: the parser
// of location region identifiers (the platform keeps them and other owners add their own) and the reader of
// the stored region file. The first byte picks the reader:
// even: the rest is a region identifier; the parts it gives must write back to the same text;
// odd: the rest is the stored region file; every region it gives must pass the region checks.
// Any crash, sanitizer report or abort is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/system/location_region.h"
#include "scene/scene_fence_identifier.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    if (auto parsed = vanyxsdk_parseSceneFenceIdentifier(text)) {
      if (vanyxsdk_sceneFenceIdentifier(parsed->homeId, parsed->fenceId) != text) std::abort();
    }
    return 0;
  }
  if (auto regions = vanyxsdk_regionsFromStoredJSON(text)) {
    for (const auto& region : *regions) {
      if (vanyxsdk_circularRegionProblem(region)) std::abort();
    }
  }
  return 0;
}
