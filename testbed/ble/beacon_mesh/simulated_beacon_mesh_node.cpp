/*
 * Plays a beacon-mesh device that is controlled, paired, recovered and unbound through adverts,
 * and that also relays such frames over GATT. Frames from the scan and from a relay meet in
 * takeFrame(), which sorts them by header and MAC, lets one handler update the state under mutex_,
 * and then joins the network and advertises the answer with the lock released. A relay finds the
 * addressed node through a process-wide list of nodes, calls its takeFrame() and notifies the
 * returned answer to the phone. Handlers report success by changing state such as package_,
 * recovery_ or unbindsObeyed_, which takeFrame() compares before and after.
 */
#include "testbed/ble/beacon_mesh/simulated_beacon_mesh_node.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <functional>

#include <stdexcept>

#include "foundation/gcc12_copy_warnings.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_node.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

using beaconsim::crc8;
using beaconsim::fromHex;
using beaconsim::toHex;

namespace beaconmeshsim {

Bytes aesCfb(const Bytes& data, const Bytes& key, const Bytes& iv, bool encrypt) {
  // OpenSSL takes bare pointers and reads 16 bytes from each, so the sizes must be checked first.
  if (key.size() != 16 || iv.size() != 16) throw std::invalid_argument("AES-128-CFB takes a 16-byte key and IV");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int length = 0;
  int total = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1;
  // CFB works as a stream: output is as long as input and the final call adds nothing, so the
  // spare 16 bytes are cut off by the resize.
  total = length;
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + total, &length) == 1;
  total += length;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES-128-CFB failed");
  out.resize(static_cast<size_t>(total));
  return out;
}

std::optional<Bytes> frameOf(const BleAdvertisementData& advert) {
  // Thirteen UUIDs of two bytes each make the 26-byte frame; one UUID without a 16-bit form
  // rejects the whole advert.
  if (advert.serviceUuids.size() != 13) return std::nullopt;
  Bytes frame;
  for (const auto& uuid : advert.serviceUuids) {
    auto value = uuid.shortValue16();
    if (!value) return std::nullopt;
    frame.push_back(static_cast<uint8_t>(*value & 0xFF));
    frame.push_back(static_cast<uint8_t>(*value >> 8));
  }
  return frame;
}

BleAdvertisementData advertOf(const Bytes& frame) {
  BleAdvertisementData advert;
  // Frame bytes 40 A1 become UUID 0xA140, which frameOf() turns back into 40 A1. An odd last byte
  // would be dropped, so frames need an even length.
  for (size_t i = 0; i + 1 < frame.size(); i += 2) {
    advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[i + 1] << 8 | frame[i])));
  }
  return advert;
}

}  // namespace beaconmeshsim

using namespace beaconmeshsim;

namespace {

// Does no bounds check: from + length must not exceed the size of the data, which callers ensure
// by testing frame lengths first.
Bytes part(const Bytes& data, size_t from, size_t length) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The last byte must equal the CRC-8 of all bytes before it. With a wrong key the decrypted bytes
// fail this check, save for a chance match of about 1 in 256.
bool crcCloses(const Bytes& plain) {
  return !plain.empty() && crc8(plain.data(), plain.size() - 1) == plain.back();
}

const BleUuid& relayService() {
  static const BleUuid uuid = BleUuid::from16(0xFD50);
  return uuid;
}
const BleUuid& relayWrite() {
  static const BleUuid uuid = *BleUuid::fromString("00000001-0000-1001-8001-00805F9B07D0");
  return uuid;
}
const BleUuid& relayNotify() {
  static const BleUuid uuid = *BleUuid::fromString("00000002-0000-1001-8001-00805F9B07D0");
  return uuid;
}

// The node's peripheral: what the phone writes to the relay, and its links coming and going, go to the node.
class BeaconMeshRelayPeripheral : public SimulatedBlePeripheral {
 public:
  BeaconMeshRelayPeripheral() = default;
  void setHandlers(std::function<void(uint64_t, const Bytes&)> onWrite, std::function<void(uint64_t, bool)> onLink) {
    std::lock_guard lock(handlersMutex_);
    onWrite_ = std::move(onWrite);
    onLink_ = std::move(onLink);
  }
  void onWriteWithoutResponse(const VirtualGattRequest& request) override {
    SimulatedBlePeripheral::onWriteWithoutResponse(request);
    if (request.characteristic != relayWrite()) return;
    std::function<void(uint64_t, const Bytes&)> handler;
    {
      // The handler is copied under the lock and called after it is released, so a handler that
      // comes back to this peripheral does not meet a held handlersMutex_.
      std::lock_guard lock(handlersMutex_);
      handler = onWrite_;
    }
    if (handler) handler(request.link, request.value);
  }
  void onConnected(uint64_t link) override { link_(link, true); }
  void onDisconnected(uint64_t link) override { link_(link, false); }

