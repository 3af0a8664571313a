/*
 * Seals lower transport segments into encrypted network PDUs on the way out and opens received
 * PDUs on the way in. createPDU seals the segments one by one through creatNetworkPDU and, for a
 * segmented message to a unicast address, files the unsealed segments in a process-wide table.
 * From there a timer and the block acknowledgements reaching incomingPDU drive the resends until
 * the message is settled or given up. Because the table is shared, the layer that receives an
 * acknowledgement need not be the one that sent the message. Lock order is the table's mutex
 * first, then a layer's own mutex_; the table's mutex is released before a resend is built or
 * written.
 */
#include "mesh/sig/network_layer.h"
#include "mesh/sig/mesh_bytes.h"
#include "mesh/sig/mesh_key_cache.h"

#include <map>
#include <tuple>

#include "foundation/bytes.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_stack_hooks.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/transport_nonce.h"

namespace vanyx {
using mesh_bytes::u16;
using mesh_bytes::u32;
namespace {

// Traced for a silent node: the timer fires with 3, 2 and 1 and resends what is still kept, then
// count 0 erases the entry. An acknowledgement that leaves segments missing starts the count at 3
// again.
constexpr int kNetworkRetransmissions = 3;


// Segments of sent segmented messages awaiting acknowledgement, keyed by network key, destination and
// SeqZero (SeqZero 0 is a SeqZero like any other).
struct NetworkPendingKey {
  // The key as hex text, which networkResend turns back into bytes when it has to build a sender.
  std::string netKey;
  uint16_t dst = 0;
  uint32_t seqZero = 0;
  bool operator<(const NetworkPendingKey& o) const {
    return std::tie(netKey, dst, seqZero) < std::tie(o.netKey, o.dst, o.seqZero);
  }
};

struct NetworkPending {
  // Slot i is the segment that bit i of a block acknowledgement stands for, so an acknowledged
  // segment is emptied in place; removing it would shift the later ones. The slots hold lower
  // transport segments, not sealed PDUs, because a resend needs a new sequence number and
  // therefore a new encryption.
  std::vector<Bytes> slots;
  std::shared_ptr<LowerTransportLayer> transport;
  std::shared_ptr<NetworkLayer> sender;  // builds the resends; kept until the message is settled
  Bytes netKey;
  // Weak, so a waiting message does not keep the node writer alive; once the writer is gone, the
  // next timer run drops the entry.
  std::weak_ptr<MeshNodeWriter> node;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer;
};

struct NetworkPendingTable {
  // Not recursive: networkSendSegmentMessage locks it itself, so its callers must have released
  // it.
  std::mutex mutex;
  std::map<NetworkPendingKey, NetworkPending> entries;
};

NetworkPendingTable& networkPendingTable() {
  static NeverDestroyed<NetworkPendingTable> instance;
  return *instance;
}

void networkSendSegmentMessage(const NetworkPendingKey& key, int repeatCount);

// Rebuilds the given segments with new sequence numbers and writes them through the message's node.
void networkResend(const NetworkPendingKey& key, const std::vector<Bytes>& missing, std::shared_ptr<NetworkLayer> sender,
            std::shared_ptr<LowerTransportLayer> transport, std::shared_ptr<MeshNodeWriter> node) {
  // The entry has no sender when the NetworkLayer that ran createPDU was not owned by a
  // shared_ptr; a layer with the same key and transport then stands in.
  if (!sender) sender = std::make_shared<NetworkLayer>(transport, vanyxsdk_dataFromHexString(key.netKey));
  for (const auto& segment : missing) {
    const auto pdu = sender->creatNetworkPDU(segment, *transport);
    if (!pdu) break;
    // Proxy PDU header: 0x00 marks a complete network PDU.
    Bytes proxy{0x00};
    vanyxsdk_appendBytes(proxy, *pdu);
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "send repeat PDUData {}", vanyxsdk_hexString(proxy));
    if (!LowerTransportLayer::writeProxyPDU(*node, proxy)) {
      // The link is down: the retransmission timer below runs out and the message fails as unacknowledged.
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "repeat not sent: the node's link is down");
      break;
    }
  }
  // Reached after a break as well, so a resend that stopped halfway still has a timer that leads
  // to another try or to the end of the entry.
  networkSendSegmentMessage(key, kNetworkRetransmissions);
}

