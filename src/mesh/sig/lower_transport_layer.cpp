/*
 * Splits outgoing upper transport data into lower transport PDUs, and checks, reassembles and
 * acknowledges incoming ones. Unfinished and recently finished messages live in one process-wide
 * table with its own mutex, shared by every layer object, while mutex_ guards the parameters,
 * state and node of a single object. An incoming segment is validated, matched to its table entry,
 * checked against the replay list and stored; the last missing one completes the message, which is
 * acknowledged and passed up. Acknowledgements are themselves control messages sent back down the
 * stack, and they are written with the table unlocked.
 */
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_bytes.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/control_message_pdu.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/mesh_stack_hooks.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/upper_transport_layer.h"

namespace vanyx {
using mesh_bytes::u16;
using mesh_bytes::u32;
using mesh_bytes::u24;

// Reassembly is keyed by the network key, both addresses and SeqZero, so stale segments of an unfinished
// message never mix into another sender's or a later one.
struct MeshReassemblyKey {
  // Hex text of the network key; removeReassemblyOfNetKey compares against the same form.
  std::string netKey;
  uint16_t src = 0;
  uint16_t dst = 0;
  uint16_t seqZero = 0;
  // Every field takes part in the order, because the map treats two keys as the same message when
  // neither sorts before the other.
  bool operator<(const MeshReassemblyKey& o) const {
    return std::tie(netKey, src, dst, seqZero) < std::tie(o.netKey, o.src, o.dst, o.seqZero);
  }
};

namespace {

// A completed message stays known this long, so its repeated segments are dropped (and acknowledged again).
constexpr auto kLowerCompletedWindow = std::chrono::seconds(5);
// Segments that arrive within this delay share one acknowledgement instead of drawing one each.
constexpr auto kLowerAcknowledgementDelay = std::chrono::milliseconds(20);


// The state of one segmented message. The values taken from its first stored segment stay fixed,
// and later segments have to match them.
struct LowerReassembly {
  uint32_t seqAuth = 0;
  uint32_t ivIndex = 0;
  uint8_t segN = 0;
  bool szMIC = false;
  bool ctl = false;
  uint8_t header = 0;  // byte 0 of the first segment seen: SEG, AKF and AID, or the control opcode
  // Keyed by segment number, so walking the map yields the message in order however the segments
  // arrived.
  std::map<uint8_t, Bytes> segments;
  MonoTime started;
  bool complete = false;
  MonoTime completedAt;
  // True while a partial acknowledgement is due. A timer callback that still runs after completion
  // finds it false and sends nothing.
  bool ackPending = false;
  TimerHandle ackTimer;

  // Bit n stands for segment n: holding segments 0 and 2 gives binary 101, or 5. Segment numbers
  // come from a 5-bit field, so the shift stays below 32.
  uint32_t blockAck() const {
    uint32_t bits = 0;
    for (const auto& [segO, bytes] : segments) bits |= 1u << segO;
    return bits;
  }
};

struct LowerReassemblyTable {
  std::mutex mutex;
  std::map<MeshReassemblyKey, LowerReassembly> entries;