 private:
  void link_(uint64_t link, bool up) {
    std::function<void(uint64_t, bool)> handler;
    {
      std::lock_guard lock(handlersMutex_);
      handler = onLink_;
    }
    if (handler) handler(link, up);
  }
  std::mutex handlersMutex_;
  std::function<void(uint64_t, const Bytes&)> onWrite_;
  std::function<void(uint64_t, bool)> onLink_;
};

// Every node on some air, so that a relay can hand a package on to the node it names.
struct BeaconMeshNeighbours {
  std::mutex mutex;
  // Weak pointers, so being listed here does not keep a node alive; the air pointer separates
  // nodes that share a MAC on different airs.
  std::vector<std::pair<const VirtualAir*, std::weak_ptr<SimulatedBeaconMeshNode>>> nodes;
};
BeaconMeshNeighbours& beaconMeshNeighbours() {
  static BeaconMeshNeighbours* neighbours = new BeaconMeshNeighbours();  // lives for the process
  return *neighbours;
}

}  // namespace

uint16_t SimulatedBeaconMeshNode::crc16Modbus(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0xA001 is 0x8005 with its bits reversed, because the register shifts right and takes each
    // byte low bit first. The ASCII text 123456789 gives 0x4B37.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The checks run from cheap to specific, and the length byte is tested before any offset is
// trusted to lie inside the frame. A 26-byte package makes a 56-byte frame: 28 bytes of header,
// the package and 2 of CRC, with f[1] = 53. A 50-byte package makes 80 bytes, with f[1] = 77.
std::optional<Bytes> SimulatedBeaconMeshNode::packageOfRelayFrame(const Bytes& f, uint32_t lastSerial) {
  // 00, the length of what follows offset 2, 20 00, the serial (little-endian), four zeros, 80 1B, the block
  // length, eleven fixed bytes, the package length, the package, the CRC-16.
  if (f.size() < 30 || f[0] != 0x00 || f[2] != 0x20 || f[3] != 0x00 || f[1] != f.size() - 3) return std::nullopt;
  const uint32_t serial = static_cast<uint32_t>(f[4]) | static_cast<uint32_t>(f[5]) << 8 |
                          static_cast<uint32_t>(f[6]) << 16 | static_cast<uint32_t>(f[7]) << 24;
  // Serials must rise strictly. A link not seen before has last serial 0, so its first frame needs
  // at least 1.
  if (serial <= lastSerial) return std::nullopt;
  // The CRC covers everything from the serial at offset 4 up to the CRC itself, hence size - 6:
  // four bytes skipped in front and two behind.
  const uint16_t crc = crc16Modbus(f.data() + 4, f.size() - 6);
  if (f[f.size() - 2] != (crc >> 8) || f[f.size() - 1] != (crc & 0xFF)) return std::nullopt;
  if (f[12] != 0x80 || f[13] != 0x1B) return std::nullopt;
  const size_t length = f[27];
  if (28 + length + 2 != f.size()) return std::nullopt;
  // The block runs from offset 16 to the end of the package: eleven fixed bytes, the length byte
  // and the package, so 38 for a package of 26.
  const size_t block = static_cast<size_t>(f[14]) << 8 | f[15];
  if (block != 12 + length) return std::nullopt;
  return part(f, 28, length);
}

std::shared_ptr<SimulatedBeaconMeshNode> SimulatedBeaconMeshNode::create(VirtualAir& air, Config config) {
  std::shared_ptr<SimulatedBeaconMeshNode> node(new SimulatedBeaconMeshNode());
  node->mac_ = fromHex(config.mac);
  // Checked up front because the frame layouts rely on these sizes: 1 + 6 + 8 + 4 + 4 bytes, then
  // category bit, zero and CRC-8, give exactly 26.
  if (node->mac_.size() != 6 || config.pid.size() != 8 || fromHex(config.deviceRand).size() != 4 ||
      fromHex(config.auth).size() != 4) {
    throw std::invalid_argument("a beacon-mesh node needs a 6-byte MAC, 8-character pid, 4-byte random and auth");
  }
  node->config_ = std::move(config);
  node->air_ = &air;
  // The relay's frames (80 bytes) and notifications (49) need more than the default ATT MTU.
  VirtualPeripheralConfig peripheralConfig;
  peripheralConfig.maximumMtu = 185;
  auto relay = SimulatedBlePeripheral::createAs<BeaconMeshRelayPeripheral>(air, peripheralConfig);
  node->peripheral_ = relay;
  node->central_ = air.addCentral();
  // The node owns the peripheral and the central, so callbacks holding a strong pointer would form
  // a cycle and the node would never be destroyed.
  std::weak_ptr<SimulatedBeaconMeshNode> weak = node;
  relay->setHandlers(
      [weak](uint64_t link, const Bytes& value) {
        if (auto self = weak.lock()) self->onRelayWrite(link, value);
      },
      [weak](uint64_t link, bool up) {
        if (auto self = weak.lock()) self->onRelayLink(link, up);
      });
  node->publishRelay();
  {
    auto& neighbours = beaconMeshNeighbours();
    std::lock_guard lock(neighbours.mutex);
    // Entries of destroyed nodes are dropped whenever a new node is created, which keeps the list
    // from growing over many runs.
    std::erase_if(neighbours.nodes, [](const auto& entry) { return entry.second.expired(); });
    neighbours.nodes.emplace_back(&air, node);
  }
  // Started last, so that the configuration, MAC, peripheral and list entry are in place before an
  // advert can reach the node.
  node->central_->startScan([weak](const BleAdvertisementData& advert, int) {
    if (auto self = weak.lock()) self->onPhoneAdvert(advert);
  });
  return node;
}

SimulatedBeaconMeshNode::~SimulatedBeaconMeshNode() {
  // central_ is still null when create() throws on a bad configuration, and the destructor runs
  // then too.
  if (central_) central_->stopScan();
}

Bytes SimulatedBeaconMeshNode::iv() const {
  // The four random bytes are followed by twelve zeros: 0badcafe gives 0B AD CA FE 00 and so on.
  // The same IV serves each encryption and decryption of this node.
  Bytes out = fromHex(config_.deviceRand);
  out.resize(16, 0);
  return out;
}

Bytes SimulatedBeaconMeshNode::unprovisionedFrame() const {
  Bytes frame{0x40};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  frame.insert(frame.end(), mac_.begin(), mac_.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  frame.insert(frame.end(), config_.pid.begin(), config_.pid.end());
  const Bytes random = fromHex(config_.deviceRand);
  const Bytes auth = fromHex(config_.auth);
  frame.insert(frame.end(), random.begin(), random.end());
  frame.insert(frame.end(), auth.begin(), auth.end());
  frame.push_back(config_.categoryBit);
  frame.push_back(0x00);
  frame.push_back(crc8(frame.data(), frame.size()));
  return frame;
}

void SimulatedBeaconMeshNode::advertiseUnprovisioned() { peripheral_->advertise(advertOf(unprovisionedFrame())); }

void SimulatedBeaconMeshNode::advertiseRecovery() {
  Bytes frame{0x60};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  frame.insert(frame.end(), mac_.begin(), mac_.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  frame.push_back(0x01);
  // Seventeen filler bytes, 0xA0 to 0xB0, bring the frame to 1 + 6 + 1 + 17 + 1 = 26 bytes.
  for (uint8_t i = 0; i < 17; ++i) frame.push_back(static_cast<uint8_t>(0xA0 + i));
  frame.push_back(crc8(frame.data(), frame.size()));
  peripheral_->advertise(advertOf(frame));
}

void SimulatedBeaconMeshNode::stopAdvertising() { peripheral_->stopAdvertising(); }

void SimulatedBeaconMeshNode::onPhoneAdvert(const BleAdvertisementData& advert) {
  const auto frame = frameOf(advert);
  if (!frame) return;
  takeFrame(*frame);
}

// Answers on a change of state, not on each frame. The phone's adverts are heard repeatedly, so a
// package is answered only when none was held before, and a recovery only the first time; repeats
// return no answer.
std::optional<Bytes> SimulatedBeaconMeshNode::takeFrame(const Bytes& frameBytes) {
  const Bytes* frame = &frameBytes;
  std::optional<Bytes> answer;
  std::shared_ptr<SimulatedMeshNetwork> join;
  std::shared_ptr<SimulatedMeshNode> joining;
  {
    std::lock_guard lock(mutex_);
    const bool hadPackage = package_.has_value();
    const bool hadRecovery = recovery_.has_value();
    const size_t obeyed = unbindsObeyed_;
    onPhoneAdvertLocked(*frame);
    if (!hadPackage && package_) {
      answer = answerForPackage();
      if (answer && config_.network && meshNode_) {
        join = config_.network;
        joining = meshNode_;
      }
    }
    if (!hadRecovery && recovery_) answer = answerForRecovery();
    // An obeyed unbind has already cleared package_, so the node returns to its unprovisioned
    // frame and can be paired anew.
    if (unbindsObeyed_ != obeyed) answer = unprovisionedFrame();
  }
  // mutex_ is not recursive, so the join and the advert wait until it is released; a call from
  // either back into this node would otherwise deadlock.
  if (join) join->join(joining);
  if (answer) peripheral_->advertise(advertOf(*answer));
  return answer;
}

void SimulatedBeaconMeshNode::onPhoneAdvertLocked(const Bytes& frameBytes) {
  const Bytes* frame = &frameBytes;
  if (frame->size() < 26) return;
  // Compared with the previous frame only: hearing A, A, B, A keeps A, B, A.
  if (heard_.empty() || heard_.back() != *frame) heard_.push_back(*frame);
  const Bytes& f = *frame;
  // Control adverts have no header byte and start with the MAC itself, while the other kinds have
  // a header byte first and then the MAC or its last three bytes.
  if (part(f, 0, 6) == mac_) {
    onControl(f);
  } else if ((f[0] == 0x48 || f[0] == 0x50) && part(f, 1, 3) == part(mac_, 3, 3)) {
    onPairingPart(f);
  } else if (f.size() >= 26 && f[0] == 0x60 && part(f, 1, 6) == mac_) {
    onRecoveryHeader(f);
  } else if (f.size() == 50 && f[0] == 0x68 && part(f, 1, 6) == mac_) {
    onExtraPackage(f);
  }
}

// Here the plaintext starts with a zero byte, so each field lies one byte later than in
// onPairingPart(): network key at 1, application key at 17, flags at 33, IV index at 34, addresses
// at 38 and 40, CRC-8 at 42.
void SimulatedBeaconMeshNode::onExtraPackage(const Bytes& f) {
  if (config_.pairKey.empty()) return;
  // The relay's form: 00, the network and application keys, flags, IV index, unicast and publish addresses,
  // CRC-8; 43 bytes under the pair key and the device IV.
  const Bytes plain = aesCfb(part(f, 7, 43), fromHex(config_.pairKey), iv(), false);
  if (plain[0] != 0x00 || !crcCloses(plain)) {
    ++rejectedPackages_;
    return;
  }
  PairingPackage package;
  package.plain = plain;
  package.netKey = part(plain, 1, 16);
  package.appKey = part(plain, 17, 16);
  package.ivIndex = part(plain, 34, 4);
  package.unicastAddr = part(plain, 38, 2);
  package.publishAddr = part(plain, 40, 2);
  // Setting package_ is what makes takeFrame() build the provisioned answer.
  package_ = package;
}

void SimulatedBeaconMeshNode::publishRelay() {
  std::lock_guard lock(mutex_);
  const bool wanted = !faults_.noRelayService;
  // Makes repeated calls harmless: the service is added or removed only when the wanted state
  // differs from the published one.
  if (wanted == relayPublished_) return;
  if (wanted) {
    peripheral_->addService(relayService())
        .addCharacteristic(relayService(), relayWrite(), kBlePropertyWriteWithoutResponse)
        .addCharacteristic(relayService(), relayNotify(), kBlePropertyNotify);
  } else {
    peripheral_->removeService(relayService());
  }
  peripheral_->publish();
  relayPublished_ = wanted;
}

void SimulatedBeaconMeshNode::onRelayLink(uint64_t link, bool) {
  // Each connection counts its serials afresh.
  std::lock_guard lock(mutex_);
  // Runs both when a link comes up and when it goes down, so a serial count does not outlive its
  // connection.
  relaySerials_.erase(link);
}

std::shared_ptr<SimulatedBeaconMeshNode> SimulatedBeaconMeshNode::neighbour(const VirtualAir* air, const Bytes& mac) {
  auto& neighbours = beaconMeshNeighbours();
  std::lock_guard lock(neighbours.mutex);
  for (const auto& [where, weak] : neighbours.nodes) {
    // The lock on the weak pointer gives the caller a share of the node, which keeps it alive
    // after the list's mutex is released.
    auto node = weak.lock();
    if (node && where == air && node->mac_ == mac) return node;
  }
  return nullptr;
}

// Works in separate locked steps, because the package may name this very node, whose takeFrame()
// locks mutex_ again. Two nodes relaying to each other could also block one another if the lock
// were held across the hand-over.
void SimulatedBeaconMeshNode::onRelayWrite(uint64_t link, const Bytes& value) {
  std::optional<Bytes> package;
  {
    std::lock_guard lock(mutex_);
    relayFrames_.push_back(value);
    if (faults_.noRelayService) return;
    package = packageOfRelayFrame(value, relaySerials_[link]);
    // Seven bytes are the least that hold a header byte and the 6-byte MAC used to find the
    // addressee.
    if (!package || package->size() < 7) {
      ++relayFramesRefused_;
      return;
    }
    // Stored only after every check has passed, so a refused frame does not use up its serial. A
    // frame swallowed by lostNetwork does use it up.
    relaySerials_[link] = static_cast<uint32_t>(value[4]) | static_cast<uint32_t>(value[5]) << 8 |
                          static_cast<uint32_t>(value[6]) << 16 | static_cast<uint32_t>(value[7]) << 24;
    if (faults_.lostNetwork) return;
  }
  auto addressed = neighbour(air_, part(*package, 1, 6));
  if (!addressed) return;
  {
    std::lock_guard lock(mutex_);
    ++relayedPackages_;
  }
  // The package is handed over as the 26-byte frames are heard, or as the 50-byte extra package.
  const auto answer = addressed->takeFrame(*package);
  // The notification below has its lengths written as constants for a 26-byte answer, so no other
  // size may go on.
  if (!answer || answer->size() != 26) return;
  // The second byte, 46, is the total of 49 less 3, the same rule as for written frames.
  Bytes note{0x00, 46, 0x20, 0x00};
  uint32_t serial;
  {
    std::lock_guard lock(mutex_);
    serial = ++notifySerial_;
  }
  // Little-endian, like the serials the phone writes: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) note.push_back(static_cast<uint8_t>(serial >> (8 * i)));
  // 00 1F is the block length, 31: four fixed bytes, the length byte 1A and the 26 bytes of the
  // answer. The answer therefore starts at offset 21.
  note.insert(note.end(), {0x00, 0x00, 0x00, 0x00, 0x80, 0x1B, 0x00, 0x1F, 0x00, 0x00, 0x90, 0x00, 0x1A});
  note.insert(note.end(), answer->begin(), answer->end());
  const uint16_t crc = crc16Modbus(note.data() + 4, note.size() - 4);
  note.push_back(static_cast<uint8_t>(crc >> 8));
  note.push_back(static_cast<uint8_t>(crc & 0xFF));
  const size_t delivered = peripheral_->notify(relayService(), relayNotify(), note);
  std::lock_guard lock(mutex_);
  relayNotifications_ += delivered;
}

// The frame is the MAC at 0 to 5, the serial at 6 and 7, the command at 8, sixteen encrypted bytes
// at 9 to 24 and, last, the low byte of the sum of the 25 before it.
void SimulatedBeaconMeshNode::onControl(const Bytes& f) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 25; ++i) sum += f[i];
  if (static_cast<uint8_t>(sum) != f[25]) {
    ++rejectedControls_;
    return;
  }
  const uint16_t serial = static_cast<uint16_t>(f[6] << 8 | f[7]);
  const uint8_t command = f[8];
  const Bytes plain = beaconsim::xxteaBytes(part(f, 9, 16), beaconsim::keyFrom(toHex(config_.controlKey)), false);
  // The last four plaintext bytes repeat the MAC's last byte, the serial and the command, which
  // ties the encrypted part to the readable header.
  const bool closes = plain[12] == mac_[5] && plain[13] == f[6] && plain[14] == f[7] && plain[15] == command;
  const Bytes filler{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x11};
  Control control{"", serial, 0};
  // plain[0] picks the kind. For off, on and toggle plain[1] must be 2; for flash it is the
  // duration instead.
  if (closes && command == 0x01 && part(plain, 2, 10) == filler && plain[0] <= 3 && (plain[0] == 3 || plain[1] == 0x02)) {
    static const char* kinds[] = {"off", "on", "toggle", "flash"};
    control.kind = kinds[plain[0]];
    if (plain[0] == 3) control.flashDuration = plain[1];
  } else if (closes && command == 0x02 && part(plain, 0, 6) == Bytes{1, 2, 3, 4, 5, 6} && part(plain, 6, 6) == mac_) {
    control.kind = "reset";
  } else {
    ++rejectedControls_;
    return;
  }
  // The phone keeps an advert on air for a while: the device obeys each serial once.
  if (lastSerial_ == serial) return;
  // Reached only by well-formed frames, so a rejected one does not occupy the serial. The test
  // above is for equality, not order, so a serial lower than the last is obeyed as well.
  lastSerial_ = serial;
  // A flash is recorded in controls_ but leaves on_ as it was.
  if (control.kind == "on") on_ = true;
  if (control.kind == "off") on_ = false;
  if (control.kind == "toggle") on_ = !on_;
  if (control.kind == "reset") {
    reset_ = true;
    on_ = false;
  }
  controls_.push_back(control);
}

void SimulatedBeaconMeshNode::onPairingPart(const Bytes& f) {
  if (f[0] == 0x48) {
    // The first half is kept until an unbind, so a second half heard before it is ignored and can
    // complete the package when the advert comes round again.
    firstHalf_ = part(f, 4, 22);
    return;
  }
  if (!firstHalf_ || config_.pairKey.empty()) return;
  Bytes cipher = *firstHalf_;
  const Bytes second = part(f, 4, 22);
  cipher.insert(cipher.end(), second.begin(), second.end());
  // The halves must be joined before decryption: CFB chains 16-byte blocks and the split at 22
  // bytes falls inside the second one. The 44 plaintext bytes hold the keys at 0 and 16, the IV
  // index at 33, the addresses at 37 and 39 and the CRC-8 at 43.
  const Bytes plain = aesCfb(cipher, fromHex(config_.pairKey), iv(), false);
  if (!crcCloses(plain)) {
    ++rejectedPackages_;
    return;
  }
  PairingPackage package;
  package.plain = plain;
  package.netKey = part(plain, 0, 16);
  package.appKey = part(plain, 16, 16);
  package.ivIndex = part(plain, 33, 4);
  package.unicastAddr = part(plain, 37, 2);
  package.publishAddr = part(plain, 39, 2);
  package_ = package;
}

void SimulatedBeaconMeshNode::onRecoveryHeader(const Bytes& f) {
  // Byte 7 tells an unbind (0x00) from a recovery (0x01); other values are skipped without
  // counting as rejected.
  if (config_.pairKey.empty() || (f[7] != 0x00 && f[7] != 0x01)) return;
  const Bytes plain = aesCfb(part(f, 8, 18), fromHex(config_.pairKey), iv(), false);
  if (!crcCloses(plain)) {
    ++rejectedPackages_;
    return;
  }
  (f[7] == 0x00 ? unbind_ : recovery_) = plain;
  if (f[7] == 0x00) obeyUnbind(plain);
}

// A silent node stops before anything is built, so it keeps its package but has no provisioned
// frame and does not join the network.
std::optional<Bytes> SimulatedBeaconMeshNode::answerForPackage() {
  if (faults_.silent || !package_) return std::nullopt;
  Bytes plain = config_.category;
  // Each of the three reported fields is padded or cut to two bytes, so the unicast address always
  // lands at plaintext offset 6.
  plain.resize(2, 0);
  Bytes ext = config_.categoryExt;
  ext.resize(2, 0);
  Bytes version = config_.version;
  version.resize(2, 0);
  plain.insert(plain.end(), ext.begin(), ext.end());
  plain.insert(plain.end(), version.begin(), version.end());
  plain.insert(plain.end(), package_->unicastAddr.begin(), package_->unicastAddr.end());
  plain.insert(plain.end(), {0x5A, 0x5B, 0x5C});
  // Zeros fill the plaintext to 18 bytes, which with header, MAC and CRC-8 gives a 26-byte frame.
  plain.resize(18, 0);
  Bytes frame{0x58};
  frame.insert(frame.end(), mac_.begin(), mac_.end());
  const Bytes cipher = aesCfb(plain, fromHex(config_.pairKey), iv(), true);
  frame.insert(frame.end(), cipher.begin(), cipher.end());
  frame.push_back(crc8(frame.data(), frame.size()));
  provisioned_ = frame;
  if (config_.network && package_->unicastAddr.size() == 2 && package_->ivIndex.size() == 4) {
    MeshNodeCore::Config core;
    core.netKey = package_->netKey;
    core.appKey = package_->appKey;
    core.deviceKey = Bytes(16, 0);
    // Address and IV index arrive high byte first: 00 05 is address 0x0005.
    core.address = static_cast<uint16_t>(package_->unicastAddr[0] << 8 | package_->unicastAddr[1]);
    core.ivIndex = static_cast<uint32_t>(package_->ivIndex[0]) << 24 | static_cast<uint32_t>(package_->ivIndex[1]) << 16 |
                   static_cast<uint32_t>(package_->ivIndex[2]) << 8 | package_->ivIndex[3];
    meshNode_ = std::make_shared<SimulatedMeshNode>(core, std::vector<SimulatedMeshNode::Element>{{{0x1000}, {}}});
  }
  return frame;
}

std::optional<Bytes> SimulatedBeaconMeshNode::answerForRecovery() {
  if (faults_.silent || !recovery_ || recovery_->size() < 3) return std::nullopt;
  const uint16_t named = static_cast<uint16_t>((*recovery_)[0] << 8 | (*recovery_)[1]);
  Bytes body(17, 0);
  // A former address of 0x0012 is matched by a recovery that starts with 00 12; without a former
  // address the status is 0x01.
  body[0] = (config_.formerAddress && *config_.formerAddress == named) ? 0x00 : 0x01;
  Bytes frame{0x60};
  frame.insert(frame.end(), mac_.begin(), mac_.end());
  frame.push_back(0x02);
  const Bytes cipher = aesCfb(body, fromHex(config_.pairKey), iv(), true);
  frame.insert(frame.end(), cipher.begin(), cipher.end());
  frame.push_back(crc8(frame.data(), frame.size()));
  return frame;
}

bool SimulatedBeaconMeshNode::obeyUnbind(const Bytes& plain) {
  // The unbind names the node's address and proves the phone holds the mesh keys it was given.
  if (!package_ || plain.size() < 5 || part(plain, 0, 2) != package_->unicastAddr) return false;
  // The hash runs over the 64 characters of the two keys written as hex, not over their 32 raw
  // bytes, and only its first three bytes are compared.
  const std::string text = toHex(package_->netKey) + toHex(package_->appKey);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  if (!std::equal(digest, digest + 3, plain.begin() + 2)) return false;
  // takeFrame() watches this counter to learn that the unbind was obeyed. Clearing the package and
  // first half below lets the next pairing count as new.
  ++unbindsObeyed_;
  reset_ = true;
  package_.reset();
  firstHalf_.reset();
  provisioned_.reset();
  meshNode_.reset();
  return true;
}

void SimulatedBeaconMeshNode::setFaults(Faults faults) {
  {
    // This scope ends before publishRelay(), which locks mutex_ itself and reads the new faults.
    std::lock_guard lock(mutex_);
    faults_ = faults;
  }
  peripheral_->setConnectAnswer(faults.refuseRelay ? SimulatedBlePeripheral::ConnectAnswer::refuse
                                                   : SimulatedBlePeripheral::ConnectAnswer::accept);
  publishRelay();
}

std::vector<Bytes> SimulatedBeaconMeshNode::relayFrames() const {
  // The getters return copies made under the lock, since scan and relay callbacks may change the
  // originals at the same time.
  std::lock_guard lock(mutex_);
  return relayFrames_;
}
size_t SimulatedBeaconMeshNode::relayFramesRefused() const {
  std::lock_guard lock(mutex_);
  return relayFramesRefused_;
}
size_t SimulatedBeaconMeshNode::relayedPackages() const {
  std::lock_guard lock(mutex_);
  return relayedPackages_;
}
size_t SimulatedBeaconMeshNode::relayNotifications() const {
  std::lock_guard lock(mutex_);
  return relayNotifications_;
}

std::optional<Bytes> SimulatedBeaconMeshNode::provisionedFrame() const {
  std::lock_guard lock(mutex_);
  return provisioned_;
}

std::shared_ptr<SimulatedMeshNode> SimulatedBeaconMeshNode::meshNode() const {
  std::lock_guard lock(mutex_);
  return meshNode_;
}

size_t SimulatedBeaconMeshNode::unbindsObeyed() const {
  std::lock_guard lock(mutex_);
  return unbindsObeyed_;
}

bool SimulatedBeaconMeshNode::isOn() const {
  std::lock_guard lock(mutex_);
  return on_;
}
bool SimulatedBeaconMeshNode::wasReset() const {
  std::lock_guard lock(mutex_);
  return reset_;
}
std::vector<SimulatedBeaconMeshNode::Control> SimulatedBeaconMeshNode::controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}
size_t SimulatedBeaconMeshNode::rejectedControls() const {
  std::lock_guard lock(mutex_);
  return rejectedControls_;
}
std::vector<Bytes> SimulatedBeaconMeshNode::heardFrames() const {
  std::lock_guard lock(mutex_);
  return heard_;
}
std::optional<SimulatedBeaconMeshNode::PairingPackage> SimulatedBeaconMeshNode::pairingPackage() const {
  std::lock_guard lock(mutex_);
  return package_;
}
size_t SimulatedBeaconMeshNode::rejectedPackages() const {
  std::lock_guard lock(mutex_);
  return rejectedPackages_;
}
std::optional<Bytes> SimulatedBeaconMeshNode::unbindPlain() const {
  std::lock_guard lock(mutex_);
  // Holds the latest unbind whose CRC-8 matched, even if obeyUnbind() then turned it down.
  return unbind_;
}
std::optional<Bytes> SimulatedBeaconMeshNode::recoveryPlain() const {
  std::lock_guard lock(mutex_);
  return recovery_;
}

}  // namespace vanyx::testbed