// Every segment still kept is taken as missing.
void networkOnRetransmissionTimer(const NetworkPendingKey& key, int repeatCount) {
  std::vector<Bytes> missing;
  std::shared_ptr<NetworkLayer> sender;
  std::shared_ptr<LowerTransportLayer> transport;
  std::shared_ptr<MeshNodeWriter> node;
  std::shared_ptr<VanyxSIGMeshGCDTimer> firing;
  {
    auto& t = networkPendingTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.entries.find(key);
    if (it == t.entries.end()) return;
    // Holding the running timer here keeps it alive until this function returns, even though the
    // entry is erased or given another timer meanwhile.
    firing = std::move(it->second.timer);
    node = it->second.node.lock();
    if (!node) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "no node left for the segments of {:04x}, dropped", key.seqZero);
      t.entries.erase(it);
      return;
    }
    for (const auto& slot : it->second.slots)
      if (!slot.empty()) missing.push_back(slot);
    sender = it->second.sender;
    transport = it->second.transport;
  }
  // Done outside the lock, on the shared_ptr copies taken above, since networkResend locks the
  // table again to set its timer.
  if (!missing.empty()) networkResend(key, missing, sender, transport, node);
  // networkResend has just set a timer with the full count; this call replaces it with one that
  // counts down. In the opposite order the count would stay at 3 and resends to a silent node
  // would not end.
  networkSendSegmentMessage(key, repeatCount - 1);
}

void networkSendSegmentMessage(const NetworkPendingKey& key, int repeatCount) {
  std::shared_ptr<VanyxSIGMeshGCDTimer> previous;
  auto& t = networkPendingTable();
  std::lock_guard lock(t.mutex);
  const auto it = t.entries.find(key);
  if (it == t.entries.end()) return;
  // Declared before the lock, `previous` is destroyed after the mutex is released. It is
  // invalidated before a new timer is set, so one message does not have two timers running.
  previous = std::move(it->second.timer);
  if (previous) previous->invalidate();
  if (repeatCount < 1) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "segments of {:04x} were not all acknowledged, given up", key.seqZero);
    t.entries.erase(it);
    return;
  }
  // A wait of 0.5 to 1.499 seconds: a random value of 2734 gives 734 + 500, so 1.234 seconds.
  const double interval = (vanyxsdk_randomUInt32() % 1000 + 500) / 1000.0;
  // The callback holds a copy of the key, not a pointer to the entry: if the message is settled
  // before the timer fires, the lookup finds nothing and the work ends there.
  it->second.timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      interval, false, mainQueue(), [key, repeatCount] { networkOnRetransmissionTimer(key, repeatCount); });
}

}  // namespace

// The second initialiser reads stateManager_, as `state` is already moved from; stateManager_ must
// therefore be declared before lowerTransport_ in the class.
NetworkLayer::NetworkLayer(std::shared_ptr<MeshStateManager> state)
    : stateManager_(std::move(state)), lowerTransport_(LowerTransportLayer::initWithStateManager(stateManager_)) {
  // A copy taken once: a later index in the manager reaches decodePDU through setIvIndex.
  if (stateManager_) ivIndex_ = stateManager_->receiveIvIndex();
}

NetworkLayer::NetworkLayer(std::shared_ptr<LowerTransportLayer> lowerTransport, Bytes netKey)
    : lowerTransport_(std::move(lowerTransport)), netKey_(std::move(netKey)) {
  if (!lowerTransport_) return;
  // The state found for the key goes to the lower transport layer, not to stateManager_, so
  // networkKey() answers with the key given here.
  if (auto state = vanyxMeshStateWithNetKey(netKey_)) lowerTransport_->setMeshStateManager(std::move(state));
}

