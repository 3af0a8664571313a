// The command builders byte for byte, proxy SAR both ways, secure network beacons and the IV index, the
// session state's admission and the configurator's resends, time-outs and filter set-up.
#include <gtest/gtest.h>

#include "ble/manager/ble_analytics_events.h"
#include "foundation/crypto/cmac.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_bytes.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_proxy_state.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

// A proxy node in a test's hand: writes kept (and optionally handed to a node core), dispatch recorded.
class FakeProxyNode : public ProvisionedMeshNodeProtocol {
 public:
  explicit FakeProxyNode(size_t maximum = 20) : maximum_(maximum) {}
  // The write is recorded before the refusal is checked, so a refused piece still shows up in
  // take() and counts as one attempt. The mutex stays locked while sink runs, so a sink must not
  // call writeData() or take() on the same node, or it would deadlock.
  bool writeData(const Bytes& data) override {
    std::lock_guard lock(mutex_);
    writes.push_back(data);
    if (refuses) return false;
    if (sink) sink(data);
    return true;
  }
  size_t maximumWriteValueLength() const override { return maximum_; }
  std::string nodeId() const override { return nodeId_; }
  void setNodeId(std::string id) override { nodeId_ = std::move(id); }
  void nodeShouldDisconnect() override {}
  void receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>& m) override { config.push_back(m); }
  void receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>& m) override { control.push_back(m); }
  // Hands over the recorded writes and leaves the list empty, so two calls in a row split the
  // traffic into before and after. Tests rely on this to count only what was sent since their last
  // look.
  std::vector<Bytes> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(writes, {});
  }

  std::mutex mutex_;
  std::vector<Bytes> writes;
  std::function<void(const Bytes&)> sink;
  bool refuses = false;  // every write tried is kept, and refused as a link that is down refuses it
  std::vector<std::shared_ptr<StatusMessageProtocol>> config;
  std::vector<std::shared_ptr<StatusMessageProtocol>> control;
  size_t maximum_;
  std::string nodeId_;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MeshCommandBuildersTest, BuildersByteForByte) {
  const Bytes key = H("00112233445566778899aabbccddeeff");
  struct Case {
    const char* name;
    std::shared_ptr<VanyxSIGMeshCommondModel> message;
    uint32_t opCode;
    // The parameters alone, without op code and without TID. OnOff Set expects just 01 here,
    // although the access message that reaches the node is 82 02 01 followed by the TID.
    Bytes payload;
    bool tid;
  };
  // Two-byte arguments go in big-endian and come out little-endian, so element 0005 becomes 05 00.
  // A vendor model swaps each half on its own: 07d00004 gives d0 07 04 00. Key indexes pack into
  // 24 bits as app << 12 | net, so 0x456 and 0x123 make 0x456123, sent as 23 61 45. In Publication
  // Set the flag is bit 12 above key index 0x123 (0x1123, sent as 23 11), and count 2 with step 5
  // share one byte: 5 << 3 | 2 = 0x2a. Vendor payloads pass through unswapped.
  const Case cases[] = {
      {"AppKey Add, indexes 0", VanyxSIGMeshCommondModel::initWithAppKeyData(key, H("0000"), H("0000")), 0x00,
       cat({H("000000"), key}), false},
      {"AppKey Add, net 0x123 app 0x456", VanyxSIGMeshCommondModel::initWithAppKeyData(key, H("0456"), H("0123")), 0x00,
       cat({H("236145"), key}), false},
      {"Model App Bind, vendor", VanyxSIGMeshCommondModel::initWithElementAddress(H("0005"), H("0000"), H("07d00004")),
       0x803D, H("05000000d0070400"), false},
      {"Model App Bind, SIG", VanyxSIGMeshCommondModel::initWithElementAddress(H("0005"), H("0000"), H("1000")), 0x803D,
       H("050000000010"), false},
      {"Publication Set",
       VanyxSIGMeshCommondModel::initWithElementAddress(H("0005"), H("c001"), H("0123"), true, H("07"), H("29"),
                                                        H("02"), H("05"), H("1000")),
       0x03, H("050001c023110729" "2a" "0010"), false},
      {"Subscription Add", VanyxSIGMeshCommondModel::initWithElementAddress(H("0105"), H("c001"), H("1000"), 0x801B),
       0x801B, H("050101c00010"), false},
      {"Subscription Delete, vendor",
       VanyxSIGMeshCommondModel::initWithElementAddress(H("0105"), H("c001"), H("07d00004"), 0x801C), 0x801C,
       H("050101c0d0070400"), false},
      {"Vendor Subscription Get", VanyxSIGMeshCommondModel::initWithElementAddress(H("0005"), H("c001"), H("07d00004"), 0x802B),
       0x802B, H("0500d0070400"), false},
      {"Subscription, other type", VanyxSIGMeshCommondModel::initWithElementAddress(H("0005"), H("c001"), H("1000"), 0x8029),
       0x8029, Bytes{}, false},
      {"Network Transmit Set", VanyxSIGMeshCommondModel::initWithTransmitCount(H("05"), H("0a")), 0x8024, H("12"), false},
      {"Node Identity Set", VanyxSIGMeshCommondModel::initWithNetkeyIndex(H("0000"), H("01")), 0x8047, H("000001"), false},
      {"Lightness Set", VanyxSIGMeshCommondModel::initWithTargetLightness(H("ff7f"), false), 0x824C, H("7fff"), true},
      {"Lightness Set unack", VanyxSIGMeshCommondModel::initWithTargetLightness(H("ff7f"), true), 0x824D, H("7fff"), true},
      {"OnOff Set", VanyxSIGMeshCommondModel::initWithTargetState(H("01"), false), 0x8202, H("01"), true},
      {"OnOff Set unack", VanyxSIGMeshCommondModel::initWithTargetState(H("00"), true), 0x8203, H("00"), true},
      {"CTL Temperature Set", VanyxSIGMeshCommondModel::initWithTemperature(H("0320"), H("0000"), false), 0x8264,
       H("20030000"), true},
      {"HSL Set unack", VanyxSIGMeshCommondModel::initWithLightness(H("ffff"), H("0000"), H("8000"), true), 0x8277,
       H("ffff00000080"), true},
      {"Vendor", VanyxSIGMeshCommondModel::initWithTargetModel(H("010203"), false), 0xC9D007, H("010203"), false},
      {"Vendor unack", VanyxSIGMeshCommondModel::initWithTargetModel(H("010203"), true), 0xCAD007, H("010203"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message->opCode(), c.opCode);
    EXPECT_EQ(vanyxsdk_hexString(c.message->payload()), vanyxsdk_hexString(c.payload));
    EXPECT_EQ(c.message->useTID(), c.tid);
  }
  // The numeric value decides the width: one byte for 0x00, two for 0x8202, three for 0xC9D007.
  // Unlike the parameters, op codes are written high byte first.
  EXPECT_EQ(VanyxSIGMeshCommander::opCodeBytes(0x00), H("00"));
  EXPECT_EQ(VanyxSIGMeshCommander::opCodeBytes(0x8202), H("8202"));
  EXPECT_EQ(VanyxSIGMeshCommander::opCodeBytes(0xC9D007), H("c9d007"));
}

// Joins the phone's side, with its state_ and sessions writing to a fake link, to a node core that
// can open what was written. A test either inspects the raw writes with node->take() or has the
// core decode them with deliver(). Both empty the same list, so a given write can be seen by only
// one of them.
class MeshProxyStateTest : public MeshWorldTest {
 protected:
  std::shared_ptr<FakeProxyNode> node = std::make_shared<FakeProxyNode>(185);  // one write per PDU

  // Sessions made here share one state_, so sequence numbers and the IV index carry over from one
  // to the next. Without a message the session still serves for receiving, and its execute()
  // writes nothing.
  std::shared_ptr<VanyxSIGMeshSessionState> session(std::shared_ptr<VanyxSIGMeshCommondModel> message = nullptr,
                                                    uint16_t dst = kNode) {
    return VanyxSIGMeshSessionState::initWithTargetProxyNode(node, state_, addr(dst), std::move(message));
  }
  // What the node core took in, the writes carried to it.
  std::vector<testbed::MeshNodeCore::Received> deliver() {
    // Each write is passed on as a proxy PDU of its own. That fits the fixture's link length of
    // 185, at which a PDU is not cut up.
    for (const auto& w : node->take()) node_->receiveProxyPdu(w);
    return node_->takeReceived();
  }
};

TEST_F(MeshProxyStateTest, TidIsTheLowByteOfTheSequenceNumberAndTheNodeCoreReadsTheMessage) {
  // Has to be read before execute(), because this is the sequence number the message is about to
  // be sent with. With a sequence number of 000123, for example, the TID would be 23.
  const uint8_t tid = state_->seq()->sequenceData().back();
  session(VanyxSIGMeshCommondModel::initWithTargetState(H("01"), false))->execute();
  auto received = deliver();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].access, cat({H("820201"), Bytes{tid}}));
  EXPECT_EQ(received[0].seq & 0xFF, tid);
  // The node opened the message with the application key, not the device key, which is the key a
  // session state is meant to use.
  EXPECT_TRUE(received[0].appKey);
}

