// VanyxSmartSIGMeshManager: the app's object of one SIG mesh. It holds the mesh object whose keys it loads
// into the mesh state, the collaborators it makes on first use (scanner, Bluetooth agent, pairing front,
// sub-package advertiser, online queries, group event record), the proxy and low-power node connections,
// follows the phone's Bluetooth power and the devices' online changes, and goes offline on request. Its
// control share sends the set, vendor and custom commands, the state and device status queries and the node
// reset, and publishes DP dictionaries into mesh messages; its report share turns the nodes' vendor status
// messages and TID acknowledgements back into DP reports; its proxy share connects the mesh's proxy and
// turns the connection's events into the login state and the devices' online flags.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble/platform/agent.h"
#include "device/firmware_upgrade_model.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/schema_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "foundation/once.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_model.h"

namespace vanyx {

class DispatchQueue;
class MeshStateManager;
class VanyxSIGMeshModelSubscriptionManager;
class MeshNodeWriter;
class VanyxMeshLogEventService;
class VanyxSIGMeshConfigModel;
class VanyxSIGMeshDpActionModel;
class VanyxSIGMeshGCDTimer;
class VanyxSIGMeshSceneModel;
class VanyxSIGMeshNodeOnlineManager;
class VanyxSmartBleMesh;
class VanyxSmartBleMeshModel;
class VanyxSmartSIGMeshGroupProcotol;
class VanyxSmartSIGMeshManager;
class VanyxSmartSIGMeshSearch;
class VanyxSIGMeshManagerOTA;

// The app's side of a manager; every operation optional (empty default). Selectors that share their first
// keyword carry the distinguishing one in their name.
class VanyxSmartSIGMeshManagerDelegate {
 public:
  virtual ~VanyxSmartSIGMeshManagerDelegate() = default;
  virtual void sigMeshManagerDidScanedDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo&) {}
  virtual void sigMeshManagerProvisionedSIGMeshDevice(VanyxSmartSIGMeshManager&,
                                                      const VanyxSmartSIGMeshDiscoverDeviceInfo&) {}
  // A device of the pairing run registered (device id) or failed (error).
  virtual void sigMeshManagerDidActiveSubDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo&,
                                                const std::optional<std::string>& /*devId*/,
                                                const std::optional<VanyxError>&) {}
  virtual void sigMeshManagerDidFailToActiveDevice(VanyxSmartSIGMeshManager&,
                                                   const VanyxSmartSIGMeshDiscoverDeviceInfo&, const VanyxError&) {}
  virtual void didFinishToActiveDevList() {}
  virtual void didFinishToActiveDevList(VanyxSmartSIGMeshManager&) {}
  // Extra model ids to bind on the new nodes; none binds none.
  virtual std::optional<std::vector<uint64_t>> listOfCustomModelIdWithSigMeshManager(VanyxSmartSIGMeshManager&) {
    return std::nullopt;
  }
  virtual void didConnectMeshNodeAndLoginMesh() {}
  // The proxy connection of the mesh is lost.
  virtual void notifyCentralManagerDidDisconnectPeripheral() {}
  virtual void notifyCentralManagerDidDisconnectPeripheral(VanyxSmartSIGMeshManager&) {}
  virtual void didConnectMeshNodeAndLoginMesh(VanyxSmartSIGMeshManager&) {}
  virtual void notifySIGLoginSuccess() {}
  virtual void notifySIGLoginSuccess(bool /*success*/) {}
  virtual void notifySIGLoginSuccess(bool /*success*/, VanyxSmartSIGMeshManager&) {}
  virtual void sigMeshManagerDidReceivedCustomOpCodeData(VanyxSmartSIGMeshManager&, const Bytes& /*opCode*/,
                                                         const Bytes& /*payload*/) {}
  virtual void sigMeshManagerQueryDeviceModel(VanyxSmartSIGMeshManager&, const VanyxDeviceModelPtr& /*device*/,
                                              uint32_t /*groupAddress*/) {}
  // A node's fitting message, decoded.
  virtual void sigMeshManagerReceivedFittingMessage(VanyxSmartSIGMeshManager&, const VanyxSIGMeshFittingMsgModel&) {}
  virtual void sigMeshManagerDidHandleGroupWithGroupAddress(VanyxSmartSIGMeshManager&, const std::string& /*group*/,
                                                            const std::string& /*nodeId*/,
                                                            const std::optional<VanyxError>&) {}
  virtual void newSigMeshManagerDidHandleGroupWithGroupAddress(VanyxSmartSIGMeshManager&, const std::string&,
                                                               const std::string&, const std::optional<VanyxError>&) {}
  virtual void sigMeshManagerQueryGroupList(VanyxSmartSIGMeshManager&, const std::vector<std::string>& /*groups*/,
                                            const VanyxDeviceModelPtr&, const std::optional<std::string>& /*error*/) {}
  // A device's proxy or relay state was confirmed and stored.
  virtual void didProxyAndRelayStatusUpdated(const std::string& /*devId*/) {}
  // Extra entries for the "options" of a node's cloud registration; none adds nothing.
  virtual std::optional<Value> OptionalParametersToRegisterDeviceWithTheCloud() { return std::nullopt; }
};

// A configuration command waiting for its reply, by node id.
class VanyxSmartMeshConfigCallback {
 public:
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer;  // the reply timer
  std::string nodeId;
};

// A proxy or relay switch sent through the cloud and not yet answered, by message id.
class VanyxSmartMeshMessageTask {
 public:
  int64_t msgId = 0;
  std::string nodeId;
  bool switchState = false;  // the requested state
  int64_t type = 0;          // 0 the proxy feature
  std::string gatewayId;     // the gateway the request went to: only its answer counts
};

// Posted once a node's proxy or relay state is confirmed and stored (no object).
inline constexpr std::string_view kVanyxBeaconMeshProxyAndRelayStatusUpdated =
    "kVanyxBeaconMeshProxyAndRelayStatusUpdated";

