#include "mesh/sig_manager/smart_sig_mesh_manager.h"

#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/smart_mesh_utils.h"

namespace vanyx {

VanyxSmartSIGMeshManager::VanyxSmartSIGMeshManager(std::string meshId)
    : meshId_(std::move(meshId)), meshState_(MeshStateManager::create()) {
  meshState_->setMeshId(meshId_);
}

std::shared_ptr<MeshNodeWriter> VanyxSmartSIGMeshManager::quickNode() const {
  std::lock_guard lock(mutex_);
  return quickNode_;
}

void VanyxSmartSIGMeshManager::setQuickNode(std::shared_ptr<MeshNodeWriter> node) {
  std::lock_guard lock(mutex_);
  quickNode_ = std::move(node);
}

std::vector<VanyxDeviceModelPtr> VanyxSmartSIGMeshManager::getCurrentSigMeshDeviceList() const {
  std::vector<VanyxDeviceModelPtr> list;
  for (auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (device && device->meshId() == meshId_ && device->deviceType() == 12) list.push_back(std::move(device));
  }
  return list;
}

VanyxDeviceModelPtr VanyxSmartSIGMeshManager::getDeviceModelFromNodeId(const std::string& nodeId) const {
  const auto wanted = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  if (!wanted) return nullptr;
  for (auto& device : getCurrentSigMeshDeviceList()) {
    if (VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) == wanted) return device;
  }
  return nullptr;
}

void VanyxSmartSIGMeshManager::getDeviceModelFromNodeId(
    const std::string& nodeId, const std::function<void(const VanyxDeviceModelPtr&)>& completion) const {
  if (!completion) return;
  if (auto device = getDeviceModelFromNodeId(nodeId)) completion(device);
}

}  // namespace vanyx
