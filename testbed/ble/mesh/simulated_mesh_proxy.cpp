#include "testbed/ble/mesh/simulated_mesh_proxy.h"

#include <algorithm>

#include "foundation/crypto/cmac.h"

namespace vanyx::testbed {
namespace {

void le16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
Bytes le(uint32_t v) {
  Bytes out;
  le16(out, v);
  return out;
}
uint16_t readLe16(const Bytes& b, size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
// Opcode value and length of an access message.
std::pair<uint32_t, size_t> accessOpcode(const Bytes& access) {
  if (access.empty()) return {0xFFFFFFFF, 0};
  if (access[0] < 0x80) return {access[0], 1};
  if (access[0] < 0xC0 && access.size() >= 2) return {static_cast<uint32_t>(access[0] << 8 | access[1]), 2};
  if (access.size() >= 3) return {static_cast<uint32_t>(access[0] << 16 | access[1] << 8 | access[2]), 3};
  return {0xFFFFFFFF, 0};
}
Bytes withOpcode(uint32_t opcode, const Bytes& params) {
  Bytes out;
  if (opcode < 0x80) {
    out.push_back(static_cast<uint8_t>(opcode));
  } else if (opcode <= 0xFFFF) {
    out.push_back(static_cast<uint8_t>(opcode >> 8));
    out.push_back(static_cast<uint8_t>(opcode));
  } else {
    out.push_back(static_cast<uint8_t>(opcode >> 16));
    out.push_back(static_cast<uint8_t>(opcode >> 8));
    out.push_back(static_cast<uint8_t>(opcode));
  }
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

}  // namespace

SimulatedMeshNode::SimulatedMeshNode(MeshNodeCore::Config config, std::vector<Element> elements, uint16_t productId)
    : core_(std::move(config)), elements_(std::move(elements)), productId_(productId) {}

uint16_t SimulatedMeshNode::address() const { return core_.address(); }

void SimulatedMeshNode::setFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

std::vector<uint32_t> SimulatedMeshNode::opcodesReceived() const {
  std::lock_guard lock(mutex_);
  return opcodes_;
}
bool SimulatedMeshNode::hasAppKey() const {
  std::lock_guard lock(mutex_);
  return appKey_;
}
std::vector<std::pair<uint16_t, uint32_t>> SimulatedMeshNode::boundModels() const {
  std::lock_guard lock(mutex_);
  return bound_;
}
std::vector<std::pair<uint16_t, uint16_t>> SimulatedMeshNode::subscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}
uint8_t SimulatedMeshNode::onOff() const {
  std::lock_guard lock(mutex_);
  return onOff_;
}
uint8_t SimulatedMeshNode::networkTransmit() const {
  std::lock_guard lock(mutex_);
  return networkTransmit_;
}

Bytes SimulatedMeshNode::composition() const {
  Bytes out{0x00};
  le16(out, 0x07D0);
  le16(out, productId_);
  le16(out, 0x0001);
  le16(out, 0x000A);
  le16(out, 0x0003);  // relay and proxy
  for (const auto& e : elements_) {
    le16(out, 0x0000);
    out.push_back(static_cast<uint8_t>(e.sigModels.size()));
    out.push_back(static_cast<uint8_t>(e.vendorModels.size()));
    for (uint16_t m : e.sigModels) le16(out, m);
    for (uint32_t m : e.vendorModels) {
      le16(out, m >> 16);
      le16(out, m & 0xFFFF);
    }
  }
  return out;
}

std::vector<Bytes> SimulatedMeshNode::receive(const Bytes& networkPdu) {
  std::vector<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    core_.receiveNetworkPdu(networkPdu);
    for (const auto& r : core_.takeReceived()) {
      if (r.ctl) continue;
      for (auto& pdu : handle(r)) out.push_back(std::move(pdu));
    }
    for (auto& pdu : core_.takeOutgoing()) out.push_back(std::move(pdu));
  }
  return out;
}

// Under the node's lock.
std::vector<Bytes> SimulatedMeshNode::handle(const MeshNodeCore::Received& r) {
  const auto [opcode, length] = accessOpcode(r.access);
  if (length == 0) return {};
  opcodes_.push_back(opcode);
  const Bytes p(r.access.begin() + static_cast<ptrdiff_t>(length), r.access.end());
  if (faults_.silent || faults_.silentFor.count(opcode)) return {};
  const uint8_t status = faults_.statusFor.count(opcode) ? faults_.statusFor.at(opcode) : 0x00;
  const bool config = !r.appKey;
  auto answer = [&](uint32_t op, const Bytes& params) { return core_.sendAccess(r.src, withOpcode(op, params), !config); };
  // Configuration messages only under the device key; models only under the application key.
  if (config) {
    switch (opcode) {
      case 0x8008:
        return answer(0x02, composition());
      case 0x00: {
        if (p.size() < 19) return {};
        if (status == 0) appKey_ = true;
        Bytes params{status};
        params.insert(params.end(), p.begin(), p.begin() + 3);
        return answer(0x8003, params);
      }
      case 0x803D: {
        if (p.size() < 6) return {};
        const uint16_t element = readLe16(p, 0);
        uint32_t model = p.size() >= 8 ? static_cast<uint32_t>(readLe16(p, 4)) << 16 | readLe16(p, 6) : readLe16(p, 4);
        if (status == 0) bound_.emplace_back(element, model);
        Bytes params{status};
        params.insert(params.end(), p.begin(), p.end());
        if (faults_.wrongBoundModel) {
          params.resize(5);
          le16(params, *faults_.wrongBoundModel);
        }
        return answer(0x803E, params);
      }
      case 0x8024:
        if (p.empty()) return {};
        networkTransmit_ = p[0];
        return answer(0x8025, Bytes{p[0]});
      case 0x8047: {
        if (p.size() < 3) return {};
        return answer(0x8048, Bytes{status, p[0], p[1], p[2]});
      }
      case 0x8049:
        return answer(0x804A, {});
      case 0x8027:
        if (p.size() < 2) return {};
        relay_ = p[0];
        return answer(0x8028, Bytes{p[0], p[1]});
      case 0x801B:
      case 0x801C: {
        if (p.size() < 6) return {};
        const uint16_t element = readLe16(p, 0);
        const uint16_t group = readLe16(p, 2);
        if (status == 0) {
          auto entry = std::make_pair(element, group);
          auto it = std::find(subscriptions_.begin(), subscriptions_.end(), entry);
          if (opcode == 0x801B && it == subscriptions_.end()) subscriptions_.push_back(entry);
          if (opcode == 0x801C && it != subscriptions_.end()) subscriptions_.erase(it);
        }
        Bytes params{status};
        params.insert(params.end(), p.begin(), p.end());
        return answer(0x801F, params);
      }
      default:
        return {};
    }
  }
  switch (opcode) {
    case 0x8201:
      return answer(0x8204, Bytes{onOff_});
    case 0x8202:
    case 0x8203:
      if (p.empty()) return {};
      onOff_ = p[0];
      if (opcode == 0x8203) return {};
      return answer(0x8204, Bytes{onOff_});
    case 0x824B:
      return answer(0x824E, le(lightness_));
    case 0x824C:
    case 0x824D:
      if (p.size() < 3) return {};
      lightness_ = readLe16(p, 0);
      if (opcode == 0x824D) return {};
      return answer(0x824E, le(lightness_));
    case 0x825D: {
      Bytes params = le(lightness_);
      le16(params, temperature_);
      return answer(0x8260, params);
    }
    case 0x8264:
    case 0x8265: {
      if (p.size() < 5) return {};
      temperature_ = readLe16(p, 0);
      deltaUV_ = readLe16(p, 2);
      if (opcode == 0x8265) return {};
      Bytes params = le(temperature_);
      le16(params, deltaUV_);
      return answer(0x8266, params);
    }
    case 0x826D:
    case 0x8276:
    case 0x8277: {
      if (opcode != 0x826D) {
        if (p.size() < 7) return {};
        lightness_ = readLe16(p, 0);
        hue_ = readLe16(p, 2);
        saturation_ = readLe16(p, 4);
        if (opcode == 0x8277) return {};
      }
      Bytes params = le(lightness_);
      le16(params, hue_);
      le16(params, saturation_);
      return answer(0x8278, params);
    }
    case 0xC9D007:
    case 0xCAD007:
      // The vendor model 07D0:0004: a DP record in, the data status CD with the record out.
      vendorData_ = p;
      if (opcode == 0xCAD007) return {};
      return answer(0xCDD007, vendorData_);
    case 0xCCD007:
      return answer(0xCDD007, vendorData_);
    default:
      return {};
  }
}

// ---- proxy ----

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
  auto proxy = createAs<SimulatedMeshProxy>(air);
  proxy->nodes_ = std::move(nodes);
  proxy->netKey_ = std::move(netKey);
  proxy->ivIndex_ = ivIndex;
  proxy->addService(proxyService())
      .addCharacteristic(proxyService(), dataIn(), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(proxyService(), dataOut(), kBlePropertyNotify);
  proxy->publish();
  // Network ID advertising: type 00 and the network ID.
  BleAdvertisementData advert;
  advert.localName = "mesh-proxy";
  advert.serviceUuids = {proxyService()};
  Bytes serviceData{0x00};
  const Bytes id = MeshCoreCrypto::k3(proxy->netKey_);
  serviceData.insert(serviceData.end(), id.begin(), id.end());
  advert.serviceData.emplace_back(proxyService(), serviceData);
  advert.isConnectable = true;
  proxy->advertise(advert);
  return proxy;
}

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

void SimulatedMeshProxy::sendBeacon(uint32_t ivIndex) {
  {
    std::lock_guard lock(meshMutex_);
    ivIndex_ = ivIndex;
  }
  notifyProxyPdu(0x01, secureNetworkBeacon(netKey_, ivIndex));
}

void SimulatedMeshProxy::dropLinkOn(uint32_t opcode) {
  std::lock_guard lock(meshMutex_);
  dropOn_ = opcode;
}

size_t SimulatedMeshProxy::filterConfigurations() const {
  std::lock_guard lock(meshMutex_);
  return filterConfigurations_;
}

void SimulatedMeshProxy::onSubscriptionChanged(uint64_t link, const BleUuid& service, const BleUuid& characteristic,
                                               bool on) {
  SimulatedBlePeripheral::onSubscriptionChanged(link, service, characteristic, on);
  if (on && characteristic == dataOut()) {
    uint32_t iv = 0;
    {
      std::lock_guard lock(meshMutex_);
      iv = ivIndex_;
    }
    notifyProxyPdu(0x01, secureNetworkBeacon(netKey_, iv));
  }
}

void SimulatedMeshProxy::notifyProxyPdu(uint8_t type, const Bytes& body) {
  constexpr size_t kPiece = 19;  // a 23-byte ATT MTU
  if (body.size() + 1 <= 20) {
    Bytes out{type};
    out.insert(out.end(), body.begin(), body.end());
    notify(proxyService(), dataOut(), out);
    return;
  }
  for (size_t from = 0; from < body.size(); from += kPiece) {
    const size_t to = std::min(body.size(), from + kPiece);
    const uint8_t sar = from == 0 ? 0x40 : to == body.size() ? 0xC0 : 0x80;
    Bytes out{static_cast<uint8_t>(sar | type)};
    out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(from), body.begin() + static_cast<ptrdiff_t>(to));
    notify(proxyService(), dataOut(), out);
  }
}