TEST_F(MeshProxyStateTest, SessionRefusesDeviceKeyMessagesAndConfiguratorRefusesControlMessages) {
  // Op code 0x803D is Model App Bind, a configuration message that belongs under the device key,
  // so the session drops it without a write. A session with no message at all behaves the same
  // way.
  session(VanyxSIGMeshCommondModel::initWithOpCode(0x803D, H("0500"), false))->execute();
  session(nullptr)->execute();
  EXPECT_TRUE(node->take().empty());
  auto configator = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      node, kWorldDevKey, addr(kNode), state_, VanyxSIGMeshCommondModel::initWithTargetState(H("01"), false));
  // The mirror case: OnOff Set is a control message for the application key, and the configurator
  // turns it away even though its device key is valid.
  configator->execute();
  EXPECT_TRUE(node->take().empty());
  // Device-key form with an empty key builds nothing.
  auto empty = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      node, Bytes{}, addr(kNode), state_, VanyxSIGMeshCommondModel::initWithOpCode(0x8049, {}, false));
  empty->execute();
  EXPECT_TRUE(node->take().empty());
  // Asks the builder directly, since an absence of writes alone would not show whether the message
  // was refused while being built or only later.
  EXPECT_FALSE(VanyxSIGMeshCommander::assemblePayloadWithMeshState(*state_, Bytes{}, addr(kNode),
                                                                  VanyxSIGMeshCommondModel(0x8049, {}, false)));
}