  // The caller must hold the mutex. Unfinished entries age from their first segment, and later
  // segments do not extend that time; finished ones age from completion.
  void purgeLocked(MonoTime now) {
    const auto timeout = VanyxSIGMeshSettings::sharedInstance().incompleteMessageTimeout();
    for (auto it = entries.begin(); it != entries.end();) {
      const bool expired = it->second.complete ? now - it->second.completedAt >= kLowerCompletedWindow
                                               : now - it->second.started >= timeout;
      if (expired) {
        if (!it->second.complete)
          VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "incomplete segmented message from {:04x} expired", it->first.src);
        it->second.ackTimer.cancel();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

LowerReassemblyTable& lowerReassemblyTable() {
  // The table is not torn down at process exit, so a late timer callback still finds it.
  static NeverDestroyed<LowerReassemblyTable> instance;
  return *instance;
}

}  // namespace

LowerTransportPDUParams LowerTransportPDUParams::initWithUpperTransportData(Bytes data, Bytes ttl, Bytes ctl,
                                                                            Bytes ivIndex,
                                                                            std::shared_ptr<SequenceNumber> seq,
                                                                            Bytes src, Bytes dst, Bytes micSize,
                                                                            Bytes afk, Bytes aid, Bytes opcode) {
  LowerTransportPDUParams p;
  const bool isControl = !ctl.empty() && ctl[0] == 1;
  // Access data of up to 15 bytes and control data of up to 11 fit in one PDU: 15 bytes of access
  // data go out whole, 16 are segmented. The size has to be read before data is moved from on the
  // next line.
  p.segmented = Bytes{static_cast<uint8_t>(data.size() > (isControl ? 11u : 15u) ? 1 : 0)};
  p.upperTransportData = std::move(data);
  p.ttl = std::move(ttl);
  p.ctl = std::move(ctl);
  p.ivIndex = std::move(ivIndex);
  p.sequenceNumber = std::move(seq);
  p.sourceAddress = std::move(src);
  p.destinationAddress = std::move(dst);
  p.szMIC = std::move(micSize);
  p.appKeyFlag = std::move(afk);
  p.aid = std::move(aid);
  p.opcode = std::move(opcode);
  return p;
}

LowerTransportLayer::LowerTransportLayer(std::shared_ptr<MeshStateManager> state)
    : meshStateManager_(std::move(state)) {}

LowerTransportLayer::LowerTransportLayer(LowerTransportPDUParams params) : params_(std::move(params)) {}

LowerTransportPDUParams LowerTransportLayer::params() const {
  // Hands out a copy, so createPDU works on one consistent set of parameters even if the IV index
  // is changed meanwhile.
  std::lock_guard lock(mutex_);
  return params_;
}

void LowerTransportLayer::setParamsIvIndex(Bytes ivIndex) {
  std::lock_guard lock(mutex_);
  params_.ivIndex = std::move(ivIndex);
}

std::shared_ptr<MeshStateManager> LowerTransportLayer::meshStateManager() const {
  std::lock_guard lock(mutex_);
  return meshStateManager_;
}

void LowerTransportLayer::setMeshStateManager(std::shared_ptr<MeshStateManager> state) {
  std::lock_guard lock(mutex_);
  meshStateManager_ = std::move(state);
}

std::shared_ptr<MeshNodeWriter> LowerTransportLayer::node() const {
  std::shared_ptr<MeshNodeWriter> node;
  std::shared_ptr<MeshStateManager> state;
  {
    std::lock_guard lock(mutex_);
    node = node_.lock();
    state = meshStateManager_;
  }
  // The mutex is released by now, so the calls into the state and the quick-node lookup do not run
  // under it. The fallback applies only when no live node is set and the state is
  // quick-activating; the result can still be null.
  if (node || !state || !state->quickActiving()) return node;
  return vanyxMeshQuickNode(state->meshId());
}

void LowerTransportLayer::setNode(std::weak_ptr<MeshNodeWriter> node) {
  std::lock_guard lock(mutex_);
  node_ = std::move(node);
}

std::vector<Bytes> LowerTransportLayer::createPDU() const {
  const LowerTransportPDUParams p = params();
  const bool ctl = !p.ctl.empty() && p.ctl[0] == 1;
  const bool segmented = !p.segmented.empty() && p.segmented[0] == 1;
  const bool akf = !p.appKeyFlag.empty() && p.appKeyFlag[0] == 1;
  const uint8_t aid = p.aid.empty() ? 0 : static_cast<uint8_t>(p.aid[0] & 0x3F);
  const uint8_t opcode = p.opcode.empty() ? 0 : static_cast<uint8_t>(p.opcode[0] & 0x7F);
  const Bytes& data = p.upperTransportData;
  std::vector<Bytes> pdus;
  if (!segmented) {
    // The unsegmented header is one byte with the SEG bit clear: AID 0x26 under an application key
    // gives 0x66, a device key gives 0x00, and a control message gives its opcode.
    Bytes pdu{ctl ? opcode : static_cast<uint8_t>(akf ? 0x40 | aid : 0x00)};
    pdu.insert(pdu.end(), data.begin(), data.end());
    pdus.push_back(std::move(pdu));
    return pdus;
  }
  // SeqZero comes from the counter, so segmenting is impossible without one. Unsegmented PDUs
  // above do not need it.
  if (!p.sequenceNumber) return pdus;
  // Segments hold less than an unsegmented PDU, 12 bytes for access and 8 for control, because
  // their header takes four bytes instead of one.
  const auto ranges = VanyxSafeRange::calculateDataRanges(data, ctl ? 8 : 12);
  if (ranges.empty() || ranges.size() > kMeshMaxSegments) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "a message of {} bytes does not fit {} segments", data.size(), kMeshMaxSegments);
    return pdus;
  }
  // Low 13 bits of the sequence number. They are the same in each segment and tie the segments of
  // a message together.
  const uint32_t seqZero = p.sequenceNumber->count() & 0x1FFF;
  const uint32_t segN = static_cast<uint32_t>(ranges.size() - 1);
  const uint8_t szMIC = (!ctl && !p.szMIC.empty() && p.szMIC[0] == 1) ? 1 : 0;
  for (uint32_t i = 0; i < ranges.size(); ++i) {
    // Header layout: SEG, AKF and AID (or the opcode), then SZMIC (1 bit), SeqZero (13), SegO (5)
    // and SegN (5) packed over three bytes. For AID 0x26, SeqZero 0x1234, segment 1 of SegN 2 and
    // a short MIC the bytes are E6 48 D0 22.
    Bytes pdu{ctl ? static_cast<uint8_t>(0x80 | opcode) : static_cast<uint8_t>(akf ? 0xC0 | aid : 0x80),
              static_cast<uint8_t>(szMIC << 7 | seqZero >> 6),
              static_cast<uint8_t>((seqZero & 0x3F) << 2 | i >> 3),
              static_cast<uint8_t>((i & 7) << 5 | (segN & 0x1F))};
    pdu.insert(pdu.end(), data.begin() + ranges[i].from(), data.begin() + ranges[i].to());
    pdus.push_back(std::move(pdu));
  }
  return pdus;
}

MeshIncomingResult LowerTransportLayer::appendWithIncomingPDU(const Bytes& pdu, const Bytes& ctlByte, const Bytes&,
                                                              const Bytes& src, const Bytes& dst,
                                                              const Bytes& ivIndex, const Bytes& seq) {
  MeshIncomingResult none;
  // Two address bytes precede the transport PDU, so its header is at index 2 and three bytes are
  // the minimum. The other lengths are fixed because the fields are read as numbers below. A
  // dropped PDU is answered with the empty result.
  if (pdu.size() < 3 || src.size() != 2 || dst.size() != 2 || ivIndex.size() != 4 || seq.size() != 3) return none;
  setParamsIvIndex(ivIndex);
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "-- dst is : {}", vanyxsdk_hexString(Bytes(pdu.begin(), pdu.begin() + 2)));
  const auto state = meshStateManager();
  if (!state) return none;
  const bool ctl = !ctlByte.empty() && ctlByte[0] == 1;
  const uint8_t header = pdu[2];
  const bool seg = header & 0x80;
  const bool akf = header & 0x40;
  const Bytes aid{static_cast<uint8_t>(header & 0x3F)};
  const uint16_t srcNum = u16(src);
  const uint32_t iv = u32(ivIndex);
  const uint32_t seqNum = u24(seq);
  const auto replay = state->replayList();
  const bool known = state->isKnownSource(srcNum);