Bytes NetworkLayer::networkKey() const {
  if (stateManager_) {
    // Read anew on each call, so a layer with a manager follows its switch to the quick key and
    // back.
    Bytes key = stateManager_->netKey();
    if (!key.empty()) return key;
  }
  return netKey_;
}

Bytes NetworkLayer::ivIndex() const {
  std::lock_guard lock(mutex_);
  return ivIndex_;
}

void NetworkLayer::setIvIndex(Bytes ivIndex) {
  // Must come before the move below, which would leave nothing to pass on.
  if (lowerTransport_) lowerTransport_->setParamsIvIndex(ivIndex);
  std::lock_guard lock(mutex_);
  ivIndex_ = std::move(ivIndex);
}

void NetworkLayer::setNode(std::weak_ptr<MeshNodeWriter> node) {
  if (lowerTransport_) lowerTransport_->setNode(node);
  std::lock_guard lock(mutex_);
  node_ = std::move(node);
}

uint32_t NetworkLayer::numberWithHexString(std::string_view hex) { return VanyxSDKUtil::vanyxsdk_getIntValueByHex(hex); }

std::optional<Bytes> NetworkLayer::creatNetworkPDU(const Bytes& lowerPdu, const LowerTransportLayer& transport) const {
  const LowerTransportPDUParams p = transport.params();
  VanyxSDKOpenSSLHelper helper;
  const auto keys = MeshKeyCache::networkKeys(networkKey());
  if (!keys || p.ivIndex.size() != 4 || p.sourceAddress.size() != 2 || p.destinationAddress.size() != 2 ||
      p.ttl.empty() || !p.sequenceNumber)
    return std::nullopt;
  // Taken after the checks, so a call refused by them uses no number. If sealing fails later the
  // number stays spent: a gap does no harm, while a number used twice under one key would repeat a
  // nonce.
  const auto seqValue = p.sequenceNumber->takeSequenceNumber();
  if (!seqValue) return std::nullopt;
  const Bytes seq = SequenceNumber::convertToDataWithNumber(*seqValue);
  const bool ctl = !p.ctl.empty() && p.ctl[0] == 1;
  const uint8_t ttl = p.ttl[0] & 0x7F;
  // CTL is the top bit and TTL the lower seven: TTL 8 gives 0x88 for a control message and 0x08
  // for an access message.
  const Bytes ctlTtl{static_cast<uint8_t>((ctl ? 0x80 : 0) | ttl)};
  // Only proxy configuration messages take the proxy nonce; a TTL of 0 alone does not.
  const TransportNonce nonce =
      p.isProxyConfiguration
          ? TransportNonce::initProxyNonceWithIVIndex(p.ivIndex, seq, p.sourceAddress)
          : TransportNonce::initNetworkNonceWithIVIndex(p.ivIndex, Bytes{static_cast<uint8_t>(ctl)}, Bytes{ttl}, seq,
                                                        p.sourceAddress);
  Bytes plain = p.destinationAddress;
  plain.insert(plain.end(), lowerPdu.begin(), lowerPdu.end());
  // The destination is encrypted together with the segment. The MIC has 8 bytes for control
  // messages and 4 for others, the same choice decodePDU makes from the CTL bit.
  const Bytes sealed = helper.calculateCCM(plain, keys->encryptionKey, nonce.data(),
                                           static_cast<uint8_t>(plain.size() % 256), ctl ? 8 : 4);
  const Bytes header = helper.obfuscateENCPDU(sealed, ctlTtl, seq, p.ivIndex, keys->privacyKey, p.sourceAddress);
  if (sealed.empty() || header.size() != 6) return std::nullopt;
  Bytes pdu{static_cast<uint8_t>((p.ivIndex[3] & 1) << 7 | (keys->nid & 0x7F))};
  pdu.insert(pdu.end(), header.begin(), header.end());
  pdu.insert(pdu.end(), sealed.begin(), sealed.end());
  return pdu;
}

