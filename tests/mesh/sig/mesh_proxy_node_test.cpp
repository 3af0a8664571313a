// The proxy node on the virtual radio against a simulated mesh proxy and its nodes: a new node configured
// end to end and every failure code of its steps, a proxied node's filter set-up, node address, status
// dispatch, subscriptions, the pacing of consecutive sends, the pieces on a full link and disconnects.
#include <gtest/gtest.h>

#include "ble/platform/link_write_backlog.h"
#include "mesh/mesh_proxy_fixture.h"

namespace vanyx::mesh_test {
namespace {

TEST_F(MeshProxyNodeTest, NewNodeIsConfiguredEndToEnd) {
  connect(false);
  advance(3);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"completed 2"});
  EXPECT_TRUE(a->hasAppKey());
  auto bound = a->boundModels();
  std::sort(bound.begin(), bound.end());
  const std::vector<std::pair<uint16_t, uint32_t>> expected = {
      {0x0005, 0x1000}, {0x0005, 0x1300}, {0x0005, 0x07D00004}, {0x0006, 0x1000}};
  auto sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(bound, sortedExpected);
  EXPECT_EQ(a->networkTransmit(), 0x12);
  EXPECT_EQ(node->proxyErrorCode(), 0u);
  // A later drop of the link reports no failure.
  proxy->dropConnection();
  settle();
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"disconnected"});
}

TEST_F(MeshProxyNodeTest, EveryFailureCodeOfTheConfiguration) {
  struct Case {
    const char* name;
    std::function<void(SimulatedMeshNode&)> fault;
    std::optional<uint32_t> dropOn;
    double wait;
    int64_t code;
  };
  auto silentFor = [](uint32_t op) {
    return [op](SimulatedMeshNode& n) {
      SimulatedMeshNode::Faults f;
      f.silentFor = {op};
      n.setFaults(f);
    };
  };
  auto statusFor = [](uint32_t op, uint8_t status) {
    return [op, status](SimulatedMeshNode& n) {
      SimulatedMeshNode::Faults f;
      f.statusFor = {{op, status}};
      n.setFaults(f);
    };
  };
  const std::vector<Case> cases = {
      {"composition silent", silentFor(0x8008), std::nullopt, 22, 703},
      {"app key error", statusFor(0x00, 0x06), std::nullopt, 3, 704},
      {"app key silent", silentFor(0x00), std::nullopt, 22, 705},
      {"transmit silent", silentFor(0x8024), std::nullopt, 25, 707},
      {"bind error", statusFor(0x803D, 0x02), std::nullopt, 3, 710},
      {"bind of another model",
       [](SimulatedMeshNode& n) {
         SimulatedMeshNode::Faults f;
         f.wrongBoundModel = 0x1234;
         n.setFaults(f);
       },
       std::nullopt, 3, 710},
      {"bind silent", silentFor(0x803D), std::nullopt, 22, 711},
      {"drop on composition", nullptr, 0x8008, 3, 713},
      {"drop on app key", nullptr, 0x00, 3, 714},
      {"drop on transmit", nullptr, 0x8024, 3, 715},
      {"drop on bind", nullptr, 0x803D, 3, 717},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    node.reset();
    proxy.reset();
    settle();
    recorder->take();
    // Every case's nodes count their sequence numbers afresh.
    state_->clearReplayLists();
    NetworkLayer::resetForTesting();
    LowerTransportLayer::resetForTesting();
    makeNetwork();
    if (k.fault) k.fault(*a);
    connect(false, k.dropOn);
    advance(k.wait, 0.05);
    auto lines = recorder->take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "failed com.vanyx.meshproxyerror " + std::to_string(k.code));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("failed", 0) == 0; }), 1);
    EXPECT_EQ(node->proxyErrorCode(), 0u);
  }
}

TEST_F(MeshProxyNodeTest, AConnectionErrorOfTheAgentIsPassedOnAndTheGuardThenStaysQuiet) {
  makeNetwork();
  proxy->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  connect(false);
  advance(29.5, 0.5);
  EXPECT_TRUE(recorder->take().empty());
  advance(1, 0.1);
  // The agent's own 30 s bound answers first (three attempts of 10 s), unchanged.
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"failed CoreBLEErrorDomain 400", "disconnected"}));
  advance(5, 0.5);
  EXPECT_TRUE(recorder->take().empty());
}

