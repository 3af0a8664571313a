// VanyxSmartSIGMeshManager: the owner of one SIG mesh. This share holds the mesh state and the mesh object
// whose keys it loads, the proxy and quick-provisioning node connections, the online queries, the
// firmware-update fields the device object sets, going offline, and the look-ups of the mesh's devices.
// The control, pairing and update operations below that say so are carried out by the manager's control
// share; until it is there they log that they are not built.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/firmware_upgrade_model.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/schema_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class MeshStateManager;
class MeshNodeWriter;
class ProvisionedMeshNode;
class VanyxMeshLogEventService;
class VanyxSIGMeshNodeOnlineManager;
class VanyxSmartBleMesh;
class VanyxSIGMeshManagerOTA;

// The app's side of a manager; every operation optional.
class VanyxSmartSIGMeshManagerDelegate {
 public:
  virtual ~VanyxSmartSIGMeshManagerDelegate() = default;
  // Extra entries for the "options" of a node's cloud registration; none adds nothing.
  virtual std::optional<Value> OptionalParametersToRegisterDeviceWithTheCloud() { return std::nullopt; }
};

class VanyxSmartSIGMeshManager : public std::enable_shared_from_this<VanyxSmartSIGMeshManager> {
 public:
  explicit VanyxSmartSIGMeshManager(std::string meshId);
  static std::shared_ptr<VanyxSmartSIGMeshManager> create(std::string meshId) {
    return std::make_shared<VanyxSmartSIGMeshManager>(std::move(meshId));
  }

  const std::string& meshId() const { return meshId_; }
  const std::shared_ptr<MeshStateManager>& meshState() const { return meshState_; }

  std::shared_ptr<VanyxSmartSIGMeshManagerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshManagerDelegate> delegate);

  // The mesh object; setting it loads the cached record's network key, application key and IV index (when
  // not negative) into the mesh state.
  std::shared_ptr<VanyxSmartBleMesh> sigMesh() const;
  void setSigMesh(std::shared_ptr<VanyxSmartBleMesh> mesh);
  // The mesh's node addresses (2 bytes each), by which the scanner knows this mesh's proxies.
  std::vector<Bytes> nodeIds() const;
  void setNodeIds(std::vector<Bytes> nodeIds);
  // While set, the scanner announces its finds to this manager.
  bool isScanning() const;
  void setIsScanning(bool v);
  // The SIG mesh Bluetooth agent's radio is on.
  bool isPoweredOn() const;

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

  // Made on first use, owned by this manager.
  std::shared_ptr<VanyxSIGMeshNodeOnlineManager> onlineManager();
  // The record of the manager's group operations, made on first use.
  std::shared_ptr<VanyxMeshLogEventService> groupEventService();

  // Firmware update: the node to connect for the update, and the block the device object sets, which the
  // manager calls with true once that node is connected and with false when connecting it failed.
  std::string otaTargetNodeId() const;
  void setOtaTargetNodeId(std::string nodeId);
  std::function<void(bool)> isConnectOTAAddress() const;
  void setIsConnectOTAAddress(std::function<void(bool)> block);

  // The type-12 devices of the device cache in this mesh.
  std::vector<VanyxDeviceModelPtr> getCurrentSigMeshDeviceList() const;
  // The first of them whose node id is `nodeId` (compared as 4 lower-case hex digits), or none.
  VanyxDeviceModelPtr getDeviceModelFromNodeId(const std::string& nodeId) const;
  // The same, handing the record to `completion` before returning when one is found.
  void getDeviceModelFromNodeId(const std::string& nodeId,
                                const std::function<void(const VanyxDeviceModelPtr&)>& completion) const;

  // The connected low-power proxy when its address equals `nodeId` with the low 3 bits cleared, else the
  // regular proxy node (none when there is neither).
  std::shared_ptr<ProvisionedMeshNode> getSessionProxyNodeByNodeId(const std::string& nodeId) const;
  // Sends Generic OnOff Get (no parameters) to a 2-byte address through the proxy node; nothing without one.
  void getOnoffStateWithDestinationAddress(const Bytes& address);

  // Takes the mesh offline for the phone: scanning stops, the mesh's nodes (but low-power ones) are marked
  // offline on mesh Bluetooth, the online queries stop and the proxy is disconnected (2 s bound).
  void offlineSIGMeshNetwork();
  // Going offline at sign-out, and forgetting the mesh's keys (see MeshStateManager::forgetKeys).
  void logoutAction();

  // --- Carried out by the control and pairing share of the manager ----------------------------------------
  // What carries out publishDpsWithDestinationAddress (the DPs' encoding into mesh messages): installed
  // process-wide by the control share, or by a test that checks the call. Completes once, without result.
  using PublishDpsImplementation =
      std::function<void(VanyxSmartSIGMeshManager& manager, const std::string& destination, const std::string& pcc,
                         const VanyxSmartSchemaModelList& schemaArray, const Value& dps, bool useUnacknowledged,
                         VanyxSuccessHandler complete)>;
  static void setPublishDpsImplementation(PublishDpsImplementation implementation);
  // Whether publishDpsWithDestinationAddress is carried out; callers with a failure path fail with 1501
  // while it is not.
  bool implementsPublishDps() const;
  void publishDpsWithDestinationAddress(const std::string& destination, const std::string& pcc,
                                        const VanyxSmartSchemaModelList& schemaArray, const Value& dps,
                                        bool useUnacknowledged, VanyxSuccessHandler complete);
  // Fails with 1501 while not built.
  void sendNodeResetWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler success,
                                    VanyxFailureError failure);
  void startSearch();
  void connectLowPowerNode(const std::string& nodeId);
  void disconnectLowPowerNode();
  // Makes the update target reachable for the update (see VanyxSIGMeshManagerOTA); the manager answers
  // through isConnectOTAAddress() once the target is connected.
  void prepareForOTAWithTargetNodeId(const std::string& nodeId);
  // Sends the image to the connected target and checks its version afterwards; exactly one block runs, on
  // the main queue (at once when nothing is connected).
  void startSendOTAPack(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  // The firmware update share, made on first use.
  std::shared_ptr<VanyxSIGMeshManagerOTA> ota();

 private:
  const std::string meshId_;
  const std::shared_ptr<MeshStateManager> meshState_;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartSIGMeshManagerDelegate> delegate_;
  std::shared_ptr<VanyxSmartBleMesh> sigMesh_;
  std::vector<Bytes> nodeIds_;
  bool isScanning_ = false;
  std::shared_ptr<MeshNodeWriter> quickNode_;
  std::shared_ptr<ProvisionedMeshNode> proxyNode_;
  std::shared_ptr<ProvisionedMeshNode> lowPowerProxyNode_;
  std::string lowPowerNodeId_;
  bool isLogin_ = false;
  std::shared_ptr<VanyxSIGMeshNodeOnlineManager> onlineManager_;
  std::shared_ptr<VanyxMeshLogEventService> groupEventService_;
  std::string otaTargetNodeId_;
  std::function<void(bool)> isConnectOTAAddress_;
  std::shared_ptr<VanyxSIGMeshManagerOTA> ota_;
};

}  // namespace vanyx
