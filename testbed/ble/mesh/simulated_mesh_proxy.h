// Simulated SIG mesh nodes for tests, written from the Mesh Profile on MeshNodeCore and independently of
// the SDK's mesh code. SimulatedMeshNode is a configuration server (composition, AppKey Add, Model App
// Bind, Network Transmit, Node Identity, Node Reset, Relay, model subscriptions) with a Generic OnOff
// server, Light Lightness, CTL and HSL servers and the vendor model 07D0:0004. SimulatedMeshProxy is a GATT peripheral with the Mesh Proxy service 1828: it joins the phone's
// proxy SAR pieces, answers proxy filter configuration with a Filter Status, sends a secure network beacon
// when the phone subscribes, relays every network PDU to the nodes of its network (its own node first) and
// notifies their answers, cut into SAR pieces of the link's write length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "foundation/bytes.h"
#include "testbed/ble/mesh/mesh_node_core.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SimulatedMeshNode {
 public:
  struct Element {
    std::vector<uint16_t> sigModels;
    std::vector<uint32_t> vendorModels;  // company << 16 | model
  };
  struct Faults {
    bool silent = false;                    // answers nothing
    std::set<uint32_t> silentFor;           // answers nothing to these opcodes
    std::map<uint32_t, uint8_t> statusFor;  // answers this status byte to these opcodes
    std::optional<uint16_t> wrongBoundModel;  // Model App Status names this model instead
  };

  SimulatedMeshNode(MeshNodeCore::Config config, std::vector<Element> elements, uint16_t productId = 0x0001);

  uint16_t address() const;
  MeshNodeCore& core() { return core_; }
  void setFaults(Faults faults);
  // Takes a network PDU; answers the network PDUs the node sends in return.
  std::vector<Bytes> receive(const Bytes& networkPdu);

  // What the node was asked and holds.
  std::vector<uint32_t> opcodesReceived() const;
  bool hasAppKey() const;
  std::vector<std::pair<uint16_t, uint32_t>> boundModels() const;  // element, model
  std::vector<std::pair<uint16_t, uint16_t>> subscriptions() const;  // element, group
  uint8_t onOff() const;
  uint8_t networkTransmit() const;

 private:
  std::vector<Bytes> handle(const MeshNodeCore::Received& r);
  Bytes composition() const;

  mutable std::mutex mutex_;
  MeshNodeCore core_;
  std::vector<Element> elements_;
  uint16_t productId_;
  Faults faults_;
  std::vector<uint32_t> opcodes_;
  bool appKey_ = false;
  std::vector<std::pair<uint16_t, uint32_t>> bound_;
  std::vector<std::pair<uint16_t, uint16_t>> subscriptions_;
  uint8_t onOff_ = 0;
  uint8_t networkTransmit_ = 0;
  uint8_t relay_ = 0;
  uint16_t lightness_ = 0;
  uint16_t temperature_ = 0x0320;
  uint16_t deltaUV_ = 0;
  uint16_t hue_ = 0;
  uint16_t saturation_ = 0;
  Bytes vendorData_;
};

class SimulatedMeshProxy : public SimulatedBlePeripheral {
 public:
  static const BleUuid& proxyService();
  static const BleUuid& dataIn();
  static const BleUuid& dataOut();

  // `nodes` front is the proxy's own node.
  static std::shared_ptr<SimulatedMeshProxy> create(VirtualAir& air, std::vector<std::shared_ptr<SimulatedMeshNode>> nodes,
                                                    Bytes netKey, uint32_t ivIndex);
  SimulatedMeshProxy() = default;

  // A secure network beacon of the network (flags 00) at an IV index, sealed as the Mesh Profile says.
  static Bytes secureNetworkBeacon(const Bytes& netKey, uint32_t ivIndex);
  void sendBeacon(uint32_t ivIndex);
  // Drops the link when the phone's write carries this opcode to a node (a fault at a chosen step).
  void dropLinkOn(uint32_t opcode);
  size_t filterConfigurations() const;

  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  void onSubscriptionChanged(uint64_t link, const BleUuid& service, const BleUuid& characteristic, bool on) override;

 private:
  void notifyProxyPdu(uint8_t type, const Bytes& body);
  void takeNetworkPdu(const Bytes& pdu);

  mutable std::mutex meshMutex_;
  std::vector<std::shared_ptr<SimulatedMeshNode>> nodes_;
  Bytes netKey_;
  uint32_t ivIndex_ = 0;
  Bytes sar_;
  std::optional<uint32_t> dropOn_;
  size_t filterConfigurations_ = 0;
};

}  // namespace vanyx::testbed
