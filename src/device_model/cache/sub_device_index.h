// VanyxSubDeviceIndex: the cached devices grouped by the gateway that reaches them (parentId), and within a
// gateway by node id, so that a gateway's report names its sub-device without a scan of every cached device.
// A snapshot: built from the device store in the store's own iteration order and not changed afterwards; the
// core cache rebuilds it when the store or any record's relation fields changed (see
// VanyxSmartDeviceModel::relationGeneration). Not thread-safe by itself: the core cache guards it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxSubDeviceIndex {
 public:
  using DevicePtr = std::shared_ptr<VanyxSmartDeviceModel>;
  using Store = std::unordered_map<std::string, DevicePtr>;

  // Replaces the index with the devices of `store` that have a gateway; reads each record's parentId and
  // nodeId once.
  void rebuild(const Store& store);

  // The first device, in store order, whose gateway is `gwId` and whose node id is `nodeId`; null when none.
  // `gwId` must not be empty (devices without a gateway are not indexed).
  DevicePtr find(const std::string& gwId, const std::string& nodeId) const;
  // Every device whose gateway is `gwId`, in store order; empty when none. `gwId` must not be empty.
  std::vector<DevicePtr> subDevicesOf(const std::string& gwId) const;

 private:
  struct Gateway {
    // Weak, so that the index never keeps a removed record alive; while the index is true the store holds
    // every record in it.
    std::vector<std::weak_ptr<VanyxSmartDeviceModel>> subDevices;  // in store order
    std::unordered_map<std::string, size_t> byNodeId;                // node id -> first sub-device
  };
  std::unordered_map<std::string, Gateway> gateways_;
};

}  // namespace vanyx
