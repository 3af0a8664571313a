// SimulatedQuickDevice: a factory-fresh SIG mesh device of the maker's quick (batch) provisioning, for tests,
// written from Bluetooth mesh (Mesh Profile) and the maker's quick message catalogue on MeshNodeCore,
// independently of the SDK's mesh code. It advertises 7FDD and serves the quick GATT link (2ADD written,
// 2ADE notified, proxy PDU framing); the device the phone is connected to relays for the whole batch: every
// network PDU the phone writes reaches every device of its SimulatedQuickAir, and their answers come back
// through the connected one. Under the quick network and application keys it speaks the vendor messages of
// company 07D0: it tells its current address and MAC (C0 → C1), takes its unicast address (C2 → C3), can be
// put back at the address it had in the mesh before (E0), takes the mesh's real network key, application
// key and IV index (C4), confirms (C5 → C6), takes a group address (C9 → CD) and, the delay (C7) after it
// heard it, switches to the real keys: from then on it is an ordinary SimulatedMeshNode of the mesh network.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/dispatch.h"
#include "testbed/ble/mesh/mesh_node_core.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_node.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SimulatedQuickDevice;

// The quick devices in radio range of each other: what the connected device relays reaches them all.
class SimulatedQuickAir {
 public:
  static std::shared_ptr<SimulatedQuickAir> create() { return std::make_shared<SimulatedQuickAir>(); }
  SimulatedQuickAir();
  void join(const std::shared_ptr<SimulatedQuickDevice>& device);
  std::vector<std::shared_ptr<SimulatedQuickDevice>> devices() const;
  // Where the devices' delayed switches to the real keys run (SDK clock).
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<SimulatedQuickDevice>> devices_;
  std::shared_ptr<DispatchQueue> queue_;
};

class SimulatedQuickDevice : public SimulatedBlePeripheral {
 public:
  // Opcodes of the catalogue (3-byte vendor opcodes of company 07D0).
  static constexpr uint32_t kFetchLocalAddress = 0xC0D007;
  static constexpr uint32_t kLocalAddress = 0xC1D007;
  static constexpr uint32_t kDistributeAddress = 0xC2D007;
  static constexpr uint32_t kAddressAck = 0xC3D007;
  static constexpr uint32_t kDistributeKeys = 0xC4D007;
  static constexpr uint32_t kConfirm = 0xC5D007;
  static constexpr uint32_t kConfirmStatus = 0xC6D007;
  static constexpr uint32_t kDelayUpdateTime = 0xC7D007;
  static constexpr uint32_t kSetGroupAddress = 0xC9D007;
  static constexpr uint32_t kGroupAddressStatus = 0xCDD007;
  static constexpr uint32_t kRecover = 0xE0D007;

  static const BleUuid& quickService();

  struct Faults {
    std::set<uint32_t> silentFor;         // hears these messages of the phone and does nothing
    bool recoverFails = false;            // confirms with recover result 2
    std::optional<uint8_t> refuseGroup;   // answers the group address with this result byte
    bool shortLocalAddress = false;       // answers the fetch with a message too short to name it
    // As the connected device: drops the link when it hears this message of the phone, without taking it,
    // once the other devices' answers to it are passed on.
    std::optional<uint32_t> dropLinkOn;
  };
  struct Config {
    Bytes mac;                  // 6 bytes
    uint16_t localAddress = 0;  // the address it answers from until it takes its unicast address
    Bytes quickNetKey;
    Bytes quickAppKey;
    std::string productId = "qkpid001";  // 8 characters
    std::string version = "10";          // major and minor, one character each
    uint8_t method = 1;                  // the acknowledgement's method byte ("isFK")
    std::optional<uint16_t> categoryExt = uint16_t{0x0000};  // none: the acknowledgement leaves it out
    // The address it had in the mesh before: it accepts the recover message for it.
    std::optional<uint16_t> formerAddress;
    std::vector<SimulatedMeshNode::Element> elements = {{{0x0000, 0x1000}, {}}};
    // The mesh it joins once it uses the real keys (none: it keeps its node to itself).
    std::shared_ptr<SimulatedMeshNetwork> mesh;
    Faults faults;
  };

  static std::shared_ptr<SimulatedQuickDevice> create(VirtualAir& air, std::shared_ptr<SimulatedQuickAir> batch,
                                                      Config config);
  SimulatedQuickDevice() = default;
  ~SimulatedQuickDevice() override;

  void setFaults(Faults faults);
  const Bytes& mac() const { return config_.mac; }
  std::string macText() const;

  // What the device took in.
  std::optional<uint16_t> unicastAddress() const;
  struct Keys {
    Bytes netKey;
    Bytes keyIndex;  // 2 bytes
    uint8_t flags = 0;
    uint32_t ivIndex = 0;
    Bytes appKey;
  };
  std::optional<Keys> keys() const;
  std::optional<uint16_t> groupAddress() const;
  std::optional<uint16_t> delay() const;
  bool recovered() const;
  // Every catalogue message it heard from the phone, in order.
  std::vector<uint32_t> heard() const;
  // The node it became under the real keys (none before the switch).
  std::shared_ptr<SimulatedMeshNode> meshNode() const;

  // Sends an access message of its own (opcode and parameters) to the phone under the quick keys, through
  // the connected device: forged or malformed answers.
  void sendToPhone(const Bytes& access);

  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  void onDisconnected(uint64_t link) override;

 private:
  // One network PDU of the phone; answers the network PDUs the device sends in return (under mutex_).
  // `drop` is set when the connected device is to drop the link on this message.
  std::vector<Bytes> take(const Bytes& networkPdu, bool connected, bool& drop);
  std::vector<Bytes> handle(const MeshNodeCore::Received& r, bool connected, bool& drop);
  std::vector<Bytes> answer(uint16_t to, uint32_t opcode, const Bytes& parameters);
  void switchToMesh();
  void relay(const Bytes& networkPdu);
  void notifyProxyPdu(uint8_t type, const Bytes& body);

  Config config_;
  std::shared_ptr<SimulatedQuickAir> batch_;
  mutable std::mutex mutex_;
  std::unique_ptr<MeshNodeCore> core_;
  Bytes sar_;
  uint16_t phone_ = 0;
  std::optional<uint16_t> unicast_;
  std::optional<Keys> keys_;
  std::optional<uint16_t> group_;
  std::optional<uint16_t> delay_;
  bool recovered_ = false;
  bool switching_ = false;
  std::vector<uint32_t> heard_;
  std::shared_ptr<SimulatedMeshNode> meshNode_;
  TimerHandle switchTimer_;
};

}  // namespace vanyx::testbed