std::optional<std::vector<Bytes>> NetworkLayer::createPDU() {
  if (!lowerTransport_) return std::nullopt;
  const LowerTransportPDUParams p = lowerTransport_->params();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "send networkLayer iv\uff1a{}", vanyxsdk_hexString(p.ivIndex));
  if (!p.sequenceNumber) return std::nullopt;
  const std::vector<Bytes> segments = lowerTransport_->createPDU();
  if (segments.empty()) return std::nullopt;
  // The whole message or nothing: a message is not begun when the counter cannot finish it.
  if (uint64_t{p.sequenceNumber->count()} + segments.size() - 1 > SequenceNumber::kLastSequenceNumber) {
    // With 3 segments, a count two below the last number still passes, as count + 2 equals it; one
    // higher ends here. The sum is made in 64 bits so that it cannot wrap.
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "sequence numbers of this network key are used up, nothing is sent");
    return std::nullopt;
  }
  // The low 13 bits of the message's first sequence number, for example 0x012345 gives 0x0345.
  // Read before the loop, because sealing moves the counter on.
  const uint32_t seqZero = p.sequenceNumber->count() & 0x1FFF;
  std::vector<Bytes> result;
  for (const auto& segment : segments) {
    auto pdu = creatNetworkPDU(segment, *lowerTransport_);
    // Numbers taken for earlier segments stay used, and nothing is filed for acknowledgement.
    if (!pdu) return std::nullopt;
    result.push_back(std::move(*pdu));
  }
  const bool segmented = !p.segmented.empty() && p.segmented[0] == 1;
  // Segmented messages to a group or virtual address are not acknowledged: only unicast ones are kept.
  if (segmented && MeshAddressTypes::convertTypeFromData(p.destinationAddress) == MeshAddressTypes::Unicast) {
    const NetworkPendingKey key{vanyxsdk_hexString(networkKey()), u16(p.destinationAddress), seqZero};
    {
      auto& t = networkPendingTable();
      std::lock_guard lock(t.mutex);
      NetworkPending entry;
      entry.slots = segments;
      entry.transport = lowerTransport_;
      entry.sender = weak_from_this().lock();
      {
        std::lock_guard own(mutex_);
        entry.node = node_;
      }
      // SeqZero comes round again after 8192 numbers, so an older message may still sit under this
      // key; its timer is stopped before the new entry takes its place.
      if (auto old = t.entries.find(key); old != t.entries.end() && old->second.timer) old->second.timer->invalidate();
      t.entries[key] = std::move(entry);
    }
    // The first wait starts here, before the caller has the PDUs to write.
    networkSendSegmentMessage(key, kNetworkRetransmissions);
  }
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "before code weifenbao {} PDUs", result.size());
  return result;
}

