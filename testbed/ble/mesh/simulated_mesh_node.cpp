/*
 * Acts as a whole mesh node in memory: receive hands a network PDU to the core, takes back
 * complete access messages, and handle acts on them by opcode, passing those that did not come
 * under the application key to handleConfiguration. The core seals the answers and they go back to
 * the caller as network PDUs, so carrying them is the caller's work. Faults set beforehand can
 * silence, alter or shorten these answers. An incomplete segmented message needs a second round:
 * takePendingAcknowledgements hands out the timers after receive, and acknowledgeIfIncomplete is
 * called when one expires. The private helpers that touch state rely on mutex_ being held already,
 * because it is not recursive.
 */
#include "testbed/ble/mesh/simulated_mesh_node.h"

#include <algorithm>

namespace vanyx::testbed {
namespace {

// Low byte first, and bits above the 16th are dropped: 0x1234 becomes 34 12.
void le16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
Bytes le(uint32_t v) {
  Bytes out;
  le16(out, v);
  return out;
}
// Gives 0 when the second byte lies past the end, so callers check the size first wherever a real
// 0 must not be confused with a missing field.
uint16_t readLe16(const Bytes& b, size_t at) {
  return at + 1 < b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
// Opcode value and length of an access message.
std::pair<uint32_t, size_t> accessOpcode(const Bytes& access) {
  // Length 0 marks a message without a readable opcode; handle drops it before recording anything.
  if (access.empty()) return {0xFFFFFFFF, 0};
  if (access[0] < 0x80) return {access[0], 1};
  // The first byte decides the length: 82 01 gives 0x8201 and length 2, C9 D0 07 gives 0xC9D007
  // and length 3. A lone 82 is unreadable.
  if (access[0] < 0xC0 && access.size() >= 2) return {static_cast<uint32_t>(access[0] << 8 | access[1]), 2};
  if (access.size() >= 3) return {static_cast<uint32_t>(access[0] << 16 | access[1] << 8 | access[2]), 3};
  return {0xFFFFFFFF, 0};
}
// The inverse of accessOpcode. Opcodes go out high byte first, unlike the little-endian fields
// that le16 writes into the parameters.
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
// A model identifier as the configuration messages carry it: 2 bytes (SIG) or 4 (company, then model).
uint32_t modelAt(const Bytes& p, size_t at) {
  // The bytes left decide the form, so the model has to be the last field of the message: D0 07 04
  // 00 gives 0x07D00004, while 00 10 at the end gives 0x1000.
  if (p.size() >= at + 4) return static_cast<uint32_t>(readLe16(p, at)) << 16 | readLe16(p, at + 2);
  return readLe16(p, at);
}

}  // namespace

SimulatedMeshNode::SimulatedMeshNode(MeshNodeCore::Config config, std::vector<Element> elements, uint16_t productId,
                                     uint16_t versionId)
    : core_([&] {
        // Members are initialized in declaration order, core_ before elements_, so the parameter
        // still holds its elements when they are counted here. Were elements_ declared first, this
        // would read a moved-from vector. An empty list still counts as one element.
        config.elementCount = static_cast<uint16_t>(std::max<size_t>(elements.size(), 1));
        return std::move(config);
      }()),
      elements_(std::move(elements)),
      productId_(productId),
      versionId_(versionId) {}

uint16_t SimulatedMeshNode::address() const { return core_.address(); }

void SimulatedMeshNode::setIvIndex(uint32_t iv) {
  std::lock_guard lock(mutex_);
  core_.setIvIndex(iv);
}

void SimulatedMeshNode::setFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}
// Returns a copy; dropSegment is empty in it once receive has used that fault up.
SimulatedMeshNode::Faults SimulatedMeshNode::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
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
// Leaves the model out: two models of one element in the same group are two entries in
// subscriptions_ but one pair here, in the order first added.
std::vector<std::pair<uint16_t, uint16_t>> SimulatedMeshNode::subscriptions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const auto& [element, group, model] : subscriptions_)
    if (std::find(out.begin(), out.end(), std::make_pair(element, group)) == out.end()) out.emplace_back(element, group);
  return out;
}
std::vector<SimulatedMeshNode::Subscription> SimulatedMeshNode::modelSubscriptions() const {
  std::lock_guard lock(mutex_);
  return subscriptions_;
}
// Takes the element's index, not its address. An element that was never set reads as 0.
uint8_t SimulatedMeshNode::onOff(uint16_t element) const {
  std::lock_guard lock(mutex_);
  const auto it = elementOnOff_.find(element);
  return it == elementOnOff_.end() ? 0 : it->second;
}
// There is one lightness for the Lightness, CTL and HSL messages, so an HSL set also changes what
// a lightness query answers.
SimulatedMeshNode::LightState SimulatedMeshNode::light() const {
  std::lock_guard lock(mutex_);
  return LightState{lightness_, temperature_, hue_, saturation_, lightMode_};
}
std::map<uint8_t, SimulatedMeshNode::VendorDp> SimulatedMeshNode::vendorDps() const {
  std::lock_guard lock(mutex_);
  return vendorDps_;
}
// Changes the held value without sending anything and without touching vendorData_; dataReport is
// what tells other nodes.
void SimulatedMeshNode::setVendorDp(uint8_t id, VendorDp dp) {
  std::lock_guard lock(mutex_);
  vendorDps_[id] = std::move(dp);
}
uint8_t SimulatedMeshNode::networkTransmit() const {
  std::lock_guard lock(mutex_);
  return networkTransmit_;
}
// relay_ keeps the byte of the last Relay Set as it came, so a value such as 2 counts as not
// enabled.
bool SimulatedMeshNode::relayEnabled() const {
  std::lock_guard lock(mutex_);
  return relay_ == 1;
}
bool SimulatedMeshNode::proxyEnabled() const {
  std::lock_guard lock(mutex_);
  return proxyFeature_ == 1;
}
uint8_t SimulatedMeshNode::nodeIdentity() const {
  std::lock_guard lock(mutex_);
  return nodeIdentity_;
}
void SimulatedMeshNode::stopNodeIdentity() {
  std::lock_guard lock(mutex_);
  nodeIdentity_ = 0;
}
bool SimulatedMeshNode::wasReset() const {
  std::lock_guard lock(mutex_);
  return reset_;
}
Bytes SimulatedMeshNode::vendorData() const {
  std::lock_guard lock(mutex_);
  return vendorData_;
}