TEST_F(MeshProxyStateTest, OutgoingProxySegmentationByWriteLength) {
  struct Case {
    size_t pduLength;
    size_t writeLength;
    std::vector<std::pair<uint8_t, size_t>> pieces;  // header, bytes after it
  };
  // One byte of each write is the proxy header, so a length of 20 carries 19 bytes of the PDU. The
  // header's top two bits are 00 for complete, 01 first, 10 continuation and 11 last; the low six
  // bits are the type, 0 for a network PDU. Thus 40 bytes go as 19 + 19 + 2 under 40, 80, C0. The
  // 19 and 38 byte rows hold the exact fits: no segmentation for the first, no empty last piece
  // for the second.
  const Case cases[] = {
      {18, 20, {{0x00, 18}}},
      {19, 20, {{0x00, 19}}},
      {30, 20, {{0x40, 19}, {0xC0, 11}}},
      {38, 20, {{0x40, 19}, {0xC0, 19}}},
      {40, 20, {{0x40, 19}, {0x80, 19}, {0xC0, 2}}},
      {40, 185, {{0x00, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pduLength << " over " << c.writeLength);
    auto sized = std::make_shared<FakeProxyNode>(c.writeLength);
    auto s = VanyxSIGMeshSessionState::initWithTargetProxyNode(sized, state_, addr(kNode));
    Bytes pdu(c.pduLength);
    // Every byte differs from the others, so a lost, repeated or swapped piece makes the joined
    // result unequal to the PDU.
    for (size_t i = 0; i < pdu.size(); ++i) pdu[i] = static_cast<uint8_t>(i);
    s->sendPayloads({pdu});
    auto writes = sized->take();
    ASSERT_EQ(writes.size(), c.pieces.size());
    Bytes joined;
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i][0], c.pieces[i].first);
      EXPECT_EQ(writes[i].size() - 1, c.pieces[i].second);
      EXPECT_LE(writes[i].size(), std::max<size_t>(20, c.writeLength));
      joined.insert(joined.end(), writes[i].begin() + 1, writes[i].end());
    }
    EXPECT_EQ(joined, pdu);
  }
}