TEST_F(MeshProxyNodeTest, ProxiedNodeSetsUpTheFilterLearnsItsAddressAndHearsEveryNode) {
  connect(true);
  advance(0.5);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"proxyed"});
  EXPECT_EQ(proxy->filterConfigurations(), 2u);
  EXPECT_EQ(node->nodeId(), "0005");

  node->getMeshOnlineState();
  advance(0.5);
  auto lines = recorder->take();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"onoff 00 0005", "onoff 00 0010", "onoff 00 0020"}));

  node->createSessionWithDestinationAddress(addr(kNodeB), VanyxSIGMeshCommondModel::initWithTargetState(H("01"), false));
  advance(0.5);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"onoff 01 0010"});
  EXPECT_EQ(b->onOff(), 1);

  // Single commands through the configurator, answered by the relayed node.
  node->sendNodeResetToDestinationAddress(addr(kNodeC), kDevKeyC);
  advance(0.5);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"reset 0020", "custom 804a "}));
  node->meshNodeIdentifySetWithDeviceKey(kDevKeyB, addr(kNodeB));
  advance(0.5);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"identity 0010", "custom 8048 00000001"}));
  // Silent: the time-out reports 712 to the response handler.
  SimulatedMeshNode::Faults silent;
  silent.silent = true;
  b->setFaults(silent);
  node->meshNodeIdentifySetWithDeviceKey(kDevKeyB, addr(kNodeB));
  advance(5.5, 0.1);
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"identity 0010 712"});
}

TEST_F(MeshProxyNodeTest, BeaconsOfTheProxyMoveTheIvIndexForwardOnly) {
  connect(true);
  advance(0.5);
  EXPECT_EQ(state_->ivIndex(), H("00000001"));  // the beacon on connect carries the stored IV index
  proxy->sendBeacon(2);
  settle();
  EXPECT_EQ(state_->ivIndex(), H("00000002"));
  proxy->sendBeacon(1);
  settle();
  EXPECT_EQ(state_->ivIndex(), H("00000002"));
  // The nodes follow; the phone still hears them under the new IV index.
  a->core().setIvIndex(2);
  node->getMeshOnlineState();
  advance(0.3);
  auto lines = recorder->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "onoff 00 0005"), lines.end());
}

TEST_F(MeshProxyNodeTest, EveryModelStatusOfARelayedNodeReachesTheResponseHandler) {
  connect(true);
  advance(0.5);
  recorder->take();
  struct Case {
    std::shared_ptr<VanyxSIGMeshCommondModel> message;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {VanyxSIGMeshCommondModel::initWithTargetLightness(H("ff7f"), false), {"lightness ff7f"}},
      {VanyxSIGMeshCommondModel::initWithOpCode(0x824B, {}, false), {"lightness ff7f"}},
      {VanyxSIGMeshCommondModel::initWithTemperature(H("0fa0"), H("0000"), false), {"temperature 0fa0"}},
      {VanyxSIGMeshCommondModel::initWithOpCode(0x825D, {}, false), {"lightness ff7f", "temperature 0fa0"}},
      {VanyxSIGMeshCommondModel::initWithLightness(H("1234"), H("5678"), H("9abc"), false), {"hsl 5678 9abc 1234"}},
      {VanyxSIGMeshCommondModel::initWithTargetModel(H("05"), false), {"lightmodel 05"}},
      {VanyxSIGMeshCommondModel::initWithTargetModel(H("01020101"), false), {"vendor 01020101", "custom cdd007 01020101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vanyxsdk_hexString(VanyxSIGMeshCommander::opCodeBytes(c.message->opCode())));
    node->createSessionWithDestinationAddress(addr(kNodeB), c.message);
    advance(0.2);
    EXPECT_EQ(recorder->take(), c.lines);
  }
}

TEST_F(MeshProxyNodeTest, ConsecutiveSendsAreAtLeast80MsApart) {
  connect(true);
  advance(0.5);
  recorder->take();
  const size_t before = proxy->writes(SimulatedMeshProxy::dataIn()).size();
  node->createSessionWithDestinationAddress(addr(kNodeB), VanyxSIGMeshCommondModel::initWithTargetState(H("01"), true));
  node->createSessionWithDestinationAddress(addr(kNodeC), VanyxSIGMeshCommondModel::initWithTargetState(H("01"), true));
  settle();
  const size_t first = proxy->writes(SimulatedMeshProxy::dataIn()).size();
  EXPECT_GT(first, before);
  advance(0.079, 0.001);
  EXPECT_EQ(proxy->writes(SimulatedMeshProxy::dataIn()).size(), first);
  EXPECT_EQ(c->onOff(), 0);
  advance(0.002, 0.001);
  EXPECT_GT(proxy->writes(SimulatedMeshProxy::dataIn()).size(), first);
  EXPECT_EQ(b->onOff(), 1);
  EXPECT_EQ(c->onOff(), 1);
}

// The node's pieces (a segmented message's PDUs as the layers below write them) on a link that takes one
// write at a time and holds its bound of waiting writes while they are written: the piece the link refuses
// and every piece after it wait in the node and go once there is room, in order, behind the writes that
// filled the link. (A lost segment of a message to a node is sent again once no acknowledgement came, which
// hides a loss from the message's receiver: the pieces themselves show it.)
TEST_F(MeshProxyNodeTest, PiecesOnAFullLinkGoInOrderOnceThereIsRoom) {
  // Filler and pieces of a proxy PDU type the proxy has no use for: it takes and drops each one.
  const auto [dataIn, before] = proxiedNodeOnAFullLink();
  ASSERT_TRUE(dataIn);
  // The proxy is slow to make room while the pieces are written, so the link stays at its bound for all of
  // them but one; then it takes a write every 10 ms again.
  proxy->device().setCreditReturnDelay(std::chrono::milliseconds(500));
  std::vector<Bytes> pieces;
  for (uint8_t i = 0; i < 8; ++i) pieces.push_back({0x3F, i});
  node->taskQueue()->async([node = node, pieces] {
    for (const auto& piece : pieces) EXPECT_TRUE(node->writeData(piece));
  });
  advance(0.3);
  proxy->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  advance(4);
  const auto writes = proxy->writes(SimulatedMeshProxy::dataIn());
  ASSERT_GE(writes.size(), before + kBLEWriteBacklogLimit + 1);
  EXPECT_TRUE(std::all_of(writes.begin() + static_cast<ptrdiff_t>(before),
                          writes.begin() + static_cast<ptrdiff_t>(before + kBLEWriteBacklogLimit + 1),
                          [](const Bytes& w) { return w == Bytes{0x3F, 0xEE}; }));
  const auto behind = writes.begin() + static_cast<ptrdiff_t>(before + kBLEWriteBacklogLimit + 1);
  EXPECT_EQ(std::vector<Bytes>(behind, writes.end()), pieces) << "every piece, in order, behind the filler";
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);

  // A message the lower transport segments still reaches its node whole once the link has room.
  Bytes payload(30);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x40 + i);
  node->createSessionWithDestinationAddress(addr(kNodeB),
                                            VanyxSIGMeshCommondModel::initWithOpCode(0xCAD007, payload, false));
  advance(1);
  EXPECT_EQ(b->vendorData(), payload);
}