  if (!seg) {
    if (!replay->isAcceptable(srcNum, iv, seqNum, known)) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "replayed PDU from {} seq {}, dropped", vanyxsdk_hexString(src), vanyxsdk_hexString(seq));
      return none;
    }
    const Bytes body(pdu.begin() + 3, pdu.end());
    if (ctl && (header & 0x7F) == 0) {
      // Segment acknowledgement: OBO, SeqZero, RFU, then the 32-bit block acknowledgement.
      if (body.size() != 6) return none;
      SegmentAckMessage ack;
      // The shift removes the two reserved bits and the mask the OBO bit: 48 D0 reads as 0x48D0,
      // which gives SeqZero 0x1234.
      ack.sequenceZero = (u16(body) >> 2) & 0x1FFF;
      ack.blockAck = Bytes(body.begin() + 2, body.end());
      ack.src = src;
      ack.dst = dst;
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "ackmsg {}", vanyxsdk_hexString(*ack.blockAck));
      // An acknowledgement carries the network key's proof alone: only the mesh's own nodes get an entry
      // for one, so made-up sources cannot fill the list.
      if (known) replay->accept(srcNum, iv, seqNum, known);
      MeshIncomingResult result;
      result.ack = std::move(ack);
      return result;
    }
    // Any other control message (a heartbeat, say) carries the network key's proof alone as well: one of a
    // source that is not a node of the mesh is dropped unrecorded, or made-up sources would fill the list
    // and squat addresses before nodes are provisioned there.
    if (ctl && !known) return none;
    auto upper = UpperTransportLayer::initWithIncomingPDU(body, ctl, akf, aid, seq, src, dst, 0, ivIndex, state,
                                                          static_cast<uint8_t>(header & 0x7F));
    if (!upper) return none;
    // The sequence number is recorded only after the upper layer has taken the PDU. Recording it
    // earlier would let a PDU that does not decrypt use up the number and block the genuine one.
    if (!replay->accept(srcNum, iv, seqNum, known)) return none;
    return upper->assembleMessage();
  }

  // Two address bytes, four header bytes and at least one byte of data.
  if (pdu.size() < 7) return none;
  // A segmented control message is no better proven than an unsegmented one: only the mesh's own nodes.
  if (ctl && !known) return none;
  const bool szMIC = !ctl && (pdu[3] & 0x80);
  // Undoes the packing done in createPDU: 48 D0 22 yields SeqZero 0x1234, SegO 1 and SegN 2.
  const uint16_t seqZero = static_cast<uint16_t>((pdu[3] & 0x7F) << 6 | pdu[4] >> 2);
  const uint8_t segO = static_cast<uint8_t>((pdu[4] & 3) << 3 | pdu[5] >> 5);
  const uint8_t segN = pdu[5] & 0x1F;
  const Bytes segment(pdu.begin() + 6, pdu.end());
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "szMIC = {}, seqZero = {:04x}, segO = {}, segN = {}, segment = {}, sequence: {}, src:{}",
             szMIC ? 1 : 0, seqZero, segO, segN, vanyxsdk_hexString(segment), vanyxsdk_hexString(seq),
             vanyxsdk_hexString(src));
  const size_t fullSegment = ctl ? 8 : 12;
  // Only the last segment may be short. Segments are joined without offsets, so a short one in the
  // middle would shift everything after it.
  if (segO > segN || segment.size() > fullSegment || (segO < segN && segment.size() != fullSegment)) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "malformed segment {} of {} from {}, dropped", segO, segN, vanyxsdk_hexString(src));
    return none;
  }
  const Bytes ownAddress = state->sourceAddress();
  const bool toMe = dst == ownAddress;
  // Messages to the common subscription address are reassembled as well, but only those to the own
  // address are acknowledged.
  if (!toMe && dst != state->commonSubscriptionAddress()) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "invaild source {}, skip", vanyxsdk_hexString(dst));
    return none;
  }
  // SeqAuth from any segment: SEQ less its distance from SeqZero in the 13-bit space.
  const uint32_t distance = (seqNum - seqZero) & 0x1FFF;
  // The message would have begun before sequence number 0, and the subtraction below would wrap
  // around.
  if (seqNum < distance) return none;
  // With SEQ 0x021236 and SeqZero 0x1234 the distance is 2 and SeqAuth is 0x021234. The mask also
  // covers a wrap of the low 13 bits: SEQ 0x002001 with SeqZero 0x1FFF gives 0x001FFF.
  const uint32_t seqAuth = seqNum - distance;

  const MeshReassemblyKey key{vanyxsdk_hexString(state->netKey()), srcNum, u16(dst), seqZero};
  auto& t = lowerReassemblyTable();
  std::unique_lock lock(t.mutex);
  // Expired entries go first, so that they neither match this segment nor count against the
  // capacity.
  t.purgeLocked(Clock::monotonicNow());
  auto it = t.entries.find(key);
  if (it != t.entries.end()) {
    LowerReassembly& entry = it->second;
    if (entry.seqAuth == seqAuth && entry.ivIndex == iv && entry.complete) {
      VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "repeated segment message");
      // Read before unlocking, because the entry may be erased by another thread as soon as the
      // mutex is free.
      const uint32_t bits = entry.blockAck();
      lock.unlock();
      if (toMe) acknowledge(seqZero, bits, src);
      return none;
    }
    // The IV index sits above the 24-bit sequence number, so a newer index outranks any sequence
    // number: index 5 with 0x001234 is later than index 4 with 0xFFF234, though both share SeqZero
    // 0x1234.
    const uint64_t incoming = uint64_t{iv} << 24 | seqAuth, stored = uint64_t{entry.ivIndex} << 24 | entry.seqAuth;
    if (incoming < stored) return none;
    if (incoming > stored) {
      // A later message under the same SeqZero: the unfinished one is abandoned.
      entry.ackTimer.cancel();
      t.entries.erase(it);
      // Sends the segment on to the code below that starts a new entry.
      it = t.entries.end();
    } else if (entry.segN != segN || entry.szMIC != szMIC || entry.ctl != ctl || entry.header != header) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "segment of {:04x} does not match its message, dropped", seqZero);
      return none;
    }
  }
  // This comes after the test for finished messages: their SeqAuth is already in the replay list,
  // so a repeat would be refused here and never acknowledged again. SeqAuth is checked rather than
  // the segment's own number, which gives the segments of a message one common answer.
  if (!replay->isAcceptable(srcNum, iv, seqAuth, known)) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "replayed segment from {} seqAuth {:06x}, dropped", vanyxsdk_hexString(src), seqAuth);
    return none;
  }
  if (it == t.entries.end()) {
    // A full table turns away new messages only; segments of those already under way still get in.
    if (t.entries.size() >= VanyxSIGMeshSettings::sharedInstance().reassemblyCapacity()) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "reassembly table full, segment from {} dropped", vanyxsdk_hexString(src));
      return none;
    }
    LowerReassembly entry;
    entry.seqAuth = seqAuth;
    entry.ivIndex = iv;
    entry.segN = segN;
    entry.szMIC = szMIC;
    entry.ctl = ctl;
    entry.header = header;
    entry.started = Clock::monotonicNow();
    it = t.entries.emplace(key, std::move(entry)).first;
  }
  LowerReassembly& entry = it->second;
  if (entry.segments.count(segO)) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "repeated segment message");
    return none;
  }
  entry.segments.emplace(segO, segment);
  // node() takes mutex_ while the table's mutex is held. Code that holds mutex_ must therefore not
  // lock the table, or the two could deadlock.
  const auto writer = node();
  if (toMe && !writer) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "handle error node=null, {} {}", vanyxsdk_hexString(dst), vanyxsdk_hexString(ownAddress));
    return none;
  }
  // Segment numbers do not exceed SegN and repeats were turned away, so comparing the count is
  // enough to know that none is missing.
  if (entry.segments.size() < size_t{segN} + 1u) {
    if (toMe && !entry.ackPending) {
      entry.ackPending = true;
      // The timer holds a weak reference and a copy of the key, so it neither keeps this layer
      // alive nor points into the table.
      std::weak_ptr<LowerTransportLayer> weak = weak_from_this();
      entry.ackTimer = TimerService::shared().schedule(mainQueue(), kLowerAcknowledgementDelay, [weak, key] {
        if (auto self = weak.lock()) self->sendPendingAcknowledgement(key);
      });
    }
    return none;
  }
  // Complete.
  entry.complete = true;
  entry.completedAt = Clock::monotonicNow();
  entry.ackPending = false;
  entry.ackTimer.cancel();
  Bytes whole;
  for (const auto& [o, bytes] : entry.segments) whole.insert(whole.end(), bytes.begin(), bytes.end());
  const uint32_t bits = entry.blockAck();
  // Acknowledging and decrypting run without the table's lock; entry must not be used from here
  // on.
  lock.unlock();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "---- Incoming PDU {} ---- seg-N = {}", vanyxsdk_hexString(whole), segN);
  if (toMe) acknowledge(seqZero, bits, src);
  // The sender encrypted the whole message under its first sequence number, so the nonce needs
  // SeqAuth and not the number of the segment that happened to complete it.
  const Bytes seqAuthBytes = SequenceNumber::convertToDataWithNumber(seqAuth);
  auto upper = UpperTransportLayer::initWithIncomingPDU(whole, ctl, akf, aid, seqAuthBytes, src, dst, szMIC ? 1 : 0,
                                                        ivIndex, state, static_cast<uint8_t>(header & 0x7F));
  if (!upper) {
    // Not authentic: nothing of it stays.
    std::lock_guard relock(t.mutex);
    // Erased by key, since the iterator may have become invalid while the table was unlocked.
    t.entries.erase(key);
    return none;
  }
  if (!replay->accept(srcNum, iv, seqAuth, known)) return none;
  return upper->assembleMessage();
}

