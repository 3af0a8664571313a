/*
 * Simulates a batch of devices reached through one GATT link. A write is reassembled and relayed
 * to each device of the batch, whose take() decrypts it and whose handle() acts on the vendor
 * message; the answers return as notifications of the connected device. The steps build on each
 * other: address first, then keys, then confirmation, group and delay, after which a timer
 * replaces the quick network by a mesh node. Each device guards its state with its own mutex,
 * which is released before another device is called or the phone is notified.
 */
#include "testbed/ble/mesh/simulated_quick_device.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/hex.h"
#include "testbed/ble/mesh/mesh_adverts.h"

namespace vanyx::testbed {
namespace {

const BleUuid& quickDataIn() {
  static const BleUuid uuid = BleUuid::from16(0x2ADD);
  return uuid;
}
const BleUuid& quickDataOut() {
  static const BleUuid uuid = BleUuid::from16(0x2ADE);
  return uuid;
}

// The constants hold the bytes in the order they travel: 0xC1D007 becomes C1 D0 07.
Bytes quickVendorOpcode(uint32_t opcode) {
  return Bytes{static_cast<uint8_t>(opcode >> 16), static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)};
}

// Low byte first: 34 12 gives 0x1234. Callers check the length beforehand, as at + 1 must lie
// inside the buffer.
uint16_t quickLe16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

// ---- the batch's air ----

SimulatedQuickAir::SimulatedQuickAir() : queue_(DispatchQueue::create("testbed.quick-air")) {}

// The list holds weak pointers because each device holds its batch strongly; strong ones here
// would keep both alive forever.
void SimulatedQuickAir::join(const std::shared_ptr<SimulatedQuickDevice>& device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
}

// Hands out a snapshot of strong pointers, so callers can work on the devices without this lock.
// Devices already destroyed are left out.
std::vector<std::shared_ptr<SimulatedQuickDevice>> SimulatedQuickAir::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<SimulatedQuickDevice>> out;
  for (const auto& weak : devices_) {
    if (auto d = weak.lock()) out.push_back(std::move(d));
  }
  return out;
}

// ---- the device ----

const BleUuid& SimulatedQuickDevice::quickService() {
  static const BleUuid uuid = BleUuid::from16(0x7FDD);
  return uuid;
}

std::shared_ptr<SimulatedQuickDevice> SimulatedQuickDevice::create(VirtualAir& air,
                                                                   std::shared_ptr<SimulatedQuickAir> batch,
                                                                   Config config) {
  auto device = createAs<SimulatedQuickDevice>(air);
  MeshNodeCore::Config core;
  // The keys are copied here before `config` is moved into the device below.
  core.netKey = config.quickNetKey;
  core.appKey = config.quickAppKey;
  core.address = config.localAddress;
  core.ivIndex = 0;  // the quick network's IV index
  device->core_ = std::make_unique<MeshNodeCore>(core);
  device->config_ = std::move(config);
  device->batch_ = std::move(batch);
  device->addService(quickService())
      .addCharacteristic(quickService(), quickDataIn(), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(quickService(), quickDataOut(), kBlePropertyNotify);
  device->publish();
  device->advertise(unprovisionedMeshAdvert(device->config_.mac, 0x0010, device->config_.productId, true));
  // Joining comes last: from here on another device's relay can reach this one, which needs its
  // core in place.
  if (device->batch_) device->batch_->join(device);
  return device;
}

// The timer callback holds only a weak pointer, so one that fires during destruction finds no
// device.
SimulatedQuickDevice::~SimulatedQuickDevice() { switchTimer_.cancel(); }

// Applies from the next message on, since handle() reads the faults under the same mutex.
void SimulatedQuickDevice::setFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  config_.faults = std::move(faults);
}

std::string SimulatedQuickDevice::macText() const { return vanyxsdk_hexString(config_.mac); }

std::optional<uint16_t> SimulatedQuickDevice::unicastAddress() const {
  std::lock_guard lock(mutex_);
  return unicast_;
}
std::optional<SimulatedQuickDevice::Keys> SimulatedQuickDevice::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}
std::optional<uint16_t> SimulatedQuickDevice::groupAddress() const {
  std::lock_guard lock(mutex_);
  return group_;
}
std::optional<uint16_t> SimulatedQuickDevice::delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}
bool SimulatedQuickDevice::recovered() const {
  std::lock_guard lock(mutex_);
  return recovered_;
}
std::vector<uint32_t> SimulatedQuickDevice::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}
std::shared_ptr<SimulatedMeshNode> SimulatedQuickDevice::meshNode() const {
  std::lock_guard lock(mutex_);
  return meshNode_;
}