// A node that refuses its writes: a message stops at the first piece refused, whether a whole network PDU
// or a segment of one, and records no success; the lower transport's writer answers the refusal too. The
// node that takes them shows what a success looks like.
TEST_F(MeshProxyStateTest, ARefusedPieceStopsTheMessageAndRecordsNoSuccess) {
  struct Case {
    const char* name;
    size_t writeLength;
    std::vector<Bytes> payloads;
    size_t piecesWhenTaken;
  };
  const Case cases[] = {
      {"two network PDUs", 185, {Bytes(10, 0x01), Bytes(10, 0x02)}, 2},
      {"one network PDU in segments", 20, {Bytes(40, 0x03)}, 3},
  };
  // One collector serves all the rounds, so the counts below depend on taken() returning only the
  // events since the previous call. A taken round expects one success for the whole message,
  // however many pieces it had.
  bleanalyticstest::AnalyticsEvents successes{"4c60cefc47a93a315dc67c7e484b3029"};
  for (const auto& c : cases) {
    for (const bool refuses : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (refuses ? ", refused" : ", taken"));
      auto sized = std::make_shared<FakeProxyNode>(c.writeLength);
      sized->refuses = refuses;
      VanyxSIGMeshSessionState::initWithTargetProxyNode(sized, state_, addr(kNode))->sendPayloads(c.payloads);
      // The count is 1 and not 0 on refusal because the fake node keeps the piece it refuses. Any
      // second write would mean that sending went on after the failure.
      EXPECT_EQ(sized->take().size(), refuses ? 1u : c.piecesWhenTaken);
      EXPECT_EQ(successes.taken().size(), refuses ? 0u : 1u);
    }
  }
  // With writes of 20 bytes, 10 fits in a single write while 40 has to be segmented, so both paths
  // of the writer meet the refusal.
  for (const size_t length : {10u, 40u}) {
    SCOPED_TRACE(length);
    FakeProxyNode refusing(20);
    refusing.refuses = true;
    Bytes proxyPdu(length, 0x05);
    // This writer is given a PDU that already starts with its proxy header, unlike sendPayloads(),
    // which takes bare network PDUs and adds the header itself.
    proxyPdu[0] = 0x00;
    EXPECT_FALSE(LowerTransportLayer::writeProxyPDU(refusing, proxyPdu));
    EXPECT_EQ(refusing.take().size(), 1u) << "nothing after the refused piece";
  }
}

