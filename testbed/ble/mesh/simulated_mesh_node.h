// A simulated SIG mesh node for tests, written from Bluetooth mesh (Mesh Profile, Mesh Model) on
// MeshNodeCore, independently of the SDK's mesh code: a configuration server (composition data, AppKey Add,
// Model App Bind, Network Transmit, Node Identity, Node Reset, Relay, model subscriptions and the vendor
// model subscription list), Generic OnOff, Light Lightness, CTL and HSL servers, and the vendor model
// 07D0:0004 as a DP server (vendor DP records written by C9/CA and by the TID message C8, which its
// acknowledgement CB answers; queries CC, the node status query 80 01 among them; data status CD, also of
// its own accord; TID data CE that the node sends of its own accord), with one Generic OnOff state per
// element; scenes and local linkages (D0 D0 07) it keeps and answers (D1 D0 07), the linkages with their
// hashes. It takes and answers network PDUs; a
// SimulatedMeshNetwork carries them between nodes.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::testbed {

class SimulatedMeshNode {
 public:
  struct Element {
    std::vector<uint16_t> sigModels;
    std::vector<uint32_t> vendorModels;  // company << 16 | model
  };
  struct Faults {
    bool silent = false;                    // answers nothing
    std::set<uint32_t> silentFor;           // answers nothing to these opcodes
    // Answers this status byte to these opcodes (for the TID message C8 D0 07: the error byte of its CB).
    std::map<uint32_t, uint8_t> statusFor;
    std::optional<uint16_t> wrongBoundModel;  // Model App Status names this model instead
    // Every answer leaves this much later (SDK clock); the network carrying the node keeps the delay.
    Duration late = Duration::zero();
    // The first sending of this segment (SegO) of the node's next segmented message is lost on the air;
    // the resend a block acknowledgement asks for goes out.
    std::optional<uint8_t> dropSegment;
    // The node's data statuses CD that carry DP records end in a broken record: one that claims more bytes
    // than follow (a string of length 9 with one byte), or one of the unknown type 6.
    enum class BrokenRecord { kNone, kPastPayload, kUnknownType };
    BrokenRecord brokenRecord = BrokenRecord::kNone;
  };
  // One subscription: element address, group address, model (SIG model id, or company << 16 | model).
  using Subscription = std::tuple<uint16_t, uint16_t, uint32_t>;

  // `versionId`: the composition data's VID.
  SimulatedMeshNode(MeshNodeCore::Config config, std::vector<Element> elements, uint16_t productId = 0x0001,
                    uint16_t versionId = 0x0001);

  uint16_t address() const;
  // The node's core, for sample data and IV index changes; the node's own calls lock it.
  MeshNodeCore& core() { return core_; }
  void setIvIndex(uint32_t iv);
  void setFaults(Faults faults);
  Faults faults() const;
  // Takes a network PDU; answers the network PDUs the node sends in return.
  std::vector<Bytes> receive(const Bytes& networkPdu);
  // A segment to the node's own address that leaves its message incomplete starts the Mesh Profile's
  // acknowledgement timer (150 ms + 50 ms per TTL of the segment); the network runs it and then asks for
  // the block acknowledgement of what has arrived by then (none once the message is complete).
  struct PendingAcknowledgement {
    uint16_t src = 0;
    uint16_t seqZero = 0;
    Duration delay{};
  };
  std::vector<PendingAcknowledgement> takePendingAcknowledgements();
  std::optional<Bytes> acknowledgeIfIncomplete(uint16_t src, uint16_t seqZero);
  // Decodes a network PDU under the node's keys (for relaying), and seals one again with a new TTL.
  std::optional<MeshNodeCore::Decoded> decode(const Bytes& networkPdu, bool proxyNonce = false) const;
  Bytes reencode(const MeshNodeCore::Decoded& decoded, uint8_t ttl);
  // A proxy configuration message from the node (proxy nonce, TTL 0, to 0000).
  Bytes proxyConfiguration(const Bytes& transportPdu);
  // TID data the node reports of its own accord: CE D0 07, its next TID, 01 and the DP records, to `dst`.
  std::vector<Bytes> tidData(uint16_t dst, const Bytes& records);
  // A data status CD D0 07 of its own accord: 01 and the records of the DPs it holds with these ids (every
  // DP it holds when none are named), as a node reports a change made on the device itself.
  std::vector<Bytes> dataReport(uint16_t dst, const std::vector<uint8_t>& ids = {});
  // Any data status payload of its own accord (CD D0 07 and `payload`), to `dst`.
  std::vector<Bytes> dataStatus(uint16_t dst, const Bytes& payload);
  // Requests a node makes of its own accord, as data statuses: the time (02 01 and the flags of what it
  // wants), the daylight-saving period (03 01 and its flags), a fitting message (90, its length byte, then
  // the type byte, the 6 MAC bytes, the group id and the 2 authentication bytes).
  std::vector<Bytes> timeRequest(uint16_t dst, uint8_t flags);
  std::vector<Bytes> daylightSavingRequest(uint16_t dst, uint8_t flags);
  std::vector<Bytes> fittingMessage(uint16_t dst, uint8_t type, const Bytes& mac, uint8_t groupId, const Bytes& auth);

