/*
 * Carries Bluetooth mesh traffic between a GATT client and one node of a simulated network. Client
 * writes are joined in sar_ and then either change the destination filter or go on to the network;
 * traffic for the client passes the filter callback registered at subscription and leaves as
 * notifications. An instance is made with its node, or starts in provisioning and gets one in
 * becomeNode. meshMutex_ guards the filter, the partly joined PDU and the fault settings; it is
 * not recursive, so it is released before node() is called or a notification is sent.
 */
#include "testbed/ble/mesh/simulated_mesh_proxy.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/crypto/cmac.h"
#include "testbed/ble/mesh/mesh_adverts.h"
#include "testbed/ble/mesh/simulated_pb_gatt_device.h"

namespace vanyx::testbed {
namespace {

// How long a node advertises its node identity once asked (the Mesh Profile's 60 s).
constexpr auto kNodeIdentityPeriod = std::chrono::seconds(60);

}  // namespace

const BleUuid& SimulatedMeshProxy::proxyService() {
  static const BleUuid uuid = BleUuid::from16(0x1828);
  return uuid;
}
const BleUuid& SimulatedMeshProxy::dataIn() {
  static const BleUuid uuid = BleUuid::from16(0x2ADD);
  return uuid;
}
const BleUuid& SimulatedMeshProxy::dataOut() {
  static const BleUuid uuid = BleUuid::from16(0x2ADE);
  return uuid;
}

std::shared_ptr<SimulatedMeshProxy> SimulatedMeshProxy::create(VirtualAir& air,
                                                               std::vector<std::shared_ptr<SimulatedMeshNode>> nodes,
                                                               Bytes netKey, uint32_t ivIndex) {
  // The nodes join in vector order and the first becomes the proxy's own, so the vector must hold
  // at least one.
  auto network = SimulatedMeshNetwork::create();
  for (const auto& node : nodes) network->join(node);
  return create(air, std::move(network), nodes.front(), std::move(netKey), ivIndex);
}

std::shared_ptr<SimulatedMeshProxy> SimulatedMeshProxy::create(VirtualAir& air,
                                                               std::shared_ptr<SimulatedMeshNetwork> network,
                                                               std::shared_ptr<SimulatedMeshNode> node, Bytes netKey,
                                                               uint32_t ivIndex) {
  auto proxy = createAs<SimulatedMeshProxy>(air);
  setUp(proxy, std::move(network), std::move(node), std::move(netKey), ivIndex);
  return proxy;
}

// Fills the fields before the steps that read them: watchNetwork asks node_ for its address and
// advertiseNetworkId derives its data from netKey_. The proxy must already be owned by a
// shared_ptr, because watchNetwork calls shared_from_this.
void SimulatedMeshProxy::setUp(const std::shared_ptr<SimulatedMeshProxy>& proxy,
                               std::shared_ptr<SimulatedMeshNetwork> network, std::shared_ptr<SimulatedMeshNode> node,
                               Bytes netKey, uint32_t ivIndex) {
  proxy->network_ = std::move(network);
  proxy->node_ = std::move(node);
  proxy->netKey_ = std::move(netKey);
  proxy->ivIndex_ = ivIndex;
  proxy->addProxyDatabase();
  proxy->watchNetwork();
  proxy->publish();
  proxy->advertiseNetworkId();
}

std::shared_ptr<SimulatedMeshProxy> SimulatedMeshProxy::createUnprovisioned(VirtualAir& air,
                                                                            std::shared_ptr<SimulatedMeshNetwork> network,
                                                                            Unprovisioned setup) {
  auto proxy = createAs<SimulatedMeshProxy>(air);
  proxy->network_ = std::move(network);
  // An explicit count wins over the real one, so a device can announce 3 elements while its
  // composition holds 1.
  const uint8_t elements = setup.advertisedElements.value_or(static_cast<uint8_t>(setup.elements.size()));
  proxy->provisioning_ = std::make_shared<SimulatedProvisioningDevice>(elements, setup.faults);
  pbGattAddServices(*proxy, setup.firmwareRevision);
  if (setup.proxyServiceFromStart) proxy->addProxyDatabase();
  proxy->publish();
  proxy->advertise(unprovisionedMeshAdvert(setup.mac, setup.type, setup.productId));
  // Moved last because the lines above still read setup. becomeNode later takes the composition
  // and the service switches from setup_.
  proxy->setup_ = std::move(setup);
  return proxy;
}

std::shared_ptr<SimulatedMeshNode> SimulatedMeshProxy::node() const {
  std::lock_guard lock(meshMutex_);
  return node_;
}

void SimulatedMeshProxy::dropProvisioningLinkAt(SimulatedProvisioningDevice::Step step) {
  std::lock_guard lock(meshMutex_);
  provisioningDropAt_ = step;
}

// Provisioned: the keys and the address it received make it a node of the network.
void SimulatedMeshProxy::becomeNode() {
  const auto received = provisioning_->received();
  if (!received) return;
  MeshNodeCore::Config config;
  config.netKey = received->netKey;
  config.deviceKey = provisioning_->deviceKey();
  config.address = received->unicastAddress;
  // Most significant byte first: 00 00 01 02 gives 0x00000102, or 258. The first byte is widened
  // to uint32_t so that the shift by 24 cannot reach an int's sign bit.
  config.ivIndex = static_cast<uint32_t>((*received).ivIndex[0]) << 24 | (*received).ivIndex[1] << 16 |
                   (*received).ivIndex[2] << 8 | (*received).ivIndex[3];
  auto node = std::make_shared<SimulatedMeshNode>(config, setup_.elements, setup_.compositionProductId,
                                                   setup_.compositionVersionId);
  {
    // Once node_ is set, onWriteWithoutResponse ignores further provisioning writes and starts to
    // accept proxy writes, so this method does its work once per device.
    std::lock_guard lock(meshMutex_);
    node_ = node;
    netKey_ = received->netKey;
    ivIndex_ = config.ivIndex;
  }
  network_->join(node);
  removeService(BleUuid::from16(0x1827));
  // This case stops early: the node has joined the network, but no watch is registered and the
  // network ID is not advertised.
  if (setup_.noProxyServiceWhenProvisioned) {
    removeService(proxyService());
    publish();
    return;
  }
  if (!setup_.proxyServiceFromStart) addProxyDatabase();
  watchNetwork();
  publish();
  advertiseNetworkId();
}

void SimulatedMeshProxy::addProxyDatabase() {
  addService(proxyService())
      .addCharacteristic(proxyService(), dataIn(), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(proxyService(), dataOut(), kBlePropertyNotify);
}

void SimulatedMeshProxy::watchNetwork() {
  // The proxy holds the network, so a shared_ptr captured in the network's callback would form a
  // cycle and keep both alive.
  std::weak_ptr<SimulatedMeshProxy> weak = std::static_pointer_cast<SimulatedMeshProxy>(shared_from_this());
  const uint16_t own = node_->address();
  network_->addWatch([weak, own](uint16_t node, const std::vector<uint32_t>& opcodes) {
    auto self = weak.lock();
    if (!self) return false;
    std::optional<uint32_t> dropOn;
    {
      // The opcode is copied so that the lock is free before dropConnection, since onDisconnected
      // takes the same mutex.
      std::lock_guard lock(self->meshMutex_);
      dropOn = self->dropOn_;
    }
    if (dropOn && std::find(opcodes.begin(), opcodes.end(), *dropOn) != opcodes.end()) {
      self->dropConnection();
      return true;
    }
    // A Node Identity Set for this proxy's own node switches the advert by the node's current
    // state: 1 gives the node identity, anything else the network ID. The same opcode sent to
    // another node changes nothing here.
    if (node == own && std::find(opcodes.begin(), opcodes.end(), 0x8047u) != opcodes.end()) {
      if (self->node_->nodeIdentity() == 1) {
        self->advertiseNodeIdentity();
      } else {
        self->advertiseNetworkId();
      }
    }
    return false;
  });
}

SimulatedMeshProxy::~SimulatedMeshProxy() {
  identityTimer_.cancel();  // nobody else holds the proxy now
  if (network_ && node_) network_->disconnectProxyClient(node_->address());
}

// Builds 22 bytes: type 01, flags 00, the 8-byte network ID, the IV index with its high byte
// first, and the first 8 bytes of a CMAC. The CMAC covers the 13 bytes from flags to IV index, not
// the type byte, and its key is derived from the network key.
Bytes SimulatedMeshProxy::secureNetworkBeacon(const Bytes& netKey, uint32_t ivIndex) {
  const Bytes beaconKey = MeshCoreCrypto::k1(netKey, MeshCoreCrypto::s1(Bytes{'n', 'k', 'b', 'k'}),
                                             Bytes{'i', 'd', '1', '2', '8', 0x01});
  Bytes body{0x00};
  const Bytes id = MeshCoreCrypto::k3(netKey);
  body.insert(body.end(), id.begin(), id.end());
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(ivIndex >> s));
  Bytes auth = vanyxsdk_aesCMAC(body, beaconKey).value_or(Bytes(16));
  auth.resize(8);
  Bytes out{0x01};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), auth.begin(), auth.end());
  return out;
}