void SimulatedQuickDevice::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic != quickDataIn() || request.value.empty()) return;
  const Bytes& v = request.value;
  const uint8_t sar = v[0] >> 6;
  const uint8_t type = v[0] & 0x3F;
  Bytes complete;
  {
    // The lock ends with this block: relay() calls take() on this very device, which locks the
    // same mutex again.
    std::lock_guard lock(mutex_);
    if (sar == 0b00) {
      complete = v;
    } else if (sar == 0b01) {
      // The buffer starts with the bare type, so a finished message looks like an unsegmented one:
      // 40 AA, 80 BB, C0 CC becomes 00 AA BB CC.
      sar_.assign(1, type);
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
    } else if (!sar_.empty() && sar_[0] == type) {
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
      if (sar == 0b11) complete = std::exchange(sar_, {});
    } else {
      // A continuation of another type, or one without a first segment, discards what was
      // gathered.
      sar_.clear();
    }
  }
  // Only network PDUs travel on the quick link; proxy configuration goes unanswered.
  if (complete.size() < 2 || complete[0] != 0x00) return;
  relay(Bytes(complete.begin() + 1, complete.end()));
}

void SimulatedQuickDevice::onDisconnected(uint64_t link) {
  SimulatedBlePeripheral::onDisconnected(link);
  std::lock_guard lock(mutex_);
  // A half-received message must not be continued by the next connection.
  sar_.clear();
}

// The connected device hands the phone's PDU to every device of the batch (itself included) and notifies
// the phone of their answers.
void SimulatedQuickDevice::relay(const Bytes& networkPdu) {
  std::vector<std::shared_ptr<SimulatedQuickDevice>> devices;
  if (batch_) devices = batch_->devices();
  auto self = std::static_pointer_cast<SimulatedQuickDevice>(shared_from_this());
  // Covers a device without a batch, which then answers for itself alone.
  if (std::find(devices.begin(), devices.end(), self) == devices.end()) devices.push_back(self);
  std::vector<Bytes> answers;
  bool drop = false;
  for (const auto& device : devices) {
    auto out = device->take(networkPdu, device == self, drop);
    for (auto& pdu : out) answers.push_back(std::move(pdu));
  }
  for (const auto& pdu : answers) notifyProxyPdu(0x00, pdu);
  // The link goes down once the others' answers to the message are passed on.
  if (drop) dropConnection();
}

// The destination is the source of the last catalogue message this device heard, so the phone must
// have spoken first. Nothing goes out without a batch or when none of its devices has a link.
void SimulatedQuickDevice::sendToPhone(const Bytes& access) {
  std::vector<Bytes> pdus;
  {
    std::lock_guard lock(mutex_);
    pdus = core_->sendAccess(phone_, access, true);
  }
  std::shared_ptr<SimulatedQuickDevice> connected;
  for (const auto& device : batch_ ? batch_->devices() : std::vector<std::shared_ptr<SimulatedQuickDevice>>{}) {
    if (device->device().linkCount() > 0) connected = device;
  }
  if (!connected) return;
  for (const auto& pdu : pdus) connected->notifyProxyPdu(0x00, pdu);
}

std::vector<Bytes> SimulatedQuickDevice::take(const Bytes& networkPdu, bool connected, bool& drop) {
  std::lock_guard lock(mutex_);
  // Once on the real keys the device no longer reads the quick network.
  if (meshNode_) return {};
  core_->receiveNetworkPdu(networkPdu);
  std::vector<Bytes> out;
  for (const auto& r : core_->takeReceived()) {
    // Control messages and those not under the application key are no catalogue messages.
    if (r.ctl || !r.appKey) continue;
    auto answers = handle(r, connected, drop);
    if (drop) return out;
    for (auto& pdu : answers) out.push_back(std::move(pdu));
  }
  for (auto& pdu : core_->takeOutgoing()) out.push_back(std::move(pdu));
  return out;
}

// Sends through the current core, so an acknowledgement built after an address change already
// leaves from the new address.
std::vector<Bytes> SimulatedQuickDevice::answer(uint16_t to, uint32_t opcode, const Bytes& parameters) {
  Bytes access = quickVendorOpcode(opcode);
  access.insert(access.end(), parameters.begin(), parameters.end());
  return core_->sendAccess(to, access, true);
}

