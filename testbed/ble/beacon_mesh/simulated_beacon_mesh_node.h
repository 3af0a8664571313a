// A simulated beacon-mesh device on the virtual air, written from the beacon-mesh protocol with a cipher,
// CRC and frame code of its own (AES-128-CFB straight from OpenSSL, the testbed's XXTEA and CRC-8). It
// advertises its unprovisioned frame (and, when told, its recovery advert) in thirteen 16-bit service UUIDs
// and hears the phone's adverts:
// - control adverts for its MAC: checks the checksum, decrypts with the shared control key and switches on,
//   off, toggles, flashes or resets (a serial it just obeyed is not obeyed again while the advert stays on
//   air);
// - the two alternating pairing sub-packages (0x48, 0x50 with its MAC's last three bytes): assembles them,
//   decrypts them with its pair key and device IV and checks their CRC-8;
// - its unbind and recovery packages (0x60 with its whole MAC): decrypts them and checks their CRC-8.
// Once it has read its pairing package it answers with its provisioned frame and joins the simulated mesh
// network with the keys, IV index and address it received; an unbind whose key check matches those keys
// makes it leave the network and advertise as unprovisioned again.
// It also serves GATT service "fd50" as a relay for its neighbours (the other nodes on the same air): a
// frame written without response to its write characteristic is checked (length byte, a serial above the
// link's last, CRC-16/MODBUS high byte first) and its package handed to the node the package's MAC names
// (itself included): the 50-byte extra pairing package (the 43-byte pairing form) or a 26-byte recovery or
// unbind package. The addressed node answers on air as ever, and the relay notifies that answer on its
// notify characteristic (49 bytes, the device frame at bytes 21 to 46).
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class SimulatedBlePeripheral;
class SimulatedMeshNetwork;
class SimulatedMeshNode;

namespace beaconmeshsim {
// AES-128-CFB with 128-bit feedback, no padding.
Bytes aesCfb(const Bytes& data, const Bytes& key, const Bytes& iv, bool encrypt);
// The 26 bytes that thirteen 16-bit UUIDs carry (each UUID's value low byte first); none otherwise.
std::optional<Bytes> frameOf(const BleAdvertisementData& advert);
// Thirteen UUIDs carrying 26 bytes.
BleAdvertisementData advertOf(const Bytes& frame);
}  // namespace beaconmeshsim

class SimulatedBeaconMeshNode {
 public:
  struct Config {
    std::string mac = "a1b2c3d4e5f6";  // 12 hex digits
    std::string pid = "bmpid001";      // 8 characters
    std::string deviceRand = "0badcafe";  // 8 hex digits
    std::string auth = "11223344";        // 8 hex digits
    uint8_t categoryBit = 0x02;            // bit 0 needs a publish address, bit 1 supports recovery
    std::string pairKey;     // 32 hex digits
    Bytes controlKey;        // the 16-byte control-advert key
    // What the provisioned frame reports (plain bytes 7 to 24: category, category extension, version,
    // then the unicast address received, the network authentication and reserved bytes).
    Bytes category{0x01, 0x04};
    Bytes categoryExt{0x00, 0x01};
    Bytes version{0x31, 0x30};
    // The node address it held in the mesh before (a recovery naming it succeeds; none: every recovery
    // fails).
    std::optional<uint16_t> formerAddress;
    // Where the node joins once paired (none: it only answers).
    std::shared_ptr<SimulatedMeshNetwork> network;
  };
  struct Faults {
    bool silent = false;          // reads its package but never answers
    bool refuseRelay = false;     // refuses the phone's connections
    bool noRelayService = false;  // serves no "fd50" service
    bool lostNetwork = false;     // as a relay: takes frames but reaches no neighbour (nothing handed on)
  };
  // What the node made of the pairing package it assembled.
  struct PairingPackage {
    Bytes plain;  // 44 bytes, CRC checked
    Bytes netKey, appKey, ivIndex, unicastAddr, publishAddr;
  };
  struct Control {
    std::string kind;  // "on", "off", "toggle", "flash", "reset"
    uint16_t serial = 0;
    uint8_t flashDuration = 0;
  };

  static std::shared_ptr<SimulatedBeaconMeshNode> create(VirtualAir& air, Config config);
  ~SimulatedBeaconMeshNode();

  // The unprovisioned device frame (header 0x40) with its CRC-8, and its advert.
  Bytes unprovisionedFrame() const;
  void advertiseUnprovisioned();
  // A recovery advert (header 0x60, byte 7 0x01, 17 bytes of body).
  void advertiseRecovery();
  void stopAdvertising();