TEST_F(MeshProxyStateTest, IncomingProxyReassemblyTable) {
  // A real network PDU from the node core, cut by hand into SAR pieces.
  const auto pdus = node_->sendAccess(kPhone, H("820401"), true);
  ASSERT_EQ(pdus.size(), 1u);
  const Bytes& pdu = pdus[0];
  // Cuts the half-open range [from, to) out of the PDU and puts a SAR header in front, so
  // neighbouring pieces share their boundary: 0 to 5, then 5 to n.
  auto piece = [&](uint8_t header, size_t from, size_t to) {
    Bytes out{header};
    out.insert(out.end(), pdu.begin() + static_cast<ptrdiff_t>(from), pdu.begin() + static_cast<ptrdiff_t>(to));
    return out;
  };
  const size_t n = pdu.size();
  struct Case {
    const char* name;
    std::vector<Bytes> notifications;
    size_t messages;
  };
  // Only an unbroken run of first, any continuations and last, all of one type, yields a message.
  // In the restart row bytes 3 to 8 are thrown away when the second first piece arrives; kept,
  // they would spoil the PDU. In the last row C2 is a last piece of type 2, which cannot finish a
  // run of type 0.
  const std::vector<Case> cases = {
      {"complete", {piece(0x00, 0, n)}, 1},
      {"first, cont, last", {piece(0x40, 0, 5), piece(0x80, 5, 10), piece(0xC0, 10, n)}, 1},
      {"cont without first", {piece(0x80, 0, 5), piece(0xC0, 5, n)}, 0},
      {"last without first", {piece(0xC0, 0, n)}, 0},
      {"a new first restarts", {piece(0x40, 3, 8), piece(0x40, 0, 5), piece(0xC0, 5, n)}, 1},
      {"type changes mid-way", {piece(0x40, 0, 5), piece(0xC2, 5, n)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeProxyNode>();
    auto s = VanyxSIGMeshSessionState::initWithTargetProxyNode(fresh, state_, addr(kNode));
    // The rows deliver the same network PDU with the same sequence number. What earlier rows left
    // behind in the network layer and the replay lists must go, or a later row could lose its
    // message as a repeat instead of being judged on its segmentation.
    NetworkLayer::resetForTesting();
    state_->clearReplayLists();
    for (const auto& notification : c.notifications) s->handleRecivedData(notification);
    EXPECT_EQ(fresh->control.size(), c.messages);
    // Holds for the rejected rows too: a broken sequence must not leave bytes behind that would be
    // glued to the next message.
    EXPECT_TRUE(s->segmentedData().empty());
  }
  // An endless run of continuations is bounded.
  auto s = session();
  // Header 0x41 is a first piece of type 1 and 0x81 its continuation. Each notification brings 19
  // bytes, 1919 in all with no last piece, and the buffer has to stay within its limit throughout.
  s->handleRecivedData(Bytes(20, 0x41));
  for (int i = 0; i < 100; ++i) s->handleRecivedData(Bytes(20, 0x81));
  EXPECT_LE(s->segmentedData().size(), VanyxSIGMeshProxyState::kMaxReassembledLength);
}

// A secure network beacon sealed under a network key, from the Mesh Profile's formulas.
Bytes beacon(const Bytes& netKey, uint8_t flags, uint32_t iv, bool badAuth = false) {
  const Bytes id = testbed::MeshCoreCrypto::k3(netKey);
  const Bytes key = testbed::MeshCoreCrypto::k1(netKey, testbed::MeshCoreCrypto::s1(Bytes{'n', 'k', 'b', 'k'}),
                                                Bytes{'i', 'd', '1', '2', '8', 0x01});
  Bytes body{flags};
  body.insert(body.end(), id.begin(), id.end());
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(iv >> s));
  Bytes auth = *vanyxsdk_aesCMAC(body, key);
  // A beacon carries just the first 8 of the 16 CMAC bytes. For a bad beacon a single bit of the
  // last one is flipped, leaving everything else valid, so that only the authentication check can
  // reject it.
  auth.resize(8);
  if (badAuth) auth[7] ^= 0x01;
  Bytes out{0x01};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), auth.begin(), auth.end());
  return out;
}