// A piece written while an earlier one waits for room goes behind it even when the link has room again by
// then: another writer that waited before the node hears the room first and has the node write its next
// piece before the node's own wait is answered.
TEST_F(MeshProxyNodeTest, APieceWrittenWhileAnotherWaitsGoesBehindItOnceThereIsRoom) {
  const auto [dataIn, before] = proxiedNodeOnAFullLink();
  ASSERT_TRUE(dataIn);
  const Bytes first{0x3F, 0x01};
  const Bytes second{0x3F, 0x02};
  dataIn->whenWritable(mainQueue(), [node = node, second](const std::optional<VanyxError>& error) {
    EXPECT_FALSE(error);
    EXPECT_TRUE(node->writeData(second));
  });
  EXPECT_TRUE(node->writeData(first)) << "taken to wait for room";
  advance(4);
  const auto writes = proxy->writes(SimulatedMeshProxy::dataIn());
  ASSERT_EQ(writes.size(), before + kBLEWriteBacklogLimit + 3);
  EXPECT_EQ(std::vector<Bytes>(writes.end() - 2, writes.end()), (std::vector<Bytes>{first, second}));
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
}

TEST_F(MeshProxyNodeTest, SubscriptionsModelByModelWithResendsAndTimeOut) {
  connect(true);
  advance(0.5);
  recorder->take();
  auto manager = std::make_shared<VanyxSIGMeshModelSubscriptionManager>();
  recorder->subscriptions = manager;
  std::vector<std::string> outcomes;
  auto completion = [&](const std::optional<VanyxError>& e) { outcomes.push_back(e ? std::to_string(e->code) : "ok"); };
  manager->startConfigWithMeshNode(node, {H("1000"), H("1300")}, addr(kNodeB), kDevKeyB, H("c001"), true, completion);
  advance(1);
  EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
  EXPECT_EQ(b->subscriptions(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0010, 0xC001}}));
  auto added = b->opcodesReceived();
  EXPECT_EQ(std::count(added.begin(), added.end(), 0x801Bu), 2);  // one per model

  // Silent node: the first model is sent three times, then the list fails once; the second never goes.
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0x801B};
  c->setFaults(silent);
  outcomes.clear();
  manager->startConfigWithMeshNode(node, {H("1000"), H("1300")}, addr(kNodeC), kDevKeyC, H("c002"), true, completion);
  advance(8.9, 0.1);
  EXPECT_TRUE(outcomes.empty());
  advance(0.3, 0.1);
  EXPECT_EQ(outcomes, std::vector<std::string>{"-1"});
  auto ops = c->opcodesReceived();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x801Bu), 3);
  // A late status changes nothing.
  manager->receivedSubscriptionStatusWithDestinationAddress(addr(kNodeC), H("c002"), H("1000"), std::nullopt);
  settle();
  EXPECT_EQ(outcomes.size(), 1u);

  // Delete arms no timer: one send, and no completion while the node is silent (its caller bounds the wait).
  SimulatedMeshNode::Faults deaf;
  deaf.silentFor = {0x801C};
  b->setFaults(deaf);
  outcomes.clear();
  manager->startConfigWithMeshNode(node, {H("1000")}, addr(kNodeB), kDevKeyB, H("c001"), false, completion);
  advance(15, 0.5);
  EXPECT_TRUE(outcomes.empty());
  auto deletes = b->opcodesReceived();
  EXPECT_EQ(std::count(deletes.begin(), deletes.end(), 0x801Cu), 1);
  // An empty list completes at once.
  manager->startConfigWithMeshNode(node, {}, addr(kNodeB), kDevKeyB, H("c001"), true, completion);
  EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
}