// Under mutex_.
std::vector<Bytes> SimulatedQuickDevice::handle(const MeshNodeCore::Received& r, bool connected, bool& drop) {
  const Bytes& a = r.access;
  // A vendor opcode has its two top bits set and is followed by the company identifier, low byte
  // first, hence D0 07 for 07D0.
  if (a.size() < 3 || (a[0] & 0xC0) != 0xC0 || a[1] != 0xD0 || a[2] != 0x07) return {};
  const uint32_t opcode = static_cast<uint32_t>(a[0] << 16 | a[1] << 8 | a[2]);
  const Bytes p(a.begin() + 3, a.end());
  // Noted before the faults and the parameter checks, so heard() includes messages that are then
  // ignored.
  heard_.push_back(opcode);
  phone_ = r.src;
  const Faults& faults = config_.faults;
  if (connected && faults.dropLinkOn == opcode) {
    drop = true;
    return {};
  }
  if (faults.silentFor.count(opcode)) return {};
  switch (opcode) {
    case kFetchLocalAddress: {
      // A device that has taken its unicast address no longer answers the fetch.
      if (p != Bytes{0xFF, 0xFF, 0x10, 0x00} || unicast_) return {};
      Bytes params = config_.mac;
      if (faults.shortLocalAddress) {
        params.resize(5);
      } else {
        params.insert(params.end(), {0x00, 0x10});
      }
      return answer(r.src, kLocalAddress, params);
    }
    case kDistributeAddress: {
      // The parameters are 6 bytes of MAC, 2 of address and 1 closing byte. The message reaches
      // the whole batch, and the MAC picks the one device that takes it.
      if (p.size() != 9 || !std::equal(config_.mac.begin(), config_.mac.end(), p.begin()) || p[8] != 0x01) return {};
      const uint16_t address = quickLe16(p, 6);
      // A repeat with the same address keeps the core and is only acknowledged again.
      if (unicast_ != address) {
        // The device answers from its new address from now on.
        MeshNodeCore::Config core;
        core.netKey = config_.quickNetKey;
        core.appKey = config_.quickAppKey;
        core.address = address;
        // Carried over so that the numbering does not restart with the new core; it must be read
        // before the old one is replaced.
        core.seq = core_->seq();
        unicast_ = address;
        core_ = std::make_unique<MeshNodeCore>(core);
      }
      // The acknowledgement is 2 + 1 + 8 + 1 + 1 = 13 bytes, or 15 with the category. The product
      // ID is padded with '0' or cut to 8 characters, and missing version characters count as
      // "10".
      Bytes params{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), config_.method};
      Bytes product(config_.productId.begin(), config_.productId.end());
      product.resize(8, '0');
      params.insert(params.end(), product.begin(), product.end());
      params.push_back(static_cast<uint8_t>(config_.version.size() > 0 ? config_.version[0] : '1'));
      params.push_back(static_cast<uint8_t>(config_.version.size() > 1 ? config_.version[1] : '0'));
      if (config_.categoryExt) {
        params.push_back(static_cast<uint8_t>(*config_.categoryExt >> 8));
        params.push_back(static_cast<uint8_t>(*config_.categoryExt));
      }
      return answer(r.src, kAddressAck, params);
    }
    case kRecover: {
      if (p.size() != 4 || p[0] != 0x01 || !config_.formerAddress || !unicast_) return {};
      // The message must name the quick network by its NID and this device's former address. It
      // gets no answer; the outcome shows in the confirm status.
      if (p[1] == MeshCoreCrypto::k2(config_.quickNetKey).nid && quickLe16(p, 2) == *config_.formerAddress) {
        recovered_ = true;
      }
      return {};
    }
    case kDistributeKeys: {
      // The 44 bytes are network key 0-15, key index 16-17, flags 18, IV index 19-22, FF FF at
      // 23-24, three bytes that are not read, and application key 28-43. The IV index is
      // big-endian: 00 00 01 02 gives 0x102.
      if (p.size() != 44 || !unicast_ || p[23] != 0xFF || p[24] != 0xFF) return {};
      Keys keys;
      keys.netKey.assign(p.begin(), p.begin() + 16);
      keys.keyIndex.assign(p.begin() + 16, p.begin() + 18);
      keys.flags = p[18];
      keys.ivIndex = static_cast<uint32_t>(p[19]) << 24 | p[20] << 16 | p[21] << 8 | p[22];
      keys.appKey.assign(p.begin() + 28, p.end());
      keys_ = std::move(keys);
      return {};
    }
    case kConfirm: {
      if (!keys_ || !p.empty()) return {};
      // The fault wins over a successful recovery; 0x01 means no recovery took place.
      const uint8_t result = faults.recoverFails ? 0x02 : recovered_ ? 0x00 : 0x01;
      return answer(r.src, kConfirmStatus, Bytes{0x00, result});
    }
    case kSetGroupAddress: {
      if (p.size() != 4 || p[0] != 0x86 || p[1] != 0x02 || !keys_) return {};
      const uint8_t result = faults.refuseGroup.value_or(0x00);
      // Only an accepted group is stored. It is big-endian, unlike the unicast address: C0 05
      // gives 0xC005.
      if (result == 0x00) group_ = static_cast<uint16_t>(p[2] << 8 | p[3]);
      return answer(r.src, kGroupAddressStatus, Bytes{0x86, 0x01, result});
    }
    case kDelayUpdateTime: {
      if (p.size() != 2 || !keys_) return {};
      delay_ = quickLe16(p, 0);
      // A repeat updates delay() but leaves the timer that is already running as it is.
      if (switching_) return {};
      switching_ = true;
      // A strong pointer in the timer would keep the device alive until the switch.
      std::weak_ptr<SimulatedQuickDevice> weak = std::static_pointer_cast<SimulatedQuickDevice>(shared_from_this());
      switchTimer_ = batch_->queue()->after(std::chrono::milliseconds(*delay_), [weak] {
        if (auto self = weak.lock()) self->switchToMesh();
      });
      return {};
    }
    default:
      return {};
  }
}

