// VanyxSmartSIGMeshManager: the owner of one SIG mesh. This is the share of it that the mesh layers use:
// the mesh state, the node connection of a quick-provisioning run, and the look-ups of the mesh's devices.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "foundation/bytes.h"

namespace vanyx {

class MeshStateManager;
class MeshNodeWriter;
class ProvisionedMeshNode;

class VanyxSmartSIGMeshManager : public std::enable_shared_from_this<VanyxSmartSIGMeshManager> {
 public:
  explicit VanyxSmartSIGMeshManager(std::string meshId);
  static std::shared_ptr<VanyxSmartSIGMeshManager> create(std::string meshId) {
    return std::make_shared<VanyxSmartSIGMeshManager>(std::move(meshId));
  }

  const std::string& meshId() const { return meshId_; }
  const std::shared_ptr<MeshStateManager>& meshState() const { return meshState_; }

  // The node connection of a running quick provisioning, held strongly.
  std::shared_ptr<MeshNodeWriter> quickNode() const;
  void setQuickNode(std::shared_ptr<MeshNodeWriter> node);

  // The mesh's proxy connection, and the low-power node connected as proxy (at most one per mesh).
  std::shared_ptr<ProvisionedMeshNode> proxyNode() const;
  void setProxyNode(std::shared_ptr<ProvisionedMeshNode> node);
  std::shared_ptr<ProvisionedMeshNode> lowPowerProxyNode() const;
  void setLowPowerProxyNode(std::shared_ptr<ProvisionedMeshNode> node);
  std::string lowPowerNodeId() const;
  void setLowPowerNodeId(std::string nodeId);
  bool isLogin() const;
  void setIsLogin(bool v);
  // Vendor TID data and acknowledged TID messages of a node (`dest` is its address).
  void parseReceivedData(const Bytes& data, const Bytes& dest);

  // The type-12 devices of the device cache in this mesh.
  std::vector<VanyxDeviceModelPtr> getCurrentSigMeshDeviceList() const;
  // The first of them whose node id is `nodeId` (compared as 4 lower-case hex digits), or none.
  VanyxDeviceModelPtr getDeviceModelFromNodeId(const std::string& nodeId) const;
  // The same, handing the record to `completion` before returning when one is found.
  void getDeviceModelFromNodeId(const std::string& nodeId,
                                const std::function<void(const VanyxDeviceModelPtr&)>& completion) const;

 private:
  const std::string meshId_;
  const std::shared_ptr<MeshStateManager> meshState_;
  mutable std::mutex mutex_;
  std::shared_ptr<MeshNodeWriter> quickNode_;
  std::shared_ptr<ProvisionedMeshNode> proxyNode_;
  std::shared_ptr<ProvisionedMeshNode> lowPowerProxyNode_;
  std::string lowPowerNodeId_;
  bool isLogin_ = false;
};

}  // namespace vanyx
