#include "testbed/ble/vendor_mesh/simulated_vendor_mesh_node.h"

#include <openssl/rand.h>

#include <algorithm>

#include "platform/bluetooth/ble_gatt.h"
#include "testbed/ble/vendor_mesh/vendor_mesh_node_cipher.h"

namespace vanyx::testbed {

namespace {

using namespace vendor_mesh;

#define VMESH_NODE_UUID(function, text)           \
  const BleUuid& function() {                     \
    static const BleUuid uuid = *BleUuid::fromString(text); \
    return uuid;                                  \
  }
VMESH_NODE_UUID(meshService, "00010203-0405-0607-0809-0a0b0c0d1910")
VMESH_NODE_UUID(notifyChar, "00010203-0405-0607-0809-0a0b0c0d1911")
VMESH_NODE_UUID(commandChar, "00010203-0405-0607-0809-0a0b0c0d1912")
VMESH_NODE_UUID(otaChar, "00010203-0405-0607-0809-0a0b0c0d1913")
VMESH_NODE_UUID(pairChar, "00010203-0405-0607-0809-0a0b0c0d1914")
VMESH_NODE_UUID(infoService, "0000180a-0000-1000-8000-00805f9b34fb")
VMESH_NODE_UUID(revisionChar, "00002a26-0000-1000-8000-00805f9b34fb")
#undef VMESH_NODE_UUID

Bytes nodeRandom8() {
  Bytes r(8);
  RAND_bytes(r.data(), 8);
  return r;
}

std::string untilZero(const Bytes& block) {
  auto end = std::find(block.begin(), block.end(), 0);
  return std::string(block.begin(), end);
}

}  // namespace

std::shared_ptr<SimulatedVendorMeshNode> SimulatedVendorMeshNode::create(VirtualAir& air, Config config,
                                                                         std::shared_ptr<SimulatedVendorMesh> mesh) {
  auto node = createAs<SimulatedVendorMeshNode>(air);
  node->setUp(std::move(config), mesh);
  if (mesh) mesh->add(node);
  return node;
}

void SimulatedVendorMeshNode::setUp(Config config, std::shared_ptr<SimulatedVendorMesh> mesh) {
  {
    std::lock_guard lock(nodeMutex_);
    config_ = std::move(config);
    mesh_ = mesh;
  }
  addService(meshService())
      .addCharacteristic(meshService(), notifyChar(), kBlePropertyNotify | kBlePropertyWrite | kBlePropertyRead)
      .addCharacteristic(meshService(), commandChar(),
                         kBlePropertyWrite | kBlePropertyWriteWithoutResponse | kBlePropertyRead)
      .addCharacteristic(meshService(), otaChar(), kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
      .addCharacteristic(meshService(), pairChar(), kBlePropertyWrite | kBlePropertyRead)
      .addService(infoService())
      .addCharacteristic(infoService(), revisionChar(), kBlePropertyRead);
  publish();
  readvertise();
}

void SimulatedVendorMeshNode::readvertise() {
  Config c = config();
  Bytes data;
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(c.mac >> shift));
  data.resize(12, 0xA5);  // bytes 4-11: nothing the phone reads
  data.push_back(static_cast<uint8_t>(c.type >> 8));
  data.push_back(static_cast<uint8_t>(c.type));
  data.push_back(0x00);
  data.push_back(c.nodeId);  // the mesh address is node id x 256: its high byte first
  data.push_back(0x00);
  std::string pid = c.productId;
  pid.resize(8, ' ');
  data.insert(data.end(), pid.begin(), pid.end());
  std::string version = c.version;
  version.resize(2, '0');
  data.insert(data.end(), version.begin(), version.end());
  data.insert(data.end(), c.vendorInfo.begin(), c.vendorInfo.end());
  BleAdvertisementData advert;
  advert.localName = c.meshName;
  advert.manufacturerData = data;
  advert.isConnectable = true;
  advertise(advert);
}

void SimulatedVendorMeshNode::setFaults(Faults faults) {
  std::lock_guard lock(nodeMutex_);
  faults_ = faults;
}

SimulatedVendorMeshNode::Config SimulatedVendorMeshNode::config() const {
  std::lock_guard lock(nodeMutex_);
  return config_;
}

bool SimulatedVendorMeshNode::hasSession() const {
  std::lock_guard lock(nodeMutex_);
  return sessionKey_.has_value();
}

std::vector<Bytes> SimulatedVendorMeshNode::obeyed() const {
  std::lock_guard lock(nodeMutex_);
  return obeyed_;
}

std::vector<MonoTime> SimulatedVendorMeshNode::obeyedTimes() const {
  std::lock_guard lock(nodeMutex_);
  return obeyedTimes_;
}

size_t SimulatedVendorMeshNode::rejectedFrames() const {
  std::lock_guard lock(nodeMutex_);
  return rejected_;
}

std::set<uint16_t> SimulatedVendorMeshNode::groups() const {
  std::lock_guard lock(nodeMutex_);
  return groups_;
}

void SimulatedVendorMeshNode::joinGroup(uint16_t group) {
  std::lock_guard lock(nodeMutex_);
  groups_.insert(group);
}

bool SimulatedVendorMeshNode::dropsAt(Step step) {
  bool drop;
  {
    std::lock_guard lock(nodeMutex_);
    drop = faults_.dropAt == step;
  }
  if (drop) dropConnection();
  return drop;
}

void SimulatedVendorMeshNode::onDisconnected(uint64_t link) {
  SimulatedBlePeripheral::onDisconnected(link);
  std::lock_guard lock(nodeMutex_);
  sessionKey_.reset();
}

void SimulatedVendorMeshNode::onRead(const VirtualGattRequest& request, VirtualGattReply reply) {
  if (request.characteristic == pairChar()) {
    Bytes value;
    {
      std::lock_guard lock(nodeMutex_);
      const bool loginDone = pairValue_.size() == 17;
      if (faults_.silentAt == Step::login && loginDone) return;
      if (faults_.silentAt == Step::newMesh && pairValue_.size() == 1) return;
      value = pairValue_;
    }
    reply.answer(value);
    return;
  }
  if (request.characteristic == revisionChar()) {
    const std::string revision = config().firmwareRevision;
    reply.answer(Bytes(revision.begin(), revision.end()));
    return;
  }
  SimulatedBlePeripheral::onRead(request, std::move(reply));
}

void SimulatedVendorMeshNode::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  SimulatedBlePeripheral::onWrite(request, reply);
  if (request.characteristic == pairChar()) handlePairWrite(request.value);
  if (request.characteristic == commandChar()) handleCommandFrame(request.value);
}

