// SimulatedMeshImageNode: a mesh proxy node that takes a firmware image, written from the update protocols
// independently of the SDK's mesh code. Beside its proxy service it serves:
// - the plain update service (…1912, characteristic …2b12): 20-byte data packets whose index and CRC-16
//   it checks, the read-version, start and end commands; after the end command it restarts (the link
//   drops, and it comes back advertising some seconds later) into the new version;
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
    std::string version = "1.0";     // the running firmware's "major.minor" (one character each)
    std::string newVersion = "1.1";  // what it runs after taking a whole image
    Bytes category{0x01, 0x02, 0x00, 0x03};  // mesh category and extension in the revision value
    bool secure = false;             // serves FD50 (the secure update) instead of the plain service
    Duration restartTime = std::chrono::seconds(8);  // from the end command until it advertises again
  };
  struct Faults {
    bool restartIntoOldVersion = false;
    std::optional<uint32_t> dropLinkAtPacket;  // the link drops when this data packet arrives (once)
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
  std::vector<MonoTime> packetTimes_;
  TimerHandle restartTimer_;
  bool secureEndAccepted_ = false;
};

}  // namespace vanyx::testbed
