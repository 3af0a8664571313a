#include "pairing/activators/directly_connected_presence.h"

#include "foundation/value_convert.h"

namespace vanyx {

namespace {
constexpr int32_t kDirectPresenceActiveType = 19;
constexpr int32_t kDirectPresenceHotspotType = 17;
constexpr int64_t kDirectPresenceActiveState = 4;
constexpr int64_t kDirectPresenceInactiveState = 0;
}  // namespace

std::optional<VanyxDirectPresence> vanyxsdk_directPresenceFromDatagram(int32_t type, const Value& body) {
  if (!body.is_object()) return std::nullopt;
  auto active = body.find("active");
  if (active == body.end() || !(active->is_number() || active->is_string())) return std::nullopt;
  const int64_t state = vanyxsdk_toInt(*active);
  VanyxDirectPresence presence;
  if (auto gwId = body.find("gwId"); gwId != body.end()) presence.gwId = vanyxsdk_toString(*gwId);
  if (type == kDirectPresenceActiveType && state == kDirectPresenceActiveState) {
    presence.active = true;
    return presence;
  }
  if (type == kDirectPresenceHotspotType && state == kDirectPresenceInactiveState) return presence;
  return std::nullopt;
}

}  // namespace vanyx