void SimulatedMeshProxy::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic != dataIn() || request.value.empty()) return;
  const Bytes& v = request.value;
  const uint8_t sar = v[0] >> 6;
  const uint8_t type = v[0] & 0x3F;
  Bytes complete;
  {
    std::lock_guard lock(meshMutex_);
    if (sar == 0b00) {
      complete = v;
    } else if (sar == 0b01) {
      sar_.assign(1, type);
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
    } else if (!sar_.empty() && sar_[0] == type) {
      sar_.insert(sar_.end(), v.begin() + 1, v.end());
      if (sar == 0b11) complete = std::exchange(sar_, {});
    } else {
      sar_.clear();
    }
  }
  if (complete.empty()) return;
  const Bytes body(complete.begin() + 1, complete.end());
  if (complete[0] == 0x02) {
    // Proxy configuration: answer Set Filter Type and Add Addresses with a Filter Status.
    auto& own = nodes_.front()->core();
    auto decoded = own.decodeNetworkPdu(body, true);
    if (!decoded || decoded->transportPdu.empty()) return;
    {
      std::lock_guard lock(meshMutex_);
      ++filterConfigurations_;
    }
    const Bytes status{0x03, 0x00, 0x00, static_cast<uint8_t>(decoded->transportPdu[0] == 0x01 ? 0x02 : 0x00)};
    notifyProxyPdu(0x02, own.encodeNetworkPdu(true, 0, own.address(), 0x0000, status, std::nullopt, true));
    return;
  }
  if (complete[0] == 0x00) takeNetworkPdu(body);
}

void SimulatedMeshProxy::takeNetworkPdu(const Bytes& pdu) {
  std::optional<uint32_t> dropOn;
  {
    std::lock_guard lock(meshMutex_);
    dropOn = dropOn_;
  }
  for (const auto& node : nodes_) {
    const size_t before = node->opcodesReceived().size();
    auto answers = node->receive(pdu);
    const auto ops = node->opcodesReceived();
    if (dropOn && std::find(ops.begin() + static_cast<ptrdiff_t>(before), ops.end(), *dropOn) != ops.end()) {
      dropConnection();
      return;
    }
    for (const auto& answer : answers) notifyProxyPdu(0x00, answer);
  }
}

}  // namespace vanyx::testbed
