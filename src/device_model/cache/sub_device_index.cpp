#include "device_model/cache/sub_device_index.h"

#include "device_model/records/device_model.h"

namespace vanyx {

void VanyxSubDeviceIndex::rebuild(const Store& store) {
  gateways_.clear();
  for (const auto& [devId, model] : store) {
    if (!model) continue;
    std::string parentId = model->parentId();
    if (parentId.empty()) continue;
    Gateway& gateway = gateways_[std::move(parentId)];
    // emplace keeps the first sub-device of a node id, as a scan in store order would find it.
    gateway.byNodeId.emplace(model->nodeId(), gateway.subDevices.size());
    gateway.subDevices.push_back(model);
  }
}

VanyxSubDeviceIndex::DevicePtr VanyxSubDeviceIndex::find(const std::string& gwId, const std::string& nodeId) const {
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return nullptr;
  auto node = gateway->second.byNodeId.find(nodeId);
  return node == gateway->second.byNodeId.end() ? nullptr : gateway->second.subDevices[node->second].lock();
}

std::vector<VanyxSubDeviceIndex::DevicePtr> VanyxSubDeviceIndex::subDevicesOf(const std::string& gwId) const {
  std::vector<DevicePtr> list;
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return list;
  list.reserve(gateway->second.subDevices.size());
  for (const auto& weak : gateway->second.subDevices) {
    if (auto model = weak.lock()) list.push_back(std::move(model));
  }
  return list;
}

}  // namespace vanyx