TEST_F(MeshProxyNodeTest, ADisconnectOfAnotherPeripheralIsIgnored) {
  connect(true);
  advance(0.5);
  recorder->take();
  auto other = testbed::SimulatedBlePeripheral::create(*air);
  other->addService(BleUuid::from16(0xFD50)).addCharacteristic(BleUuid::from16(0xFD50), BleUuid::from16(0x2B10),
                                                                 kBlePropertyNotify);
  other->publish();
  BleAdvertisementData advert;
  advert.localName = "other";
  advert.isConnectable = true;
  other->advertise(advert);
  auto otherAgent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  auto p = blescantest::discoveredThroughScan(otherAgent, other->identifier(), [&] {
    advance(0.3, 0.1);
    otherAgent->stopDiscovering();
    settle();
  });
  ASSERT_TRUE(p);
  otherAgent->connectPeripheral(p, "2b10", "fd50", [](const auto&, const auto&) {});
  settle();
  other->dropConnection();
  settle();
  EXPECT_TRUE(recorder->take().empty());
  proxy->dropConnection();
  settle();
  EXPECT_EQ(recorder->take(), std::vector<std::string>{"disconnected"});
  // Written while disconnected: nothing goes out.
  const size_t writes = proxy->writes(SimulatedMeshProxy::dataIn()).size();
  node->getMeshOnlineState();
  advance(0.2);
  EXPECT_EQ(proxy->writes(SimulatedMeshProxy::dataIn()).size(), writes);
}

TEST_F(MeshProxyNodeTest, ControlStatusesReachTheResponseHandlerInTheirByteOrders) {
  node = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, Bytes{}, nullptr, state_, recorder);
  node->isProxyed = true;
  node->setReponseHandler(recorder);
  struct Case {
    const char* opcode;
    const char* payload;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"8204", "01", {"onoff 01 0005"}},
      {"8204", "00010a", {"onoff 01 0005"}},
      {"824e", "ff7f", {"lightness 7fff"}},
      {"824e", "0000ffff0a", {"lightness ffff"}},
      {"824e", "ff", {}},
      {"824e", "ff7f00", {}},
      {"8266", "2003", {"temperature 0320"}},
      {"8266", "20", {}},
      {"8260", "ff7f2003", {"lightness 7fff", "temperature 0320"}},
      {"8260", "ff7f20", {}},
      {"8278", "ffff00000080", {"hsl 0000 8000 ffff"}},
      {"8278", "ffff0000", {}},
      {"cdd0", "0705", {"lightmodel 05"}},
      {"cdd0", "070102", {"vendor 0102", "custom cdd007 0102"}},
      {"8299", "0102", {"custom 8299 0102"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.opcode) + " " + c.payload);
    auto m = VanyxControlStatusMessage::initWithPayload(H(c.payload), addr(kNode), H(c.opcode));
    // The whole opcode and the parameters after it, as the upper transport layer sets them.
    Bytes whole = H(c.opcode);
    Bytes params = H(c.payload);
    if (whole.size() == 2 && whole[0] >= 0xC0 && !params.empty()) {
      whole.push_back(params[0]);
      params.erase(params.begin());
    }
    m->setVendorOpCode(whole);
    m->setVendorPayload(params);
    node->receivedControlStautsMessage(m);
    EXPECT_EQ(recorder->take(), c.lines);
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
