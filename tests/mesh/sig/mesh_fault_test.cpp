// Incoming faults at the phone's mesh layers: each yields no message, stores nothing and leaves the next
// genuine message unharmed.
#include <gtest/gtest.h>

#include <functional>

#include "mesh/mesh_world.h"

namespace vanyx::mesh_test {
namespace {

class MeshFaultTest : public MeshWorldTest {
 protected:
  // A segment of an access message under the application key, built by hand.
  Bytes segment(uint16_t src, uint32_t seq, uint16_t seqZero, uint8_t segO, uint8_t segN, const Bytes& body) {
    const uint8_t aid = testbed::MeshCoreCrypto::k4(kWorldAppKey);
    Bytes t{static_cast<uint8_t>(0xC0 | aid), static_cast<uint8_t>(seqZero >> 6),
            static_cast<uint8_t>((seqZero & 0x3F) << 2 | segO >> 3), static_cast<uint8_t>((segO & 7) << 5 | segN)};
    t.insert(t.end(), body.begin(), body.end());
    return node_->encodeNetworkPdu(false, 5, src, kPhone, t, seq);
  }
  // An unsegmented access PDU whose upper transport part is `upper`, with AKF and the given AID.
  Bytes unsegmented(uint8_t aid, const Bytes& upper, uint32_t seq) {
    Bytes t{static_cast<uint8_t>(0x40 | aid)};
    t.insert(t.end(), upper.begin(), upper.end());
    return node_->encodeNetworkPdu(false, 5, kNode, kPhone, t, seq);
  }
  bool phoneTakes(const Bytes& pdu) { return !toPhone({pdu}).empty(); }
};

TEST_F(MeshFaultTest, BadPdusYieldNothingAndStoreNothing) {
  const uint8_t aid = testbed::MeshCoreCrypto::k4(kWorldAppKey);
  const Bytes access = H("cdd00701");
  const Bytes sealed = node_->sealAccess(access, true, 500, kNode, kPhone, false);
  struct Case {
    const char* name;
    std::function<std::vector<Bytes>()> pdus;
    // The lower transport acknowledges a complete message before the upper transport authenticates it.
    bool acknowledged = false;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return std::vector<Bytes>{Bytes{}}; }},
      {"12 bytes", [] { return std::vector<Bytes>{Bytes(12, 0x68)}; }},
      {"13 bytes", [&] {
         Bytes pdu = node_->encodeNetworkPdu(false, 5, kNode, kPhone, H("40 01"));
         pdu.resize(13);
         return std::vector<Bytes>{pdu};
       }},
      {"control PDU too short for its NetMIC", [&] {
         Bytes pdu = node_->encodeNetworkPdu(true, 5, kNode, kPhone, H("0a 01"));
         pdu.resize(15);
         return std::vector<Bytes>{pdu};
       }},
      {"wrong NID", [&] {
         auto config = coreConfig(kNode);
         config.netKey = H("00112233445566778899aabbccddeeff");
         testbed::MeshNodeCore stranger(config);
         return stranger.sendAccess(kPhone, access, true);
       }},
      {"forged NetMIC", [&] {
         Bytes pdu = node_->sendAccess(kPhone, access, true).front();
         pdu.back() ^= 0x01;
         return std::vector<Bytes>{pdu};
       }},
      {"forged TransMIC", [&] {
         Bytes forged = sealed;
         forged.back() ^= 0x01;
         return std::vector<Bytes>{unsegmented(aid, forged, 500)};
       }},
      {"AID of another key", [&] { return std::vector<Bytes>{unsegmented((aid + 1) & 0x3F, sealed, 500)}; }},
      {"source that is no unicast address", [&] {
         return std::vector<Bytes>{node_->encodeNetworkPdu(false, 5, 0xC001, kPhone, H("40 01020304050607"))};
       }},
      {"SegO above SegN", [&] { return std::vector<Bytes>{segment(kNode, 900, 900, 2, 1, Bytes(12, 1))}; }},
      {"short middle segment", [&] {
         return std::vector<Bytes>{segment(kNode, 900, 900, 0, 1, Bytes(11, 1))};
       }},
      {"segment longer than 12 bytes", [&] { return std::vector<Bytes>{segment(kNode, 900, 900, 1, 1, Bytes(13, 1))}; }},
      {"segment for another node", [&] {
         Bytes t = H("c0 0e 10 01");
         t.insert(t.end(), 12, 1);
         return std::vector<Bytes>{node_->encodeNetworkPdu(false, 5, kNode, 0x0007, t)};
       }},
      {"forged TransMIC of a segmented message", [&] {
         auto pdus = node_->sendAccess(kPhone, accessOfSize(30), true);
         auto decoded = node_->decodeNetworkPdu(pdus.back());
         decoded->transportPdu.back() ^= 0x01;
         pdus.back() = node_->encodeNetworkPdu(false, decoded->ttl, kNode, kPhone, decoded->transportPdu);
         return pdus;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& pdu : c.pdus()) EXPECT_FALSE(phoneTakes(pdu));
    EXPECT_EQ(LowerTransportLayer::reassemblyCount(), 0u);
    EXPECT_EQ(!writer_->takeWrites().empty(), c.acknowledged);
    LowerTransportLayer::resetForTesting();
  }
  // None of them moved the replay list: the genuine message of SEQ 500 is still taken.
  EXPECT_TRUE(phoneTakes(unsegmented(aid, sealed, 500)));
}

TEST_F(MeshFaultTest, ReplaysAreDropped) {
  // An unsegmented PDU heard twice, and an older one after a newer one.
  const auto first = node_->sendAccess(kPhone, H("cdd00701"), true);
  const auto second = node_->sendAccess(kPhone, H("cdd00702"), true);
  EXPECT_EQ(toPhone(second).size(), 1u);
  EXPECT_TRUE(toPhone(second).empty());
  EXPECT_TRUE(toPhone(first).empty());

  // A whole segmented message replayed after it completed (past the 5 s window too).
  const auto segmented = node_->sendAccess(kPhone, accessOfSize(30), true);
  EXPECT_EQ(toPhone(segmented).size(), 1u);
  clock_.advance(std::chrono::seconds(6));
  EXPECT_TRUE(toPhone(segmented).empty());
  EXPECT_EQ(LowerTransportLayer::reassemblyCount(), 0u);

  // The same IV index and SEQ after the node's address was provisioned again are taken.
  state_->resetReplayProtectionForAddress(addr(kNode));
  EXPECT_EQ(toPhone(second).size(), 1u);
}

TEST_F(MeshFaultTest, ForgedAcknowledgementsCannotEmptyTheReplayList) {
  // A recorded application message of the node, taken once.
  const auto recorded = node_->sendAccess(kPhone, H("cdd00701"), true);
  ASSERT_EQ(toPhone(recorded).size(), 1u);
  // Segment acknowledgements need the network key alone: one from each of 600 made-up sources.
  const size_t capacity = VanyxSIGMeshSettings::sharedInstance().replayListCapacity();
  for (uint16_t i = 0; i < capacity + 88; ++i) {
    const uint16_t stranger = static_cast<uint16_t>(0x1000 + i);
    toPhone({node_->encodeNetworkPdu(true, 5, stranger, kPhone, H("00 0000 00000001"), 50)});
  }
  EXPECT_EQ(state_->replayList()->unknownCount(), 0u);
  EXPECT_TRUE(toPhone(recorded).empty());
}

TEST_F(MeshFaultTest, ForgedHeartbeatsNeitherFillTheReplayListNorSquatAnAddress) {
  // Heartbeats (and any other control message) need the network key alone: one from each of as many
  // made-up sources as the list holds for strangers.
  const size_t capacity = VanyxSIGMeshSettings::sharedInstance().replayListCapacity();
  const Bytes heartbeat = H("0a 05 0000");
  for (uint16_t i = 0; i < capacity; ++i)
    toPhone({node_->encodeNetworkPdu(true, 5, static_cast<uint16_t>(0x1000 + i), kPhone, heartbeat, 50)});
  EXPECT_EQ(state_->replayList()->unknownCount(), 0u);
  // A node of the mesh this phone does not list yet is still heard.
  testbed::MeshNodeCore unlisted(coreConfig(0x0200));
  EXPECT_EQ(toPhone(unlisted.sendAccess(kPhone, H("cdd00701"), true)).size(), 1u);
  // A heartbeat "from" an address no node holds yet, with a SEQ far ahead, segmented or not...
  const uint16_t squatted = 0x0300;
  toPhone({node_->encodeNetworkPdu(true, 5, squatted, kPhone, heartbeat, 0xFFFFF0)});
  toPhone({node_->encodeNetworkPdu(true, 5, squatted, kPhone, H("8a 0000 00 0102030405060708"), 0xFFFFF1)});
  // ...refuses nothing of the node provisioned there later.
  state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey), MeshNodeEntry(addr(squatted), kWorldDevKey)});
  testbed::MeshNodeCore provisioned(coreConfig(squatted));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(toPhone(provisioned.sendAccess(kPhone, accessOfSize(4 + i), true)).size(), 1u);
}

