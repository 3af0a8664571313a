// The module names that log lines and forwarded log notifications carry, one per component. A source file
// logs under its component's name from this list rather than declaring its own copy.
#pragma once

#include <string_view>

namespace vanyx {

inline constexpr std::string_view kVanyxSmartKitLogModule = "VanyxSmartKit";
inline constexpr std::string_view kVanyxSmartDeviceKitLogModule = "VanyxSmartDeviceKit";
inline constexpr std::string_view kVanyxSmartNetworkKitLogModule = "VanyxSmartNetworkKit";
inline constexpr std::string_view kVanyxSmartUserLogModule = "VanyxSmartUser";
inline constexpr std::string_view kVanyxSmartSDKLogModule = "VanyxSmartSDK";
inline constexpr std::string_view kVanyxNetLogModule = "VanyxNet";
inline constexpr std::string_view kVanyxSmartPairingCoreKitLogModule = "VanyxSmartPairingCoreKit";
inline constexpr std::string_view kVanyxMQTTClientLogModule = "VanyxMQTTClient";
// The Bluetooth wrapper layer, its per-device store and its analytics.
inline constexpr std::string_view kVanyxBluetoothLogModule = "VanyxBluetooth";
// The BLE device protocol: frames, adverts and device information.
inline constexpr std::string_view kVanyxSmartBLECoreKitLogModule = "VanyxSmartBLECoreKit";
// The SIG mesh stack, its manager and the mesh-keyed devices reached by advertising (the beacon mesh).
inline constexpr std::string_view kVanyxSmartBLEMeshKitLogModule = "VanyxSmartBLEMeshKit";
// Advertising-only beacon devices.
inline constexpr std::string_view kVanyxSmartBeaconKitLogModule = "VanyxSmartBeaconKit";
// The BLE manager side: the manager, its business tools and utilities.
inline constexpr std::string_view kVanyxSmartBLEKitLogModule = "VanyxSmartBLEKit";

}  // namespace vanyx