std::vector<Bytes> SimulatedMeshNode::storedRules() const {
  std::lock_guard lock(mutex_);
  return storedRules_;
}

std::map<uint16_t, SimulatedMeshNode::Linkage> SimulatedMeshNode::linkages() const {
  std::lock_guard lock(mutex_);
  return linkages_;
}

// Checked only when a group is added; lowering it below what a model already holds removes
// nothing.
void SimulatedMeshNode::setSubscriptionCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  subscriptionCapacity_ = capacity;
}

// The checksum and the sum both start at byte 5, after the id in bytes 2 and 3. For A0 05 12 34 00
// 01 the body is the single byte 01: seven shifts bring it to 80, the eighth applies the
// polynomial and leaves 07, so the result is 12 34 07 01. Under 4 bytes there is no id, and the
// result is empty.
Bytes SimulatedMeshNode::linkageHash(const Bytes& m) {
  if (m.size() < 4) return {};
  uint8_t crc = 0, sum = 0;
  for (size_t i = 5; i < m.size(); ++i) {
    crc ^= m[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    sum = static_cast<uint8_t>(sum + m[i]);
  }
  return Bytes{m[2], m[3], crc, sum};
}

std::optional<uint16_t> SimulatedMeshNode::publishGroup() const {
  std::lock_guard lock(mutex_);
  return publishGroup_;
}

std::optional<MeshNodeCore::Decoded> SimulatedMeshNode::decode(const Bytes& networkPdu, bool proxyNonce) const {
  std::lock_guard lock(mutex_);
  return core_.decodeNetworkPdu(networkPdu, proxyNonce);
}

// Source and sequence number stay those of the original. The network's message cache is keyed by
// these two, so a changed number would make a relayed copy look like a new message.
Bytes SimulatedMeshNode::reencode(const MeshNodeCore::Decoded& d, uint8_t ttl) {
  std::lock_guard lock(mutex_);
  return core_.encodeNetworkPdu(d.ctl, ttl, d.src, d.dst, d.transportPdu, d.seq);
}

Bytes SimulatedMeshNode::proxyConfiguration(const Bytes& transportPdu) {
  std::lock_guard lock(mutex_);
  return core_.encodeNetworkPdu(true, 0, core_.address(), 0x0000, transportPdu, std::nullopt, true);
}

// The records go out as given, neither checked nor stored in vendorDps_. The TID starts at 0,
// rises by one with each call and wraps from 255 to 0.
std::vector<Bytes> SimulatedMeshNode::tidData(uint16_t dst, const Bytes& records) {
  std::lock_guard lock(mutex_);
  Bytes params{tid_++, 0x01};
  params.insert(params.end(), records.begin(), records.end());
  return core_.sendAccess(dst, withOpcode(0xCED007, params), true);
}

// Goes through recordsReport, so the broken-record fault applies here, while dataStatus sends its
// payload untouched. Ids the node does not hold are skipped, which can leave the 01 alone.
std::vector<Bytes> SimulatedMeshNode::dataReport(uint16_t dst, const std::vector<uint8_t>& ids) {
  std::lock_guard lock(mutex_);
  return core_.sendAccess(dst, withOpcode(0xCDD007, recordsReport(ids)), true);
}

std::vector<Bytes> SimulatedMeshNode::dataStatus(uint16_t dst, const Bytes& payload) {
  std::lock_guard lock(mutex_);
  return core_.sendAccess(dst, withOpcode(0xCDD007, payload), true);
}

// Takes no lock itself: dataStatus locks mutex_, and locking it twice on one thread would
// deadlock. The same holds for the two requests below.
std::vector<Bytes> SimulatedMeshNode::timeRequest(uint16_t dst, uint8_t flags) {
  return dataStatus(dst, Bytes{0x02, 0x01, flags});
}

std::vector<Bytes> SimulatedMeshNode::daylightSavingRequest(uint16_t dst, uint8_t flags) {
  return dataStatus(dst, Bytes{0x03, 0x01, flags});
}

std::vector<Bytes> SimulatedMeshNode::fittingMessage(uint16_t dst, uint8_t type, const Bytes& mac, uint8_t groupId,
                                                     const Bytes& auth) {
  // Built apart from the payload because its size goes in front: 1 type byte, 6 MAC bytes, 1 group
  // id and 2 authentication bytes make 10, sent as 0A.
  Bytes body{type};
  body.insert(body.end(), mac.begin(), mac.end());
  body.push_back(groupId);
  body.insert(body.end(), auth.begin(), auth.end());
  Bytes payload{0x90, static_cast<uint8_t>(body.size())};
  payload.insert(payload.end(), body.begin(), body.end());
  return dataStatus(dst, payload);
}

// Under the node's lock.
Bytes SimulatedMeshNode::recordsReport(const std::vector<uint8_t>& ids) const {
  // The same leading 01 as in a vendor write, so the report can be parsed with takeVendorRecords
  // from offset 1. Without ids the records come in id order, otherwise in the order asked for.
  Bytes report{0x01};
  if (ids.empty()) {
    for (const auto& [id, dp] : vendorDps_) appendVendorRecord(report, id, dp);
  } else {
    for (uint8_t id : ids) {
      const auto it = vendorDps_.find(id);
      if (it != vendorDps_.end()) appendVendorRecord(report, it->first, it->second);
    }
  }
  return withBrokenRecord(std::move(report));
}

// Under the node's lock.
Bytes SimulatedMeshNode::withBrokenRecord(Bytes report) const {
  using Broken = Faults::BrokenRecord;
  // A parser like takeVendorRecords refuses either ending: the first has one byte left where its
  // length says 9, the second has a type outside 0 to 5.
  if (faults_.brokenRecord == Broken::kPastPayload) report.insert(report.end(), {0x63, 0x03, 0x09, 0x41});
  if (faults_.brokenRecord == Broken::kUnknownType) report.insert(report.end(), {0x63, 0x06, 0x01, 0x01});
  return report;
}

Bytes SimulatedMeshNode::composition() const {
  Bytes out{0x00};
  le16(out, 0x07D0);
  le16(out, productId_);
  le16(out, versionId_);
  le16(out, 0x000A);
  // A constant that lists what the node supports; switching relay or proxy off does not change it.
  le16(out, 0x0003);  // relay and proxy
  for (const auto& e : elements_) {
    le16(out, 0x0000);
    out.push_back(static_cast<uint8_t>(e.sigModels.size()));
    out.push_back(static_cast<uint8_t>(e.vendorModels.size()));
    for (uint16_t m : e.sigModels) le16(out, m);
    for (uint32_t m : e.vendorModels) {
      // Company first, then model, each little-endian: 0x07D00004 goes out as D0 07 04 00, the
      // form modelAt reads back.
      le16(out, m >> 16);
      le16(out, m & 0xFFFF);
    }
  }
  return out;
}

std::vector<SimulatedMeshNode::PendingAcknowledgement> SimulatedMeshNode::takePendingAcknowledgements() {
  std::lock_guard lock(mutex_);
  // Hands the list over and leaves it empty, so a timer is given to the caller only once.
  return std::exchange(pendingAcks_, {});
}

std::optional<Bytes> SimulatedMeshNode::acknowledgeIfIncomplete(uint16_t src, uint16_t seqZero) {
  std::lock_guard lock(mutex_);
  // Disarmed whether or not the message is complete, so that a later segment of a still incomplete
  // message can start a new timer.
  ackArmed_.erase({src, seqZero});
  if (!core_.isIncomplete(src, seqZero)) return std::nullopt;
  return core_.acknowledgeNow(src, seqZero);
}

std::vector<Bytes> SimulatedMeshNode::receive(const Bytes& networkPdu) {
  std::vector<Bytes> out;
  std::lock_guard lock(mutex_);
  // The core takes the PDU before the test below, so isIncomplete already counts this segment and
  // the one that completes a message starts no timer.
  core_.receiveNetworkPdu(networkPdu);
  // Decoded once more only to read the segment header. The destination must be the node's own
  // address, so segments to a group start no acknowledgement timer.
  if (const auto d = core_.decodeNetworkPdu(networkPdu);
      d && d->dst == core_.address() && d->transportPdu.size() >= 4 && (d->transportPdu[0] & 0x80)) {
    const Bytes& t = d->transportPdu;
    // SeqZero is 13 bits across two bytes: the low 7 bits of the first and the top 6 of the
    // second. 81 08 gives 1 << 6 | 2, which is 66.
    const uint16_t seqZero = static_cast<uint16_t>((t[1] & 0x7F) << 6 | t[2] >> 2);
    // The insert succeeds only while no timer runs for this message, so further segments add none.
    // A segment with TTL 5 waits 150 + 250 = 400 ms.
    if (core_.isIncomplete(d->src, seqZero) && ackArmed_.insert({d->src, seqZero}).second)
      pendingAcks_.push_back({d->src, seqZero, std::chrono::milliseconds(150 + 50 * d->ttl)});
  }
  for (const auto& r : core_.takeReceived()) {
    if (r.ctl) continue;
    auto answers = handle(r);
    // Waits for an answer of several PDUs that has this index: with 1 set, an answer of three
    // loses its second, while a single-PDU answer passes and leaves the fault armed. It is cleared
    // after one use, so later sendings are whole.
    if (faults_.dropSegment && answers.size() > *faults_.dropSegment && answers.size() > 1) {
      answers.erase(answers.begin() + *faults_.dropSegment);
      faults_.dropSegment.reset();
    }
    for (auto& pdu : answers) out.push_back(std::move(pdu));
  }
  for (auto& pdu : core_.takeOutgoing()) out.push_back(std::move(pdu));
  return out;
}

// Under the node's lock.
std::vector<Bytes> SimulatedMeshNode::handle(const MeshNodeCore::Received& r) {
  const auto [opcode, length] = accessOpcode(r.access);
  if (length == 0) return {};
  // Recorded before the silence check, so opcodesReceived also shows messages that a fault left
  // unanswered.
  opcodes_.push_back(opcode);
  const Bytes p(r.access.begin() + static_cast<ptrdiff_t>(length), r.access.end());
  // Returns before any state changes: a silenced message is neither answered nor carried out.
  if (faults_.silent || faults_.silentFor.count(opcode)) return {};
  // Only some cases below look at this status; the OnOff and light messages ignore it.
  const uint8_t status = faults_.statusFor.count(opcode) ? faults_.statusFor.at(opcode) : 0x00;
  // Configuration messages only under the device key; models only under the application key.
  if (!r.appKey) return handleConfiguration(opcode, p, status, r);
  auto answer = [&](uint32_t op, const Bytes& params) { return core_.sendAccess(r.src, withOpcode(op, params), true); };
  // Group messages and the primary address reach element 0; an element address its own element.
  const uint16_t element = r.dst >= core_.address() && r.dst < 0x8000 ? static_cast<uint16_t>(r.dst - core_.address()) : 0;
  // Answers under the address of the element that was asked: with the node at 0x0010, a message to
  // 0x0012 concerns element 2 and its answer comes from 0x0012.
  auto answerFrom = [&](uint32_t op, const Bytes& params) {
    return core_.sendAccessFrom(static_cast<uint16_t>(core_.address() + element), r.src, withOpcode(op, params), true);
  };
  switch (opcode) {
    case 0x8201:
      return answerFrom(0x8204, Bytes{elementOnOff_[element]});
    case 0x8202:
    case 0x8203:
      if (p.empty()) return {};
      // The state is written before the opcode test, so the unacknowledged form 8203 takes effect
      // too and merely gets no answer. The light cases follow the same pattern.
      elementOnOff_[element] = p[0];
      if (opcode == 0x8203) return {};
      return answerFrom(0x8204, Bytes{elementOnOff_[element]});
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
      // The query 826D skips the writes and shares the status below with the acknowledged set.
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
      // The group step of pairing: 86 02 and a group address, which the node publishes to; it answers
      // 86 01 and its status byte (00 taken).
      if (p.size() >= 4 && p[0] == 0x86 && p[1] == 0x02) {
        // High byte first here, unlike in configuration messages: C0 01 is group 0xC001. With a
        // fault status the old group stays and the status goes into the answer.
        if (status == 0x00) publishGroup_ = static_cast<uint16_t>(p[2] << 8 | p[3]);
        return answer(0xCDD007, Bytes{0x86, 0x01, status});
      }
      // The maker's proxy switch: 07 00 and the state (00 off, 01 on), answered with the state now held.
      if (p.size() >= 3 && p[0] == 0x07 && p[1] == 0x00) {
        // A value above 1 is ignored and the answer shows the state still held: 07 00 02 on a node
        // with proxy on gets 07 00 01.
        if (p[2] <= 1) proxyFeature_ = p[2];
        return answer(0xCDD007, Bytes{0x07, 0x00, proxyFeature_});
      }
      // The vendor model 07D0:0004. The vendor write 01 + DP records sets those DPs (all or none) and the
      // data status CD reports them back; a one-byte payload is the light mode.
      if (p.size() == 1) {
        lightMode_ = p[0];
        vendorData_ = p;
        return opcode == 0xCAD007 ? std::vector<Bytes>{} : answer(0xCDD007, p);
      }
      // Kept before the records are checked, so even a write that gets no answer becomes what the
      // CC query returns for commands it does not know.
      vendorData_ = p;
      // takeVendorRecords stores the DPs as well as checking them, so it must run before the CA
      // test below, which only suppresses the answer.
      if (p.empty() || p[0] != 0x01 || !takeVendorRecords(p, 1)) return {};
      if (opcode == 0xCAD007) return {};
      return answer(0xCDD007, withBrokenRecord(p));
    case 0xD0D007: {
      // Scenes (04 set, 05 recall, 07 delete) and local linkages (A0 add, A1 delete, A3 switch, A4 hash
      // query) the node keeps; answered with D1 D0 07: a scene with 01 (or the status a fault gives), a
      // linkage with its sub-command, length 1 and result 00 (or the fault's status).
      if (p.empty()) return {};
      // The log takes every non-empty message, including those a fault then refuses.
      storedRules_.push_back(p);
      const bool linkage = p[0] == 0xA0 || p[0] == 0xA1 || p[0] == 0xA3 || p[0] == 0xA4;
      // Success is 01 for a scene but 00 for a linkage, so the status value alone cannot tell
      // whether a fault is set.
      const bool faulty = faults_.statusFor.count(opcode) > 0;
      if (linkage && !faulty && p.size() >= 4) {
        const uint16_t id = static_cast<uint16_t>(p[2] << 8 | p[3]);
        // Adding an id already held replaces its message and switches the rule on again.
        if (p[0] == 0xA0) linkages_[id] = Linkage{p, true};
        if (p[0] == 0xA1) linkages_.erase(id);
        // The count test keeps operator[] from creating a rule with an empty message, for which
        // linkageHash would return no bytes to index in a later hash query.
        if (p[0] == 0xA3 && p.size() >= 5 && linkages_.count(id)) linkages_[id].on = p[4] != 0;
        if (p[0] == 0xA4) {
          Bytes entries;
          for (const auto& [held, rule] : linkages_) {
            if (id != 0x0000 && id != 0xFFFF && held != id) continue;
            const Bytes hash = linkageHash(rule.message);
            entries.insert(entries.end(), {hash[0], hash[1], static_cast<uint8_t>(rule.on ? 0x01 : 0x00), hash[2], hash[3]});
          }
          // The length counts the result byte and 5 bytes per rule: two rules give 0B. One byte
          // has room for 50 rules (251).
          Bytes params{0xA4, static_cast<uint8_t>(1 + entries.size()), 0x00};
          params.insert(params.end(), entries.begin(), entries.end());
          return answer(0xD1D007, params);
        }
      }
      if (linkage) return answer(0xD1D007, Bytes{p[0], 0x01, faulty ? status : uint8_t{0x00}});
      return answer(0xD1D007, Bytes{p[0], 0x00, faulty ? status : uint8_t{0x01}});
    }
    case 0xCCD007: {
      // A DP query: command 01 (05 for the newer nodes), a count and the DP ids; the status holds the
      // records of the DPs the node has. An empty query asks for the light mode.
      // Any other query (the online status query 80 01 among them) gets the last vendor data back.
      if (p.empty()) return answer(0xCDD007, Bytes{lightMode_});
      if (p.size() == 2 && p[0] == 0x80 && p[1] == 0x01) {
        // The node status query: 80, two bytes the phone does not read, a flag byte (bit 0 a DP follows,
        // bit 1 its state) and the DP id: the node's first boolean DP, or none.
        for (const auto& [id, dp] : vendorDps_) {
          // The first boolean DP in id order that has a value; the flag byte is 03 when it is on
          // and 01 when it is off.
          if (dp.type != 1 || dp.value.empty()) continue;
          return answer(0xCDD007, Bytes{0x80, 0x01, 0x00, static_cast<uint8_t>(0x01 | (dp.value[0] ? 0x02 : 0x00)), id});
        }
        return answer(0xCDD007, Bytes{0x80, 0x01, 0x00, 0x00});
      }
      if (p[0] != 0x01 && p[0] != 0x05) return answer(0xCDD007, vendorData_);
      // The count must be covered by the ids that follow: 01 02 05 promises two, holds one and
      // gets no answer. Extra bytes are ignored.
      if (p.size() < 2 || p.size() < 2u + p[1]) return {};
      // DP id 0 asks for every DP the node holds.
      std::vector<uint8_t> ids;
      for (size_t i = 0; i < p[1]; ++i) {
        if (p[2 + i] == 0)
          for (const auto& [id, dp] : vendorDps_) ids.push_back(id);
        else if (vendorDps_.count(p[2 + i]))
          ids.push_back(p[2 + i]);
      }
      // Needed because recordsReport takes an empty list to mean every DP; without it, a query for
      // ids the node lacks would be answered with all of them.
      if (ids.empty()) return {};
      return answer(0xCDD007, recordsReport(ids));
    }
    case 0xC8D007:
      // A TID message: the TID, 01 and the DP records; acknowledged with CB, the TID and an error byte. A
      // failed one keeps nothing.
      if (p.size() < 2) return {};
      if (status == 0) {
        vendorData_.assign(p.begin() + 2, p.end());
        if (p[1] != 0x01 || !takeVendorRecords(p, 2)) return answer(0xCBD007, Bytes{p[0], 0x01});
      }
      // The sender's TID comes back first, so the acknowledgement can be matched to its message.
      return answer(0xCBD007, Bytes{p[0], status});
    default:
      return {};
  }
}

// Under the node's lock. The records from `offset` on: id, type (0 raw, 1 bool, 2 value, 3 string, 4 enum,
// 5 bitmap), a length byte for 0, 3 and 5, the value. A record that runs past the payload or an unknown
// type refuses the whole message.
bool SimulatedMeshNode::takeVendorRecords(const Bytes& p, size_t offset) {
  // Records collect here first, so a bad one further on leaves vendorDps_ untouched. If an id
  // appears twice, the later record wins.
  std::map<uint8_t, VendorDp> taken;
  size_t i = offset;
  while (i < p.size()) {
    if (p.size() - i < 2) return false;
    const uint8_t id = p[i], type = p[i + 1];
    i += 2;
    size_t length;
    if (type == 1 || type == 4) length = 1;
    else if (type == 2) length = 4;
    else if (type == 0 || type == 3 || type == 5) {
      if (i >= p.size()) return false;
      length = p[i++];
    } else {
      return false;
    }
    // i never exceeds the size here, so the subtraction cannot wrap. For 05 02 00 00 00 64, four
    // bytes remain after id and type, just what type 2 needs.
    if (p.size() - i < length) return false;
    taken[id] = VendorDp{type, Bytes(p.begin() + static_cast<ptrdiff_t>(i), p.begin() + static_cast<ptrdiff_t>(i + length))};
    i += length;
  }
  // A message without records is refused too, such as a vendor write of 01 alone.
  if (taken.empty()) return false;
  for (auto& [id, dp] : taken) vendorDps_[id] = std::move(dp);
  return true;
}

// Only types 0, 3 and 5 carry a length byte, so a DP put in through setVendorDp needs exactly 1
// value byte for types 1 and 4 and 4 for type 2, or the reader loses its place.
void SimulatedMeshNode::appendVendorRecord(Bytes& out, uint8_t id, const VendorDp& dp) {
  out.push_back(id);
  out.push_back(dp.type);
  if (dp.type == 0 || dp.type == 3 || dp.type == 5) out.push_back(static_cast<uint8_t>(dp.value.size()));
  out.insert(out.end(), dp.value.begin(), dp.value.end());
}

std::vector<Bytes> SimulatedMeshNode::handleConfiguration(uint32_t opcode, const Bytes& p, uint8_t status,
                                                          const MeshNodeCore::Received& r) {
  auto answer = [&](uint32_t op, const Bytes& params) { return core_.sendAccess(r.src, withOpcode(op, params), false); };
  switch (opcode) {
    case 0x8008:
      return answer(0x02, composition());
    case 0x00: {
      // 3 bytes of key indexes and the 16-byte key. The indexes are echoed in the answer; the key
      // is stored only when the status is 0.
      if (p.size() < 19) return {};
      if (status == 0) {
        appKey_ = true;
        core_.setAppKey(Bytes(p.begin() + 3, p.begin() + 19));
      }
      Bytes params{status};
      params.insert(params.end(), p.begin(), p.begin() + 3);
      return answer(0x8003, params);
    }
    case 0x803D: {
      if (p.size() < 6) return {};
      const uint16_t element = readLe16(p, 0);
      // Bytes 2 and 3, the key index, are echoed but not kept. Each accepted bind appends an
      // entry, so a repeated one appears twice in boundModels.
      if (status == 0) bound_.emplace_back(element, modelAt(p, 4));
      Bytes params{status};
      params.insert(params.end(), p.begin(), p.end());
      if (faults_.wrongBoundModel) {
        // Cuts the echo after status, element and key index (1 + 2 + 2 bytes) and puts the other
        // model there; bound_ keeps the one really asked for.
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
      // Node Identity Set of the primary subnet: 00 stopped, 01 running.
      if (p.size() < 3) return {};
      if (status == 0 && p[2] <= 1) nodeIdentity_ = p[2];
      // Reports the state now held, so after a refused change the client sees the old one.
      return answer(0x8048, Bytes{status, p[0], p[1], nodeIdentity_});
    }
    case 0x8049:
      // Only sets the flag that wasReset reads; keys, bindings and subscriptions stay as they are.
      reset_ = true;
      return answer(0x804A, {});
    case 0x8027:
      if (p.size() < 2) return {};
      relay_ = p[0];
      return answer(0x8028, Bytes{p[0], p[1]});
    case 0x801B:
    case 0x801C: {
      if (p.size() < 6) return {};
      const Subscription entry{readLe16(p, 0), readLe16(p, 2), modelAt(p, 4)};
      uint8_t answered = status;
      if (answered == 0) {
        auto it = std::find(subscriptions_.begin(), subscriptions_.end(), entry);
        // Counts the groups this model holds on this element. With a capacity of 2 a third group
        // is answered 05, while adding one already held still succeeds and changes nothing.
        const auto held = std::count_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
          return std::get<0>(s) == std::get<0>(entry) && std::get<2>(s) == std::get<2>(entry);
        });
        // A model's full list takes no more groups: Insufficient Resources.
        if (opcode == 0x801B && it == subscriptions_.end() && static_cast<size_t>(held) >= subscriptionCapacity_)
          answered = 0x05;
        else if (opcode == 0x801B && it == subscriptions_.end())
          subscriptions_.push_back(entry);
        // Removing a group that is not held also answers success. The iterator is still valid here
        // because push_back runs only for the other opcode.
        if (opcode == 0x801C && it != subscriptions_.end()) subscriptions_.erase(it);
      }
      Bytes params{answered};
      params.insert(params.end(), p.begin(), p.end());
      return answer(0x801F, params);
    }
    case 0x802B: {
      // Vendor Model Subscription Get: element and vendor model; the list holds the model's groups.
      if (p.size() < 6) return {};
      const uint16_t element = readLe16(p, 0);
      // The size check guarantees 4 bytes from here, so this always reads company and model.
      const uint32_t model = modelAt(p, 2);
      Bytes params{status};
      params.insert(params.end(), p.begin(), p.begin() + 6);
      if (status == 0)
        for (const auto& [e, group, m] : subscriptions_)
          if (e == element && m == model) le16(params, group);
      return answer(0x802C, params);
    }
    default:
      return {};
  }
}

}  // namespace vanyx::testbed