TEST_F(MeshProxyStateTest, SampleSecureNetworkBeaconIsTheKnownAnswer) {
  // Mesh Profile sample data: secure network beacon of NetKey 7dd7364c..., IV index 12345678.
  const Bytes sampleKey = H("7dd7364cd842ad18c17c2b820c84c3d6");
  const Bytes sample = H("01003ecaff672f673370123456788ea261582f364f6f");
  // Ties the helper above to published data; the other beacon tests build their input with it.
  EXPECT_EQ(beacon(sampleKey, 0x00, 0x12345678), sample);
  state_->setNetKey(sampleKey);
  // One below the beacon's index, so that the sample is a step forward and gets the verdict
  // recovered rather than sameIvIndex.
  state_->setIvIndex(H("12345677"));
  auto s = session();
  EXPECT_EQ(s->ivIndexUpdate(sample), MeshBeaconVerdict::recovered);
  EXPECT_EQ(state_->ivIndex(), H("12345678"));
  // The session's own network layer must follow the stored index, or it would go on working with
  // the old one after the state had moved.
  EXPECT_EQ(s->networkLayer()->ivIndex(), H("12345678"));
}

TEST_F(MeshProxyStateTest, BeaconsMoveTheIvIndexOnlyForwardAndOnlyWhenAuthenticated) {
  const Bytes otherKey = H("00112233445566778899aabbccddeeff");
  struct Case {
    const char* name;
    Bytes beacon;
    MeshBeaconVerdict verdict;
    uint32_t after;
  };
  const uint32_t stored = 5;
  // Flags value 2 marks an IV update in progress: index 6 is then noted, but the phone keeps
  // sending with 5. With flags 0 the same index is adopted at once. The limit is a step of 42, so
  // from 5 the index 47 is still taken and 48 is not. The short row has 21 bytes, one fewer than a
  // beacon needs.
  const Case cases[] = {
      {"same", beacon(kWorldNetKey, 0, 5), MeshBeaconVerdict::sameIvIndex, 5},
      {"higher by 1, updating", beacon(kWorldNetKey, 2, 6), MeshBeaconVerdict::updateStarted, 5},
      {"higher by 1, normal", beacon(kWorldNetKey, 0, 6), MeshBeaconVerdict::recovered, 6},
      {"higher by 41", beacon(kWorldNetKey, 0, 46), MeshBeaconVerdict::recovered, 46},
      // The largest step a recovery takes.
      {"higher by 42", beacon(kWorldNetKey, 0, 47), MeshBeaconVerdict::recovered, 47},
      {"higher by 43", beacon(kWorldNetKey, 0, 48), MeshBeaconVerdict::tooFarAhead, 5},
      {"higher by 60", beacon(kWorldNetKey, 0, 65), MeshBeaconVerdict::tooFarAhead, 5},
      {"near the top of the range", beacon(kWorldNetKey, 0, 0xfffffff0), MeshBeaconVerdict::tooFarAhead, 5},
      {"lower", beacon(kWorldNetKey, 0, 4), MeshBeaconVerdict::lowerIvIndex, 5},
      {"bad authentication", beacon(kWorldNetKey, 0, 6, true), MeshBeaconVerdict::badAuthentication, 5},
      {"other network", beacon(otherKey, 0, 6), MeshBeaconVerdict::otherNetwork, 5},
      {"short", Bytes(21, 0x01), MeshBeaconVerdict::malformed, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from Normal at the stored index, its last recovery long past.
    state_->setIvIndex(mesh_bytes::be32(stored + 1000));
    // Coming down from 1005 makes this a change of value even when the row before left the index
    // at 5.
    state_->setIvIndex(mesh_bytes::be32(stored));
    // Lets the recovery interval run out, so that a recovery in one row cannot hold back the one
    // expected in the next.
    clock_.advance(MeshIvIndexProcedure::kRecoveryInterval);
    auto s = session();
    // Through the proxy PDU route: a complete beacon message.
    Bytes proxy{0x01};
    proxy.insert(proxy.end(), c.beacon.begin(), c.beacon.end());
    s->handleRecivedData(proxy);
    // The beacon has already been handled once through the proxy route, so this is its second
    // arrival. Where the first moved the index, say from 5 to 6, the beacon now matches what is
    // stored; where it was rejected, the repeat gets the same verdict as before.
    EXPECT_EQ(s->ivIndexUpdate(c.beacon),
              meshBeaconMovedIvIndex(c.verdict) ? MeshBeaconVerdict::sameIvIndex : c.verdict);
    // The index the phone sends with: the old one while an update is in progress.
    EXPECT_EQ(state_->ivIndex(), mesh_bytes::be32(c.after));
  }
}

TEST_F(MeshProxyStateTest, AFarAheadBeaconLeavesThePhoneWithItsNodes) {
  // The phone and the node at IV index 1; an authenticated beacon for fffffff0 (recorded, or sent by
  // anyone holding the network key) must not strand the phone above every genuine message.
  state_->setIvIndex(mesh_bytes::be32(1));
  auto config = coreConfig(kNode);
  config.ivIndex = 1;
  // A separate core is needed because its messages must be sealed at IV index 1, the index the
  // phone is set to here.
  testbed::MeshNodeCore node1(config);
  auto s = session();
  s->handleRecivedData(cat({H("01"), beacon(kWorldNetKey, 0, 0xfffffff0)}));
  EXPECT_EQ(state_->ivIndex(), mesh_bytes::be32(1));
  for (const auto& pdu : node1.sendAccess(kPhone, H("cdd00701"), true)) s->handleRecivedData(cat({H("00"), pdu}));
  // The message counts only if the phone still opens traffic at index 1, which it could not do
  // after adopting fffffff0.
  EXPECT_EQ(node->control.size(), 1u);
  // The node's genuine next IV index is still taken.
  EXPECT_EQ(s->ivIndexUpdate(beacon(kWorldNetKey, 0, 2)), MeshBeaconVerdict::recovered);
  EXPECT_EQ(state_->ivIndex(), mesh_bytes::be32(2));
}

TEST_F(MeshProxyStateTest, QuickNetworkBeaconNeverChangesTheStoredIvIndex) {
  state_->setIvIndex(H("00000005"));
  state_->setQuickActiving(true);
  auto s = session();
  // In quick mode the session judges beacons by the quick network's key. This one is authentic and
  // ahead of the stored 5, yet it gets a verdict of its own and changes nothing. The ordinary
  // network's beacon then counts as foreign.
  EXPECT_EQ(s->ivIndexUpdate(beacon(state_->quickActiveNetKey(), 0, 9)), MeshBeaconVerdict::quickNetwork);
  EXPECT_EQ(s->ivIndexUpdate(beacon(kWorldNetKey, 0, 9)), MeshBeaconVerdict::otherNetwork);
  state_->setQuickActiving(false);
  EXPECT_EQ(state_->ivIndex(), H("00000005"));
}

TEST_F(MeshProxyStateTest, NumberWithHexString) {
  // Reads the hex as one big-endian number and returns it in decimal: 0x2a is 42. Empty input
  // gives an empty string, not "0".
  EXPECT_EQ(VanyxSIGMeshProxyState::numberWithHexString("0000002a"), "42");
  EXPECT_EQ(VanyxSIGMeshProxyState::numberWithHexString(""), "");
}

TEST_F(MeshProxyStateTest, ConfiguratorResendsOnItsTimerThenCallsItsHandlerOnce) {
  struct Case {
    int32_t retries;
    int32_t timeout;
    size_t sends;
    double handlerAfter;
  };
  // A timeout of 0 stands for the default of 5 seconds. Each send, the first included, is followed
  // by one full wait, so the handler is due after (retries + 1) waits: 3 retries make 4 sends and
  // 4 * 5 = 20 seconds, and 1 retry at 2 seconds makes 2 sends and 4 seconds.
  const Case cases[] = {{3, 0, 4, 20}, {0, 0, 1, 5}, {1, 2, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.retries << " retries");
    auto s = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
        node, kWorldDevKey, addr(kNode), state_, VanyxSIGMeshCommondModel::initWithOpCode(0x8049, {}, false));
    s->setRetryTimes(c.retries);
    s->setTimeout(c.timeout);
    int handled = 0;
    s->setTimeoutHandler([&] { ++handled; });
    s->execute();
    size_t sends = node->take().size();
    double elapsed = 0;
    // Stops half a second short of the deadline, where the handler must not have run yet; the next
    // half step must bring it. Steps of 0.5 add up exactly in a double, so the comparison does not
    // drift.
    while (elapsed < c.handlerAfter - 0.5) {
      clock_.advanceSeconds(0.5);
      elapsed += 0.5;
      // Draining at each step lets work that a timer passes to the main queue run before the clock
      // moves on, so a resend and the wait after it keep to their proper times.
      testbed::drainMainQueue();
      sends += node->take().size();
    }
    EXPECT_EQ(handled, 0);
    clock_.advanceSeconds(0.5);
    testbed::drainMainQueue();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(sends + node->take().size(), c.sends);
    // Longer than any of the schedules above, so a timer left armed after the handler ran would
    // show up as a second call.
    clock_.advanceSeconds(30);
    testbed::drainMainQueue();
    EXPECT_EQ(handled, 1);
  }
}