void SimulatedVendorMeshNode::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic == commandChar()) handleCommandFrame(request.value);
  if (request.characteristic == otaChar()) handleFirmwarePacket(request.value);
}

namespace {

uint16_t imageNodeCrc16(const Bytes& bytes, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace

void SimulatedVendorMeshNode::setImageIntake(ImageIntake intake) {
  std::lock_guard lock(nodeMutex_);
  intake_ = std::move(intake);
}

void SimulatedVendorMeshNode::setWifiIntake(WifiIntake intake) {
  std::lock_guard lock(nodeMutex_);
  wifiIntake_ = std::move(intake);
}

std::vector<Bytes> SimulatedVendorMeshNode::wifiPackets() const {
  std::lock_guard lock(nodeMutex_);
  return wifiPackets_;
}

std::optional<SimulatedVendorMeshNode::WifiCredentials> SimulatedVendorMeshNode::wifiCredentials() const {
  std::lock_guard lock(nodeMutex_);
  return wifiCredentials_;
}

size_t SimulatedVendorMeshNode::wifiRefusals() const {
  std::lock_guard lock(nodeMutex_);
  return wifiRefusals_;
}

void SimulatedVendorMeshNode::handleWifiPacket(const Bytes& packet) {
  std::function<void(const WifiCredentials&)> joined;
  WifiCredentials credentials;
  {
    std::lock_guard lock(nodeMutex_);
    const size_t number = wifiPackets_.size();
    wifiPackets_.push_back(packet);
    if (wifiIntake_.losePacket == number) return;
    auto refuse = [this] {
      ++wifiRefusals_;
      wifiMessage_.clear();
      wifiNextIndex_ = 0;
    };
    const uint8_t index = packet[0];
    const size_t count = packet[1];
    if (count == 0 || count > 7) return refuse();
    uint8_t sum = 0;
    for (size_t i = 0; i < 2 + count; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    if (wifiIntake_.corruptPacket == number) sum = static_cast<uint8_t>(sum + 1);
    if (sum != packet[2 + count]) return refuse();
    if (index != 0xFF && index != wifiNextIndex_) return refuse();
    wifiMessage_.insert(wifiMessage_.end(), packet.begin() + 2, packet.begin() + 2 + static_cast<std::ptrdiff_t>(count));
    ++wifiNextIndex_;
    if (index != 0xFF) return;
    Bytes message = std::exchange(wifiMessage_, {});
    wifiNextIndex_ = 0;
    // total length, then three parts each after its length
    if (message.empty() || message[0] != message.size()) return refuse();
    std::vector<std::string> parts;
    size_t at = 1;
    for (int i = 0; i < 3; ++i) {
      if (at >= message.size() || at + 1 + message[at] > message.size()) return refuse();
      parts.emplace_back(message.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         message.begin() + static_cast<std::ptrdiff_t>(at + 1 + message[at]));
      at += 1 + message[at];
    }
    if (at != message.size()) return refuse();
    credentials = WifiCredentials{parts[0], parts[1], parts[2]};
    wifiCredentials_ = credentials;
    if (!wifiIntake_.neverRegisters) joined = wifiIntake_.onJoined;
  }
  if (joined) joined(credentials);
}

std::vector<Bytes> SimulatedVendorMeshNode::firmwarePackets() const {
  std::lock_guard lock(nodeMutex_);
  return firmwarePackets_;
}

Bytes SimulatedVendorMeshNode::takenImage() const {
  std::lock_guard lock(nodeMutex_);
  return takenImage_;
}

void SimulatedVendorMeshNode::handleFirmwarePacket(const Bytes& packet) {
  bool drop = false, restart = false, silent = false;
  {
    std::lock_guard lock(nodeMutex_);
    const size_t number = firmwarePackets_.size();
    const size_t inImage = number - imageFirstPacket_;
    if (intake_.dropAtPacket && *intake_.dropAtPacket == inImage) {
      intake_.dropAtPacket.reset();
      drop = true;
    } else {
      firmwarePackets_.push_back(packet);
      bool intact = packet.size() >= 4;
      if (intact) {
        const uint16_t crc = static_cast<uint16_t>(packet[packet.size() - 2] | packet[packet.size() - 1] << 8);
        intact = crc == imageNodeCrc16(packet, packet.size() - 2);
      }
      if (intact && number > imageFirstPacket_) {
        const Bytes& before = firmwarePackets_[number - 1];
        const uint16_t previous = static_cast<uint16_t>(before[0] | before[1] << 8);
        intact = static_cast<uint16_t>(packet[0] | packet[1] << 8) == static_cast<uint16_t>(previous + 1);
      }
      if (intake_.damagedPacket && *intake_.damagedPacket == inImage) intact = false;
      if (!intact) imageDamaged_ = true;
      if (packet.size() > 4) imageInProgress_.insert(imageInProgress_.end(), packet.begin() + 2, packet.end() - 2);
      if (packet.size() == 4) {
        if (!imageDamaged_) takenImage_ = imageInProgress_;
        if (!imageDamaged_ && !intake_.keepOldVersion) config_.firmwareRevision = intake_.newRevision;
        imageInProgress_.clear();
        imageDamaged_ = false;
        imageFirstPacket_ = firmwarePackets_.size();
        restart = true;
        silent = intake_.neverBack;
        sessionKey_.reset();
      }
    }
  }
  if (drop) dropConnection();
  if (!restart) return;
  dropConnection();
  if (silent)
    stopAdvertising();
  else
    readvertise();
}

void SimulatedVendorMeshNode::handlePairWrite(const Bytes& value) {
  if (value.empty()) return;
  if (value[0] == 0x0C && value.size() == 17) {
    if (dropsAt(Step::login)) return;
    std::lock_guard lock(nodeMutex_);
    const Bytes rm(value.begin() + 1, value.begin() + 9);
    const Bytes proof(value.begin() + 9, value.end());
    if (faults_.reply0E || nodeProof(config_.meshName, config_.meshPassword, rm) != proof) {
      pairValue_ = Bytes(17, 0);
      pairValue_[0] = 0x0E;
      sessionKey_.reset();
      return;
    }
    if (!faults_.recordedReply.empty()) {
      pairValue_ = faults_.recordedReply;
      sessionKey_.reset();
      return;
    }
    const Bytes rs = faults_.reflectRandom ? rm : nodeRandom8();
    const Bytes rsProof = nodeProof(config_.meshName, config_.meshPassword, rs);
    pairValue_ = Bytes{0x0D};
    pairValue_.insert(pairValue_.end(), rs.begin(), rs.end());
    pairValue_.insert(pairValue_.end(), rsProof.begin(), rsProof.end());
    if (faults_.wrongProof) pairValue_[12] ^= 0x20;
    sessionKey_ = nodeSessionKey(config_.meshName, config_.meshPassword, rm, rs);
    return;
  }
  if ((value[0] == 0x04 || value[0] == 0x05 || value[0] == 0x06) && value.size() >= 17) {
    if (value[0] == 0x04 && dropsAt(Step::newMesh)) return;
    bool commit = false;
    {
      std::lock_guard lock(nodeMutex_);
      if (!sessionKey_) return;
      const Bytes block = nodeD(*sessionKey_, Bytes(value.begin() + 1, value.begin() + 17));
      if (value[0] == 0x04) pendingName_ = untilZero(block);
      if (value[0] == 0x05) pendingPassword_ = untilZero(block);
      if (value[0] == 0x06 && !pendingName_.empty() && !pendingPassword_.empty()) {
        longTermKey_ = block;
        pairValue_ = Bytes{faults_.newMeshReply};
        if (faults_.newMeshReply == 0x07) {
          config_.meshName = pendingName_;
          config_.meshPassword = pendingPassword_;
          commit = true;
        }
      }
    }
    if (commit) readvertise();
  }
}

void SimulatedVendorMeshNode::handleCommandFrame(const Bytes& value) {
  Bytes plain;
  {
    std::lock_guard lock(nodeMutex_);
    if (value.size() != 20 || !sessionKey_) {
      ++rejected_;
      return;
    }
    Bytes nonce;
    for (int shift = 24; shift >= 0; shift -= 8) nonce.push_back(static_cast<uint8_t>(config_.mac >> shift));
    nonce.push_back(0x01);
    nonce.insert(nonce.end(), value.begin(), value.begin() + 3);
    auto [opened, good] = nodeOpen(*sessionKey_, nonce, Bytes(value.begin() + 5, value.end()),
                                   Bytes(value.begin() + 3, value.begin() + 5));
    if (!good) {
      ++rejected_;
      return;
    }
    plain = Bytes(value.begin(), value.begin() + 5);
    plain.insert(plain.end(), opened.begin(), opened.end());
  }
  const bool toMe = plain[5] == 0 && plain[6] == 0;
  if (toMe && plain[7] == 0xCF && dropsAt(Step::authKey)) return;
  if (toMe && plain[7] == 0xE0 && dropsAt(Step::address)) return;
  if (auto mesh = mesh_.lock())
    mesh->relay(*this, plain);
  else
    obey(plain, true);
}

void SimulatedVendorMeshNode::obey(const Bytes& plaintext, bool connected) {
  const bool toMe = plaintext[5] == 0 && plaintext[6] == 0;
  const uint8_t opcode = plaintext[7];
  if (connected && toMe && opcode == 0xCF) {
    {
      std::lock_guard lock(nodeMutex_);
      if (faults_.silentAt == Step::authKey) return;
    }
    sendAuthKey();
    return;
  }
  if (connected && toMe && opcode == 0xE0 && plaintext[10] != 0xFF) {
    uint8_t answer;
    {
      std::lock_guard lock(nodeMutex_);
      if (faults_.silentAt == Step::address) return;
      config_.nodeId = plaintext[10];
      answer = faults_.refuseAddress ? static_cast<uint8_t>(plaintext[10] + 1) : plaintext[10];
    }
    readvertise();
    Bytes body(12, 0);
    body[2] = answer;  // byte 10 of the frame
    sendNotification(0xE1, body);
    return;
  }
  if (opcode == 0xF0 && plaintext.size() == 20) {
    bool gateway;
    {
      std::lock_guard lock(nodeMutex_);
      gateway = config_.type == 0x0108 || (config_.vendorInfo[0] & 0x08) != 0;
    }
    if (gateway) {
      handleWifiPacket(Bytes(plaintext.begin() + 10, plaintext.end()));
      return;
    }
  }
  bool serves;
  {
    std::lock_guard lock(nodeMutex_);
    obeyed_.emplace_back(plaintext.begin() + 5, plaintext.end());
    obeyedTimes_.push_back(Clock::monotonicNow());
    serves = config_.dpServer;
  }
  if (serves && plaintext.size() == 20) serveDps(plaintext);
}

void SimulatedVendorMeshNode::sendAuthKey() {
  Bytes record;
  bool badChunk;
  {
    std::lock_guard lock(nodeMutex_);
    Bytes uuid(config_.uuid.begin(), config_.uuid.end());
    if (faults_.negativeAuthKey) std::fill(uuid.begin(), uuid.end(), 0);
    record.push_back(0);  // total, filled below
    record.push_back(static_cast<uint8_t>(config_.authKey.size()));
    record.insert(record.end(), config_.authKey.begin(), config_.authKey.end());
    record.push_back(static_cast<uint8_t>(uuid.size()));
    record.insert(record.end(), uuid.begin(), uuid.end());
    record[0] = static_cast<uint8_t>(record.size());
    badChunk = faults_.badChunk;
  }
  const size_t pieces = (record.size() + 6) / 7;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t start = i * 7, end = std::min(record.size(), start + 7);
    const uint8_t index = i + 1 == pieces ? 0xFF : static_cast<uint8_t>(i);
    Bytes body(12, 0);
    body[2] = index;
    body[3] = static_cast<uint8_t>(end - start);
    std::copy(record.begin() + static_cast<ptrdiff_t>(start), record.begin() + static_cast<ptrdiff_t>(end),
              body.begin() + 4);
    uint8_t sum = 0;
    for (size_t k = 2; k < 4 + (end - start); ++k) sum = static_cast<uint8_t>(sum + body[k]);
    if (badChunk && index == 0xFF) sum ^= 0x5A;
    body[4 + (end - start)] = sum;
    sendNotification(0xDF, body);
  }
}

void SimulatedVendorMeshNode::sendNotification(uint8_t opcode, const Bytes& body) {
  sendNotification(opcode, body, config().nodeId);
}

void SimulatedVendorMeshNode::sendNotification(uint8_t opcode, const Bytes& body, uint8_t sender) {
  Bytes frame(20, 0);
  {
    std::lock_guard lock(nodeMutex_);
    const uint32_t seq = ++notifySequence_;
    frame[0] = static_cast<uint8_t>(seq >> 16);
    frame[1] = static_cast<uint8_t>(seq >> 8);
    frame[2] = static_cast<uint8_t>(seq);
    frame[3] = sender;
    frame[4] = 0x00;
    frame[7] = opcode;
    std::copy_n(body.begin(), std::min<size_t>(body.size(), 12), frame.begin() + 8);
    if (faults_.plainFrames || !sessionKey_) {
      frame[0] = frame[1] = frame[2] = 0;
    } else {
      const Bytes nonce{static_cast<uint8_t>(config_.mac >> 24), static_cast<uint8_t>(config_.mac >> 16),
                        static_cast<uint8_t>(config_.mac >> 8), frame[0], frame[1], frame[2], frame[3], frame[4]};
      const auto sealed = nodeSeal(*sessionKey_, nonce, Bytes(frame.begin() + 7, frame.end()), 2);
      std::copy(sealed.payload.begin(), sealed.payload.end(), frame.begin() + 7);
      frame[5] = sealed.mic[0];
      frame[6] = sealed.mic[1];
      if (faults_.badIntegrity) frame[6] ^= 0xFF;
    }
    if (faults_.shortNotifications) frame.resize(19);
  }
  notify(meshService(), notifyChar(), frame);
}

std::shared_ptr<SimulatedVendorMeshNode> SimulatedVendorMesh::connected() {
  std::lock_guard lock(mutex_);
  for (const auto& weak : nodes_)
    if (auto node = weak.lock(); node && node->hasSession()) return node;
  return nullptr;
}

void SimulatedVendorMesh::add(const std::shared_ptr<SimulatedVendorMeshNode>& node) {
  std::lock_guard lock(mutex_);
  nodes_.push_back(node);
}

void SimulatedVendorMesh::relay(SimulatedVendorMeshNode& from, const Bytes& plaintext) {
  const uint8_t d0 = plaintext[5], d1 = plaintext[6];
  std::vector<std::shared_ptr<SimulatedVendorMeshNode>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : nodes_)
      if (auto node = weak.lock()) targets.push_back(node);
  }
  for (const auto& node : targets) {
    const bool self = node.get() == &from;
    if (d0 == 0 && d1 == 0) {
      if (self) node->obey(plaintext, true);
    } else if (d0 == 0xFF && d1 == 0xFF) {
      node->obey(plaintext, self);  // every node of the mesh
    } else if (d1 & 0x80) {
      if (node->groups().count(static_cast<uint16_t>(d1 << 8 | d0))) node->obey(plaintext, self);
    } else if (d1 == 0 && node->config().nodeId == d0) {
      node->obey(plaintext, self);
    }
  }
}

}  // namespace vanyx::testbed