  // What the node was asked and holds.
  std::vector<uint32_t> opcodesReceived() const;
  bool hasAppKey() const;
  std::vector<std::pair<uint16_t, uint32_t>> boundModels() const;  // element, model
  std::vector<std::pair<uint16_t, uint16_t>> subscriptions() const;  // element, group
  std::vector<Subscription> modelSubscriptions() const;
  // The Generic OnOff state of an element (0 the primary one).
  uint8_t onOff(uint16_t element = 0) const;
  struct LightState {
    uint16_t lightness = 0;
    uint16_t temperature = 0;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    uint8_t mode = 0;  // the vendor light mode
  };
  LightState light() const;
  // The vendor DPs the node holds: type byte and value bytes by DP id.
  struct VendorDp {
    uint8_t type = 0;
    Bytes value;
    bool operator==(const VendorDp&) const = default;
  };
  std::map<uint8_t, VendorDp> vendorDps() const;
  void setVendorDp(uint8_t id, VendorDp dp);
  uint8_t networkTransmit() const;
  bool relayEnabled() const;
  // The proxy feature as the maker's vendor switch (07 00 0x) left it; on at first.
  bool proxyEnabled() const;
  // The node identity state of the primary subnet (set by Config Node Identity Set).
  uint8_t nodeIdentity() const;
  // Its node identity advertising has run its time: the state goes back to stopped.
  void stopNodeIdentity();
  bool wasReset() const;
  // The scene and linkage messages (D0 D0 07) the node took, in order.
  std::vector<Bytes> storedRules() const;
  // The local linkages the node holds (added by A0, removed by A1, switched by A3), by automation id: the
  // add message and whether the rule is switched on. A hash query (A4) answers, for the asked id (every
  // rule for 0000 or FFFF), the id, a head byte with the on bit and the body hash: CRC-8 (polynomial 07,
  // no reflection, start 00) and the byte sum of the add message from its flag byte on.
  struct Linkage {
    Bytes message;
    bool on = true;
  };
  std::map<uint16_t, Linkage> linkages() const;
  // The 4 bytes a node keeps for a linkage add message: the id, then the CRC-8 and the sum of its body.
  static Bytes linkageHash(const Bytes& addMessage);
  // Each model's subscription list holds at most this many groups; an add beyond answers 0x05
  // (Insufficient Resources). Unbounded by default.
  void setSubscriptionCapacity(size_t capacity);
  // The group address the pairing's group step (86 02) gave the node, none before.
  std::optional<uint16_t> publishGroup() const;
  // The DP records of the last vendor write or TID message.
  Bytes vendorData() const;

 private:
  std::vector<Bytes> handle(const MeshNodeCore::Received& r);
  std::vector<Bytes> handleConfiguration(uint32_t opcode, const Bytes& p, uint8_t status,
                                         const MeshNodeCore::Received& r);
  Bytes composition() const;
  bool takeVendorRecords(const Bytes& p, size_t offset);
  static void appendVendorRecord(Bytes& out, uint8_t id, const VendorDp& dp);
  // 01 and the records of the DPs held under these ids (all when empty), the broken-record fault applied.
  Bytes recordsReport(const std::vector<uint8_t>& ids) const;
  Bytes withBrokenRecord(Bytes report) const;

  mutable std::mutex mutex_;
  MeshNodeCore core_;
  std::vector<Element> elements_;
  uint16_t productId_;
  uint16_t versionId_;
  Faults faults_;
  std::vector<uint32_t> opcodes_;
  bool appKey_ = false;
  std::vector<std::pair<uint16_t, uint32_t>> bound_;
  std::vector<Subscription> subscriptions_;
  std::map<uint16_t, uint8_t> elementOnOff_;
  uint8_t networkTransmit_ = 0;
  uint8_t relay_ = 1;  // the composition data lists the relay feature; it starts enabled
  uint8_t nodeIdentity_ = 0;
  bool reset_ = false;
  uint16_t lightness_ = 0;
  uint16_t temperature_ = 0x0320;
  uint16_t deltaUV_ = 0;
  uint16_t hue_ = 0;
  uint16_t saturation_ = 0;
  uint8_t tid_ = 0;
  Bytes vendorData_;
  uint8_t lightMode_ = 0;
  std::optional<uint16_t> publishGroup_;
  uint8_t proxyFeature_ = 1;
  std::vector<Bytes> storedRules_;
  std::map<uint16_t, Linkage> linkages_;
  size_t subscriptionCapacity_ = SIZE_MAX;
  std::map<uint8_t, VendorDp> vendorDps_;
  std::vector<PendingAcknowledgement> pendingAcks_;
  std::set<std::pair<uint16_t, uint16_t>> ackArmed_;
};

}  // namespace vanyx::testbed
