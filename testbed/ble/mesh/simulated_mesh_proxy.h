// SimulatedMeshProxy: a GATT peripheral with the Mesh Proxy service 1828 in front of one node of a
// SimulatedMeshNetwork, written from the Mesh Profile independently of the SDK's mesh code. It joins the
// phone's proxy SAR pieces, keeps the proxy filter (an empty accept list on each connection, the
// client's own source addresses added as it writes, Set Filter Type and Add/Remove Addresses answered
// with a Filter Status), sends a secure network beacon when the phone subscribes and when the IV index
// changes, hands the phone's network PDUs to its node and so to the network, notifies what the network
// passes back cut into SAR pieces of the link's write length, and advertises the network ID or, for 60 s
// after a Node Identity Set turns it on (or when a test asks), its node identity.
// Fault switches: a link drop at a chosen step, a dropped segment (of the phone's, or the node's), late and silent nodes (the
// node's), replays of PDUs it notified before, and forged beacons.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "testbed/ble/mesh/mesh_node_core.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_node.h"
#include "testbed/ble/mesh/simulated_provisioning_device.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SimulatedMeshProxy : public SimulatedBlePeripheral {
 public:
  static const BleUuid& proxyService();
  static const BleUuid& dataIn();
  static const BleUuid& dataOut();

  // A proxy in front of `node`, one of `network`'s nodes.
  static std::shared_ptr<SimulatedMeshProxy> create(VirtualAir& air, std::shared_ptr<SimulatedMeshNetwork> network,
                                                    std::shared_ptr<SimulatedMeshNode> node, Bytes netKey,
                                                    uint32_t ivIndex);
  // A network of `nodes`, all in range of each other, whose front is the proxy's own node.
  static std::shared_ptr<SimulatedMeshProxy> create(VirtualAir& air, std::vector<std::shared_ptr<SimulatedMeshNode>> nodes,
                                                    Bytes netKey, uint32_t ivIndex);
  // A device that starts unprovisioned: it advertises 1827 with its device UUID and serves PB-GATT
  // provisioning (a SimulatedProvisioningDevice of its own) and its firmware revision. Once provisioned it
  // joins `network` as a node with the address, network key, IV index and device key it received, swaps
  // 1827 for 1828 in its database (a services change on the open link), serves as that node's proxy and
  // advertises its network ID.
  struct Unprovisioned {
    Bytes mac;             // 6 bytes
    uint16_t type = 0x0010;
    std::string productId = "abcd1234";
    std::vector<SimulatedMeshNode::Element> elements;  // its composition; the Capabilities count them
    uint16_t compositionProductId = 0x0001;
    uint16_t compositionVersionId = 0x0001;
    SimulatedProvisioningDevice::Faults faults;
    std::string firmwareRevision = "ab12";
    std::optional<uint8_t> advertisedElements;  // the Capabilities count, when it differs from `elements`
    // Its database lists 1828 from the start (serving nothing until provisioned), so the open link shows
    // the proxy service once provisioning is done.
    bool proxyServiceFromStart = false;
    // Once provisioned it drops 1828 as well: it never serves as a proxy.
    bool noProxyServiceWhenProvisioned = false;
  };
  static std::shared_ptr<SimulatedMeshProxy> createUnprovisioned(VirtualAir& air,
                                                                 std::shared_ptr<SimulatedMeshNetwork> network,
                                                                 Unprovisioned setup);
  SimulatedMeshProxy() = default;
  ~SimulatedMeshProxy() override;

  // The node behind the proxy: none while the device is unprovisioned.
  std::shared_ptr<SimulatedMeshNode> node() const;
  // The PB-GATT side of an unprovisioned device (none for a proxy made provisioned).
  SimulatedProvisioningDevice* provisioning() { return provisioning_.get(); }
  // Drops the link when the phone's provisioning PDU of this step arrives.
  void dropProvisioningLinkAt(SimulatedProvisioningDevice::Step step);

  const std::shared_ptr<SimulatedMeshNetwork>& network() const { return network_; }

  // A secure network beacon of the network (flags 00) at an IV index, sealed as the Mesh Profile says.
  static Bytes secureNetworkBeacon(const Bytes& netKey, uint32_t ivIndex);
  // Sends the network's beacon at an IV index (the beacon the proxy sends on connect follows it).
  void sendBeacon(uint32_t ivIndex);
  // The network and the proxy move to a new IV index, and the proxy beacons it.
  void changeIvIndex(uint32_t ivIndex);
  // Notifies any beacon bytes: a forged one, one of another network, an old one.
  void sendBeaconBytes(const Bytes& beacon);
  // The network's beacon at an IV index with its authentication value spoilt (one bit flipped).
  Bytes forgedBeacon(uint32_t ivIndex) const;

  // Drops the link when the phone's write carries this opcode to a node (a fault at a chosen step).
  void dropLinkOn(uint32_t opcode);
  // The first segment with this SegO of the phone's next segmented message is lost on the way in.
  void dropSegmentFromClient(uint8_t segO);
  size_t droppedClientSegments() const;
  // Notifies again, as they were, the network PDUs notified to the phone so far (index 0 the first).
  std::vector<Bytes> pdusToClient() const;
  void replayToClient(const Bytes& networkPdu);

  // Advertising: the network ID, or the node identity of the proxy's node for 60 s (SDK clock).
  void advertiseNodeIdentity();
  void advertiseNetworkId();
  // The 1828 service data now advertised (9 bytes network ID, 17 bytes node identity).
  Bytes advertisedServiceData() const;

  size_t filterConfigurations() const;
  std::set<uint16_t> filterAddresses() const;

  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  void onSubscriptionChanged(uint64_t link, const BleUuid& service, const BleUuid& characteristic, bool on) override;
  void onDisconnected(uint64_t link) override;

 protected:
  // Makes `proxy` (made by createAs) the proxy in front of `node`: its 1828 service, the network's watch and
  // its advertising. Protocol devices derived from the proxy call it before adding their own services.
  static void setUp(const std::shared_ptr<SimulatedMeshProxy>& proxy, std::shared_ptr<SimulatedMeshNetwork> network,
                    std::shared_ptr<SimulatedMeshNode> node, Bytes netKey, uint32_t ivIndex);

 private:
  void notifyProxyPdu(uint8_t type, const Bytes& body);
  void takeConfiguration(const Bytes& pdu);
  bool passes(uint16_t dst) const;
  void toClient(const Bytes& pdu);
  void advertiseServiceData(Bytes serviceData);
  void addProxyDatabase();
  void watchNetwork();
  void becomeNode();

  std::shared_ptr<SimulatedMeshNetwork> network_;
  std::shared_ptr<SimulatedMeshNode> node_;
  mutable std::mutex meshMutex_;
  Bytes netKey_;
  uint32_t ivIndex_ = 0;
  Bytes sar_;
  std::optional<uint32_t> dropOn_;
  std::optional<uint8_t> dropClientSegment_;
  size_t droppedClientSegments_ = 0;
  bool filterAccept_ = true;  // accept list (white list) or reject list
  std::set<uint16_t> filter_;
  size_t filterConfigurations_ = 0;
  std::vector<Bytes> toClient_;
  Bytes serviceData_;
  uint8_t identityRandom_ = 0;
  TimerHandle identityTimer_;
  // The unprovisioned role.
  std::shared_ptr<SimulatedProvisioningDevice> provisioning_;
  std::optional<SimulatedProvisioningDevice::Step> provisioningDropAt_;
  Unprovisioned setup_;
};

}  // namespace vanyx::testbed
