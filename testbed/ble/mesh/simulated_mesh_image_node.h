// SimulatedMeshImageNode: a mesh proxy node that takes a firmware image, written from the update protocols
// independently of the SDK's mesh code. Beside its proxy service it serves:
// - the plain update service (…1912, characteristic …2b12): 20-byte data packets whose index and CRC-16
//   it checks, the read-version, start and end commands; after the end command it restarts (the link
//   drops, and it comes back some seconds later advertising its node identity when the phone had asked
//   for it, else its network ID) into the new version;
// - the Device Information service 180A with the firmware revision 2A26 ("major.minor" at bytes 2-3, the
//   mesh category and its extension at bytes 6-9);
// - the secure update service FD50 (see the secure part below).
// Fault switches make it drop the link mid-image, restart into the old version, and more.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"

namespace vanyx::testbed {

class SimulatedMeshImageNode : public SimulatedMeshProxy {
 public:
  struct Config {
    std::string productId = "keyabc123";     // checked against the file information
    Bytes deviceKey;                          // the node's device key (secure service)
    Bytes srand{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    uint16_t packetSize = 128;                // offered in the start answer
    std::string version = "1.0";     // the running firmware's "major.minor" (one character each)
    std::string newVersion = "1.1";  // what it runs after taking a whole image
    Bytes category{0x01, 0x02, 0x00, 0x03};  // mesh category and extension in the revision value
    bool secure = false;             // serves FD50 (the secure update) instead of the plain service
    Duration restartTime = std::chrono::seconds(8);  // from the end command until it advertises again
  };
  struct Faults {
    bool restartIntoOldVersion = false;
    std::optional<uint32_t> dropLinkAtPacket;  // the link drops when this data packet arrives (once)
    // Secure service only.
    bool wrongProductId = false;            // the file information names another product (status 1)
    std::optional<uint32_t> refusePacket;   // this packet is acknowledged with a refusal
    std::optional<uint16_t> silentAt;       // no answer to this command
    bool packetSizeZero = false;            // the start answer names a packet size of 0
    bool offsetBeyondImage = false;         // the offset answer names more than the image holds
    std::optional<uint16_t> truncateAnswer;  // the answer to this command is cut to one byte
  };

  static const BleUuid& plainService();
  static const BleUuid& plainCharacteristic();
  static const BleUuid& deviceInfoService();
  static const BleUuid& firmwareRevision();

  // A node of `network` (one of its nodes) with the update services.
  static std::shared_ptr<SimulatedMeshImageNode> create(VirtualAir& air, std::shared_ptr<SimulatedMeshNetwork> network,
                                                        std::shared_ptr<SimulatedMeshNode> node, Bytes netKey,
                                                        uint32_t ivIndex, Config config);
  SimulatedMeshImageNode() = default;

  void setFaults(Faults faults);
  // The firmware revision value it now serves.
  Bytes revisionValue() const;
  std::string runningVersion() const;

  // What it took of the plain update: the image bytes (whole packets, the last one's filler included),
  // the data packets refused (bad CRC, out of order), the start command's signature (in the order the phone
  // reversed it back to), whether an end command arrived whose index matched, and the restarts done.
  Bytes plainImage() const;
  size_t refusedPackets() const;
  std::optional<Bytes> startSignature() const;
  size_t readVersionCommands() const;
  bool endAccepted() const;
  size_t restarts() const;
  // From a restart until it advertises again.
  bool isRestarting() const;
  // The secure service: the image part it holds (kept across a dropped link, for resuming), the offset it
  // last agreed to, the commands it took in order, and the packets it acknowledged.
  static const BleUuid& secureService();
  static const BleUuid& secureWrite();
  static const BleUuid& secureNotify();
  Bytes storedImage() const;
  uint32_t agreedOffset() const;
  std::vector<uint16_t> secureCommands() const;
  size_t packetsAcknowledged() const;
  // Frames the node could not open or check.
  size_t refusedFrames() const;
  // The SDK-clock times at which data packets arrived (for the pacing rules).
  std::vector<MonoTime> packetTimes() const;

  void onWriteWithoutResponse(const VirtualGattRequest& request) override;

 private:
  void takePlainPacket(const Bytes& value);
  // The secure update service (simulated_mesh_image_node_secure.cpp).
  void addSecureService();
  bool isSecureWrite(const VirtualGattRequest& request) const;
  void takeSecureSubpacket(const Bytes& value);
  void restart();
  void publishRevision();

  mutable std::mutex imageMutex_;
  Config config_;
  Faults faults_;
  std::string running_;
  Bytes image_;
  uint32_t expectedIndex_ = 0;
  size_t refused_ = 0;
  std::optional<Bytes> signature_;
  size_t readVersions_ = 0;
  bool endAccepted_ = false;
  size_t restarts_ = 0;
  bool restarting_ = false;
  std::vector<MonoTime> packetTimes_;
  TimerHandle restartTimer_;
  bool secureEndAccepted_ = false;
  Bytes secureIn_;             // the frame being joined
  uint32_t secureInLength_ = 0;
  uint32_t secureInNext_ = 0;  // the next sub-packet number
  Bytes stored_;
  Bytes fileMd5_;
  uint32_t fileLength_ = 0;
  uint32_t agreed_ = 0;
  uint16_t nextPacket_ = 0;
  uint32_t sn_ = 0;
  std::vector<uint16_t> secureCommands_;
  size_t acknowledged_ = 0;
  size_t refusedFrames_ = 0;
  void takeSecureFrame(const Bytes& frame);
  void answerSecure(uint16_t code, const Bytes& data, uint8_t secretType);
};

}  // namespace vanyx::testbed
