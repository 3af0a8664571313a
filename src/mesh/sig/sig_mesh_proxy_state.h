// The states of a proxy node connection. Exactly one is current per node: it writes the node's outgoing
// network PDUs (framed as proxy PDUs and cut to the write length) and takes every notification of the
// node: proxy SAR reassembly, routing by message type, the IV index from authenticated secure network
// beacons, and network decoding up to a parsed message, handed back to the node for dispatch.
// VanyxSIGMeshProxyState is the base; VanyxSIGMeshSessionState sends one application-key message and
// then only listens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/sig/mesh_iv_index.h"
#include "mesh/sig/mesh_node_writer.h"

namespace vanyx {

class MeshStateManager;
class NetworkLayer;
class StatusMessageProtocol;
class VanyxSIGMeshCommondModel;

inline constexpr std::string_view kVanyxSIGMeshIvIndexReportApi = "vanyx.m.sig.mesh.iv.index.report";
inline constexpr std::string_view kVanyxSIGMeshIvIndexReportApiVersion = "1.0";

// What a state needs of its proxy node: the write interface of the mesh layers and the dispatch back.
class ProvisionedMeshNodeProtocol : public MeshNodeWriter {
 public:
  virtual void nodeShouldDisconnect() = 0;
  virtual void receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) = 0;
  virtual void receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>& message) = 0;
};

class VanyxSIGMeshStateProtocol {
 public:
  virtual ~VanyxSIGMeshStateProtocol() = default;
  virtual void execute() = 0;
  virtual void handleRecivedData(const Bytes& data) = 0;
  virtual bool checkMessageHandleable() const = 0;
  virtual std::shared_ptr<ProvisionedMeshNodeProtocol> target() const = 0;
  virtual void setTarget(std::weak_ptr<ProvisionedMeshNodeProtocol> target) = 0;
};

class VanyxSIGMeshProxyState : public VanyxSIGMeshStateProtocol,
                               public std::enable_shared_from_this<VanyxSIGMeshProxyState> {
 public:
  // The longest proxy PDU reassembled; a longer one is dropped and the buffer starts afresh.
  static constexpr size_t kMaxReassembledLength = 512;
  // Outgoing proxy PDU segments carry this many network PDU bytes each.
  static constexpr size_t kSegmentPayloadLength = 19;

  VanyxSIGMeshProxyState(std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::shared_ptr<MeshStateManager> state,
                         Bytes destinationAddress);
  ~VanyxSIGMeshProxyState() override;

  virtual std::string descriptionReadableName() const { return "Base"; }
  bool checkMessageHandleable() const override { return false; }
  void execute() override;
  void handleRecivedData(const Bytes& data) override;
  void receivedIncomingData(const Bytes& data);
  // A secure network beacon: authenticated, then taken by the mesh state's IV rules; an index those
  // rules took is reported to the cloud as the mesh's.
  MeshBeaconVerdict ivIndexUpdate(const Bytes& beacon);
  void reportIvIndexToIclould(uint32_t ivIndex);
  // Each writes its PDUs in order and stops at the first the node refuses (its link is down).
  void sendFilterPayloads(const std::vector<Bytes>& payloads);
  // The sig mesh pipeline records a success only when every PDU was taken.
  void sendPayloads(const std::vector<Bytes>& payloads);
  virtual void didParsedMessage(const std::shared_ptr<StatusMessageProtocol>& message);
  virtual void cancelTimeoutHandler() {}
  static std::string numberWithHexString(std::string_view hex);

  std::shared_ptr<ProvisionedMeshNodeProtocol> target() const override { return target_.lock(); }
  void setTarget(std::weak_ptr<ProvisionedMeshNodeProtocol> target) override;

  const std::shared_ptr<NetworkLayer>& networkLayer() const { return networkLayer_; }
  const std::shared_ptr<MeshStateManager>& stateManager() const { return stateManager_; }
  const Bytes& destinationAddress() const { return destinationAddress_; }
  const std::shared_ptr<VanyxSIGMeshCommondModel>& message() const { return message_; }
  void setMessage(std::shared_ptr<VanyxSIGMeshCommondModel> message) { message_ = std::move(message); }
  void setTimeoutHandler(std::function<void()> handler);
  Bytes segmentedData() const;

 protected:
  std::function<void()> timeoutHandler() const;
  // One proxy PDU of `type`, whole or in SAR segments of at most 20 bytes. False when the node refused a
  // piece (the link is down): the pieces after it are not written.
  [[nodiscard]] static bool writeProxyPdu(ProvisionedMeshNodeProtocol& node, uint8_t type, const Bytes& pdu);
  // The opcode of the message, 0 without one.
  uint32_t messageOpCode() const;

 private:
  std::weak_ptr<ProvisionedMeshNodeProtocol> target_;
  std::shared_ptr<MeshStateManager> stateManager_;
  std::shared_ptr<NetworkLayer> networkLayer_;
  Bytes destinationAddress_;
  std::shared_ptr<VanyxSIGMeshCommondModel> message_;
  mutable std::mutex mutex_;
  Bytes segmentedData_;
  bool inSegments_ = false;
  std::function<void()> timeoutHandler_;
};

class VanyxSIGMeshSessionState : public VanyxSIGMeshProxyState {
 public:
  using VanyxSIGMeshProxyState::VanyxSIGMeshProxyState;
  static std::shared_ptr<VanyxSIGMeshSessionState> initWithTargetProxyNode(
      std::weak_ptr<ProvisionedMeshNodeProtocol> target, std::shared_ptr<MeshStateManager> state,
      Bytes destinationAddress, std::shared_ptr<VanyxSIGMeshCommondModel> message = nullptr);

  std::string descriptionReadableName() const override { return "Session"; }
  // Device-key configuration messages are refused here.
  bool checkMessageCanhandleable() const;
  void execute() override;
  void didParsedMessage(const std::shared_ptr<StatusMessageProtocol>& message) override;
};

// Routes a parsed message to the target's configuration or control dispatch.
void VanyxSIGMeshDispatchParsedMessage(const std::shared_ptr<ProvisionedMeshNodeProtocol>& target,
                                       const std::shared_ptr<StatusMessageProtocol>& message);

}  // namespace vanyx
