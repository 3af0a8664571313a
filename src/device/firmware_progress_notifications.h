// The progress notifications of a firmware image being sent by a kit object, shared by the device object
// (which relays them to its delegate) and the kits that post them.
#pragma once

#include <string_view>

namespace vanyx {

// Posted while a kit object sends a firmware image: the BLE kit with {"devId", "progress"} (integer percent),
// the mesh kits with {"nodeId" (the target node's id as text, empty when none is set), "progress"}.
inline constexpr std::string_view kNotificationBLEUpgradeProgressInfo = "kNotificationBLEUpgradeProgressInfo";
inline constexpr std::string_view kNotificationMeshUpgradeProgressInfo = "kNotificationMeshUpgradeProgressInfo";

}  // namespace vanyx
