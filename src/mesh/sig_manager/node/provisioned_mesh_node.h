// ProvisionedMeshNode: the phone's GATT connection to one provisioned node serving as its mesh proxy
// (service 1828: writes to 2ADD, notifications of 2ADE). Every mesh message of the phone passes through
// it: its current state object frames and writes outgoing PDUs and takes every notification. A new node
// is configured over it (composition, AppKey Add, model binds per element, Network Transmit); a proxied
// node dispatches the statuses that nodes send to its response handler.
//
// State switches run on the node's paced serial executor: each switch executes its state on the task
// queue, and the next one starts no sooner than 80 ms later on the SDK clock. Nothing blocks. Bluetooth
// callbacks, timers and dispatch run on the main queue.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/platform/agent.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/sig_mesh_proxy_state.h"
#include "mesh/sig_manager/quick/quick_node_delegate.h"
#include "mesh/sig_manager/quick/quick_step_host.h"

namespace vanyx {

class CompositionStatusMessage;
class MeshLinkWrites;
class MeshStateManager;
class ProvisionedMeshNode;
class QuickStepState;
class VanyxControlStatusMessage;
class VanyxSIGMeshConfigatorState;
class VanyxSIGMeshGCDTimer;
class VanyxSmartSIGMeshManager;

inline constexpr std::string_view kVanyxMeshProxyErrorDomain = "com.vanyx.meshproxyerror";
inline constexpr std::string_view kVanyxSIGMeshAgentKey = "SIG_MESH";
inline constexpr std::string_view kVanyxProvisionedMeshNodeTaskQueue = "com.vanyx.ProvisionedMeshNodeTask";

// One discovered SIG mesh device, handed from the scanner to the activators and the manager.
struct VanyxSmartSIGMeshDiscoverDeviceInfo {
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> quickFrame;  // beacon-mesh devices only
  uint64_t provisionType = 0;  // 1 unprovisioned, 2 wanted proxy node of this mesh, 3 proxy node of this mesh
  uint64_t activatorType = 0;  // 0 standard, 1 quick, 2 beacon mesh
  Bytes meshCategroy;
  std::string mac;
  std::string type;
  int64_t deviceType = 0;
  int64_t productType = 0;
  std::string productId;
  std::string nodeId;
  Value extendInfo = Value::object();
  std::string firmwareVersion;
};

struct VanyxAppModelData {
  Bytes destinationAddress;  // the element's address
  Bytes modelIdentifier;     // 2 bytes (SIG) or 4 (company, model)
  bool operator==(const VanyxAppModelData&) const = default;
};

// Every operation optional (empty default).
class ProvisionedMeshNodeDelegate {
 public:
  virtual ~ProvisionedMeshNodeDelegate() = default;
  virtual void nodeProvisionedConfigCompleted(ProvisionedMeshNode&, const std::shared_ptr<CompositionStatusMessage>&) {}
  virtual void nodeProvisionedConfigFailed(ProvisionedMeshNode&, const VanyxError&) {}
  virtual void nodeProvisionedConfigGroup(ProvisionedMeshNode&, const Bytes& /*sourceAndParameters*/) {}
  // Extra model identifiers to bind on every element; none when the delegate has none.
  virtual std::optional<std::vector<uint64_t>> listOfCustomModelIdOfproxyNode(ProvisionedMeshNode&) {
    return std::nullopt;
  }
  virtual void nodeProxyed(ProvisionedMeshNode&) {}
  virtual void nodeDisconnected(ProvisionedMeshNode&) {}
};

// Every operation optional (empty default). A `destinationAddress` argument carries the source of the
// status: the node that answered.
class ProvisionedMeshNodeResponseHandler {
 public:
  virtual ~ProvisionedMeshNodeResponseHandler() = default;
  virtual void proxyNodeReceivedNodeSubsriptionGroupList(ProvisionedMeshNode&, const std::vector<std::string>&,
                                                         const Bytes& /*source*/, const std::optional<VanyxError>&) {}
  virtual void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& /*value*/, const Bytes&) {}
  virtual void proxyNodeReceivedLightnessStatus(ProvisionedMeshNode&, const Bytes&, const Bytes&) {}
  virtual void proxyNodeReceivedLightCTLTemperatureStatus(ProvisionedMeshNode&, const Bytes&, const Bytes&) {}
  virtual void proxyNodeReceivedLightHSLStatus(ProvisionedMeshNode&, const Bytes& /*hue*/, const Bytes& /*saturation*/,
                                               const Bytes& /*lightness*/, const Bytes&) {}
  virtual void proxyNodeReceivedCustomOpCode(ProvisionedMeshNode&, const Bytes& /*opCode*/, const Bytes& /*payload*/,
                                             const Bytes&) {}
  virtual void proxyNodeReceivedCustomVendorStatus(ProvisionedMeshNode&, const Bytes&, const Bytes&) {}
  virtual void proxyNodeReceivedLightModelStatus(ProvisionedMeshNode&, const Bytes&, const Bytes&) {}
  virtual void proxyNodeReceivedNodeIdentifySetStatus(ProvisionedMeshNode&, const Bytes& /*destination*/,
                                                      const std::optional<VanyxError>&) {}
  virtual void proxyNodeReceivedSubscriptionStatus(ProvisionedMeshNode&, const Bytes& /*element*/,
                                                   const Bytes& /*subscription*/, const Bytes& /*model*/,
                                                   const std::optional<VanyxError>&) {}
  virtual void proxyNodeReceivedNodeResetDestinationAddress(ProvisionedMeshNode&, const Bytes&) {}
};