void LowerTransportLayer::sendPendingAcknowledgement(const MeshReassemblyKey& key) {
  auto& t = lowerReassemblyTable();
  std::unique_lock lock(t.mutex);
  // The entry is looked up again because it may have expired, been removed or been completed since
  // the timer was set.
  const auto it = t.entries.find(key);
  if (it == t.entries.end() || !it->second.ackPending) return;
  it->second.ackPending = false;
  // Taken when the timer fires, so segments that arrived during the delay are included.
  const uint32_t bits = it->second.blockAck();
  lock.unlock();
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "sendPendingAcknowledgementForSeqZero seq {:04x}", key.seqZero);
  // The acknowledgement goes back to the message's source, whose address is turned back into two
  // big-endian bytes.
  acknowledge(key.seqZero, bits, Bytes{static_cast<uint8_t>(key.src >> 8), static_cast<uint8_t>(key.src)});
}

void LowerTransportLayer::acknowledge(uint32_t seqZero, uint32_t blockAck,
                                      const Bytes& sender) {
  if (const auto data = acknowlegdeWithSeqZero(seqZero, blockAck, sender)) acknowlegeSegmentWithAckData(*data);
}

std::optional<Bytes> LowerTransportLayer::acknowlegdeWithSeqZero(uint32_t seqZero, uint32_t blockAck,
                                                                 const Bytes& dst) const {
  const auto state = meshStateManager();
  if (!state || !state->seq()) return std::nullopt;
  // SeqZero sits above two reserved bits with OBO left at 0, followed by the 32-bit block
  // acknowledgement. SeqZero 0x1234 with segments 0 and 2 received gives 48 D0 00 00 00 05.
  const Bytes parameters{static_cast<uint8_t>((seqZero >> 6) & 0x7F), static_cast<uint8_t>((seqZero & 0x3F) << 2),
                         static_cast<uint8_t>(blockAck >> 24),        static_cast<uint8_t>(blockAck >> 16),
                         static_cast<uint8_t>(blockAck >> 8),         static_cast<uint8_t>(blockAck)};
  ControlMessagePDU control(parameters, Bytes{0x00}, state->netKey(), state->seq(), state->ivIndex(),
                            state->sourceAddress(), dst, state->ttl());
  const auto pdus = control.assembleNetworkPDU();
  if (!pdus || pdus->empty()) return std::nullopt;
  // Proxy PDU header for a complete network PDU. Taking the front PDU is enough, because six bytes
  // of parameters stay within the 11 that a control message carries unsegmented.
  Bytes proxy{0x00};
  proxy.insert(proxy.end(), pdus->front().begin(), pdus->front().end());
  return proxy;
}