TEST_F(MeshProxyStateTest, ConfiguratorCancelledTimerNeverFiresAndFilterSetupArmsNone) {
  auto s = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      node, kWorldDevKey, addr(kNode), state_, VanyxSIGMeshCommondModel::initWithOpCode(0x8049, {}, false));
  s->setRetryTimes(3);
  int handled = 0;
  s->setTimeoutHandler([&] { ++handled; });
  s->execute();
  // Cancelling ends the resends as well as the handler. Uncancelled, 3 retries would be over after
  // 20 seconds, so the 60 that follow would reveal either, and only the first send remains in the
  // list.
  s->cancelTimeoutHandler();
  clock_.advanceSeconds(60);
  testbed::drainMainQueue();
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(node->take().size(), 1u);

  // Filter set-up: Set Filter Type (accept list), then Add Addresses D0 00 and the phone's own.
  auto filter = VanyxSIGMeshConfigatorState::initWithTargetProxyNode(
      node, Bytes{}, H("0000"), state_,
      VanyxSIGMeshCommondModel::initWithOpCode(VanyxSIGMeshCommondModel::kProxyFilterSetupOpCode, H("0000"), false));
  // The proxy filter op code is an exception to the key rule: with an empty device key and
  // destination 0000 it still produces its two messages, where other configuration messages build
  // nothing.
  filter->execute();
  auto writes = node->take();
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) {
    // Header 02 is a complete piece of type 2, proxy configuration, so the node handles it as its
    // own set-up and does not relay it as a network PDU.
    EXPECT_EQ(w[0], 0x02);
    node_->receiveProxyPdu(w);
  }
  auto configs = node_->takeProxyConfigurations();
  ASSERT_EQ(configs.size(), 2u);
  // The order matters: setting the filter type empties the proxy's address list, so addresses
  // added before it would be lost.
  EXPECT_EQ(configs[0].opcode, 0x00);
  EXPECT_EQ(vanyxsdk_hexString(configs[0].parameters), "00");
  EXPECT_EQ(configs[1].opcode, 0x01);
  EXPECT_EQ(vanyxsdk_hexString(configs[1].parameters), "d000" + vanyxsdk_hexString(addr(kPhone)));
}

}  // namespace
}  // namespace vanyx::mesh_test