Bytes SimulatedMeshProxy::forgedBeacon(uint32_t ivIndex) const {
  Bytes beacon = secureNetworkBeacon(netKey_, ivIndex);
  // Only the last authentication byte changes, so the network ID and IV index still read as
  // genuine and just the authentication check can tell the beacon apart.
  beacon.back() ^= 0x01;
  return beacon;
}

void SimulatedMeshProxy::sendBeacon(uint32_t ivIndex) {
  {
    std::lock_guard lock(meshMutex_);
    // Stored so that the beacon sent at the next subscription carries this index too.
    ivIndex_ = ivIndex;
  }
  notifyProxyPdu(0x01, secureNetworkBeacon(netKey_, ivIndex));
}

void SimulatedMeshProxy::changeIvIndex(uint32_t ivIndex) {
  // The network moves first, so its index is already the new one when the client hears the beacon.
  network_->setIvIndex(ivIndex);
  sendBeacon(ivIndex);
}

void SimulatedMeshProxy::sendBeaconBytes(const Bytes& beacon) { notifyProxyPdu(0x01, beacon); }

void SimulatedMeshProxy::dropLinkOn(uint32_t opcode) {
  std::lock_guard lock(meshMutex_);
  dropOn_ = opcode;
}

void SimulatedMeshProxy::dropSegmentFromClient(uint8_t segO) {
  std::lock_guard lock(meshMutex_);
  dropClientSegment_ = segO;
}

