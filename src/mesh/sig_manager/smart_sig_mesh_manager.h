// VanyxSmartSIGMeshManager: the owner of one SIG mesh. This share holds the mesh state and the mesh object
// whose keys it loads, the proxy and quick-provisioning node connections, the online queries, the
// firmware-update fields the device object sets, going offline, and the look-ups of the mesh's devices.
// The control, pairing and update operations below that say so are carried out by the manager's control
// share; until it is there they log that they are not built.
#pragma once

#include <functional>
#include <map>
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
#include "foundation/clock.h"
#include "foundation/once.h"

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

  // --- Control: messages to one node (or group address) through the proxy that reaches it ----------------
  // The set commands hand one message to the proxy for the address; success once it is handed to a
  // connected proxy, failure 204702 without one, and 205301 (nothing sent) for a value that does not fit
  // its 16-bit (light mode: 8-bit) field. Acknowledged ones start the online manager's reply watch.
  void sendOnoffWithNodeId(const std::string& nodeId, bool state, bool useUnacknowledged,
                           VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  void sendOnoffWithDestinationAddress(const Bytes& address, bool state, bool useUnacknowledged,
                                       VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  void sendLightBrightWithNodeId(const std::string& nodeId, int64_t brightValue, bool useUnacknowledged,
                                 VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  void sendLightCTLTempeValueWithNodeId(const std::string& nodeId, int64_t tempValue, bool useUnacknowledged,
                                        VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  void sendLightHSLWithNodeId(const std::string& nodeId, int64_t hue, int64_t saturation, int64_t lightness,
                              bool useUnacknowledged, VanyxSuccessHandler success = nullptr,
                              VanyxFailureError failure = nullptr);
  void sendLightModelWithNodeId(const std::string& nodeId, int64_t lightModel, bool useUnacknowledged,
                                VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  // Vendor DP bytes as they are: the vendor get CC D0 07 for a query, else the set C9/CA D0 07.
  void sendVendorDataWithNodeId(const std::string& nodeId, const Bytes& vendorData, bool isQuery,
                                bool useUnacknowledged, VanyxSuccessHandler success = nullptr,
                                VanyxFailureError failure = nullptr);
  // A vendor message with the caller's opcode. With blocks, the exchange waits for the node's result
  // (setCustomVendorResult): a later exchange with blocks displaces it (204703), and no result within
  // customResultTimeout() fails it with 204703. Without a connected proxy it fails with 204702.
  void sendCustomDataWithNodeId(const std::string& nodeId, uint32_t opCode, const Bytes& payload,
                                VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  // The node's answer to the custom exchange in progress (an error fails it); nothing when none waits.
  void setCustomVendorResult(const std::optional<VanyxError>& error);
  Duration customResultTimeout() const;
  void setCustomResultTimeout(Duration timeout);
  // State queries (empty Get messages) through the proxy for the 2-byte address; nothing without one.
  void getLightHSLStateWithDestinationAddress(const Bytes& address);
  void getLightCTLStateWithDestinationAddress(const Bytes& address);
  void getLightLightnessStateWithDestinationAddress(const Bytes& address);
  void getLightModelStateWithDestinationAddress(const Bytes& address);

  // --- Publishing DPs -------------------------------------------------------------------------------------
  // Sends the DPs of `dps` that the schema list names, in schema order: switch and lighting DPs as standard
  // messages, the others as vendor DP records (all in one message for vendor-only categories); null or NaN
  // values are queried instead. A DP whose value does not fit is left out with a 205301 failure event.
  // `complete` runs once, on the calling thread, after every message was handed on.
  void publishDpsWithDestinationAddress(const std::string& destination, const std::string& pcc,
                                        const VanyxSmartSchemaModelList& schemaArray, const Value& dps,
                                        bool useUnacknowledged, VanyxSuccessHandler complete);
  // The same for a node id, then the device-control analytics event of its device; `failure` is not called.
  void publishDpsWithNodeId(const std::string& nodeId, const VanyxSmartSchemaModelList& schemaArray,
                            const Value& dps, const std::string& pcc, bool useUnacknowledged,
                            VanyxSuccessHandler success = nullptr, VanyxFailureError failure = nullptr);
  // One DP through its standard message, or as a vendor DP record in a message of its own.
  void sigMeshPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue, bool useUnacknowledged,
                                const std::string& nodeId);
  // Appends the DP's vendor record to `inDataContent`; nothing (and a 205301 event) when it does not fit.
  static bool vendorPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue, Bytes& inDataContent,
                                      std::string_view typeOverride = {});
  // Sends the records as a TID message when the node supports it, the address is unicast and the records
  // are 9 bytes or more; false when the caller must send them itself.
  bool useTidMessageSendToDest(const std::string& dest, const Bytes& data);
  // Queries DPs of a device: standard Gets where they apply (not for TID-capable nodes), a vendor DP query
  // for the rest.
  void publishQueryCommandWithDpIds(const std::vector<std::string>& dpIds, const VanyxDeviceModelPtr& device,
                                    bool useUnacknowledged);

  // Removes the node from the mesh (Config Node Reset under its device key, through the connected low-power
  // node when that is the node, else through the proxy). Exactly one block runs: success when the node's
  // reset status arrives, failure 204703 after 3 s (the request then ends), or 204703 at once for an earlier
  // request of the same node that this one replaces.
  void sendNodeResetWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler success,
                                    VanyxFailureError failure);
  // A node's Config Node Reset Status (`src` its 2-byte address): completes the node's pending reset.
  void proxyNodeReceivedNodeResetDestinationAddress(const Bytes& src);

  // A replacement for publishDpsWithDestinationAddress, for tests that watch what reaches the manager;
  // none restores the manager's own publishing. Completes once, without result.
  using PublishDpsImplementation =
      std::function<void(VanyxSmartSIGMeshManager& manager, const std::string& destination, const std::string& pcc,
                         const VanyxSmartSchemaModelList& schemaArray, const Value& dps, bool useUnacknowledged,
                         VanyxSuccessHandler complete)>;
  static void setPublishDpsImplementation(PublishDpsImplementation implementation);
  // Always true: kept for the callers that ask before publishing.
  bool implementsPublishDps() const;

  // --- Carried out by the pairing share of the manager ----------------------------------------------------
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
  // Runs the installed replacement of publishDpsWithDestinationAddress; false when none is installed.
  bool publishedThroughReplacement(const std::string& destination, const std::string& pcc,
                                   const VanyxSmartSchemaModelList& schemaArray, const Value& dps,
                                   bool useUnacknowledged, VanyxSuccessHandler& complete);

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
  std::shared_ptr<OnceCompletion<>> customVendorResult_;  // the custom exchange waiting for its result
  Duration customResultTimeout_ = std::chrono::seconds(5);
  std::map<std::string, std::shared_ptr<OnceCompletion<>>> resetDict_;  // pending resets by node id
};

}  // namespace vanyx