void SimulatedQuickDevice::switchToMesh() {
  std::shared_ptr<SimulatedMeshNode> node;
  {
    std::lock_guard lock(mutex_);
    if (meshNode_ || !keys_ || !unicast_) return;
    MeshNodeCore::Config core;
    core.netKey = keys_->netKey;
    core.appKey = keys_->appKey;
    core.deviceKey = Bytes(16, 0x5A);
    // A recovered device returns to its former address, the others keep the one they were given.
    core.address = recovered_ && config_.formerAddress ? *config_.formerAddress : *unicast_;
    core.ivIndex = keys_->ivIndex;
    core.elementCount = static_cast<uint16_t>(std::max<size_t>(config_.elements.size(), 1));
    node = std::make_shared<SimulatedMeshNode>(core, config_.elements);
    // Subscribed before the node joins the mesh, so it hears its group from the start.
    if (group_) node->core().subscribe(*group_);
    // From here on take() returns nothing, which ends the device's part in the quick network.
    meshNode_ = node;
  }
  // Done after the lock is released, so the mesh is never entered with this device's mutex held.
  if (config_.mesh) config_.mesh->join(node);
}

void SimulatedQuickDevice::notifyProxyPdu(uint8_t type, const Bytes& body) {
  // The link's write length: its ATT MTU less the 3-byte ATT header, less the proxy PDU's header byte.
  const size_t mtu = device().linkMtu(lastLink());
  // An MTU of 23 leaves 19 bytes per notification; a value too small to hold any payload is
  // treated as 23.
  const size_t chunk = (mtu > 4 ? mtu : 23) - 3 - 1;
  if (body.size() <= chunk) {
    Bytes out{type};
    out.insert(out.end(), body.begin(), body.end());
    notify(quickService(), quickDataOut(), out);
    return;
  }
  // A body that fits was sent above, so there are at least two segments and the first is never
  // also the last. With 19-byte chunks, 45 bytes go out as 19 (0x40), 19 (0x80) and 7 (0xC0).
  for (size_t from = 0; from < body.size(); from += chunk) {
    const size_t to = std::min(body.size(), from + chunk);
    const uint8_t sar = from == 0 ? 0x40 : to == body.size() ? 0xC0 : 0x80;
    Bytes out{static_cast<uint8_t>(sar | type)};
    out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(from), body.begin() + static_cast<ptrdiff_t>(to));
    notify(quickService(), quickDataOut(), out);
  }
}

}  // namespace vanyx::testbed
