// The target kind of a device-centred timer call: whether the id names a group or a device, and of which
// sort, read from the group and device caches at the moment of the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vanyx {

inline constexpr std::string_view kVanyxTimerKindDevice = "device";
inline constexpr std::string_view kVanyxTimerKindMesh = "mesh";
inline constexpr std::string_view kVanyxTimerKindDeviceGroup = "device_group";
inline constexpr std::string_view kVanyxTimerKindMeshGroup = "mesh_group";

// The group kind of a vendor-mesh group and the device type of a vendor-mesh device, whose timers the cloud
// keeps apart from those of other groups and devices.
inline constexpr uint64_t kVanyxTimerMeshGroupType = 1;
inline constexpr uint64_t kVanyxTimerMeshDeviceType = 6;

// "mesh_group" or "device_group" when the group cache holds a group under the id's numeric value (by its
// kind), else "mesh" or "device" by the cached device's type ("device" also when no device is cached).
std::string vanyxTimerTargetKind(const std::string& id);

// The "bizType" the device-centred family sends for a kind: 1 for the group kinds, 0 for the others.
uint64_t vanyxTimerBizTypeOfKind(std::string_view kind);

}  // namespace vanyx