size_t SimulatedMeshProxy::droppedClientSegments() const {
  std::lock_guard lock(meshMutex_);
  return droppedClientSegments_;
}

std::vector<Bytes> SimulatedMeshProxy::pdusToClient() const {
  std::lock_guard lock(meshMutex_);
  return toClient_;
}

// Bypasses toClient, so a replay is not recorded again and the indexes of pdusToClient stay as
// they were.
void SimulatedMeshProxy::replayToClient(const Bytes& networkPdu) { notifyProxyPdu(0x00, networkPdu); }

size_t SimulatedMeshProxy::filterConfigurations() const {
  std::lock_guard lock(meshMutex_);
  return filterConfigurations_;
}

std::set<uint16_t> SimulatedMeshProxy::filterAddresses() const {
  std::lock_guard lock(meshMutex_);
  return filter_;
}

void SimulatedMeshProxy::advertiseServiceData(Bytes serviceData) {
  {
    std::lock_guard lock(meshMutex_);
    serviceData_ = serviceData;
  }
  BleAdvertisementData advert;
  advert.localName = "mesh-proxy";
  advert.serviceUuids = {proxyService()};
  advert.serviceData.emplace_back(proxyService(), std::move(serviceData));
  advert.isConnectable = true;
  advertise(advert);
}

void SimulatedMeshProxy::advertiseNetworkId() {
  TimerHandle running;
  {
    std::lock_guard lock(meshMutex_);
    // Takes the handle out under the lock and cancels it after unlocking, because the timer's own
    // callback also runs this method and needs the mutex.
    running = std::exchange(identityTimer_, {});
  }
  running.cancel();
  Bytes serviceData{0x00};
  const Bytes id = MeshCoreCrypto::k3(netKey_);
  serviceData.insert(serviceData.end(), id.begin(), id.end());
  advertiseServiceData(std::move(serviceData));
}

void SimulatedMeshProxy::advertiseNodeIdentity() {
  Bytes random;
  {
    std::lock_guard lock(meshMutex_);
    // The last byte counts up on each call (01, 02 and so on, wrapping after 256 calls), so
    // successive adverts carry different hashes for the same node and key.
    random = Bytes{0x5E, 0x11, 0xA0, 0x3C, 0x77, 0x21, 0x9B, ++identityRandom_};
  }
  Bytes serviceData{0x01};
  const Bytes hash = MeshCoreCrypto::nodeIdentityHash(netKey_, random, node_->address());
  serviceData.insert(serviceData.end(), hash.begin(), hash.end());
  serviceData.insert(serviceData.end(), random.begin(), random.end());
  advertiseServiceData(std::move(serviceData));
  std::weak_ptr<SimulatedMeshProxy> weak = std::static_pointer_cast<SimulatedMeshProxy>(shared_from_this());
  // When the period ends, the node's own state is switched off along with the advert, so the two
  // agree.
  TimerHandle timer = network_->after(kNodeIdentityPeriod, [weak] {
    if (auto self = weak.lock()) {
      self->node_->stopNodeIdentity();
      self->advertiseNetworkId();
    }
  });
  TimerHandle earlier;
  {
    std::lock_guard lock(meshMutex_);
    // Replacing and cancelling the earlier timer makes a repeated call start a full new period;
    // otherwise the first timer would end the second advert early.
    earlier = std::exchange(identityTimer_, timer);
  }
  earlier.cancel();
}

