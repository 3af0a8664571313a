// The proxy node against the simulated mesh network end to end: relaying among the nodes, and what the
// phone does with each fault of the air and of the proxy (late answers, a lost segment, replayed PDUs,
// forged and stale beacons); the vendor subscription list, the vendor TID messages and the proxy's
// node-identity adverts.
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "mesh/mesh_proxy_fixture.h"

namespace vanyx::mesh_test {
namespace {

using namespace std::chrono_literals;

class MeshProxyNetworkTest : public MeshProxyNodeTest {
 protected:
  std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  void onOffGet(uint16_t dst) {
    node->createSessionWithDestinationAddress(addr(dst), VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false));
  }
};

TEST_F(MeshProxyNetworkTest, ANodeOutOfTheProxysRangeAnswersThroughARelay) {
  makeNetwork();
  proxy->network()->setInRange(kNode, kNodeC, false);
  connect(true);
  advance(0.5);
  recorder->take();
  node->getMeshOnlineState();
  advance(0.5);
  EXPECT_EQ(sorted(recorder->take()), (std::vector<std::string>{"onoff 00 0005", "onoff 00 0010", "onoff 00 0020"}));
  EXPECT_GT(proxy->network()->relayed(), 0u);

  // With the relay of the one node between them off, the far node no longer hears the phone.
  node->sendNodeRelayOffToDestinationAddress(addr(kNodeB), kDevKeyB);
  advance(0.5);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"custom 8028 0004"});
  EXPECT_FALSE(b->relayEnabled());
  node->getMeshOnlineState();
  advance(0.5);
  EXPECT_EQ(sorted(recorder->take()), (std::vector<std::string>{"onoff 00 0005", "onoff 00 0010"}));
  const auto heard = c->opcodesReceived();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 0x8201u), 1);
}

TEST_F(MeshProxyNetworkTest, ProxyFilterHoldsThePhonesAddressesOnly) {
  connect(true);
  advance(0.5);
  EXPECT_EQ(proxy->filterAddresses(), (std::set<uint16_t>{0xD000, kPhone}));
  recorder->take();
  // A node's message to another node does not reach the phone.
  proxy->network()->send(kNodeB, b->core().sendAccess(kNodeC, H("8204" "01"), true));
  settle();
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_TRUE(proxy->pdusToClient().empty());
}

TEST_F(MeshProxyNetworkTest, LateAnswersArriveOnTheClockAndATimedOutOneStillReachesTheHandler) {
  connect(true);
  advance(0.5);
  recorder->take();
  SimulatedMeshNode::Faults late;
  late.late = 300ms;
  b->setFaults(late);
  onOffGet(kNodeB);
  advance(0.28);
  EXPECT_TRUE(recorder->take().empty());
  advance(0.04);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"onoff 00 0010"});

  // Later than the configurator's 5 s wait: the time-out is reported (712), and the status that comes
  // afterwards is handed on as well, as the dispatch does for any status that arrives.
  late.late = 6s;
  b->setFaults(late);
  node->meshNodeIdentifySetWithDeviceKey(kDevKeyB, addr(kNodeB));
  advance(5.5, 0.1);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"identity 0010 712"});
  advance(1, 0.1);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"identity 0010", "custom 8048 00000001"}));
}

TEST_F(MeshProxyNetworkTest, ALostSegmentOfANodesAnswerIsAskedForByTheBlockAcknowledgement) {
  makeNetwork();
  SimulatedMeshNode::Faults lost;
  lost.dropSegment = 1;  // of the composition data, four segments
  a->setFaults(lost);
  connect(false);
  advance(3);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"completed 2"});
  EXPECT_FALSE(a->faults().dropSegment);  // the segment was lost on the air
  // One Composition Data Get: the phone's acknowledgement of segments 0, 2 and 3 brought segment 1 back,
  // not a resend of the request.
  const auto ops = a->opcodesReceived();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x8008u), 1);
  EXPECT_FALSE(a->core().hasUnacknowledgedSegments());
}

