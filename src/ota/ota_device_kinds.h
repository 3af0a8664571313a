// The device kinds, capability and online bits the update method choice reads from a device record.
#pragma once

#include <cstdint>
#include <string_view>

namespace vanyx {

inline constexpr uint64_t kVanyxOTADeviceTypeBle = 1;
inline constexpr uint64_t kVanyxOTADeviceTypeVendorMesh = 6;
inline constexpr uint64_t kVanyxOTADeviceTypeSigMesh = 12;
inline constexpr uint64_t kVanyxOTADeviceTypeBeacon = 13;

// Capability bit 10: the device speaks BLE. A capability of exactly that bit is a BLE-only device.
inline constexpr uint64_t kVanyxOTACapabilityBleBit = 10;
inline constexpr uint64_t kVanyxOTACapabilityBleOnly = uint64_t{1} << kVanyxOTACapabilityBleBit;

// onlineType bits.
inline constexpr uint64_t kVanyxOTAOnlineTypeBle = 4;
inline constexpr uint64_t kVanyxOTAOnlineTypeMesh = 8;

// Meta keys of the device record.
inline constexpr std::string_view kVanyxOTAMetaDirectlyDevice = "isSupportDirectlyDevice";
inline constexpr std::string_view kVanyxOTAMetaExtensionModule = "ext_module_in";
inline constexpr std::string_view kVanyxOTAMetaSupportElection = "supportElection";

}  // namespace vanyx