TEST_F(MeshFaultTest, ANodeProvisionedAtAnAddressStartsAfreshWhateverWasHeardFromItBefore) {
  // A sender under the application key that uses addresses before any node is given them (a node of the
  // mesh taken by someone else, say), far ahead in SEQ.
  struct Row {
    const char* name;
    uint16_t address;
    std::function<void(uint16_t)> provision;
  };
  const Row rows[] = {
      {"listed with the nodes", 0x0400,
       [&](uint16_t a) {
         auto nodes = state_->provisionedNodes();
         nodes.emplace_back(addr(a), kWorldDevKey);
         state_->setProvisionedNodes(std::move(nodes));
       }},
      {"given to the node being provisioned", 0x0500,
       [&](uint16_t a) {
         state_->setUnicastAddr(addr(a));
         state_->setTempPairDeviceKey(kWorldDevKey);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ahead = coreConfig(row.address);
    ahead.seq = 0x800000;
    testbed::MeshNodeCore squatter(ahead);
    ASSERT_EQ(toPhone(squatter.sendAccess(kPhone, H("cdd00701"), true)).size(), 1u);
    row.provision(row.address);
    testbed::MeshNodeCore node(coreConfig(row.address));
    const auto first = node.sendAccess(kPhone, H("cdd00701"), true);
    EXPECT_EQ(toPhone(first).size(), 1u);
    EXPECT_TRUE(toPhone(first).empty()) << "the node's own messages are still protected";
  }
  // Another mesh joined: every source starts afresh.
  EXPECT_GT(state_->replayList()->size(), 0u);
  state_->setMeshId("mesh-2");
  EXPECT_EQ(state_->replayList()->size(), 0u);
}

TEST_F(MeshFaultTest, AFullReplayListRefusesNewStrangersAndKeepsEveryNode) {
  VanyxSIGMeshSettings::sharedInstance().setReplayListCapacity(4);
  state_->clearReplayLists();
  const auto recorded = node_->sendAccess(kPhone, H("cdd00701"), true);
  ASSERT_EQ(toPhone(recorded).size(), 1u);
  // Senders under the application key that are no nodes of this mesh fill the list...
  std::vector<std::unique_ptr<testbed::MeshNodeCore>> strangers;
  for (uint16_t i = 0; i < 5; ++i) strangers.push_back(std::make_unique<testbed::MeshNodeCore>(coreConfig(0x0100 + i)));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(toPhone(strangers[i]->sendAccess(kPhone, H("cdd00701"), true)).size(), 1u);
  // ...and then a fifth is refused rather than anyone forgotten, whole or segmented.
  EXPECT_TRUE(toPhone(strangers[4]->sendAccess(kPhone, H("cdd00701"), true)).empty());
  EXPECT_TRUE(toPhone(strangers[4]->sendAccess(kPhone, accessOfSize(30), true)).empty());
  EXPECT_EQ(state_->replayList()->size(), 5u);
  // Those already heard go on; the node's replay is still refused and its new messages taken, as are a
  // second node's, heard first now.
  EXPECT_EQ(toPhone(strangers[0]->sendAccess(kPhone, H("cdd00702"), true)).size(), 1u);
  EXPECT_TRUE(toPhone(recorded).empty());
  EXPECT_EQ(toPhone(node_->sendAccess(kPhone, H("cdd00702"), true)).size(), 1u);
  state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey), MeshNodeEntry(addr(0x0010), kWorldDevKey)});
  testbed::MeshNodeCore second(coreConfig(0x0010));
  const auto fromSecond = second.sendAccess(kPhone, H("cdd00701"), true);
  EXPECT_EQ(toPhone(fromSecond).size(), 1u);
  EXPECT_TRUE(toPhone(fromSecond).empty());
  // An element of a node (node addresses come in steps of 8) is the node's too.
  EXPECT_EQ(toPhone(second.sendAccessFrom(0x0011, kPhone, H("cdd00703"), true)).size(), 1u);
}

