#include "device_model/cache/sub_device_index.h"

#include <algorithm>

#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"

namespace vanyx {

std::vector<std::string> VanyxSubDeviceIndex::keysOf(const VanyxSmartDeviceModel& record) const {
  // Looked up by the id the gateway itself sends, which for a vendor mesh node is not the record's own text.
  return {record.parentId(), VanyxGatewayNodeId::ofRecord(record).text()};
}

void VanyxSubDeviceIndex::link(const Member& member) {
  const std::string& parentId = member.keys[0];
  const std::string& nodeId = member.keys[1];
  if (parentId.empty()) return;
  Gateway& gateway = gateways_[parentId];
  gateway.subDevices.emplace(member.position, member.record);
  auto& positions = gateway.byNodeId[nodeId];
  positions.insert(std::upper_bound(positions.begin(), positions.end(), member.position), member.position);
}

void VanyxSubDeviceIndex::unlink(const Member& member) {
  const std::string& parentId = member.keys[0];
  const std::string& nodeId = member.keys[1];
  if (parentId.empty()) return;
  auto gateway = gateways_.find(parentId);
  if (gateway == gateways_.end()) return;
  gateway->second.subDevices.erase(member.position);
  if (auto node = gateway->second.byNodeId.find(nodeId); node != gateway->second.byNodeId.end()) {
    std::erase(node->second, member.position);
    if (node->second.empty()) gateway->second.byNodeId.erase(node);
  }
  if (gateway->second.subDevices.empty()) gateways_.erase(gateway);
}

void VanyxSubDeviceIndex::unlinkAll() { gateways_.clear(); }

VanyxSubDeviceIndex::DevicePtr VanyxSubDeviceIndex::find(const std::string& gwId, const std::string& nodeId) const {
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return nullptr;
  auto node = gateway->second.byNodeId.find(nodeId);
  if (node == gateway->second.byNodeId.end() || node->second.empty()) return nullptr;
  auto member = gateway->second.subDevices.find(node->second.front());
  return member == gateway->second.subDevices.end() ? nullptr : member->second.lock();
}

std::vector<VanyxSubDeviceIndex::DevicePtr> VanyxSubDeviceIndex::subDevicesOf(const std::string& gwId) const {
  std::vector<DevicePtr> list;
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return list;
  list.reserve(gateway->second.subDevices.size());
  for (const auto& [position, weak] : gateway->second.subDevices) {
    if (auto model = weak.lock()) list.push_back(std::move(model));
  }
  return list;
}

}  // namespace vanyx