Bytes SimulatedMeshProxy::advertisedServiceData() const {
  std::lock_guard lock(meshMutex_);
  return serviceData_;
}

bool SimulatedMeshProxy::passes(uint16_t dst) const {
  std::lock_guard lock(meshMutex_);
  // The two modes mirror each other. With 0x0001 listed, an accept list passes 0x0001 and blocks
  // 0xC000, while a reject list does the opposite. An empty accept list passes nothing, an empty
  // reject list everything.
  return filterAccept_ == (filter_.count(dst) > 0);
}

void SimulatedMeshProxy::toClient(const Bytes& pdu) {
  {
    std::lock_guard lock(meshMutex_);
    toClient_.push_back(pdu);
  }
  notifyProxyPdu(0x00, pdu);
}

void SimulatedMeshProxy::onSubscriptionChanged(uint64_t link, const BleUuid& service, const BleUuid& characteristic,
                                               bool on) {
  SimulatedBlePeripheral::onSubscriptionChanged(link, service, characteristic, on);
  // Before provisioning there is no node to connect, so a subscription has no effect here beyond
  // the base class.
  if (characteristic != dataOut() || !node()) return;
  if (!on) {
    network_->disconnectProxyClient(node_->address());
    return;
  }
  uint32_t iv = 0;
  {
    std::lock_guard lock(meshMutex_);
    // A new client starts with an empty accept list.
    filterAccept_ = true;
    filter_.clear();
    iv = ivIndex_;
  }
  std::weak_ptr<SimulatedMeshProxy> weak = std::static_pointer_cast<SimulatedMeshProxy>(shared_from_this());
  // The filter was reset above, before the network can use these callbacks, so no address from an
  // earlier client lets a PDU through. The first callback decides by destination, the second
  // records and notifies.
  network_->connectProxyClient(
      node_->address(),
      [weak](uint16_t dst) {
        auto self = weak.lock();
        return self && self->passes(dst);
      },
      [weak](const Bytes& pdu) {
        if (auto self = weak.lock()) self->toClient(pdu);
      });
  notifyProxyPdu(0x01, secureNetworkBeacon(netKey_, iv));
}

void SimulatedMeshProxy::onDisconnected(uint64_t link) {
  SimulatedBlePeripheral::onDisconnected(link);
  // node() locks and unlocks meshMutex_ itself, so it has to run before the lock below.
  if (auto n = node()) network_->disconnectProxyClient(n->address());
  std::lock_guard lock(meshMutex_);
  // A PDU left half joined must not be completed by pieces from the next link. The filter is kept
  // until the next subscription, so it can still be read after the link ends.
  sar_.clear();
}

void SimulatedMeshProxy::notifyProxyPdu(uint8_t type, const Bytes& body) {
  // The link's write length: its ATT MTU less the 3-byte ATT header, less the proxy PDU's header byte.
  const size_t mtu = device().linkMtu(lastLink());
  // An MTU of 4 or less would leave no room for data and the loop below would never advance, so 23
  // stands in, giving pieces of 19 bytes.
  const size_t piece = (mtu > 4 ? mtu : 23) - 3 - 1;
  if (body.size() <= piece) {
    Bytes out{type};
    out.insert(out.end(), body.begin(), body.end());
    notify(proxyService(), dataOut(), out);
    return;
  }
  for (size_t from = 0; from < body.size(); from += piece) {
    const size_t to = std::min(body.size(), from + piece);
    // The top two bits mark first (01), middle (10) and last (11) piece. With pieces of 19, a
    // 40-byte body goes out as 19, 19 and 2 bytes. The first piece is never also the last, as a
    // body that fits was sent whole above.
    const uint8_t sar = from == 0 ? 0x40 : to == body.size() ? 0xC0 : 0x80;
    Bytes out{static_cast<uint8_t>(sar | type)};
    vanyxsdk_appendBytes(out, body.begin() + static_cast<ptrdiff_t>(from), body.begin() + static_cast<ptrdiff_t>(to));
    notify(proxyService(), dataOut(), out);
  }
}

