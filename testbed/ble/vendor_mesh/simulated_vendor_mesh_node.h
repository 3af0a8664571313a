// A vendor-mesh node on the virtual air, written from the protocol as a node maker would, with a cipher of its
// own (vendor_mesh_node_cipher.h): it advertises its mesh name and 33 bytes of manufacturer data, serves the
// GATT layout of service ...1910 (and the firmware revision 2A26 of 180A), takes a login with a random of its
// own CSPRNG, decrypts and checks command frames, answers the auth key in chunks, takes a new address, takes
// new mesh credentials (then advertises the new name), and sends encrypted notifications. The commands it
// obeys are relayed through its SimulatedVendorMesh to the nodes of the destination. Fault switches make it
// misbehave at one step.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SimulatedVendorMesh;

class SimulatedVendorMeshNode : public SimulatedBlePeripheral {
 public:
  struct Config {
    uint32_t mac = 0x11223344;
    uint16_t type = 0x1001;  // product category code
    uint8_t nodeId = 0;      // 0 before pairing
    std::string productId = "keyabcde";
    std::string version = "12";
    std::array<uint8_t, 6> vendorInfo{0x07, 0, 0, 0, 0, 0};
    std::string meshName = "idle_in_fog";
    std::string meshPassword = "870219";
    std::string authKey = "0123456789abcdef";
    std::string uuid = "vmeshuuid0001";
    std::string firmwareRevision = "1.2.0";
    // Serves the product family of `type`'s low byte (1 light, 2 electrician, 4 sensor, 16 actuator):
    // commands change its state and it reports back.
    bool dpServer = false;
  };
  // What a DP-serving node holds.
  struct FamilyState {
    // light
    bool on = false;
    uint8_t r = 0, g = 0, b = 0, warm = 0, cool = 0, brightness = 0;
    enum class Mode { white, colour, scene } mode = Mode::white;
    int scene = 0;                     // scene index while in scene mode
    std::map<int, Bytes> scenes;       // model number to its stored data (first byte the digit)
    // electrician
    std::array<bool, 6> sub{};
    Bytes countdown = Bytes(9, 0);
    Bytes timer = Bytes(7, 0);         // four digits, value low/high, days
    // actuator and sensor: DP id to value
    std::map<int, int> values;
  };

  enum class Step { none, login, authKey, address, newMesh };
  struct Faults {
    bool wrongProof = false;       // the login reply's proof bytes are altered
    bool reply0E = false;          // every login is answered 0x0E
    bool reflectRandom = false;    // the login reply hands back the phone's own random and proof
    Bytes recordedReply;           // when set, every login is answered with these bytes (a frame recorded earlier)
    Step silentAt = Step::none;    // no answer at that step
    Step dropAt = Step::none;      // the link drops when that step's request arrives
    bool badIntegrity = false;     // notifications carry a wrong integrity code
    bool plainFrames = false;      // notifications go plain (sequence bytes 0) even with a session
    bool shortNotifications = false;  // notifications of 19 bytes
    bool badChunk = false;         // the auth key's last chunk has a wrong check byte
    bool negativeAuthKey = false;  // the auth key record carries an all-zero uuid
    bool refuseAddress = false;    // the address reply names another address
    uint8_t newMeshReply = 0x07;   // the byte the final new-mesh read answers
  };

  // A firmware image taken on ...1913: packets of index (little-endian, consecutive), data and CRC-16/MODBUS
  // of both; the empty end packet restarts the node (the link drops and it advertises again) with
  // `newRevision` on 2A26 when every packet was intact, else with its old revision.
  struct ImageIntake {
    std::string newRevision = "1.3.0";
    std::optional<size_t> damagedPacket;  // the node finds this packet (0-based, of each image) damaged
    bool keepOldVersion = false;          // restarts with its old revision all the same
    std::optional<size_t> dropAtPacket;   // the link drops when this packet arrives (before taking it)
    bool neverBack = false;               // after the end packet it drops the link and stays silent
  };
  // A gateway node (type 0x0108, or vendor byte 0 with bit 3) takes Wi-Fi credentials in opcode F0 frames
  // addressed to its node id: packets of index (0, 1, ... and 0xFF for the last), count (1-7), data and the
  // byte sum of the three; the data joined is the message (total length, then SSID, password and token, each
  // after its length). A packet out of order or with a wrong sum discards the message so far. A whole
  // message makes the gateway join: `onJoined` (when set) receives the credentials, as the gateway
  // registering itself with the cloud under the token.
  struct WifiCredentials {
    std::string ssid, password, token;
  };
  struct WifiIntake {
    std::optional<size_t> corruptPacket;  // the gateway finds this packet's (0-based) sum wrong
    std::optional<size_t> losePacket;     // this packet never reaches it
    bool neverRegisters = false;          // it takes the credentials but never registers
    std::function<void(const WifiCredentials&)> onJoined;
  };
  void setWifiIntake(WifiIntake intake);
  // Every Wi-Fi packet received (10 bytes each, as carried), the credentials of the last whole message, and
  // the number of packets refused.
  std::vector<Bytes> wifiPackets() const;
  std::optional<WifiCredentials> wifiCredentials() const;
  size_t wifiRefusals() const;

