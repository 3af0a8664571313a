// The phone's mesh layers against the Mesh Profile node core: access messages of every size each way,
// segments lost, out of order and duplicated, partial acknowledgements, control segments and the
// retransmission timer.
#include <gtest/gtest.h>

#include "mesh/mesh_world.h"

namespace vanyx::mesh_test {
namespace {

class MeshRoundTripTest : public MeshWorldTest {};

TEST_F(MeshRoundTripTest, AccessMessagesOfEverySizeEachWay) {
  struct Case {
    size_t size;
    bool appKey;
    bool szMIC;  // the node seals with an 8-byte TransMIC
  };
  const Case cases[] = {{1, true, false},  {2, true, false},   {11, true, false},  {12, true, false},
                        {15, false, false}, {16, true, true},   {100, false, true}, {200, true, false},
                        {376, true, true},  {379, false, false}, {380, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, app key " << c.appKey);
    const Bytes access = accessOfSize(c.size);

    // Phone to node: the node gets the message once and acknowledges a segmented one completely.
    const auto pdus = phoneAccess(access, c.appKey);
    ASSERT_EQ(pdus.size(), c.size + 4 <= 15 ? 1u : (c.size + 4 + 11) / 12);
    write(pdus);
    const auto atNode = node_->takeReceived();
    ASSERT_EQ(atNode.size(), 1u);
    EXPECT_EQ(atNode[0].access, access);
    EXPECT_EQ(atNode[0].appKey, c.appKey);
    EXPECT_TRUE(pumpNode().empty());
    EXPECT_EQ(NetworkLayer::pendingMessageCount(), 0u);

    // Node to phone: the phone yields the message and acknowledges a segmented one.
    const auto fromNode = node_->sendAccess(kPhone, access, c.appKey, c.szMIC && c.size + 8 > 15);
    const auto messages = toPhone(fromNode);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(wholeAccess(*messages[0]), access);
    EXPECT_EQ(messages[0]->sourceAddress(), addr(kNode));
    node_->takeReceived();  // the phone's acknowledgement
    EXPECT_FALSE(node_->hasUnacknowledgedSegments());
  }
  // 381 bytes do not fit 32 segments.
  EXPECT_TRUE(phoneAccess(accessOfSize(381)).empty());
}

TEST_F(MeshRoundTripTest, SegmentsOutOfOrderLostAndDuplicated) {
  const Bytes access = accessOfSize(55);  // 59 bytes sealed: five segments
  const auto pdus = node_->sendAccess(kPhone, access, true);
  ASSERT_EQ(pdus.size(), 5u);
  EXPECT_TRUE(toPhone({pdus[4], pdus[2], pdus[0], pdus[2]}).empty());  // segment 3 is lost, 2 repeated
  EXPECT_TRUE(writer_->takeWrites().empty());

  // 20 ms after the first segment the phone acknowledges what it has: segments 0, 2 and 4.
  clock_.advance(std::chrono::milliseconds(20));
  auto acks = node_->takeReceived();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Bytes(acks[0].parameters.begin() + 2, acks[0].parameters.end()), H("00000015"));
  // The node resends the missing segments 1 and 3 with new sequence numbers.
  const auto resent = node_->takeOutgoing();
  ASSERT_EQ(resent.size(), 2u);
  const auto messages = toPhone({resent[1], resent[0]});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(wholeAccess(*messages[0]), access);
  acks = node_->takeReceived();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Bytes(acks[0].parameters.begin() + 2, acks[0].parameters.end()), H("0000001f"));
  EXPECT_FALSE(node_->hasUnacknowledgedSegments());

  // A segment of the finished message within 5 s is dropped, and acknowledged again.
  EXPECT_TRUE(toPhone({pdus[1]}).empty());
  acks = node_->takeReceived();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Bytes(acks[0].parameters.begin() + 2, acks[0].parameters.end()), H("0000001f"));
}