// A node's fitting message: object {"msgType", "devId", "mac", "groupId", "authDeviceS1", "result"};
// userInfoObjects["model"]: the VanyxSIGMeshFittingMsgModel.
inline constexpr std::string_view kVanyxSIGMeshFittingMsg = "VanyxSIGMeshFittingMsg";

// The sub-package advertiser of the beacon mesh as the manager uses it; the beacon mesh installs its maker.
class VanyxSIGMeshSubPackageAdvertiser {
 public:
  virtual ~VanyxSIGMeshSubPackageAdvertiser() = default;
  virtual void sendData(const Bytes& data) = 0;
  virtual void stopSend() = 0;
};
using VanyxSIGMeshSubPackageAdvertiserMaker = std::function<std::shared_ptr<VanyxSIGMeshSubPackageAdvertiser>()>;
// Replaces the maker; none (the default) leaves the manager without an advertiser.
void vanyxsdk_setSIGMeshSubPackageAdvertiserMaker(VanyxSIGMeshSubPackageAdvertiserMaker maker);
// Resets a beacon-mesh device's state by MAC after its cloud registration failed; the beacon mesh installs
// it. None (the default) resets nothing.
void vanyxsdk_setSIGMeshBeaconResetHook(std::function<void(const std::string& mac)> reset);

