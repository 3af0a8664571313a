/*
 * Sets up a simulated mesh node that takes firmware images, handles the plain update protocol and
 * carries out the restart shared with the secure one. A write arrives in onWriteWithoutResponse(),
 * which routes it by characteristic to the plain packet handler, the secure sub-packet handler or
 * the proxy base class. The plain handler gathers 16-byte pieces in strict index order until an
 * end command leads to restart(), which goes quiet and arms a timer that settles the version and
 * advertises again. Image and restart state is guarded by imageMutex_.
 */
#include "testbed/ble/mesh/simulated_mesh_image_node.h"

#include <algorithm>

namespace vanyx::testbed {
namespace {

// CRC-16/MODBUS, bit by bit as the update protocols define it.
uint16_t imageNodeCrc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

}  // namespace

const BleUuid& SimulatedMeshImageNode::plainService() {
  static const BleUuid uuid = *BleUuid::fromString("00010203-0405-0607-0809-0a0b0c0d1912");
  return uuid;
}
const BleUuid& SimulatedMeshImageNode::plainCharacteristic() {
  static const BleUuid uuid = *BleUuid::fromString("00010203-0405-0607-0809-0a0b0c0d2b12");
  return uuid;
}
const BleUuid& SimulatedMeshImageNode::deviceInfoService() {
  static const BleUuid uuid = BleUuid::from16(0x180A);
  return uuid;
}
const BleUuid& SimulatedMeshImageNode::firmwareRevision() {
  static const BleUuid uuid = BleUuid::from16(0x2A26);
  return uuid;
}

std::shared_ptr<SimulatedMeshImageNode> SimulatedMeshImageNode::create(VirtualAir& air,
                                                                       std::shared_ptr<SimulatedMeshNetwork> network,
                                                                       std::shared_ptr<SimulatedMeshNode> node,
                                                                       Bytes netKey, uint32_t ivIndex, Config config) {
  auto device = createAs<SimulatedMeshImageNode>(air);
  // config_ and running_ are filled before publishRevision(), which builds the characteristic's
  // value from them, and that characteristic is added first. publish() comes last, when the
  // services are complete.
  device->config_ = config;
  device->running_ = config.version;
  setUp(device, std::move(network), std::move(node), std::move(netKey), ivIndex);
  if (config.secure) {
    device->addSecureService();
  } else {
    device->addService(plainService())
        .addCharacteristic(plainService(), plainCharacteristic(), kBlePropertyWriteWithoutResponse | kBlePropertyNotify);
  }
  device->addService(deviceInfoService()).addCharacteristic(deviceInfoService(), firmwareRevision(), kBlePropertyRead);
  device->publishRevision();
  device->publish();
  return device;
}

void SimulatedMeshImageNode::setFaults(Faults faults) {
  std::lock_guard lock(imageMutex_);
  faults_ = std::move(faults);
}

Bytes SimulatedMeshImageNode::revisionValue() const {
  std::lock_guard lock(imageMutex_);
  // With version 1.1 and the default category the value is V _ 1 1 _ _ 01 02 00 03. Only
  // characters 0 and 2 of the version are used, so each part is one character; a missing one reads
  // as '0'.
  Bytes value{'V', '_'};
  value.push_back(static_cast<uint8_t>(running_.size() > 0 ? running_[0] : '0'));
  value.push_back(static_cast<uint8_t>(running_.size() > 2 ? running_[2] : '0'));
  value.push_back('_');
  value.push_back('_');
  value.insert(value.end(), config_.category.begin(), config_.category.end());
  return value;
}

std::string SimulatedMeshImageNode::runningVersion() const {
  std::lock_guard lock(imageMutex_);
  return running_;
}

void SimulatedMeshImageNode::publishRevision() { setValue(firmwareRevision(), revisionValue()); }

Bytes SimulatedMeshImageNode::plainImage() const {
  std::lock_guard lock(imageMutex_);
  return image_;
}
size_t SimulatedMeshImageNode::refusedPackets() const {
  std::lock_guard lock(imageMutex_);
  return refused_;
}
std::optional<Bytes> SimulatedMeshImageNode::startSignature() const {
  std::lock_guard lock(imageMutex_);
  return signature_;
}
size_t SimulatedMeshImageNode::readVersionCommands() const {
  std::lock_guard lock(imageMutex_);
  return readVersions_;
}
bool SimulatedMeshImageNode::endAccepted() const {
  std::lock_guard lock(imageMutex_);
  return endAccepted_;
}
bool SimulatedMeshImageNode::isRestarting() const {
  std::lock_guard lock(imageMutex_);
  return restarting_;
}
size_t SimulatedMeshImageNode::restarts() const {
  std::lock_guard lock(imageMutex_);
  return restarts_;
}
std::vector<MonoTime> SimulatedMeshImageNode::packetTimes() const {
  std::lock_guard lock(imageMutex_);
  return packetTimes_;
}

void SimulatedMeshImageNode::onWriteWithoutResponse(const VirtualGattRequest& request) {
  // Update writes go to the peripheral base directly, passing over SimulatedMeshProxy's own
  // handling, which is left for everything else.
  if (request.characteristic == plainCharacteristic()) {
    SimulatedBlePeripheral::onWriteWithoutResponse(request);
    takePlainPacket(request.value);
    return;
  }
  if (isSecureWrite(request)) {
    SimulatedBlePeripheral::onWriteWithoutResponse(request);
    takeSecureSubpacket(request.value);
    return;
  }
  SimulatedMeshProxy::onWriteWithoutResponse(request);
}

// A data packet is 20 bytes whose CRC-16 (little-endian, over the first 18) checks; anything else that
// begins with FF in its second byte is a command: 00 read version, 01 start, 02 end.
void SimulatedMeshImageNode::takePlainPacket(const Bytes& v) {
  const bool crcOk = v.size() == 20 && imageNodeCrc16(v.data(), 18) == static_cast<uint16_t>(v[18] | (v[19] << 8));
  bool drop = false;
  bool doRestart = false;
  {
    std::lock_guard lock(imageMutex_);
    // The CRC result is tested before the FF marker, so a valid data packet with an index from
    // 0xFF00 to 0xFFFF is not mistaken for a command.
    if (crcOk) {
      packetTimes_.push_back(Clock::monotonicNow());
      const uint16_t index = static_cast<uint16_t>(v[0] | (v[1] << 8));
      // The fault goes by the index the node waits for, not the one in the packet. The packet that
      // triggers it is neither stored nor counted as refused, and expectedIndex_ stays put.
      if (faults_.dropLinkAtPacket && *faults_.dropLinkAtPacket == expectedIndex_) {
        faults_.dropLinkAtPacket.reset();
        drop = true;
      } else if (index != static_cast<uint16_t>(expectedIndex_)) {
        ++refused_;
      } else {
        image_.insert(image_.end(), v.begin() + 2, v.begin() + 18);
        ++expectedIndex_;
      }
    } else if (v.size() >= 2 && v[1] == 0xFF) {
      switch (v[0]) {
        case 0x00:
          ++readVersions_;
          break;
        case 0x01:
          // Reverses everything after the two command bytes: 01 FF 0A 0B 0C is kept as 0C 0B 0A. A
          // bare two-byte start leaves an empty signature that still counts as present.
          signature_ = Bytes(v.rbegin(), v.rend() - 2);
          image_.clear();
          expectedIndex_ = 0;
          endAccepted_ = false;
          break;
        case 0x02:
          // The end command names the last index and its bitwise complement: after three packets,
          // 02 FF 02 00 FD FF is accepted. A mismatch still restarts the node but leaves
          // endAccepted_ false. With no packet taken the command is ignored, which also keeps
          // expectedIndex_ - 1 from wrapping.
          if (v.size() == 6 && expectedIndex_ > 0) {
            const uint16_t index = static_cast<uint16_t>(v[2] | (v[3] << 8));
            const uint16_t complement = static_cast<uint16_t>(v[4] | (v[5] << 8));
            endAccepted_ = index == static_cast<uint16_t>(expectedIndex_ - 1) &&
                           complement == static_cast<uint16_t>(~index);
            doRestart = true;
          }
          break;
        default:
          break;
      }
    } else {
      ++refused_;
    }
  }
  // Both calls wait until the lock is gone, because restart() takes imageMutex_ itself and a
  // std::mutex cannot be locked twice by one thread.
  if (drop) dropConnection();
  if (doRestart) restart();
}

// The node reboots: the link drops, it goes quiet, and after its restart time it advertises again running
// the new version when it took a whole image (the old one otherwise, or when told to fail).
void SimulatedMeshImageNode::restart() {
  bool accepted = false;
  {
    std::lock_guard lock(imageMutex_);
    ++restarts_;
    restarting_ = true;
    accepted = (endAccepted_ || secureEndAccepted_) && !faults_.restartIntoOldVersion;
  }
  // A node the phone asked for its identity (to reach it for the update) comes back advertising that
  // identity, so the phone can tell it from the network's other proxies and connect it again.
  const bool identity = node() && node()->nodeIdentity() == 1;
  dropConnection();
  stopAdvertising();
  // The timer holds only a weak reference, so a pending restart does not keep the node alive, and
  // the callback does nothing once the node is destroyed.
  std::weak_ptr<SimulatedMeshImageNode> weak = std::static_pointer_cast<SimulatedMeshImageNode>(shared_from_this());
  TimerHandle timer = network()->after(config_.restartTime, [weak, accepted, identity] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->imageMutex_);
      if (accepted) self->running_ = self->config_.newVersion;
      self->restarting_ = false;
    }
    self->publishRevision();
    if (identity) {
      self->advertiseNodeIdentity();
    } else {
      self->advertiseNetworkId();
    }
  });
  std::lock_guard lock(imageMutex_);
  restartTimer_ = std::move(timer);
}

}  // namespace vanyx::testbed