std::optional<NetworkMessage> NetworkLayer::decodePDU(const Bytes& pdu, bool isProxyConfiguration) const {
  // Header, DST, one transport byte and the shortest NetMIC: anything shorter cannot be a network PDU.
  if (pdu.size() < 14) return std::nullopt;
  VanyxSDKOpenSSLHelper helper;
  const auto keys = MeshKeyCache::networkKeys(networkKey());
  if (!keys) return std::nullopt;
  const Bytes current = ivIndex();
  if (((keys->nid ^ pdu[0]) & 0x7F) != 0) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "NID did not match packet data, message is malfromed. NOOP,IV: {}  IVI|NID:{:02x}",
               vanyxsdk_hexString(current), pdu[0]);
    return std::nullopt;
  }
  if (current.size() != 4) return std::nullopt;
  // The IVI bit picks the current IV index or the one before it.
  uint32_t iv = u32(current);
  if ((iv & 1) != (pdu[0] >> 7)) {
    // With index 6 and an IVI bit of 1 the message belongs to index 5. Index 0 has none before it,
    // so a mismatch there is refused.
    if (iv == 0) return std::nullopt;
    --iv;
  }
  const Bytes ivIndex{static_cast<uint8_t>(iv >> 24), static_cast<uint8_t>(iv >> 16), static_cast<uint8_t>(iv >> 8),
                      static_cast<uint8_t>(iv)};
  // The header has to be cleared before decryption: its CTL bit gives the MIC size, and its TTL,
  // SEQ and SRC go into the nonce. Clear bytes 88 000102 0005 mean control, TTL 8, SEQ 000102 and
  // source 0005.
  const Bytes clear = helper.deobfuscateENCPDU(pdu, ivIndex, keys->privacyKey);
  if (clear.size() != 6) return std::nullopt;
  const bool ctl = clear[0] & 0x80;
  const size_t micSize = ctl ? 8 : 4;
  // The size is checked again now that the MIC size is known: a control PDU needs 18 bytes, so one
  // of 14 to 17 passed the first check but stops here, before the iterators below could cross.
  if (pdu.size() < 7 + 2 + 1 + micSize) return std::nullopt;
  NetworkMessage m;
  m.ctlData = Bytes{static_cast<uint8_t>(ctl ? 1 : 0)};
  m.ttl = Bytes{static_cast<uint8_t>(clear[0] & 0x7F)};
  m.seq = Bytes(clear.begin() + 1, clear.begin() + 4);
  m.src = Bytes(clear.begin() + 4, clear.end());
  m.ivIndex = ivIndex;
  const Bytes cipher(pdu.begin() + 7, pdu.end() - static_cast<ptrdiff_t>(micSize));
  const Bytes mic(pdu.end() - static_cast<ptrdiff_t>(micSize), pdu.end());
  const TransportNonce nonce = isProxyConfiguration
                                   ? TransportNonce::initProxyNonceWithIVIndex(ivIndex, m.seq, m.src)
                                   : TransportNonce::initNetworkNonceWithIVIndex(ivIndex, m.ctlData, m.ttl, m.seq, m.src);
  m.pdu = helper.calculateDecryptedCCM(cipher, keys->encryptionKey, nonce.data(), 0, mic);
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "Sequence: {}, SRC: {},dst: {}, ttl: {}, MICSize: {}, encpduSz: {} ivIndex:{}",
             vanyxsdk_hexString(m.seq), vanyxsdk_hexString(m.src),
             m.pdu.size() >= 2 ? vanyxsdk_hexString(Bytes(m.pdu.begin(), m.pdu.begin() + 2)) : std::string(),
             m.ttl[0], micSize, cipher.size(), vanyxsdk_hexString(ivIndex));
  // Two destination bytes and at least one transport byte are needed; an empty decryption result
  // ends here too.
  if (m.pdu.size() < 3) return std::nullopt;
  // A source is always a unicast address.
  if (MeshAddressTypes::convertTypeFromData(m.src) != MeshAddressTypes::Unicast) return std::nullopt;
  // The destination is copied, not cut off: m.pdu still begins with it when it goes to the lower
  // transport layer.
  m.dest = Bytes(m.pdu.begin(), m.pdu.begin() + 2);
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "decrypted network PDU = {}", vanyxsdk_hexString(m.pdu));
  return m;
}

MeshIncomingResult NetworkLayer::incomingPDU(const Bytes& pdu) {
  const auto message = decodePDU(pdu, false);
  if (!message) return {};
  auto result = lowerTransport_->appendWithIncomingPDU(message->pdu, message->ctlData, message->ttl, message->src,
                                                       message->dest, message->ivIndex, message->seq);
  // An acknowledgement is used up here, and the caller gets an empty result as if nothing had
  // arrived.
  if (result.ack) {
    handleSegmentControlMessageAck(*result.ack);
    return {};
  }
  return result;
}

void NetworkLayer::handleProxyConfiguration(const Bytes& pdu) {
  const auto message = decodePDU(pdu, true);
  if (!message || message->dest != Bytes{0x00, 0x00}) return;
  std::shared_ptr<MeshNodeWriter> node;
  {
    std::lock_guard lock(mutex_);
    node = node_.lock();
  }
  // The source of a proxy configuration message is taken as the address of the connected node, but
  // an id already set is not overwritten.
  if (node && node->nodeId().empty()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "proxy nodeId: {} ", vanyxsdk_hexString(message->src));
    node->setNodeId(vanyxsdk_hexString(message->src));
  }
}

