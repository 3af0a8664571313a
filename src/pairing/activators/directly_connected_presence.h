// What a LAN broadcast says about a device that the phone reaches directly: a device that reports itself
// active (command type 19, "active" 4) or one on its own hotspot that is not yet active (type 17, "active"
// 0). A pure reading of a decoded datagram.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

struct VanyxDirectPresence {
  bool active = false;
  std::string gwId;  // the sender's device id ("gwId"), empty when it names none
};

// The presence a datagram of `type` with `body` tells; none for other types, other "active" values or a body
// that is not a dictionary.
std::optional<VanyxDirectPresence> vanyxsdk_directPresenceFromDatagram(int32_t type, const Value& body);

}  // namespace vanyx