  void setImageIntake(ImageIntake intake);
  // Every firmware packet received, as written.
  std::vector<Bytes> firmwarePackets() const;
  // The image bytes of the last complete, intact transfer (empty when none).
  Bytes takenImage() const;

  // A node on `air`, advertising at once; `mesh` (may be null) relays its commands.
  static std::shared_ptr<SimulatedVendorMeshNode> create(VirtualAir& air, Config config,
                                                         std::shared_ptr<SimulatedVendorMesh> mesh = nullptr);

  void setFaults(Faults faults);
  FamilyState familyState() const;
  void setFamilyState(FamilyState state);
  // Sends this node's DB report (through the connected node when it is not connected itself).
  void report();
  // The node's online-state report, as the connected node sends it for itself and one other node.
  void reportOnline(uint8_t otherNode, bool otherOnline, uint8_t otherState);
  // The byte a DC entry carries for this node (light: brightness; electrician: switch bits).
  uint8_t onlineStateByte() const;
  Config config() const;
  bool hasSession() const;
  // The commands this node obeyed (plaintext bytes 5-19: destination, opcode, pcc, parameters), oldest first.
  std::vector<Bytes> obeyed() const;
  // When each of obeyed() arrived, on the SDK's monotonic clock (the manual clock under test).
  std::vector<MonoTime> obeyedTimes() const;
  size_t rejectedFrames() const;
  std::set<uint16_t> groups() const;
  void joinGroup(uint16_t group);

  // Obeys a plaintext command that reached this node through the mesh.
  void obey(const Bytes& plaintext, bool connected);
  // An encrypted (or faulty) notification to the phone, opcode first then the bytes from 8 on.
  void sendNotification(uint8_t opcode, const Bytes& body);
  // The same with another node's id in the sender byte (a report relayed for it).
  void sendNotification(uint8_t opcode, const Bytes& body, uint8_t sender);

  void onRead(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWrite(const VirtualGattRequest& request, VirtualGattReply reply) override;
  void onWriteWithoutResponse(const VirtualGattRequest& request) override;
  void onDisconnected(uint64_t link) override;

  SimulatedVendorMeshNode() = default;

 private:
  void setUp(Config config, std::shared_ptr<SimulatedVendorMesh> mesh);
  void readvertise();
  // Each returns false when the fault switch drops the link instead.
  bool dropsAt(Step step);
  void handlePairWrite(const Bytes& value);
  void handleCommandFrame(const Bytes& value);
  void handleFirmwarePacket(const Bytes& packet);
  void handleWifiPacket(const Bytes& packet);
  void sendAuthKey();
  void serveDps(const Bytes& plaintext);
  // Sends a report of this node to the phone: itself when connected, else through the mesh.
  void deliver(uint8_t opcode, Bytes body);

  mutable std::mutex nodeMutex_;
  Config config_;
  Faults faults_;
  std::weak_ptr<SimulatedVendorMesh> mesh_;
  std::optional<Bytes> sessionKey_;
  Bytes pairValue_;  // what a read of ...1914 answers
  std::string pendingName_, pendingPassword_;
  Bytes longTermKey_;
  uint32_t notifySequence_ = 0x000100;
  std::vector<Bytes> obeyed_;
  ImageIntake intake_;
  WifiIntake wifiIntake_;
  std::vector<Bytes> wifiPackets_;
  Bytes wifiMessage_;
  size_t wifiNextIndex_ = 0;
  size_t wifiRefusals_ = 0;
  std::optional<WifiCredentials> wifiCredentials_;
  std::vector<Bytes> firmwarePackets_;
  Bytes imageInProgress_;
  bool imageDamaged_ = false;
  size_t imageFirstPacket_ = 0;  // the first packet of the image in progress
  Bytes takenImage_;
  std::vector<MonoTime> obeyedTimes_;
  size_t rejected_ = 0;
  std::set<uint16_t> groups_;
  FamilyState state_;
};

// The relaying mesh: a command that reached the connected node goes to every node of its destination (a node
// address, a group, or 0 for the connected node itself).
class SimulatedVendorMesh : public std::enable_shared_from_this<SimulatedVendorMesh> {
 public:
  static std::shared_ptr<SimulatedVendorMesh> create() { return std::make_shared<SimulatedVendorMesh>(); }
  void add(const std::shared_ptr<SimulatedVendorMeshNode>& node);
  void relay(SimulatedVendorMeshNode& from, const Bytes& plaintext);
  // The node the phone is connected to (holds a session), or none.
  std::shared_ptr<SimulatedVendorMeshNode> connected();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<SimulatedVendorMeshNode>> nodes_;
};

}  // namespace vanyx::testbed