TEST_F(MeshProxyNetworkTest, ALostSegmentOfThePhonesMessageIsResentOnTheNodesBlockAcknowledgement) {
  makeNetwork();
  proxy->dropSegmentFromClient(0);  // of AppKey Add, two segments
  connect(false);
  for (int i = 0; i < 100 && proxy->droppedClientSegments() == 0; ++i) advance(0.01, 0.01);
  ASSERT_EQ(proxy->droppedClientSegments(), 1u);
  // The node acknowledges segment 1 alone once its acknowledgement timer (150 ms + 50 ms per TTL) runs
  // out; the phone sends segment 0 again then, before its own retransmission timer (1 s) would.
  advance(0.5, 0.01);
  EXPECT_FALSE(a->hasAppKey());
  advance(0.3, 0.01);
  EXPECT_TRUE(a->hasAppKey());
  advance(2);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"completed 2"});
  const auto ops = a->opcodesReceived();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x00u), 1);
}

TEST_F(MeshProxyNetworkTest, ReplayedPdusAreDroppedByThePhone) {
  connect(true);
  advance(0.5);
  recorder->take();
  onOffGet(kNodeB);
  advance(0.2);
  node->createSessionWithDestinationAddress(addr(kNodeC),
                                            VanyxSIGMeshCommondModel::initWithOpCode(0x825D, {}, false));
  advance(0.2);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"onoff 00 0010", "lightness 0000", "temperature 0320"}));
  const auto sent = proxy->pdusToClient();
  ASSERT_EQ(sent.size(), 2u);
  // The same PDUs again, in order and out of order: nothing is reported a second time.
  for (const auto& pdu : {sent[0], sent[1], sent[0]}) {
    proxy->replayToClient(pdu);
    settle();
  }
  EXPECT_TRUE(recorder->take().empty());
  // Fresh traffic from the same nodes is still taken.
  onOffGet(kNodeB);
  advance(0.2);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"onoff 00 0010"});
}

TEST_F(MeshProxyNetworkTest, BeaconsThroughTheProxyMoveTheIvIndexOnlyWhenAuthenticAndHigher) {
  connect(true);
  advance(0.5);
  ASSERT_EQ(state_->ivIndex(), H("00000001"));
  const Bytes otherNetwork = H("00112233445566778899aabbccddeeff");
  struct Case {
    const char* name;
    Bytes beacon;
    const char* iv;
  };
  const std::vector<Case> cases = {
      {"forged authentication", proxy->forgedBeacon(2), "00000001"},
      {"another network", SimulatedMeshProxy::secureNetworkBeacon(otherNetwork, 2), "00000001"},
      {"an old beacon", SimulatedMeshProxy::secureNetworkBeacon(kWorldNetKey, 0), "00000001"},
      {"forged far higher", proxy->forgedBeacon(60), "00000001"},
      {"authentic, 43 higher", SimulatedMeshProxy::secureNetworkBeacon(kWorldNetKey, 44), "00000001"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    proxy->sendBeaconBytes(k.beacon);
    settle();
    EXPECT_EQ(vanyxsdk_hexString(state_->ivIndex()), k.iv);
  }
  // The whole network moved on while the phone was away, and beacons it: the phone recovers, and every
  // node is heard under the new IV index.
  proxy->changeIvIndex(43);
  settle();
  EXPECT_EQ(vanyxsdk_hexString(state_->ivIndex()), "0000002b");
  // A second recovery within 192 hours of the first is not made.
  proxy->sendBeaconBytes(SimulatedMeshProxy::secureNetworkBeacon(kWorldNetKey, 44));
  settle();
  EXPECT_EQ(vanyxsdk_hexString(state_->ivIndex()), "0000002b");
  recorder->take();
  node->getMeshOnlineState();
  advance(0.5);
  EXPECT_EQ(sorted(recorder->take()), (std::vector<std::string>{"onoff 00 0005", "onoff 00 0010", "onoff 00 0020"}));
}

TEST_F(MeshProxyNetworkTest, VendorModelSubscriptionListOfARelayedNode) {
  connect(true);
  advance(0.5);
  for (const char* group : {"c001", "c002"}) {
    node->subscriptionWithElementAddress(addr(kNodeB), kDevKeyB, H(group), H("07d00004"), true);
    advance(0.2);
  }
  node->subscriptionWithElementAddress(addr(kNodeB), kDevKeyB, H("c003"), H("1000"), true);
  advance(0.2);
  EXPECT_EQ(b->modelSubscriptions(), (std::vector<SimulatedMeshNode::Subscription>{
                                         {kNodeB, 0xC001, 0x07D00004}, {kNodeB, 0xC002, 0x07D00004}, {kNodeB, 0xC003, 0x1000}}));
  recorder->take();
  // Vendor Model Subscription Get names the vendor model whatever model it is given.
  node->subscriptionWithElementAddress(addr(kNodeB), kDevKeyB, H("0000"), H("1000"), 0x802Bu);
  advance(0.2);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"groups c001 c002 from 0010",
                                                        "custom 802c 001000d007040001c002c0"}));
  // A failing status comes with an error, and no list.
  SimulatedMeshNode::Faults failing;
  failing.statusFor = {{0x802B, 0x02}};
  b->setFaults(failing);
  node->subscriptionWithElementAddress(addr(kNodeB), kDevKeyB, H("0000"), H("1000"), 0x802Bu);
  advance(0.2);
  const auto lines = recorder->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("groups from 0010 ", 0), 0u) << lines.front();
}