void NetworkLayer::handleSegmentControlMessageAck(const SegmentAckMessage& ack) {
  if (ack.src.size() != 2) return;
  // The node answered: its online query waits no longer. A sending layer has no mesh state and tells no one.
  if (stateManager_) vanyxMeshNodeDidReport(stateManager_->meshId(), vanyxsdk_hexString(ack.src));
  // The acknowledgement's source is the destination the message was sent to, which is how
  // createPDU filed it.
  const NetworkPendingKey key{vanyxsdk_hexString(networkKey()), u16(ack.src), ack.sequenceZero & 0x1FFF};
  std::vector<Bytes> missing;
  std::shared_ptr<NetworkLayer> sender;
  std::shared_ptr<LowerTransportLayer> transport;
  std::shared_ptr<MeshNodeWriter> node;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer;
  {
    auto& t = networkPendingTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.entries.find(key);
    if (it == t.entries.end()) return;
    timer = std::move(it->second.timer);
    if (timer) timer->invalidate();
    // An acknowledgement without a block field counts as 0 and so cancels the message as well.
    const uint32_t bits = ack.blockAck ? u32(*ack.blockAck) : 0;
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "segmentData of {:04x}, block ack {:08x}", key.seqZero, bits);
    if (bits == 0) {
      // The node cancels the message (it cannot take it now).
      t.entries.erase(it);
      return;
    }
    auto& slots = it->second.slots;
    // With three segments and block ack 0x5, slots 0 and 2 are emptied and slot 1 is resent. Slots
    // emptied by an earlier acknowledgement are skipped even if their bit is now 0.
    for (size_t i = 0; i < slots.size(); ++i) {
      if (bits & (1u << i))
        slots[i].clear();
      else if (!slots[i].empty())
        missing.push_back(slots[i]);
    }
    if (missing.empty()) {
      t.entries.erase(it);
      return;
    }
    {
      std::lock_guard own(mutex_);
      // The node this layer is connected through comes first; the one the message was sent through
      // is the fallback.
      node = node_.lock();
    }
    if (!node) node = it->second.node.lock();
    if (!node) {
      t.entries.erase(it);
      return;
    }
    sender = it->second.sender;
    transport = it->second.transport;
  }
  // The reply watch first: the node's report may be handled before the resend returns.
  if (stateManager_) vanyxMeshWatchNodeReply(stateManager_->meshId(), vanyxsdk_hexString(ack.src));
  networkResend(key, missing, sender, transport, node);
}

std::optional<std::vector<Bytes>> NetworkLayer::pendingSegments(const Bytes& netKey, const Bytes& dst,
                                                                 uint32_t seqZero) {
  auto& t = networkPendingTable();
  std::lock_guard lock(t.mutex);
  const auto it = t.entries.find(NetworkPendingKey{vanyxsdk_hexString(netKey), u16(dst), seqZero & 0x1FFF});
  if (it == t.entries.end()) return std::nullopt;
  // A copy in which acknowledged segments show as empty entries.
  return it->second.slots;
}

size_t NetworkLayer::pendingMessageCount() {
  auto& t = networkPendingTable();
  std::lock_guard lock(t.mutex);
  return t.entries.size();
}

void NetworkLayer::resetForTesting() {
  std::map<NetworkPendingKey, NetworkPending> dropped;
  {
    auto& t = networkPendingTable();
    std::lock_guard lock(t.mutex);
    // Swapped out under the lock, so that the timers are stopped and the entries destroyed after
    // it is released.
    dropped.swap(t.entries);
  }
  for (auto& [key, entry] : dropped)
    if (entry.timer) entry.timer->invalidate();
}

}  // namespace vanyx