TEST_F(MeshRoundTripTest, PartialAcknowledgementResendsOnlyTheMissingSlotsWithNewSequenceNumbers) {
  const Bytes access = accessOfSize(30);  // 34 bytes sealed: three segments
  deliverWrites_ = false;
  const uint32_t firstSeq = state_->seq()->count();
  const auto pdus = phoneAccess(access);
  ASSERT_EQ(pdus.size(), 3u);
  const uint32_t seqZero = firstSeq & 0x1FFF;
  node_->receiveNetworkPdu(pdus[0]);
  node_->receiveNetworkPdu(pdus[2]);
  EXPECT_EQ(NetworkLayer::pendingSegments(kWorldNetKey, addr(kNode), seqZero)->size(), 3u);

  const auto ack = node_->acknowledgeNow(kPhone, static_cast<uint16_t>(seqZero));
  ASSERT_TRUE(ack);
  EXPECT_TRUE(toPhone({*ack}).empty());
  const auto slots = NetworkLayer::pendingSegments(kWorldNetKey, addr(kNode), seqZero);
  ASSERT_TRUE(slots);
  EXPECT_TRUE((*slots)[0].empty());
  EXPECT_FALSE((*slots)[1].empty());
  EXPECT_TRUE((*slots)[2].empty());

  const auto writes = writer_->takeWrites();
  Bytes resent;
  for (const auto& w : writes) resent.insert(resent.end(), w.begin() + 1, w.end());  // join the SAR pieces
  const auto decoded = node_->decodeNetworkPdu(resent);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->seq, firstSeq + 3);  // a new SEQ, after the three of the first sending
  EXPECT_EQ((decoded->transportPdu[2] & 3) << 3 | decoded->transportPdu[3] >> 5, 1);  // SegO 1

  for (const auto& w : writes) node_->receiveProxyPdu(w);
  const auto got = node_->takeReceived();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].access, access);
  EXPECT_TRUE(pumpNode().empty());  // the node's full acknowledgement settles the message
  EXPECT_FALSE(NetworkLayer::pendingSegments(kWorldNetKey, addr(kNode), seqZero));
}

TEST_F(MeshRoundTripTest, ControlMessagesAreSegmentedInEightByteSegments) {
  const Bytes parameters = H("0102030405060708 1112131415161718 21222324");
  ControlMessagePDU control(parameters, H("0a"), state_->netKey(), state_->seq(), state_->ivIndex(),
                            state_->sourceAddress(), addr(kNode), state_->ttl());
  control.setNode(writer_);
  const auto pdus = control.assembleNetworkPDU();
  ASSERT_TRUE(pdus);
  ASSERT_EQ(pdus->size(), 3u);
  const size_t sizes[] = {8, 8, 4};
  for (size_t i = 0; i < 3; ++i) {
    const auto decoded = node_->decodeNetworkPdu((*pdus)[i]);
    ASSERT_TRUE(decoded && decoded->ctl);
    EXPECT_EQ(decoded->transportPdu[0], 0x8a);
    EXPECT_EQ(decoded->transportPdu.size() - 4, sizes[i]);
  }
  write(*pdus);
  const auto got = node_->takeReceived();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ctl);
  EXPECT_EQ(got[0].opcode, 0x0a);
  EXPECT_EQ(got[0].parameters, parameters);

  // 11 parameter bytes still travel unsegmented (8-byte NetMIC, 29-byte PDU); 12 do not.
  ControlMessagePDU eleven(Bytes(11, 1), H("0a"), state_->netKey(), state_->seq(), state_->ivIndex(),
                           state_->sourceAddress(), addr(kNode), state_->ttl());
  ASSERT_EQ(eleven.assembleNetworkPDU()->size(), 1u);
  EXPECT_EQ(eleven.assembleNetworkPDU()->front().size(), 29u);
  ControlMessagePDU twelve(Bytes(12, 1), H("0a"), state_->netKey(), state_->seq(), state_->ivIndex(),
                           state_->sourceAddress(), H("c001"), state_->ttl());
  EXPECT_EQ(twelve.assembleNetworkPDU()->size(), 2u);

  // A segmented control message from the node is acknowledged by the phone and yields no message.
  EXPECT_TRUE(toPhone(node_->sendControl(kPhone, 0x0a, parameters)).empty());
  const auto acks = node_->takeReceived();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Bytes(acks[0].parameters.begin() + 2, acks[0].parameters.end()), H("00000007"));
}

TEST_F(MeshRoundTripTest, RetransmissionTimerResendsThroughTheNodeThatCarriedTheMessage) {
  deliverWrites_ = false;
  const auto pdus = phoneAccess(accessOfSize(20));  // two segments
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(NetworkLayer::pendingMessageCount(), 1u);
  // Three rounds, each 0.5 to 1.5 s after the one before: all of them within 4.5 s. Each resends both
  // segments, 30-byte proxy PDUs cut into two writes of the 20-byte write length.
  clock_.advance(std::chrono::milliseconds(4500));
  const auto writes = writer_->takeWrites();
  EXPECT_EQ(writes.size(), 3u * 2u * 2u);
  std::vector<uint32_t> seqs;
  for (size_t i = 0; i + 1 < writes.size(); i += 2) {
    Bytes pdu(writes[i].begin() + 1, writes[i].end());
    pdu.insert(pdu.end(), writes[i + 1].begin() + 1, writes[i + 1].end());
    const auto decoded = node_->decodeNetworkPdu(pdu);
    ASSERT_TRUE(decoded);
    seqs.push_back(decoded->seq);
  }
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_GT(seqs[i], seqs[i - 1]);  // a new SEQ for every resend
  EXPECT_EQ(NetworkLayer::pendingMessageCount(), 0u);  // given up after three rounds
  clock_.advance(std::chrono::seconds(5));
  EXPECT_TRUE(writer_->takeWrites().empty());

  // A message whose node is gone is dropped at the next firing, written nowhere.
  auto other = std::make_shared<RecordingNodeWriter>();
  auto message = AccessMessagePDU::initWithPayloadAppKey(Bytes(20, 1), H("cdd007"), kWorldAppKey, state_->netKey(),
                                                         state_->seq(), state_->ivIndex(), state_->sourceAddress(),
                                                         addr(kNode), state_->ttl());
  message.setNode(other);
  ASSERT_EQ(message.assembleNetworkPDU()->size(), 3u);
  other.reset();
  clock_.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(NetworkLayer::pendingMessageCount(), 0u);
  EXPECT_TRUE(writer_->takeWrites().empty());
}