  bool isOn() const;
  bool wasReset() const;
  std::vector<Control> controls() const;
  // Hearings of control adverts for this MAC that failed the checksum or did not decrypt to a well-formed
  // plaintext (an advert on air is heard again and again).
  size_t rejectedControls() const;
  // Phone adverts heard, in order: the frame of each distinct advert.
  std::vector<Bytes> heardFrames() const;
  std::optional<PairingPackage> pairingPackage() const;
  // Assembled packages whose CRC-8 was wrong after decryption.
  size_t rejectedPackages() const;
  // The plain unbind part (unicast address, key check, zeros, CRC) and recovery part, when heard and valid.
  std::optional<Bytes> unbindPlain() const;
  std::optional<Bytes> recoveryPlain() const;

  void setFaults(Faults faults);
  // The provisioned frame (header 0x58) the node answers with once it read its pairing package: bytes 7
  // to 24 encrypted under its pair key and IV, its CRC-8 last; none before.
  std::optional<Bytes> provisionedFrame() const;
  // The node on the mesh network once it joined (none before, and again after it obeyed its unbind).
  std::shared_ptr<SimulatedMeshNode> meshNode() const;
  // Unbind adverts obeyed: the key check matched the keys of its package.
  size_t unbindsObeyed() const;

  // As a relay: every frame the phone wrote (in order), the frames refused by their checks, the packages
  // handed on to a node, and the answers notified to the phone.
  std::vector<Bytes> relayFrames() const;
  size_t relayFramesRefused() const;
  size_t relayedPackages() const;
  size_t relayNotifications() const;
  // The relay frame checks, without a node: the package a well-formed frame carries after `lastSerial`.
  static std::optional<Bytes> packageOfRelayFrame(const Bytes& frame, uint32_t lastSerial);
  // CRC-16/MODBUS (reflected 0x8005, initial 0xFFFF).
  static uint16_t crc16Modbus(const uint8_t* data, size_t size);

 private:
  SimulatedBeaconMeshNode() = default;
  void onPhoneAdvert(const BleAdvertisementData& advert);
  // A frame heard on air or handed on by a relay: obeyed, answered on air; the answer is returned.
  std::optional<Bytes> takeFrame(const Bytes& frame);
  void onPhoneAdvertLocked(const Bytes& frame);
  void onExtraPackage(const Bytes& frame);
  void onRelayWrite(uint64_t link, const Bytes& value);
  void onRelayLink(uint64_t link, bool up);
  void publishRelay();
  static std::shared_ptr<SimulatedBeaconMeshNode> neighbour(const VirtualAir* air, const Bytes& mac);
  void onControl(const Bytes& frame);
  void onPairingPart(const Bytes& frame);
  void onRecoveryHeader(const Bytes& frame);
  Bytes iv() const;
  // Under the lock: the answer frame for the package just read, and the joining of the network.
  std::optional<Bytes> answerForPackage();
  // Under the lock: the recovery answer (0x60, MAC, 0x02, the encrypted body, CRC-8) for the recovery
  // package just read; its body begins 0x00 when the package named the node's former address.
  std::optional<Bytes> answerForRecovery();
  bool obeyUnbind(const Bytes& plain);

  Config config_;
  Bytes mac_;
  const VirtualAir* air_ = nullptr;  // identity only: finds the neighbours a relay reaches
  std::shared_ptr<SimulatedBlePeripheral> peripheral_;
  std::shared_ptr<VirtualCentralDevice> central_;
  mutable std::mutex mutex_;
  bool on_ = false;
  bool reset_ = false;
  std::optional<uint16_t> lastSerial_;
  std::vector<Control> controls_;
  size_t rejectedControls_ = 0;
  std::vector<Bytes> heard_;
  std::optional<Bytes> firstHalf_;
  std::optional<PairingPackage> package_;
  size_t rejectedPackages_ = 0;
  std::optional<Bytes> unbind_;
  std::optional<Bytes> recovery_;
  Faults faults_;
  std::optional<Bytes> provisioned_;
  std::shared_ptr<SimulatedMeshNode> meshNode_;
  size_t unbindsObeyed_ = 0;
  // Relay state.
  std::map<uint64_t, uint32_t> relaySerials_;  // the last serial taken, per link
  std::vector<Bytes> relayFrames_;
  size_t relayFramesRefused_ = 0;
  size_t relayedPackages_ = 0;
  size_t relayNotifications_ = 0;
  uint32_t notifySerial_ = 0;
  bool relayPublished_ = false;
};

}  // namespace vanyx::testbed