void SimulatedMeshProxy::takeConfiguration(const Bytes& pdu) {
  const auto d = node_->decode(pdu, true);
  if (!d || !d->ctl || d->dst != 0x0000 || d->transportPdu.empty()) return;
  const Bytes& t = d->transportPdu;
  uint8_t type = 0;
  size_t size = 0;
  {
    std::lock_guard lock(meshMutex_);
    // Counts every message that decoded as a configuration, including those the switch rejects
    // without a status.
    ++filterConfigurations_;
    switch (t[0]) {
      case 0x00:  // Set Filter Type
        if (t.size() < 2 || t[1] > 1) return;
        filterAccept_ = t[1] == 0x00;
        // Setting the type empties the list even when the type stays the same.
        filter_.clear();
        break;
      case 0x01:  // Add Addresses
      case 0x02:  // Remove Addresses
        // Addresses are pairs with the high byte first. For 01 00 05 C0 the loop adds 0x0005 and
        // ignores the odd last byte.
        for (size_t i = 1; i + 1 < t.size(); i += 2) {
          const uint16_t a = static_cast<uint16_t>(t[i] << 8 | t[i + 1]);
          if (t[0] == 0x01) {
            filter_.insert(a);
          } else {
            filter_.erase(a);
          }
        }
        break;
      default:
        return;
    }
    type = filterAccept_ ? 0x00 : 0x01;
    size = filter_.size();
  }
  // Reports the list as it stands after the change; an address added twice counts once because
  // filter_ is a set.
  const Bytes status{0x03, type, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  notifyProxyPdu(0x02, node_->proxyConfiguration(status));
}

void SimulatedMeshProxy::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (provisioning_ && request.characteristic == BleUuid::from16(0x2ADB)) {
    std::optional<SimulatedProvisioningDevice::Step> drop;
    bool provisioned;
    {
      std::lock_guard lock(meshMutex_);
      drop = provisioningDropAt_;
      provisioned = node_ != nullptr;
    }
    if (provisioned) return;
    if (!pbGattTake(*this, *provisioning_, request.value, drop)) {
      dropConnection();
      return;
    }
    if (provisioning_->received()) becomeNode();
    return;
  }
  if (request.characteristic != dataIn() || request.value.empty() || !node()) return;
  const Bytes& v = request.value;
  // The first byte holds the SAR bits above a 6-bit type: 0x42 is a first piece (01) of type 0x02.
  const uint8_t sar = v[0] >> 6;
  const uint8_t type = v[0] & 0x3F;
  Bytes complete;
  {
    std::lock_guard lock(meshMutex_);
    if (sar == 0b00) {
      complete = v;
    } else if (sar == 0b01) {
      // A first piece replaces whatever was being joined. The type stays at sar_[0] so that later
      // pieces can be matched and the joined PDU looks like one sent whole.
      sar_.assign(1, type);
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
    } else if (!sar_.empty() && sar_[0] == type) {
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
      if (sar == 0b11) complete = std::exchange(sar_, {});
    } else {
      // A later piece with no first piece before it, or of another type, discards the partial PDU.
      sar_.clear();
    }
  }
  if (complete.empty()) return;
  const Bytes body(complete.begin() + 1, complete.end());
  if (complete[0] == 0x02) {
    takeConfiguration(body);
    return;
  }
  if (complete[0] != 0x00) return;
  // The client's own address joins an accept list as soon as it sends (Mesh Profile proxy server).
  if (const auto d = node_->decode(body)) {
    std::lock_guard lock(meshMutex_);
    if (filterAccept_) filter_.insert(d->src);
    const Bytes& t = d->transportPdu;
    // Matches a segmented message by its top bit and reads the 5-bit SegO across two bytes: 0x01
    // and 0x40 give 8 + 2 = 10.
    if (dropClientSegment_ && t.size() >= 4 && (t[0] & 0x80) &&
        ((t[2] & 3) << 3 | t[3] >> 5) == *dropClientSegment_) {
      // Cleared after one hit, so the same segment gets through when the client sends it again.
      dropClientSegment_.reset();
      ++droppedClientSegments_;
      return;
    }
  }
  // A PDU this node could not decode skips the block above and is still handed to the network.
  network_->fromProxyClient(node_->address(), body);
}

}  // namespace vanyx::testbed