class VanyxSmartSIGMeshManager : public ProvisionedMeshNodeDelegate,
                                 public ProvisionedMeshNodeResponseHandler,
                                 public VanyxBLEAgentDelegate,
                                 public VanyxSmartSIGMeshActivatorDelegate,
                                 public std::enable_shared_from_this<VanyxSmartSIGMeshManager> {
 public:
  explicit VanyxSmartSIGMeshManager(std::string meshId);
  ~VanyxSmartSIGMeshManager() override;
  // A manager for a mesh id that observes the devices' online changes and DP changes from its creation.
  static std::shared_ptr<VanyxSmartSIGMeshManager> create(std::string meshId);
  // The process-wide manager of an app that drives one mesh: in no registry and of no mesh until the app
  // gives it one (a scan with a mesh model).
  static const std::shared_ptr<VanyxSmartSIGMeshManager>& sharedInstance();
  // A fresh shared instance (the old one goes offline first).
  static void resetSharedInstanceForTesting();

  // The mesh id: the one made with, or that of the last mesh object given.
  std::string meshId() const;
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

  // --- Reports from the nodes ------------------------------------------------------------------------------
  // A vendor status payload (the bytes after its opcode) from the node at the 2-byte `dest`: DP records are
  // reported, a status answer reports its one DP (or only that the node answered); a payload of 2 bytes or
  // fewer or with an unknown head is dropped. A time request is answered to the node, a daylight-saving
  // request to all nodes, and a fitting message decoded for the app.
  void reportDpsFromReceivedData(const Bytes& data, const Bytes& dest);
  // A run of vendor DP records from the node at `dest` (the node's TID data, or the records a TID message
  // carried once the node acknowledged it): decoded and reported, the DPs before a bad record included; an
  // empty run reports that the node answered.
  void parseReceivedData(const Bytes& data, const Bytes& dest);
  // The node answered: its reply watch ends, and the DPs go to the device cache, which validates them and
  // announces the change (and marks the node online when it was not). A low-power node counts only while it
  // is the connected low-power node.
  void reportDevice(const VanyxDeviceModelPtr& device, const Value& dps);
  // A DP change of a device ("devId", "dps"): for a device of this mesh, its DP ids join the reported list
  // and the first waiting batch action of the node completes when its DPs are exactly these.
  void meshDeviceDpsChange(const Notification& notification);
  // DP ids each node reported, by node id, each once in the order first seen.
  std::map<std::string, std::vector<std::string>> reportedDps() const;
  // The batch DP actions waiting for their reports.
  std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> batchDpActions() const;
  void setBatchDpActions(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions);

  // --- Batch DP work, paced on the batch queue by one timer ---------------------------------------------
  // Publishes the actions one after another (each action's delay after it, 5 s after the last of a pass):
  // an action whose gateway is online in the cloud goes through it at once with its own blocks, one that
  // cannot reach the mesh (not logged in) fails at once; the rest wait for their device to report exactly
  // their DPs, are sent again in up to `retryCount` further passes and then fail ("execute failure"); the
  // query list runs afterwards. A new batch fails the waiting actions of the last one ("execute failure").
  // The actions' blocks run on the main queue.
  void batchPublishDps(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions, int64_t retryCount);
  // Rebuilds the query list from the DPs not reported since the device's activation (already reported ones
  // too with `forceQuery`), one-DP entries for nodes without the new query opcode, and starts the pump: one
  // entry per timer period, over the mesh when the node is online there, else through its gateway.
  void batchQueryDps(std::vector<VanyxSIGMeshQueryDpsModel> queries, bool forceQuery);
  // One query of a device's DPs: through its gateway (protocol 31) while the mesh is not logged in and the
  // device is not the connected low-power node, else over the mesh when a proxy or that node is connected.
  void queryDpsWithDeviceModel(const VanyxDeviceModelPtr& device, const std::vector<std::string>& dpIds);
  // The queue of the batch work ("vanyx.sigmesh.batch.publishDps"), made on first use.
  std::shared_ptr<DispatchQueue> batchDpQueue();
  // The queries kept while no proxy was connected, sent again (a proxy logged in).
  void resendBatchQueries();
  // The query entries still to send.
  std::vector<VanyxSIGMeshQueryDpsModel> pendingBatchQueries() const;

  // --- The proxy node's status messages (as its response handler) -----------------------------------------
  // A vendor status: a group-address answer (82 02) and a proxy state (07 00) are left to the proxy share,
  // which is not built yet; the rest is a report (reportDpsFromReceivedData).
  void proxyNodeReceivedCustomVendorStatus(ProvisionedMeshNode& node, const Bytes& data, const Bytes& source) override;
  void proxyNodeReceivedNodeResetDestinationAddress(ProvisionedMeshNode& node, const Bytes& source) override;
  // Standard statuses become the DP of their code on the sending node: a Generic OnOff Status the switch DP
  // of its element (and the node counts as online), the light statuses "bright_value", "temp_value",
  // "colour_data" and "work_mode" scaled back by the DP's schema.
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode& node, const Bytes& value, const Bytes& source) override;
  void proxyNodeReceivedLightnessStatus(ProvisionedMeshNode& node, const Bytes& value, const Bytes& source) override;
  void proxyNodeReceivedLightCTLTemperatureStatus(ProvisionedMeshNode& node, const Bytes& value,
                                                  const Bytes& source) override;
  void proxyNodeReceivedLightHSLStatus(ProvisionedMeshNode& node, const Bytes& hue, const Bytes& saturation,
                                       const Bytes& lightness, const Bytes& source) override;
  void proxyNodeReceivedLightModelStatus(ProvisionedMeshNode& node, const Bytes& value, const Bytes& source) override;
  // Reports {dpId: value} for each "obj" DP with `code` of the devices at exactly `address`; a DP of that
  // code that is not "obj" ends the update.
  void updateSIGMeshDeviceDps(const std::string& code, const Bytes& address,
                              const std::function<Value(const VanyxSmartSchemaModel&)>& newDpsCalculation);
  // Node ids heard online through the proxy, in the order heard.
  std::vector<std::string> onlineNodeList() const;

  // --- Collaborators, made on first use ----------------------------------------------------------------
  // The shared scanner; none (and not kept) while the shared mesh object's Bluetooth capability is off.
  VanyxSmartSIGMeshSearch* sigSearch();
  // The scanner's agent, with this manager among its delegates (added once); none without a scanner.
  std::shared_ptr<VanyxBLEAgent> agent();
  // The pairing front on this manager's mesh state, this manager its delegate; none clears it.
  std::shared_ptr<VanyxSmartSIGMeshActivator> sigActivator();
  void setSigActivator(std::shared_ptr<VanyxSmartSIGMeshActivator> activator);
  // The beacon mesh's sub-package advertiser; none while the beacon mesh has installed no maker.
  std::shared_ptr<VanyxSIGMeshSubPackageAdvertiser> advertiseManager();
  // The group implementation of the shared SIG mesh configuration, read at each call (never kept).
  std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> groupImpl() const;
  // Options of the work after a proxy take-over; none behaves as online profile 0.
  std::shared_ptr<VanyxSIGMeshConfigModel> configModel() const;
  void setConfig(std::shared_ptr<VanyxSIGMeshConfigModel> config);
  // Kept for the app; nothing of the manager reads it.
  uint64_t scanType() const;
  void setScanType(uint64_t scanType);
  bool isConnecting() const;
  void setIsConnecting(bool v);
  // Whether the device's product code marks a low-power node.
  static bool isLowPowerNode(const VanyxSmartDeviceModel& device);

  // Configuration commands awaiting their reply, by node id; proxy and relay switches awaiting the cloud,
  // by message id.
  std::map<std::string, std::shared_ptr<VanyxSmartMeshConfigCallback>> callBackInfo() const;
  void setCallBackInfo(const std::string& nodeId, std::shared_ptr<VanyxSmartMeshConfigCallback> callback);
  std::map<std::string, std::shared_ptr<VanyxSmartMeshMessageTask>> proxyRelyaMessageInfo() const;
  void setProxyRelyaMessageInfo(const std::string& msgId, std::shared_ptr<VanyxSmartMeshMessageTask> task);

  // The Bluetooth agent's power changes: on starts searching; off drops the proxy and marks the mesh's
  // nodes (but low-power ones) offline.
  void onCentralDidUpdateState(bool poweredOn) override;
  // The connected low-power node is gone: it is let go and its device marked offline on the mesh.
  void offlineLowPowerNode();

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
  // offline on mesh Bluetooth, the online queries stop and the proxy is disconnected (2 s bound); once it
  // is, the proxy, the pairing front and the scanner are dropped. Without a proxy those three stay.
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

  // Asks for a device's current state: through the cloud (protocol 31 to its gateway) when its gateway is
  // online, else over the mesh (standard queries for nodes without the new query opcode, a vendor DP query
  // for the rest). Nothing for a product code of 3 characters or fewer, an empty node id, or no way to the
  // node.
  void getDeviceStatusWithDeviceModel(const VanyxDeviceModelPtr& device);
  // A device's online state changed ("gwId", and "source" "ble" when seen over Bluetooth): an offline node's
  // reported DPs are forgotten; a node behind an online gateway is queried through it, and a low-power node
  // the gateway now reaches is let go.
  void deviceOnOffStateUpdate(const Notification& notification);
  // The app's answer to a node's fitting message, as an unacknowledged vendor message (CA D0 07) to the
  // node of the record's device: 90 09 01 / 90 09 03 with the result byte, or 91 08 01, then the 6 MAC bytes
  // and the group id byte. A MAC that is not 12 hex digits or a group id above 255 sends nothing (205301
  // failure event); so does a device that is not cached.
  void sendFittingMessage(const VanyxSIGMeshFittingMsgModel& message);
  // The firmware update of the connected low-power node waits for its node identity (set by the update).
  bool isLowPowerOTA() const;
  void setIsLowPowerOTA(bool v);

  // A replacement for publishDpsWithDestinationAddress, for tests that watch what reaches the manager;
  // none restores the manager's own publishing. Completes once, without result.
  using PublishDpsImplementation =
      std::function<void(VanyxSmartSIGMeshManager& manager, const std::string& destination, const std::string& pcc,
                         const VanyxSmartSchemaModelList& schemaArray, const Value& dps, bool useUnacknowledged,
                         VanyxSuccessHandler complete)>;
  static void setPublishDpsImplementation(PublishDpsImplementation implementation);
  // Always true: kept for the callers that ask before publishing.
  bool implementsPublishDps() const;

  // --- Scanning and the proxy connection ------------------------------------------------------------------
  // Searches for the mesh's proxies: the node list and device keys are read from the cache, the scanner's
  // proxy finds are observed (once however often the search restarts) and the scanner started.
  void startSearch();
  // The app's entry to work with a mesh: the current one searches again (and checks its offline devices);
  // another one takes every manager offline, becomes this manager's mesh (keys and IV index loaded) and is
  // searched once the old proxy is disconnected. The manager is registered under the mesh id.
  void startScanWithScanType(uint64_t scanType, std::shared_ptr<VanyxSmartBleMeshModel> model);
  // Stops searching: the proxy finds are no longer taken and the scanner stops unless another manager scans.
  void stopSerachDevice();
  // The node list and device keys of the mesh's cached devices into the mesh state; addresses of the old
  // list without a cached device key stay.
  void configSigMeshData();
  // Connects the low-power node when its proxy advert comes (one at a time: an earlier one is let go).
  void connectLowPowerNode(const std::string& nodeId);
  void disconnectLowPowerNode();
  // A proxy advert of this mesh ("meshId", and the record under userInfoObjects["device"]): reported to the
  // delegate, then connected as the low-power node asked for, or as the proxy when none is connected or
  // connecting, the node is not low-power and no firmware update is waiting for another node.
  void searchedProxyedSIGMeshDevice(const Notification& notification);
  // While scanning: an unprovisioned device, or a beacon-mesh device of this mesh, goes to the delegate.
  void searchedNewSIGMeshDevice(const Notification& notification);
  void searchedBeaconMeshDevice(const Notification& notification);
  // A beacon-mesh device's pairing answer of this mesh ("meshId", "frame") goes to the pairing front.
  void searchPairedDevice(const Notification& notification);

  // --- Pairing start ----------------------------------------------------------------------------------------
  // The phone's source address in the mesh: the one stored under the mesh id, else one the cloud allocates
  // (asked again, up to 5 requests, while a node of the mesh has it), else a random one in 0x6000-0x6FFF that
  // no node has; the address used is stored. Nothing without the mesh object.
  void configSigMeshAddress();
  // Announces the phone to beacon-mesh devices: 70 FF FE FD FC FB FA and the 19-byte block (source address,
  // proxy advert counter, 00 1E, CRC-8) sealed in AES-CFB128 under the net key with the app key as IV, to
  // the sub-package advertiser. Nothing is sent when the block cannot be sealed.
  void advertiseProxy();
  std::optional<Bytes> proxyAdvertData() const;
  static std::optional<Bytes> encryptAESCFBWithData(const Bytes& data, const Bytes& key, const Bytes& iv);
  // 0.5 s later, the first 5 beacon-mesh devices the scanner found are prepared for pairing.
  void prepareBeaconMeshActivator();
  // Pairs a list: beacon-mesh devices first (the others wait for their end), else quick and standard ones.
  void startActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  // Adds devices to a running pairing: they wait for their kind's turn (checkActivating).
  void appendActive(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  // Starts what waits, when nothing of the other kind runs.
  void checkActivating();
  void startSigMeshActivator(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list);
  void stopActiveDevice();
  // The end of the signed-in session (smart_sig_mesh_manager_session_end.cpp): the running pairing ends
  // before sign-out answers. Each device of the run not yet reported fails with 1530
  // (`vanyxsdk_signedOutError()`), a last device held through the online wait is reported now, the run's end
  // follows, and the sub-activators stop. What the run reports or asks afterwards (a finished device's
  // registration, a late cloud answer) is dropped and sends nothing.
  void endPairingAtSessionEnd();
  bool runEndedBySession() const;
  bool isActiving() const;
  bool isBeaconActiving() const;
  // The run's devices by MAC: "" until registered, then the device id.
  std::map<std::string, std::string> activeDeviceList() const;
  std::vector<VanyxSIGMeshDeviceInfoPtr> waitingSigDeviceInfo() const;
  std::vector<VanyxSIGMeshDeviceInfoPtr> waitingBeaconDeviceInfo() const;
  // The beacon-mesh run ended: the waiting standard devices may start.
  void didFinishAllBeaconActivate() override;

  // --- Scenes and local linkages in the nodes ----------------------------------------------------------
  // A scene (D0 D0 07) to one node (type 0: its answer, or 204703 after 5 s) or to several (type 1: every
  // node asked must answer; at the time-out for their count the ones that did not succeed are named, a
  // JSON list of node ids as the message of code 0; a failing node is named the same way). 204702 without
  // a connected proxy.
  void startSceneDataTransfer(const VanyxSIGMeshSceneModel& scene, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  // 5 s under 6 nodes, then 5 + 0.3 s a node beyond 5 (whole seconds), 10 s above 9.
  static Duration sceneTimeoutForNodeCount(size_t count);
  // Linkages a node stores. Add waits 3 s for the answer, the others 2 s (204703 "meshkit response time
  // out"); delete, switch and hash query to "ffff" succeed once sent (no answer comes); a later exchange
  // fails a waiting one with 204703.
  void addLinkageWithNodeId(const std::string& nodeId, const std::shared_ptr<VanyxSIGMeshDCSLinkageModel>& model,
                            VanyxSuccessHandler success, VanyxFailureError failure);
  void deleteLinkageWithNodeId(const std::string& nodeId, uint32_t automationId, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  void operateLinkageWithNodeId(const std::string& nodeId, uint32_t automationId, int64_t operatorType,
                                VanyxSuccessHandler success, VanyxFailureError failure);
  void queryHashWithNodeId(const std::string& nodeId, uint32_t automationId,
                           std::function<void(const std::optional<std::vector<VanyxSIGMeshDCSHashModel>>&)> success,
                           VanyxFailureError failure);
  // Whether the node's stored hash is the one the rule gives over the node's schema (no message is sent).
  bool compareHashWithNodeId(const std::string& nodeId, const std::shared_ptr<VanyxSIGMeshDCSHashModel>& hash,
                             const std::shared_ptr<VanyxSIGMeshDCSLinkageModel>& linkage) const;
  // The schema of this mesh's cached device with exactly that node id.
  std::optional<VanyxSmartSchemaModelList> getSchemaArrayWithNodeId(const std::string& nodeId) const;

  // --- Group membership, on the group queue ---------------------------------------------------------
  // A device joins (or leaves) a group: element i of the node is subscribed (unsubscribed) to group address
  // + i through the proxy that reaches it, each element bounded by 12 s ("modelsubscription timeout",
  // -2); the first failure stops. Refused before any message ("com.vanyx.modelsubscription" -1): an unknown
  // device or one without a device key, a node whose proxy is not connected, an address outside
  // 0xC000-0xFEFF, a product code under 4 characters. The outcome goes to the delegate's
  // sigMeshManagerDidHandleGroupWithGroupAddress (and the group analytics record).
  void addDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress);
  void deleteDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress);
  // The same with a remote control's binding in the cloud (none for an empty `mainDevId`), and the one
  // recovery of a full subscription list: the node's groups, the cloud's deletable ones without the blocks
  // of group-owning devices, one group deleted and the add retried; a second full list, or a recovery that
  // finds nothing to delete, reports code 3. With a main device the outcome goes to
  // newSigMeshManagerDidHandleGroupWithGroupAddress.
  void handleDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress, bool isAdd,
                                    const std::string& mainDevId, const std::string& categoryCode);
  // Asks the node for its group list (the vendor model's subscriptions); it reaches the delegate's
  // sigMeshManagerQueryGroupList outside a recovery ("Cannot find Device" for an unknown device).
  void queryGroupListWithDevid(const std::string& devId);
  // Polls a group's members: "82 00" to the group address, unacknowledged, no answer awaited here.
  void queryGroupMemberWithGroupAddress(uint32_t groupAddress);
  // The ids of this mesh's type-12 devices whose product code matches one of `codes` (first, third and
  // fourth characters equal, second characters sharing a bit), virtual ones left out, in list order.
  std::vector<std::string> findAllDevicesByVendorIdArray(const std::vector<std::string>& codes) const;
  // The ids of this mesh's type-12 devices, in list order.
  std::vector<std::string> getSIGMeshSubDeviceList() const;
  // Elements of a product code: its second digit for a switch ("2..."), else 1.
  static int64_t groupElementCount(const std::string& pcc);
  // The group queue ("com.vanyx.sigmeshmanager.group.queue") and the subscription manager, made on first use.
  std::shared_ptr<DispatchQueue> serialQueue();
  std::shared_ptr<VanyxSIGMeshModelSubscriptionManager> subscriptionManager();
  // The stack's answers: a subscription status goes to the subscription manager; the node's group list to
  // the recovery in progress, else to the delegate.
  void proxyNodeReceivedSubscriptionStatus(ProvisionedMeshNode& node, const Bytes& element, const Bytes& subscription,
                                           const Bytes& model, const std::optional<VanyxError>& error) override;
  void proxyNodeReceivedNodeSubsriptionGroupList(ProvisionedMeshNode& node, const std::vector<std::string>& groups,
                                                 const Bytes& source, const std::optional<VanyxError>& error) override;

  // --- Proxy and relay switches -------------------------------------------------------------------------
  // Switches a device's proxy or relay feature: through its gateway when that is online in the cloud
  // (protocol 64; a failed send falls back to the mesh when the device is online there), else over the
  // mesh (vendor 07 00 0x; Config Relay Set through the low-power node or the proxy). The caller hears once:
  // success after the confirmed state is stored ("vanyx.m.device.meta.save"), mirrored and announced;
  // failure 204703 for an unknown device, no confirmation within 5 s, or a later request for the node.
  void switchProxyState(bool state, const std::string& deviceId, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  void switchRelayState(bool state, const std::string& deviceId, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  // Config Relay Set (on 01 04, off 00 04); the blocks are not called, the answer confirms the state.
  void sendNodeRelayOnWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler success = nullptr,
                                      VanyxFailureError failure = nullptr);
  void sendNodeRelayOffWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler success = nullptr,
                                       VanyxFailureError failure = nullptr);
  // The node's callback record with a fresh 5 s timer (an earlier record of the node fails at once).
  void addCallBackInfoForNodeId(const std::string& nodeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeCallBackTimerFor(const std::string& nodeId);
  // A node's confirmed state (over the mesh or through its gateway).
  void updateProxyStatus(bool state, const std::string& nodeId);
  void updateRelayStatus(bool state, const std::string& nodeId);
  // A gateway's answer ("reqType" "mesh_dev_config", "msgId", "ret"; userInfo "devId" the gateway): counts
  // only for a stored message id and from the gateway it went to.
  void mqttMessageResponse(const Notification& notification);
  // A message id from the CSPRNG, 1 to 100000.
  static uint32_t generateUnsignedInt();

  // --- Pairing completion (as the pairing front's delegate) ---------------------------------------------
  // A device is paired: registered in the cloud (unless a recovered node the cache knows already), counted
  // in activeDeviceList and reported to the delegate; the run's last device ends the run (endOfRun).
  void activatorDidFinishProxyedDevice(VanyxSmartSIGMeshActivator& activator, const VanyxSIGMeshDeviceInfoPtr& device,
                                       const std::string& devKey, const std::string& version,
                                       const std::string& productIdentifier, const std::string& companyId,
                                       const std::string& venderId, bool isFK, const Value& extra) override;
  // A device failed (no error: 204703): it leaves the tally, reported at once or at the end of the run.
  void activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator& activator, const VanyxSIGMeshDeviceInfoPtr& device,
                                        const VanyxError& error) override;
  std::optional<std::vector<uint64_t>> listOfCustomModelIdOfActivator(VanyxSmartSIGMeshActivator&) override;
  // `count` node addresses from the cloud, none of them held by a node of the mesh (asked again up to 5
  // requests in all, then 204701); fewer than 1 fails at once ("number is invalid", 0).
  bool registCustomCodeForFetchNodeIdsNumber(int64_t count, VanyxSIGMeshNodeIdsBlock completion) override;
  // The automatic group address of special product types: published to the node (86 02, its 86 01 answer
  // awaited up to 2 s on the SDK clock, never blocking a thread) or subscribed (success after 1 s).
  bool registCustomCodeWhenProxyedCompletionForSpecialNode(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                           const Bytes& productIdentifier,
                                                           const std::string& productType,
                                                           VanyxSIGMeshRegistCompletion completion) override;
  // The node's 86 01 answer to its group address (its node id first): ends the wait of that node.
  void aNodeHandleAddGroupData(ProvisionedMeshNode& node, const Bytes& data) override;
  // Special nodes whose group address answer is awaited.
  size_t pendingGroupAddressWaits() const;
  // After a node's registration: its group relations in the cloud (the "05" group, the local id).
  void doExSpecialHandlerWhenNodeActiveFinishIfNeedWithDevId(const std::string& devId, const std::string& deviceType,
                                                             bool remoteBindPubAddress, const Value& extendInfo);
  // The last device of a run: the proxy is taken over, the run's nodes get up to 10 s to come online, then
  // the run-end event, isActiving cleared, checkActivating and the delegate's end-of-run calls.
  void handleLastDeviceActiveResult(const VanyxSIGMeshDeviceInfoPtr& device, const std::optional<std::string>& devId,
                                    const std::optional<VanyxError>& error);
  void didFinishActiveWithLastProxyedNode(const std::shared_ptr<ProvisionedMeshNode>& lastNode);
  // Makes `node` the mesh's proxy (logged in).
  void switchNode(const std::shared_ptr<ProvisionedMeshNode>& node);
  // The values sent with a node's registration.
  static std::string registrationNodeId(const VanyxSmartSIGMeshDiscoverDeviceInfo& device, const Bytes& unicast);
  static std::optional<std::string> registrationMeshCategory(const VanyxSmartSIGMeshDiscoverDeviceInfo& device);
  static std::string registrationLocalId(const VanyxSmartSIGMeshDiscoverDeviceInfo& device);
  // The scene transfer waiting for several nodes' answers (D1 D0 07): the nodes asked, and those that
  // answered with success or failure. Setting the nodes empties both answer lists.
  std::vector<std::string> sceneNodeIds() const;
  void setSceneNodeIds(std::vector<std::string> nodeIds);
  std::vector<std::string> succSceneNodeIds() const;
  std::vector<std::string> failSceneNodeIds() const;

  // --- The proxy connection's events (as the proxy node's delegate) ---------------------------------------
  // A proxy is up. Refused (disconnected) when as many meshes as allowed are connected already, unless the
  // node is a manager's low-power node. A low-power node only comes online; a normal one logs the mesh in,
  // runs the online check chosen by the configuration and uploads the node's firmware version, or, with a
  // firmware update waiting, hands over to it.
  void nodeProxyed(ProvisionedMeshNode& node) override;
  void nodeProvisionedConfigFailed(ProvisionedMeshNode& node, const VanyxError& error) override;
  // The proxy is gone: the mesh's devices go offline and, while scanning, the search starts again; a
  // low-power node's loss only takes its own device offline.
  void nodeDisconnected(ProvisionedMeshNode& node) override;
  // The update target is connected: the delegate and the update's continuation learn of it (once).
  void handleOTA();
  // Vendor answers (D1 D0 07) complete the waiting custom exchange when they come from the addressed node,
  // relay states (80 28) are logged, every other opcode goes to the delegate.
  void proxyNodeReceivedCustomOpCode(ProvisionedMeshNode& node, const Bytes& opCode, const Bytes& payload,
                                     const Bytes& source) override;
  // The firmware update's identify answer: the first one of an update decides whether the target is the
  // connected node, the connection moves to it, or the update is abandoned.
  void proxyNodeReceivedNodeIdentifySetStatus(ProvisionedMeshNode& node, const Bytes& source,
                                              const std::optional<VanyxError>& error) override;
  // A linkage rule's answer completes the waiting custom exchange: result 0 succeeds, others fail.
  void handleLinkageResponseWithPayload(const Bytes& payload);

  // --- Time and fitting messages ------------------------------------------------------------------------
  // The answer to a node's time request (02 01 flags): the reply after its head as hex text from "0b"
  // (flags, Unix time, UTC offset in hours x 100, longitude and latitude x 100, each only when asked; the
  // location bit cleared while the app gave no location); empty for fewer than 3 bytes.
  std::string synchronizeTimeZoneWithData(const Bytes& data);
  // The system zone's offset now, in hours x 100, as 4 hex digits (two's complement when negative).
  static std::string getTimeZone();
  // The current or next daylight-saving period of the system zone: its offset in seconds, its start and
  // its end (Unix seconds; none when the zone gives none).
  struct DaylightSavingPeriod {
    int64_t offset = 0;
    std::optional<int64_t> startTime;
    std::optional<int64_t> stopTime;
  };
  static DaylightSavingPeriod daylightSavingTimeHelper();
  // The answer to a daylight-saving request (03 01 flags) as hex text from "030A"; empty for fewer than 3
  // bytes or without the period bit.
  std::string synchronizedaylightSavingTimeWithData(const Bytes& data);
  // A fitting message (head 90) by position; a field the data does not hold whole stays empty.
  static VanyxSIGMeshFittingMsgModel fittingMessageFromData(const Bytes& data);
  // Decodes a node's fitting message, tells the delegate and posts kVanyxSIGMeshFittingMsg.
  void hanleFittingMessage(const Bytes& data, const std::string& nodeId);

  // --- Online state -------------------------------------------------------------------------------------
  // Forgets the online check and marks the mesh's devices (but low-power ones) offline.
  void updateAllDeviceOffonline();
  // Only while logged in: asks the proxy for the online state of the whole mesh.
  void getDevicesOnlineStatus();
  // Only while logged in: the online check of the devices now offline.
  void getOfflineDevicesOnlineStatus();
  // Starts an online check of `devices`: under 4 devices each is checked by itself, else the whole mesh is
  // asked through the proxy.
  void queryDeviceOnlineStatus(std::vector<VanyxDeviceModelPtr> devices);
  // The end of the online check: heard devices online, unheard ones (but low-power) offline and each
  // queried once, 0.2 s apart.
  void queryAllSigMeshDeviceOnOffTimeout();
  // The devices of the online check not yet heard from; empty when none is running.
  std::vector<VanyxDeviceModelPtr> queryOnlineStatusArr() const;
  void setQueryOnlineStatusArr(std::vector<VanyxDeviceModelPtr> devices);
  // The devices of this mesh that are offline on the mesh.
  std::vector<VanyxDeviceModelPtr> getOfflineDevices() const;
  // The node id of the connected proxy; empty without one.
  std::string currentConnectNodeId() const;

  // --- Firmware update ------------------------------------------------------------------------------------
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

  // The observations of create(): the devices' online and DP changes.
  void observeNotifications();
  static bool bleCapabilityDisabled();
  void addOnlineNode(const std::string& nodeId);
  static std::optional<uint32_t> storedSourceAddress(const std::string& meshId);
  void useSourceAddress(const std::string& meshId, uint32_t address);
  void requestSourceAddress(const std::string& meshId, int attempt);
  void registrationFinished(const VanyxSIGMeshDeviceInfoPtr& device, const std::string& nodeId,
                            const std::optional<VanyxError>& error, const std::optional<std::string>& devId);
  void registrationFailed(const VanyxSIGMeshDeviceInfoPtr& device, const std::string& meshCategory,
                          const VanyxError& error);
  void requestNodeAddresses(int64_t count, int attempt, std::shared_ptr<VanyxSIGMeshNodeIdsBlock> completion);
  void finishRun(const VanyxSIGMeshDeviceInfoPtr& device, const std::optional<std::string>& devId,
                 const std::optional<VanyxError>& error, bool allOnline);
  // The run-end analytics event; with nodes left offline and a proxy logged in, their state is asked.
  void sendRunEndEvent(bool allOnline);
  void endGroupAddressWait(const std::string& nodeId, bool acknowledged);
  void rememberNode(const std::string& nodeId, const std::string& devKey);
  // A custom exchange: with blocks it takes the result slot (failing the one waiting); a time-out, when
  // given, fails it and frees the slot.
  void sendCustomExchange(const std::string& nodeId, uint32_t opCode, const Bytes& payload,
                          std::optional<Duration> timeout, const VanyxError& timeoutError, VanyxSuccessHandler success,
                          VanyxFailureError failure);
  void linkageExchange(const std::string& nodeId, const std::optional<Bytes>& payload, Duration timeout,
                       bool broadcastAnswers, VanyxSuccessHandler success, VanyxFailureError failure);
  void switchFeature(int64_t type, bool state, const std::string& deviceId, VanyxSuccessHandler success,
                     VanyxFailureError failure);
  void sendRelaySet(const VanyxDeviceModelPtr& device, bool on);
  void refreshCallBackInfo(const std::string& nodeId);
  void confirmFeature(int64_t type, bool state, const std::string& nodeId);
  // Batch steps, on the batch queue.
  void startBatchPublish(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions, int64_t retryCount);
  void publishDpActions(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions, size_t idx);
  void rebuildBatchQueries(std::vector<VanyxSIGMeshQueryDpsModel> queries, bool forceQuery);
  void pumpBatchQueries();
  void armBatchTimer(double seconds, std::function<void(VanyxSmartSIGMeshManager&)> step);
  void confirmBatchAction(const std::string& nodeId, const Value& dps);
  // Group steps.
  std::optional<std::pair<int, VanyxError>> validateGroupRequest(const VanyxDeviceModelPtr& device,
                                                                 uint32_t groupAddress) const;
  void runElementsToGroup(const VanyxDeviceModelPtr& device, uint32_t groupAddress, bool isAdd,
                          std::function<void(const std::optional<VanyxError>&)> done);
  void handleElementsToGroup(const VanyxDeviceModelPtr& device, uint32_t groupAddress, bool isAdd, int64_t index,
                             std::function<void(const std::optional<VanyxError>&)> done);
  void handleDeviceToGroupPlain(const std::string& devId, uint32_t groupAddress, bool isAdd);
  void handleDeviceToGroupFull(const std::string& devId, uint32_t groupAddress, bool isAdd,
                               const std::string& mainDevId, const std::string& categoryCode);
  void decideGroupOutcome(const VanyxDeviceModelPtr& device, const std::string& devId, uint32_t groupAddress,
                          bool isAdd, const std::string& mainDevId, const std::string& categoryCode,
                          const std::optional<VanyxError>& error);
  void requestBindDevice(const std::string& mainDevId, const std::string& categoryCode, const std::string& devId,
                         bool isAdd, std::function<void(const std::optional<VanyxError>&)> completion);
  void startHandleTimer();
  void timerInvalidate();
  void handleTimeout();
  void markFailureDevId(int64_t code);
  void endRecovery();
  void didHandleGroupWithDeviceNodeId(const std::string& nodeId, uint32_t groupAddress,
                                      const std::optional<VanyxError>& error);
  void newDidHandleGroupWithDeviceNodeId(const std::string& nodeId, uint32_t groupAddress,
                                         const std::optional<VanyxError>& error);
  void logGroupEvent(const std::optional<VanyxError>& error);
  void sigMeshServiceGroupList(const std::vector<std::string>& groups, const VanyxDeviceModelPtr& device);
  void fliterGroupList(const std::vector<std::string>& groups, const VanyxDeviceModelPtr& device);
  void getGroupListWithDevList(const std::vector<std::string>& owners, const std::vector<std::string>& groups,
                               std::function<void(const std::vector<std::string>&)> success, VanyxFailureError failure);
  void deleteGroupList(std::vector<std::string> groups, const VanyxDeviceModelPtr& device);
  void sendDeleteGroupWithDeviceModel(const VanyxDeviceModelPtr& device, const std::vector<std::string>& groups);
  void giveGroupAddress(const std::shared_ptr<ProvisionedMeshNode>& node, const std::string& tag, bool publish,
                        uint32_t localId, VanyxSIGMeshRegistCompletion done);

  std::string meshId_;
  const std::shared_ptr<MeshStateManager> meshState_;
  mutable std::mutex mutex_;
  std::vector<ObserverToken> observers_;
  // The group work's state: one recovery per manager at a time (a request during one shares it).
  struct GroupRecovery {
    uint32_t groupAddress = 0;
    std::string nodeId, mainDevId, categoryCode;
    bool isDeleteFromGroup = false;
    bool isSigMeshHandleGroupFull = false;
  };
  GroupRecovery groupState_;
  std::set<std::string> preventGroupFullLoop_;  // devices whose recovery already ran
  std::shared_ptr<DispatchQueue> serialQueue_;
  std::shared_ptr<VanyxSIGMeshModelSubscriptionManager> subscriptionManager_;
  bool groupElementsBusy_ = false;                        // on the group queue
  std::deque<std::function<void()>> pendingElementRuns_;  // on the group queue
  DelayedCalls groupTimers_;  // the element bound, on the group queue
  DelayedCalls handleTimer_;  // the recovery's 3 s steps, on the main queue
  VanyxSmartSIGMeshSearch* sigSearch_ = nullptr;
  std::shared_ptr<VanyxSmartSIGMeshActivator> sigActivator_;
  std::shared_ptr<VanyxSIGMeshSubPackageAdvertiser> advertiseManager_;
  std::shared_ptr<VanyxSIGMeshConfigModel> configModel_;
  uint64_t scanType_ = 0;
  bool isConnecting_ = false;
  bool isLowPowerOTA_ = false;
  std::map<std::string, std::shared_ptr<VanyxSmartMeshConfigCallback>> callBackInfo_;
  std::map<std::string, std::shared_ptr<VanyxSmartMeshMessageTask>> proxyRelyaMessageInfo_;
  std::map<std::string, std::vector<std::string>> reportedDps_;
  std::vector<std::string> onlineNodeList_;
  // The batch state belongs to the batch queue: only its steps change it (the lock serves the readers).
  std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> batchDpActions_;
  std::shared_ptr<DispatchQueue> batchDpQueue_;
  int64_t batchDpRetryCount_ = 0;
  std::shared_ptr<VanyxSIGMeshGCDTimer> batchDpTimer_;
  uint64_t batchTimerGeneration_ = 0;  // a firing of an invalidated timer already queued does nothing
  std::vector<VanyxSIGMeshQueryDpsModel> batchQueryDps_;
  bool batchForceQuery_ = false;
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
  std::string customVendorNodeId_;                         // the node (or group) that exchange addressed
  std::vector<VanyxDeviceModelPtr> queryOnlineStatusArr_;
  std::vector<ObserverToken> searchObservers_;  // ended by stopSerachDevice
  std::vector<ObserverToken> beaconObservers_;  // renewed by the next search
  bool isActiving_ = false;
  bool isBeaconActiving_ = false;
  std::map<std::string, std::string> activeDeviceList_;
  std::vector<VanyxSIGMeshDeviceInfoPtr> waitingSigDeviceInfo_;
  std::vector<VanyxSIGMeshDeviceInfoPtr> waitingBeaconDeviceInfo_;
  DelayedCalls proxyTimers_;  // the online check's queries, on the main queue
  Duration customResultTimeout_ = std::chrono::seconds(5);
  std::map<std::string, std::shared_ptr<OnceCompletion<>>> resetDict_;  // pending resets by node id
  std::vector<std::string> sceneNodeIds_, succSceneNodeIds_, failSceneNodeIds_;
  std::optional<VanyxSIGMeshDCSLinkageResponse> lastLinkageResponse_;  // the last linkage answer parsed
  // Special nodes waiting for their group address answer, by node id: the completion, and whether the
  // node acknowledged (addGroupAddressSucc).
  struct GroupAddressWait {
    VanyxSIGMeshRegistCompletion completion;
    bool acknowledged = false;
  };
  std::map<std::string, GroupAddressWait> groupAddressWaits_;
  // The current run's devices by MAC, the MACs already reported, and whether the session end ended it.
  std::map<std::string, VanyxSIGMeshDeviceInfoPtr> runDevices_;
  std::set<std::string> reportedMacs_;
  bool runEndedBySession_ = false;
  // The last device's report, held through the end-of-run online wait.
  struct PendingLastReport {
    VanyxSIGMeshDeviceInfoPtr device;
    std::optional<std::string> devId;
    std::optional<VanyxError> error;
  };
  std::optional<PendingLastReport> pendingLast_;
  // The delegate's end-of-run calls (on the main queue): the run's end, then the last device's outcome.
  void reportRunEnd(const std::optional<PendingLastReport>& last);
  // Ends a run still in its online wait at once (before the next run starts): the wait stops, isActiving
  // clears, and the run-end event and calls follow.
  void endWaitingRun(PendingLastReport last);
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
  // The end of a run: node ids still to come online, and when the wait began.
  std::vector<std::string> runEndWaitList_;
  MonoTime runEndStart_{};
};

}  // namespace vanyx
