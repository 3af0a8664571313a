// Where the layers follow the Mesh Profile that every node speaks: SeqAuth across a wrap of the 13-bit
// counter, the IV index picked by the IVI bit, segment acknowledgements told by their opcode, the device
// nonce for device-key messages to any destination; and keys kept out of the log.
#include <gtest/gtest.h>

#include <mutex>

#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "mesh/mesh_world.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

class MeshProfileRulesTest : public MeshWorldTest {};

TEST_F(MeshProfileRulesTest, SeqAuthSurvivesAWrapOfTheThirteenBitCounterBetweenSegments) {
  node_->setSeq(0x1FFE);  // segments at 0x1ffe, 0x1fff and 0x2000
  const Bytes access = accessOfSize(30);
  const auto pdus = node_->sendAccess(kPhone, access, true);
  ASSERT_EQ(pdus.size(), 3u);
  const auto messages = toPhone({pdus[2], pdus[0], pdus[1]});  // the wrapped one first
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(wholeAccess(*messages[0]), access);
}

TEST_F(MeshProfileRulesTest, TheIviBitPicksTheCurrentOrThePreviousIvIndex) {
  struct Case {
    uint32_t nodeIv;
    bool taken;
  };
  // The phone is at IV index 1 (and its replay list orders by IV index, then SEQ).
  for (const auto& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
    auto config = coreConfig(kNode);
    config.ivIndex = c.nodeIv;
    config.seq = 1000 + c.nodeIv * 10;
    testbed::MeshNodeCore node(config);
    EXPECT_EQ(toPhone(node.sendAccess(kPhone, H("cdd00701"), true)).size(), c.taken ? 1u : 0u) << c.nodeIv;
  }
}

TEST_F(MeshProfileRulesTest, OnlyASegmentAcknowledgementOpcodeSettlesSentSegments) {
  deliverWrites_ = false;
  const uint32_t seqZero = state_->seq()->count() & 0x1FFF;
  ASSERT_EQ(phoneAccess(accessOfSize(20)).size(), 2u);
  // Another control message of six parameter bytes whose third byte is 0 is no acknowledgement.
  const Bytes parameters{static_cast<uint8_t>(seqZero >> 6), static_cast<uint8_t>((seqZero & 0x3F) << 2), 0, 0, 0, 3};
  EXPECT_TRUE(toPhone(node_->sendControl(kPhone, 0x0a, parameters)).empty());
  EXPECT_TRUE(NetworkLayer::pendingSegments(kWorldNetKey, addr(kNode), seqZero));
  // The acknowledgement opcode 0x00 is.
  EXPECT_TRUE(toPhone(node_->sendControl(kPhone, 0x00, parameters)).empty());
  EXPECT_FALSE(NetworkLayer::pendingSegments(kWorldNetKey, addr(kNode), seqZero));
}

TEST_F(MeshProfileRulesTest, DeviceKeyMessagesUseTheDeviceNonceWhateverTheDestination) {
  for (uint16_t dst : {uint16_t{kNode}, uint16_t{0xC001}, uint16_t{0xFFFF}}) {
    node_->subscribe(0xC001);
    write(phoneAccess(H("8008 0102"), false, dst));
    const auto got = node_->takeReceived();
    ASSERT_EQ(got.size(), 1u) << dst;  // the node opens it with its device key and the device nonce
    EXPECT_FALSE(got[0].appKey);
    EXPECT_EQ(got[0].access, H("8008 0102"));
  }
  // An application-key message to the unassigned address is not built.
  EXPECT_TRUE(phoneAccess(H("cdd00701"), true, 0x0000).empty());
}

TEST_F(MeshProfileRulesTest, KeysNeverReachTheLog) {
  std::mutex mutex;
  std::vector<std::string> lines;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartLogNotification), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        lines.push_back(n.userInfo.value("message", std::string()));
      });
  VanyxLogSettings::setForwardingEnabled(true);
  write(phoneAccess(accessOfSize(40)));
  toPhone(node_->sendAccess(kPhone, accessOfSize(40), true));
  toPhone(node_->sendAccess(kPhone, H("8008"), false));
  write(*SetFilterTypeMessage::assemblePayloadWithMeshState(*state_, H("0000")));
  std::string nodeId;
  state_->SIGMeshFilter(Value{{"kCBAdvDataServiceUUIDs", {"1828"}},
                              {"kCBAdvDataServiceData", {{"1828", "00" + vanyxsdk_hexString(
                                                                           testbed::MeshCoreCrypto::k3(kWorldNetKey))}}}},
                        -40, &nodeId, {});
  VanyxLogSettings::setForwardingEnabled(false);
  testbed::drainMainQueue();
  std::lock_guard lock(mutex);
  EXPECT_GT(lines.size(), 10u);
  for (const auto& key : {kWorldNetKey, kWorldAppKey, kWorldDevKey}) {
    const std::string hex = vanyxsdk_hexString(key);
    for (const auto& line : lines) EXPECT_EQ(line.find(hex), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