void LowerTransportLayer::acknowlegeSegmentWithAckData(const Bytes& data) const {
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "Sending acknowledgement: {}", vanyxsdk_hexString(data));
  // The sender repeats what it hears no acknowledgement of: a refused one costs a repeat, not a message.
  if (const auto writer = node(); writer && !writeProxyPDU(*writer, data)) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "acknowledgement not sent: the node's link is down");
  }
}

bool LowerTransportLayer::writeProxyPDU(MeshNodeWriter& node, const Bytes& proxyPdu) {
  // An empty PDU counts as sent; this also keeps the read of the first byte below valid.
  if (proxyPdu.empty()) return true;
  const size_t limit = node.maximumWriteValueLength();
  if (proxyPdu.size() <= limit) return node.writeData(proxyPdu);
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Maximum write length is shorter than ACK PDU, will Segment");
  const uint8_t type = proxyPdu[0] & 0x3F;
  // Each piece gets a header byte of its own, hence the limit less one; the cap of 19 keeps a
  // write within 20 bytes. The lower bound of 1 keeps the split going for tiny limits.
  const size_t piece = std::clamp<size_t>(limit > 1 ? limit - 1 : 1, 1, 19);
  const Bytes body(proxyPdu.begin() + 1, proxyPdu.end());
  const auto ranges = VanyxSafeRange::calculateDataRanges(body, static_cast<int32_t>(piece));
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The top two bits mark the first (0x40), middle (0x80) and last (0xC0) piece. With a limit of
    // 20, a 30-byte PDU has 29 bytes after its header and goes out as 19 bytes under 0x40 and 10
    // under 0xC0, each joined with the type.
    const uint8_t sar = i == 0 ? 0x40 : i + 1 == ranges.size() ? 0xC0 : 0x80;
    Bytes out{static_cast<uint8_t>(sar | type)};
    vanyxsdk_appendBytes(out, body.begin() + ranges[i].from(), body.begin() + ranges[i].to());
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Sending Ack segment : {}", vanyxsdk_hexString(out));
    // The rest is useless to the receiver once a piece is lost, so the first refused write ends
    // the transfer.
    if (!node.writeData(out)) return false;
  }
  return true;
}

size_t LowerTransportLayer::reassemblyCount() {
  auto& t = lowerReassemblyTable();
  std::lock_guard lock(t.mutex);
  // Expired entries are left out of the count, but finished messages still inside their window are
  // included.
  t.purgeLocked(Clock::monotonicNow());
  return t.entries.size();
}

void LowerTransportLayer::removeReassemblyOfNetKey(const Bytes& netKey) {
  if (netKey.empty()) return;
  const std::string key = vanyxsdk_hexString(netKey);
  auto& t = lowerReassemblyTable();
  std::lock_guard lock(t.mutex);
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    if (it->first.netKey == key) {
      // Cancelled before the entry goes, as in purgeLocked. A callback already under way finds no
      // entry for its key and returns.
      it->second.ackTimer.cancel();
      it = t.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void LowerTransportLayer::resetForTesting() {
  auto& t = lowerReassemblyTable();
  std::lock_guard lock(t.mutex);
  // Timers are stopped before the entries that hold their handles are cleared.
  for (auto& [key, entry] : t.entries) entry.ackTimer.cancel();
  t.entries.clear();
}

}  // namespace vanyx