TEST_F(MeshRoundTripTest, SegmentedMessagesToAGroupAreNotAcknowledged) {
  node_->subscribe(0xC001);
  const auto pdus = phoneAccess(accessOfSize(40), true, 0xC001);
  ASSERT_GT(pdus.size(), 1u);
  EXPECT_EQ(NetworkLayer::pendingMessageCount(), 0u);
  write(pdus);
  EXPECT_EQ(node_->takeReceived().size(), 1u);
  EXPECT_TRUE(node_->takeOutgoing().empty());  // no acknowledgement for a group
  clock_.advance(std::chrono::seconds(5));
  EXPECT_TRUE(node_->takeReceived().empty());  // nor a resend

  // The phone's common subscription D0 00 takes a segmented message without acknowledging it.
  writer_->takeWrites();
  const auto messages = toPhone(node_->sendAccess(0xD000, accessOfSize(40), true));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(writer_->takeWrites().empty());
}

TEST_F(MeshRoundTripTest, TheProxyNodeLearnsItsAddressFromAProxyConfigurationMessage) {
  // Set Filter Type from the phone: a proxy configuration message under the proxy nonce, TTL 0.
  const auto filter = SetFilterTypeMessage::assemblePayloadWithMeshState(*state_, H("0000"));
  ASSERT_TRUE(filter && filter->size() == 1);
  Bytes proxy{0x02};
  proxy.insert(proxy.end(), filter->front().begin(), filter->front().end());
  node_->receiveProxyPdu(proxy);
  auto configs = node_->takeProxyConfigurations();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].opcode, 0x00);
  EXPECT_EQ(configs[0].parameters, H("00"));
  EXPECT_EQ(configs[0].ttl, 0);

  const auto add = SetFilterTypeMessage::assemblePayloadWithMeshState(*state_, H("0000"), H("d000 7001"));
  proxy = Bytes{0x02};
  proxy.insert(proxy.end(), add->front().begin(), add->front().end());
  node_->receiveProxyPdu(proxy);
  configs = node_->takeProxyConfigurations();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].opcode, 0x01);
  EXPECT_EQ(configs[0].parameters, H("d0007001"));

  // The node's Filter Status (opcode 03) names its address to the phone.
  const Bytes status = node_->encodeNetworkPdu(true, 0, kNode, 0x0000, H("03 00 0002"), std::nullopt, true);
  phone_->handleProxyConfiguration(status);
  EXPECT_EQ(writer_->nodeId(), "0005");
}

TEST_F(MeshRoundTripTest, WhileQuickProvisioningRunsAcknowledgementsGoThroughTheQuickNode) {
  state_->setQuickActiving(true);
  auto quickNode = std::make_shared<RecordingNodeWriter>(20);
  manager_->setQuickNode(quickNode);
  auto receiving = NetworkLayer::initWithStateManager(state_);  // no node of its own
  receiving->setIvIndex(state_->ivIndex());
  auto config = coreConfig(kNode);
  config.netKey = state_->netKey();
  config.appKey = *state_->firstAppKey();
  config.ivIndex = 0;
  testbed::MeshNodeCore quickDevice(config);
  const uint16_t phone = static_cast<uint16_t>(state_->sourceAddress()[0] << 8 | state_->sourceAddress()[1]);
  MeshIncomingResult last;
  for (const auto& pdu : quickDevice.sendAccess(phone, accessOfSize(20), true)) last = receiving->incomingPDU(pdu);
  ASSERT_TRUE(last.message);
  // The 25-byte acknowledgement is cut to the 20-byte write length: 0x40 and 19 bytes, then 0xC0 and 5.
  const auto writes = quickNode->takeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].size(), 20u);
  EXPECT_EQ(writes[0][0], 0x40);
  EXPECT_EQ(writes[1].size(), 6u);
  EXPECT_EQ(writes[1][0], 0xC0);
  for (const auto& w : writes) quickDevice.receiveProxyPdu(w);
  EXPECT_FALSE(quickDevice.hasUnacknowledgedSegments());
  EXPECT_TRUE(writer_->takeWrites().empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