TEST_F(MeshFaultTest, SegmentsOfAnotherSenderWithTheSameSeqZeroDoNotMix) {
  state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey), MeshNodeEntry(addr(0x0006), kWorldDevKey)});
  testbed::MeshNodeCore other(coreConfig(0x0006));
  other.setSeq(node_->seq());  // the same SeqZero
  const Bytes mine = accessOfSize(30), theirs = accessOfSize(31);
  const auto a = node_->sendAccess(kPhone, mine, true);
  const auto b = other.sendAccess(kPhone, theirs, true);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_TRUE(toPhone({a[0], b[1], a[1], b[0]}).empty());
  auto messages = toPhone({a[2]});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(wholeAccess(*messages[0]), mine);
  messages = toPhone({b[2]});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(wholeAccess(*messages[0]), theirs);
  EXPECT_EQ(messages[0]->sourceAddress(), addr(0x0006));

  // A replay of the other sender's first segment after it completed yields nothing new.
  EXPECT_TRUE(toPhone({b[0]}).empty());
}

TEST_F(MeshFaultTest, MismatchedSegNExpiredAndTooManyPartialMessages) {
  // A segment whose SegN differs from its message's is dropped; the message still completes.
  const auto pdus = node_->sendAccess(kPhone, accessOfSize(20), true);  // SegN 1
  ASSERT_EQ(pdus.size(), 2u);
  const uint16_t seqZero = static_cast<uint16_t>((node_->seq() - 2) & 0x1FFF);
  EXPECT_TRUE(toPhone({pdus[0], segment(kNode, node_->seq() + 10, seqZero, 1, 2, Bytes(12, 9))}).empty());
  EXPECT_EQ(toPhone({pdus[1]}).size(), 1u);

  // A partial message expires after 10 s: its last segment then completes nothing.
  const auto late = node_->sendAccess(kPhone, accessOfSize(20), true);
  EXPECT_TRUE(toPhone({late[0]}).empty());
  EXPECT_EQ(LowerTransportLayer::reassemblyCount(), 2u);  // the finished one is kept for 5 s
  clock_.advance(std::chrono::seconds(11));
  EXPECT_EQ(LowerTransportLayer::reassemblyCount(), 0u);
  EXPECT_TRUE(toPhone({late[1]}).empty());

  // A full table takes no new message.
  LowerTransportLayer::resetForTesting();
  VanyxSIGMeshSettings::sharedInstance().setReassemblyCapacity(2);
  std::vector<std::vector<Bytes>> messages;
  for (int i = 0; i < 3; ++i) messages.push_back(node_->sendAccess(kPhone, accessOfSize(20), true));
  for (const auto& m : messages) EXPECT_TRUE(toPhone({m[0]}).empty());
  EXPECT_EQ(LowerTransportLayer::reassemblyCount(), 2u);
  EXPECT_TRUE(toPhone({messages[2][1]}).empty());
  EXPECT_EQ(toPhone({messages[0][1]}).size(), 1u);
}

}  // namespace
}  // namespace vanyx::mesh_test
