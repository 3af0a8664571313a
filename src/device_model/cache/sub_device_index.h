// VanyxSubDeviceIndex: the cached devices grouped by the gateway that reaches them (parentId), and within a
// gateway by the node id the gateway names them by (VanyxGatewayNodeId::ofRecord), so that a gateway's report
// names its sub-device without a scan of every cached device. Kept current with each write of the device
// store (stored, removed, cleared) and with each change of a stored record's gateway, node id or device type,
// which the record notes to the index's watch (catchUp applies them): no read ever rebuilds it. Not
// thread-safe by itself: the core cache guards it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/record_index.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxSubDeviceIndex : public VanyxRecordIndex {
 public:
  // The first device, in the order the ids were first stored, whose gateway is `gwId` and which the gateway
  // names `nodeId`; null when none. `gwId` must not be empty (devices without a gateway are not indexed).
  DevicePtr find(const std::string& gwId, const std::string& nodeId) const;
  // Every device whose gateway is `gwId`, in the order their ids were first stored; empty when none. `gwId`
  // must not be empty.
  std::vector<DevicePtr> subDevicesOf(const std::string& gwId) const;

 private:
  struct Gateway {
    std::map<uint64_t, std::weak_ptr<VanyxSmartDeviceModel>> subDevices;  // by position
    std::unordered_map<std::string, std::vector<uint64_t>> byNodeId;      // node id -> positions, ascending
  };
  // Two keys: the gateway (parentId) and the gateway's node id of the record.
  std::vector<std::string> keysOf(const VanyxSmartDeviceModel& record) const override;
  void link(const Member& member) override;
  void unlink(const Member& member) override;
  void unlinkAll() override;

  std::unordered_map<std::string, Gateway> gateways_;
};

}  // namespace vanyx