TEST_F(MeshProxyNetworkTest, VendorTidMessagesReachTheTidHandlerNotTheResponseHandler) {
  std::mutex mutex;
  std::vector<std::string> log;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartLogNotification), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        log.push_back(n.userInfo.value("message", std::string()));
      });
  VanyxLogSettings::setForwardingEnabled(true);
  connect(true);
  advance(0.5);
  recorder->take();
  // A TID message (C8): the node keeps the records and acknowledges the TID with CB.
  const Bytes records = H("0101000101");
  Bytes message{0x07, 0x01};
  message.insert(message.end(), records.begin(), records.end());
  node->createSessionWithDestinationAddress(addr(kNodeB), VanyxSIGMeshCommondModel::initWithOpCode(0xC8D007, message, false));
  advance(0.2);
  EXPECT_EQ(b->vendorData(), records);
  // A refused one: the node keeps nothing and answers error 3, which the phone notes and hands on nowhere.
  SimulatedMeshNode::Faults refusing;
  refusing.statusFor = {{0xC8D007, 0x03}};
  c->setFaults(refusing);
  message[0] = 0x08;
  node->createSessionWithDestinationAddress(addr(kNodeC), VanyxSIGMeshCommondModel::initWithOpCode(0xC8D007, message, false));
  advance(0.2);
  EXPECT_TRUE(c->vendorData().empty());
  // TID data (CE) the node sends of its own accord.
  proxy->network()->send(kNodeB, b->tidData(kPhone, records));
  settle();
  EXPECT_EQ(proxy->pdusToClient().size(), 3u);
  EXPECT_TRUE(recorder->take().empty());
  VanyxLogSettings::setForwardingEnabled(false);
  testbed::drainMainQueue();
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(log.begin(), log.end(), "tid 8 answered error 3"), log.end());
}

TEST_F(MeshProxyNetworkTest, NodeIdentityAdvertsAfterNodeIdentitySetForSixtySeconds) {
  auto classify = [&](const Bytes& serviceData) {
    std::string nodeId;
    const uint32_t kind = state_->SIGMeshFilter(
        Value{{"kCBAdvDataServiceUUIDs", {"1828"}},
              {"kCBAdvDataServiceData", {{"1828", vanyxsdk_hexString(serviceData)}}}},
        -40, &nodeId, {addr(kNodeB), addr(kNode)});
    return std::to_string(kind) + " " + nodeId;
  };
  connect(true);
  advance(0.5);
  EXPECT_EQ(classify(proxy->advertisedServiceData()), "3 ");
  node->meshNodeIdentifySetWithDeviceKey(kWorldDevKey, addr(kNode));
  advance(0.3);
  EXPECT_EQ(a->nodeIdentity(), 1);
  const Bytes identity = proxy->advertisedServiceData();
  ASSERT_EQ(identity.size(), 17u);
  EXPECT_EQ(classify(identity), "2 0005");
  // What the phone's scan hears carries the same node identity.
  auto heard = blescantest::discoveredThroughScan(agent, proxy->identifier(), [&] {
    advance(0.3, 0.1);
    agent->stopDiscovering();
    settle();
  });
  ASSERT_TRUE(heard);
  ASSERT_TRUE(heard->advertisingData());
  ASSERT_FALSE(heard->advertisingData()->serviceData.empty());
  EXPECT_EQ(heard->advertisingData()->serviceData.front().second, identity);
  advance(60, 1);
  EXPECT_EQ(classify(proxy->advertisedServiceData()), "3 ");
  EXPECT_EQ(a->nodeIdentity(), 0);
}

}  // namespace
}  // namespace vanyx::mesh_test
