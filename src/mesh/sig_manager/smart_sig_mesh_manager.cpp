#include "mesh/sig_manager/smart_sig_mesh_manager.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/hex.h"
#include "mesh/sig/provisioned_mesh_node.h"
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

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::proxyNode() const {
  std::lock_guard lock(mutex_);
  return proxyNode_;
}
void VanyxSmartSIGMeshManager::setProxyNode(std::shared_ptr<ProvisionedMeshNode> node) {
  std::lock_guard lock(mutex_);
  proxyNode_ = std::move(node);
}
std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshManager::lowPowerProxyNode() const {
  std::lock_guard lock(mutex_);
  return lowPowerProxyNode_;
}
void VanyxSmartSIGMeshManager::setLowPowerProxyNode(std::shared_ptr<ProvisionedMeshNode> node) {
  std::lock_guard lock(mutex_);
  lowPowerProxyNode_ = std::move(node);
}
std::string VanyxSmartSIGMeshManager::lowPowerNodeId() const {
  std::lock_guard lock(mutex_);
  return lowPowerNodeId_;
}
void VanyxSmartSIGMeshManager::setLowPowerNodeId(std::string nodeId) {
  std::lock_guard lock(mutex_);
  lowPowerNodeId_ = std::move(nodeId);
}
bool VanyxSmartSIGMeshManager::isLogin() const {
  std::lock_guard lock(mutex_);
  return isLogin_;
}
void VanyxSmartSIGMeshManager::setIsLogin(bool v) {
  std::lock_guard lock(mutex_);
  isLogin_ = v;
}

void VanyxSmartSIGMeshManager::parseReceivedData(const Bytes& data, const Bytes& dest) {
  // Decoding TID data into DPs belongs to the control share of the manager; until it is here the data is
  // only noted.
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "TID data of {} bytes from {} not decoded", data.size(),
             vanyxsdk_hexString(dest));
}

}  // namespace vanyx
