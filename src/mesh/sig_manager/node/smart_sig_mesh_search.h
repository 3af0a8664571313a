// VanyxSmartSIGMeshSearch: the one scanner of SIG mesh advertisements, on the "SIG_MESH" agent. It drops
// the maker's plain BLE devices and sorts every other advertisement into unprovisioned devices (service
// 1827 or the quick-provisioning service 7FDD), proxy nodes of a mesh that a scanning manager works on
// (1828), and beacon-mesh devices (a frame in the service-UUID list), announcing each by notification to
// the scanning SIG mesh managers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"

namespace vanyx {

class VanyxBLEAgent;
class VanyxBLEPeripheral;

// Object: the record's summary (below); userInfoObjects["device"]: the
// std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>.
inline constexpr std::string_view kVanyxSearchedNewSIGMeshDevice = "kVanyxSearchedNewSIGMeshDevice";
// Object: {"meshId": the manager's mesh id, "device": the record's summary}; userInfoObjects["device"]: the
// record.
inline constexpr std::string_view kVanyxSearchedProxyedSIGMeshDevice = "kVanyxSearchedProxyedSIGMeshDevice";
inline constexpr std::string_view kVanyxSearchedNewBeaconMeshDevice = "kVanyxSearchedNewBeaconMeshDevice";

// How beacon-mesh adverts are recognised; the beacon mesh installs it (default: none, no advert is one).
struct VanyxSIGMeshBeaconFrameHooks {
  // Whether the advertisement (dictionary form) carries a beacon-mesh frame in its service-UUID list.
  std::function<bool(const Value& advertisementData)> validateQuickBeaconformatData;
  // Decodes a list of at most 13 service-UUID texts.
  std::function<std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>(const std::vector<std::string>& uuids)>
      frameWithAdverstingData;
};
void VanyxSIGMeshInstallBeaconFrameHooks(VanyxSIGMeshBeaconFrameHooks hooks);

// What one advertisement is, as the scanner reads it (pure; the fuzz target drives it).
struct VanyxSIGMeshUnprovisionedAdvert {
  std::string mac;   // 12 lower-case hex digits
  std::string type;  // 4 lower-case hex digits
  int64_t deviceType = 0;
  int64_t productType = 0;
  std::string productId;  // empty when it holds a character outside printable ASCII
  uint64_t activatorType = 0;
};

class VanyxSmartSIGMeshSearch {
 public:
  static VanyxSmartSIGMeshSearch& sharedInstance();

  // The maker's plain BLE devices by their manufacturer data: D0 07, and 24 bytes with byte 3 of 03, or 22
  // or 12 bytes with byte 2 of 00, 04 or 05.
  static bool isBLEDevice(const Bytes& manufacturerData);
  // The 1827 service data of an unprovisioned device (MAC, device type, product id); none when it is
  // shorter than 16 bytes.
  static std::optional<VanyxSIGMeshUnprovisionedAdvert> readUnprovisionedServiceData(const Bytes& serviceData);
  // The record summary carried as a notification's object.
  static Value summaryOfDevice(const VanyxSmartSIGMeshDiscoverDeviceInfo& device);

  std::shared_ptr<VanyxBLEAgent> agent();
  // Empties the per-scan lists and starts discovery on the agent.
  void startSearch();
  // Stops the agent's discovery unless a registered SIG mesh manager is still scanning.
  void stopSearch();
  bool scanning() const;

  // One advertisement of a kept peripheral (the discovery callback).
  void handleValidService(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  void handleDiscoveredDevice(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  void handleDiscoveryMeshBeacon(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                 const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame);

  int64_t scannedBeaconMeshCount() const;
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> searchedBeaconDeviceInfo() const;
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxBLEAgent> agent_;
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> searchedDevices_;
  std::map<std::string, Bytes> searchedDevicesAdv_;
  std::vector<std::string> searchedUnActiveNormalMac_;
  std::vector<std::string> searchedUnActiveDeviceMac_;
  bool scanning_ = false;
  int64_t scannedBeaconMeshCount_ = 0;
  std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>> searchedBeaconDeviceInfo_;
};

}  // namespace vanyx