class ProvisionedMeshNode : public ProvisionedMeshNodeProtocol,
                            public VanyxBLEAgentDelegate,
                            public QuickStepHost,
                            public std::enable_shared_from_this<ProvisionedMeshNode> {
 public:
  // The hold after each state switch.
  static constexpr Duration kSwitchHold = std::chrono::milliseconds(80);
  static constexpr double kConnectGuardSeconds = 31;
  static constexpr double kAgentConnectTimeoutSeconds = 30;

  static std::shared_ptr<ProvisionedMeshNode> initWithBLEPeripheral(
      std::shared_ptr<VanyxBLEPeripheral> peripheral, Bytes deviceKey, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeDelegate> delegate);
  static std::shared_ptr<ProvisionedMeshNode> initWithBLEPeripheral(
      std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeDelegate> delegate) {
    return initWithBLEPeripheral(std::move(peripheral), Bytes{}, std::move(agent), std::move(meshState),
                                 std::move(delegate));
  }
  static std::shared_ptr<ProvisionedMeshNode> initWithDevInfo(
      std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, Bytes deviceKey,
      std::shared_ptr<VanyxBLEAgent> agent, std::shared_ptr<MeshStateManager> meshState,
      std::weak_ptr<ProvisionedMeshNodeDelegate> delegate);
  ~ProvisionedMeshNode() override;

  // ---- properties ----
  std::string nodeId() const override;
  // Runs the low-power rule.
  void setNodeId(std::string nodeId) override;
  std::shared_ptr<VanyxSmartSIGMeshManager> meshManager() const { return meshManager_.lock(); }
  void setMeshManager(std::weak_ptr<VanyxSmartSIGMeshManager> m) { meshManager_ = std::move(m); }
  const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& devInfo() const { return devInfo_; }
  const std::shared_ptr<VanyxBLEPeripheral>& peripheral() const { return peripheral_; }
  const Bytes& deviceKey() const { return deviceKey_; }
  bool isConnected() const;
  Value extendInfo = Value::object();
  void setDelegate(std::weak_ptr<ProvisionedMeshNodeDelegate> d);
  void setReponseHandler(std::weak_ptr<ProvisionedMeshNodeResponseHandler> h);
  uint64_t activatorType = 0;  // 0 standard, 1 quick
  const std::shared_ptr<MeshStateManager>& meshStateManager() const { return meshState_; }
  std::shared_ptr<VanyxSIGMeshProxyState> cfgState() const;
  bool isProxyed = false;
  bool isLowPower() const;
  void setIsLowPower(bool v);
  uint64_t proxyErrorCode() const;
  const Bytes& destinationAddress() const { return destinationAddress_; }
  std::vector<VanyxAppModelData> appModels() const;
  std::shared_ptr<VanyxBLEAgent> agent();

  // ---- connection ----
  void start();
  void startWithStandard();
  void prepareNotifyAndDelayWriteForProxy();
  void connectTimeout();
  void startListenPeriphalNotifyData();
  void stopListenPeriphalNotifyData();
  void switchToState(std::shared_ptr<VanyxSIGMeshProxyState> state);
  void convertSleep();
  void createSessionWithDestinationAddress(const Bytes& destination, std::shared_ptr<VanyxSIGMeshCommondModel> message);
  void createConfigatorWithDestinationAddress(const Bytes& destination, const Bytes& deviceKey,
                                              std::shared_ptr<VanyxSIGMeshCommondModel> message);
  void getMeshOnlineState();
  void getConnectedPeripheralNodeId();
  [[nodiscard]] bool writeData(const Bytes& data) override;
  // The same for a write without response to another characteristic of the link (the firmware update's):
  // it keeps its place among the node's pieces.
  [[nodiscard]] bool writeDataTo(const Bytes& data, std::string_view charactUUID, std::string_view serviceUUID);
  [[nodiscard]] bool writeHexDataString(std::string_view hex);
  size_t maximumWriteValueLength() const override;
  void nodeShouldDisconnect() override;
  void finishWithError(const VanyxError& error);
  void finishWithErrorCode(uint64_t code);
  static VanyxError errorWithErrorCode(uint64_t code);
  bool isLowPowerProxyNode() const;
  void onCentralDidDisconnecteFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) override;

  // ---- configuration ----
  void compositionGet();
  void receivedCompositionData(const std::shared_ptr<CompositionStatusMessage>& message);
  void bindAppKey();
  void initAppModels();
  std::vector<Bytes> listOfCustomModelId();
  void bindAppModelWithModelData(const VanyxAppModelData& model);
  void meshNetworkTransmitSet();
  void proxyFinished();

  // ---- dispatch ----
  void receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) override;
  void receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) override;

  // ---- single commands ----
  void meshNodeIdentifySetWithDeviceKey(const Bytes& devKey, const Bytes& destinationAddress);
  void subscriptionWithElementAddress(const Bytes& elementAddress, const Bytes& devKey, const Bytes& subscriptionAddress,
                                      const Bytes& modelIdentifier, uint32_t subscriptionType);
  void subscriptionWithElementAddress(const Bytes& elementAddress, const Bytes& devKey, const Bytes& subscriptionAddress,
                                      const Bytes& modelIdentifier, bool isAddSubscription);
  void sendNodeResetToDestinationAddress(const Bytes& destination, const Bytes& devKey);
  void sendNodeRelayOnToDestinationAddress(const Bytes& destination, const Bytes& devKey);
  void sendNodeRelayOffToDestinationAddress(const Bytes& destination, const Bytes& devKey);

  // ---- quick provisioning: the link on 7FDD that carries every batch (provisioned_mesh_node_quick.cpp) ----
  static std::shared_ptr<ProvisionedMeshNode> initWithQuickDevInfo(
      std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeQuickDelegate> delegate);
  static std::shared_ptr<ProvisionedMeshNode> initWithQuickBLEPeripheral(
      std::shared_ptr<VanyxBLEPeripheral> peripheral, std::shared_ptr<VanyxBLEAgent> agent,
      std::shared_ptr<MeshStateManager> meshState, std::weak_ptr<ProvisionedMeshNodeQuickDelegate> delegate);
  void startWithQuick();
  void startListenQuickPeriphalNotifyData();
  void closeQuickNotifiData();
  // Schedules the first step of a batch (step 0 while a device's current address is missing).
  void prepareQuick();
  void fetchLocalAddress();
  // Sends one quick message to a 4-hex-digit destination through a session state.
  void sendMessageWithAddress(std::string_view destination, uint32_t opCode, const Bytes& payLoad);
  void quickErrorWithMac(const std::string& mac, int64_t errorCode, const std::string& errorMsg);
  // The link is down: the confirmed devices complete, every other one fails with 808.
  void handleDisconnect();
  // The batch map, one object shared with the activator (main queue only).
  std::shared_ptr<QuickBatchMap> macNodeIdRelation() const;
  void setMacNodeIdRelation(std::shared_ptr<QuickBatchMap> relation);
  std::shared_ptr<QuickStepState> currentState() const;
  void setUnactivatedCount(int64_t count);

  // ---- QuickStepHost ----
  QuickBatchMap quickBatch() const override;
  int64_t unactivatedCount() const override;
  void sendQuickMessage(std::string_view destination, uint32_t opcode, const Bytes& parameters) override {
    sendMessageWithAddress(destination, opcode, parameters);
  }
  void receiveDeviceAddress(const std::string& address, const std::string& mac) override;
  void quickError(const std::string& mac, int64_t code, const std::string& message) override {
    quickErrorWithMac(mac, code, message);
  }
  std::optional<std::string> formerNodeIdOfMac(const std::string& mac) const override;
  RealKeys realMeshKeys() const override;
  uint8_t currentNid() const override;
  void requestGroupLocalId(std::function<void(std::optional<int64_t> localId)> done) override;
  void sendNodeIds() override;
  void destributeKeyData() override;
  void comfirmReceiveProvisionData() override;
  void addGroupAddress() override;
  void sendDelayUpdateTime() override;
  void quickNodeSuccess() override;

  // The task queue the states execute on (tests drain it).
  const std::shared_ptr<DispatchQueue>& taskQueue() const { return taskQueue_; }

 private:
  ProvisionedMeshNode(std::shared_ptr<VanyxBLEPeripheral> peripheral, Bytes deviceKey,
                      std::shared_ptr<VanyxBLEAgent> agent, std::shared_ptr<MeshStateManager> meshState,
                      std::weak_ptr<ProvisionedMeshNodeDelegate> delegate);
  std::shared_ptr<ProvisionedMeshNodeDelegate> delegate() const;
  std::shared_ptr<ProvisionedMeshNodeResponseHandler> responseHandler() const;
  void setProxyErrorCode(uint64_t code);
  std::shared_ptr<VanyxSIGMeshConfigatorState> configStep(std::shared_ptr<VanyxSIGMeshCommondModel> message,
                                                          uint64_t timeoutCode);
  void runNextSwitch();
  void cancelCurrentTimeout();

  void receivedAppKeyStatusData(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedModelAppStatus(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedNetworkTransmitStatusMessage(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedGroupListMessgae(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedModelSubsrciptionStatus(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedMeshNodeIdentifySetStatusMessage(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedNodeResetStatus(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedCustomStatusMessage(const std::shared_ptr<StatusMessageProtocol>& message);
  void receivedGenericOnOffStatusMessage(const VanyxControlStatusMessage& message);
  void receivedLightnessStatusMessage(const VanyxControlStatusMessage& message);
  void receivedLightCTLTemperatureStatusMessage(const VanyxControlStatusMessage& message);
  void receivedLightCTLStatusMessage(const VanyxControlStatusMessage& message);
  void receivedLightHSLStatusMessage(const VanyxControlStatusMessage& message);
  void receivedVendorStatusMessage(const VanyxControlStatusMessage& message);
  void receivedTidMessage(const VanyxControlStatusMessage& message);
  void receivedQuickStatusMessage(const VanyxControlStatusMessage& message);
  std::shared_ptr<ProvisionedMeshNodeQuickDelegate> quickDelegate() const;
  // Starts a quick step: the link must be up; the step becomes current and runs on the paced executor.
  template <typename Step>
  void startQuickStep(const char* banner);
  std::shared_ptr<VanyxBLEPeripheral> peripheral_;
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> devInfo_;
  const Bytes deviceKey_;
  std::shared_ptr<MeshStateManager> meshState_;
  const Bytes destinationAddress_;
  const std::shared_ptr<DispatchQueue> taskQueue_;
  DelayedCalls delayed_;  // main queue
  const std::shared_ptr<MeshLinkWrites> writes_;  // the pieces in order, a refused one waiting for room

  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartSIGMeshManager> meshManager_;
  std::shared_ptr<VanyxBLEAgent> agent_;
  std::weak_ptr<ProvisionedMeshNodeDelegate> delegate_;
  std::weak_ptr<ProvisionedMeshNodeResponseHandler> responseHandler_;
  std::string nodeId_;
  bool isLowPower_ = false;
  std::shared_ptr<VanyxSIGMeshProxyState> cfgState_;
  std::shared_ptr<CompositionStatusMessage> compostion_;
  bool hasRecived_ = false;
  std::vector<VanyxAppModelData> appModels_;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timeoutTimer_;
  uint64_t proxyErrorCode_ = 0;
  // The paced executor: switches waiting, and whether one is running or holding.
  std::deque<std::shared_ptr<VanyxSIGMeshProxyState>> pendingSwitches_;
  bool switching_ = false;
  TimerHandle holdTimer_;
  // Quick provisioning.
  std::weak_ptr<ProvisionedMeshNodeQuickDelegate> quickDelegate_;
  std::shared_ptr<QuickBatchMap> macNodeIdRelation_ = std::make_shared<QuickBatchMap>();
  std::shared_ptr<QuickStepState> currentState_;
  int64_t unactivatedCount_ = 0;
  bool quickConnectFailed_ = false;
};

}  // namespace vanyx
