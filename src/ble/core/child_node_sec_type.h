// How a frame addresses a child node behind a device (an accessory, a follower): its sec type.
#pragma once

namespace vanyx {

// The node id read as hex digits (an accessory's short id).
inline constexpr int kVanyxChildNodeSecTypeHexId = 1;
// The node id's own text (a follower's uuid).
inline constexpr int kVanyxChildNodeSecTypeTextId = 2;

}  // namespace vanyx
