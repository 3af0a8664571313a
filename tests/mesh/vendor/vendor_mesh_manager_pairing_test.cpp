// The vendor mesh manager's pairing against the test cloud and factory-fresh simulated nodes on the virtual
// radio, on the manual clock: two nodes paired with addresses from the cloud and registered under "%02x"
// node ids, then a gateway with an address from the local book once the cloud has none, and its Wi-Fi
// credentials reassembled on the gateway; a refused registration failing its node once and posting one
// error notice; the session's end during a run, and a sign-out that takes back a registration it waited for;
// the Wi-Fi messages of the examples and the refusal of one over the gateway's buffer.
#include "mesh/vendor/vendor_mesh_cloud_fixture.h"

#include "testbed/support/notification_log.h"
#include "sdk/session_end.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr uint32_t kPlainA = 0x11220001, kPlainB = 0x11220002, kGatewayMac = 0x11220099;
constexpr uint16_t kGatewayType = 0x0108;

using VendorMeshManagerPairingTest = VendorMeshManagerCloudTest;

TEST_F(VendorMeshManagerPairingTest, TwoNodesAndAGatewayArePairedRegisteredAndTheGatewayGetsItsWifi) {
  auto a = freshNode(kPlainA);
  auto b = freshNode(kPlainB);
  auto gateway = freshNode(kGatewayMac, kGatewayType);
  pairingScan(3);

  // The plain nodes: addresses from the cloud, each registered under its node id, in the delegate's order.
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  // The recorded devices go in the record's order; the first one paired took address 1.
  const auto first = a->config().nodeId == 1 ? a : b;
  const auto second = first == a ? b : a;
  const auto macOf = [](const std::shared_ptr<SimulatedVendorMeshNode>& n) { return fmt::format("{:08x}", n->config().mac); };
  EXPECT_EQ(results(), (std::vector<std::string>{"device 'Mesh lamp' 'vdev0001' ok", "sub-device " + macOf(first) + " vdev0001",
                                                 "device 'Mesh lamp' 'vdev0002' ok", "sub-device " + macOf(second) + " vdev0002",
                                                 "finished"}));
  const auto joins = fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].postData.value("nodeId", ""), "01");
  EXPECT_EQ(joins[1].postData.value("nodeId", ""), "02");
  EXPECT_EQ(joins[0].postData.value("uuid", ""), first->config().uuid);
  EXPECT_EQ(joins[1].postData.value("uuid", ""), second->config().uuid);
  EXPECT_EQ(second->config().nodeId, 2);
  EXPECT_EQ(a->config().meshName, kMeshName);
  EXPECT_EQ(b->config().meshName, kMeshName);
  EXPECT_EQ(gateway->config().nodeId, 0) << "a plain pairing leaves the gateway alone";

  // The gateway: the cloud has no address left, so the local book gives one; it is not registered here.
  world.failApi("vanyx.m.device.ble.mesh.node.alloc", "NO_AVAILABLE_NODE_ID");
  testbed::NotificationLog notices({kNotificationPairMeshRequestError});
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(true); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  const uint32_t given = newAddress();
  ASSERT_GE(given, 1u);
  ASSERT_LE(given, 255u);
  EXPECT_EQ(gateway->config().nodeId, given);
  EXPECT_EQ(results(), (std::vector<std::string>{fmt::format("wifi device 'idle_in_fog' {} {:08x} ok", given, kGatewayMac),
                                                 "finished"}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join").size(), 2u);
  testbed::drainMainQueue();
  EXPECT_TRUE(notices.posted().empty()) << "the local book's address is no request error";

  // The gateway as the target: once logged in it takes the credentials, one frame each half second, sent to
  // the address it was given (4 + 8 + 14 bytes: 30 in 5 packets).
  mainQueue()->sync([] {
    manager().setWifiCredentials("home", "pa55word", "EUtoken1234abc");
    manager().startScanWithName(kMeshName, kMeshPassword, false, kGatewayMac, 0);
  });
  ASSERT_TRUE(runUntil([&] { return gateway->wifiCredentials().has_value(); }));
  EXPECT_EQ(gateway->wifiCredentials()->ssid, "home");
  EXPECT_EQ(gateway->wifiCredentials()->password, "pa55word");
  EXPECT_EQ(gateway->wifiCredentials()->token, "EUtoken1234abc");
  const auto packets = gateway->wifiPackets();
  ASSERT_EQ(packets.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(packets[i][0], i);
    EXPECT_EQ(packets[i][1], 7);
  }
  EXPECT_EQ(packets[4][0], 0xFF);
  EXPECT_EQ(packets[4][1], 2);
  EXPECT_EQ(gateway->wifiRefusals(), 0u);
}

TEST_F(VendorMeshManagerPairingTest, ARefusedRegistrationFailsItsNodeOnceAndTheNextIsPaired) {
  freshNode(kPlainA);
  freshNode(kPlainB);
  pairingScan(2);
  world.failApiOnce("vanyx.m.device.ble.mesh.join", "DEVICE_REFUSED");
  testbed::NotificationLog notices({kNotificationPairMeshRequestError});
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  auto lines = results();
  ASSERT_EQ(lines.size(), 5u);
  const std::string refused = lines[0].substr(7, 8);  // the node paired first
  const std::string paired = refused == "11220001" ? "11220002" : "11220001";
  EXPECT_EQ(lines, (std::vector<std::string>{"failed " + refused + " DEVICE_REFUSED", "device '' '' DEVICE_REFUSED",
                                             "device 'Mesh lamp' 'vdev0001' ok", "sub-device " + paired + " vdev0001",
                                             "finished"}));
  testbed::drainMainQueue();
  const auto posted = notices.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].object.value("code", 0), 1501);

  // Any other allocation failure fails the address step and is posted as well.
  freshNode(0x11220003);
  pairingScan(1);
  world.failApiOnce("vanyx.m.device.ble.mesh.node.alloc", "MESH_BUSY");
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  lines = results();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "failed 11220003 MESH_BUSY");
  testbed::drainMainQueue();
  EXPECT_EQ(notices.posted().size(), 2u);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join").size(), 2u);
}

TEST_F(VendorMeshManagerPairingTest, TheSessionEndEndsTheRunOnceAndRegistersNothingAfterIt) {
  // The manager's world holds its mesh without a signed-in user (a sign-in would load the user's own), so
  // the session is ended as sign-out ends it: the end on the main queue, its answer queued right after.
  freshNode(kPlainA);
  freshNode(kPlainB);
  pairingScan(2);
  // The first node's registration waits in the cloud when the user signs out; the second still waits.
  fixture.cloud().hold("vanyx.m.device.ble.mesh.join");
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return fixture.cloud().arrivedCount("vanyx.m.device.ble.mesh.join") > 0; }));
  auto log = pairing;
  mainQueue()->sync([log] {
    vanyxsdk_endSession();
    vanyxsdk_dispatch_async_on_main_thread([log] { log->add("signed out"); });
  });
  ASSERT_TRUE(runUntil([&] { return logged("signed out"); }));
  std::vector<std::string> heard;
  for (auto& line : pairing->take())
    for (const char* kind : {"failed", "wifi", "device", "sub-device", "finished", "signed out"})
      if (line.rfind(kind, 0) == 0) {
        heard.push_back(std::move(line));
        break;
      }
  ASSERT_EQ(heard.size(), 6u);
  // Each node fails once, the list's end follows, all before sign-out answers.
  EXPECT_EQ(heard[0].rfind("failed ", 0), 0u) << heard[0];
  EXPECT_EQ(heard[1].rfind("device '' '' ", 0), 0u) << heard[1];
  EXPECT_EQ(heard[2].rfind("failed ", 0), 0u) << heard[2];
  EXPECT_NE(heard[0], heard[2]);
  EXPECT_EQ(heard[4], "finished");
  EXPECT_EQ(heard[5], "signed out");

  // The held registration's answer changes nothing; the second node is never paired nor registered.
  fixture.cloud().releaseHeld();
  runUntil([] { return false; }, std::chrono::milliseconds(500));
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
  run(5);
  EXPECT_TRUE(results().empty()) << "nothing is reported after sign-out answered";
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join").size(), 1u);
}

TEST_F(VendorMeshManagerPairingTest, SignOutTakesARegistrationAnsweredDuringItBackOutOfTheMesh) {
  // Sign-out's two stages as the account layer runs them (see the test above for why not through it): the
  // closing while the cloud still takes the session's calls, then the session end once the closing is done.
  freshNode(kPlainA);
  freshNode(kPlainB);
  pairingScan(2);
  fixture.cloud().hold("vanyx.m.device.ble.mesh.join");
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return fixture.cloud().arrivedCount("vanyx.m.device.ble.mesh.join") > 0; }));
  auto log = pairing;
  auto leavesAtClose = std::make_shared<std::atomic<size_t>>(0);
  auto& cloud = fixture.cloud();
  mainQueue()->sync([log, leavesAtClose, &cloud] {
    vanyxsdk_closeSession([log, leavesAtClose, &cloud] {
      *leavesAtClose = cloud.callsTo("vanyx.m.device.ble.mesh.leave").size();
      vanyxsdk_endSession();
      vanyxsdk_dispatch_async_on_main_thread([log] { log->add("signed out"); });
    });
  });
  // The closing waits for the held registration, whose answer registered the first node.
  fixture.cloud().releaseHeld();
  ASSERT_TRUE(runUntil([&] { return logged("signed out"); }));
  std::vector<std::string> heard;
  for (auto& line : pairing->take())
    for (const char* kind : {"failed", "device", "sub-device", "finished", "signed out"})
      if (line.rfind(kind, 0) == 0) {
        heard.push_back(std::move(line));
        break;
      }
  ASSERT_EQ(heard.size(), 6u);
  // Each node fails once with 1530, never reported paired; the list's end follows, all before sign-out.
  EXPECT_EQ(heard[0].rfind("failed ", 0), 0u) << heard[0];
  EXPECT_EQ(heard[1].rfind("device '' '' ", 0), 0u) << heard[1];
  EXPECT_EQ(heard[2].rfind("failed ", 0), 0u) << heard[2];
  EXPECT_EQ(heard[4], "finished");
  EXPECT_EQ(heard[5], "signed out");
  // What the cloud registered left the mesh again before the sign-out went on.
  EXPECT_EQ(leavesAtClose->load(), 1u);
  const auto leaves = fixture.cloud().callsTo("vanyx.m.device.ble.mesh.leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].postData.value("devId", ""), "vdev0001");
  EXPECT_TRUE(world.subDevices(kMeshId).empty()) << "the mesh keeps the half-paired node";
  run(5);
  EXPECT_TRUE(results().empty()) << "nothing is reported after sign-out answered";
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ble.mesh.join").size(), 1u);
}

TEST_F(VendorMeshManagerPairingTest, GatewayChoiceByTypeOrVendorByte) {
  struct Row {
    uint32_t type;
    std::string vendorInfo;
    bool gateway;
  };
  for (const auto& row : std::vector<Row>{{0x0108, "000000000000", true},
                                          {0x1001, "080000000000", true},
                                          {0x1001, "070000000000", false},
                                          {0x0109, "", false}}) {
    VanyxBleMeshDeviceModel model;
    model.setType(row.type);
    model.setVendorInfo(row.vendorInfo);
    EXPECT_EQ(VanyxBLEMeshManager::isGatewayModel(model), row.gateway) << row.type << " " << row.vendorInfo;
  }
  // Three gateways recorded: one is paired; only gateways recorded: a plain pairing starts nothing.
  for (uint32_t mac : {0x11220091u, 0x11220092u, 0x11220093u}) freshNode(mac, kGatewayType);
  pairingScan(3);
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  run(2.0);
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(nodesWithSession(), 0u);
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(true); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  size_t paired = 0;
  for (const auto& node : nodes) paired += node->config().meshName == kMeshName ? 1 : 0;
  EXPECT_EQ(paired, 1u);
}

TEST_F(VendorMeshManagerPairingTest, WifiMessagesOfTheExamplesAndTheRefusalOfAnOverLongOne) {
  auto gateway = addMeshNode(kGatewayMac, 9, kGatewayType);
  mainQueue()->sync([] {
    manager().setWifiCredentials("home", "pa5sw0", "EUtoken1234abc");  // 4 + 4 + 6 + 14 = 28 bytes
    manager().startScanWithName(kMeshName, kMeshPassword, false, kGatewayMac, 0);
  });
  ASSERT_TRUE(runUntil([&] { return gateway->wifiCredentials().has_value(); }));
  auto packets = gateway->wifiPackets();
  ASSERT_EQ(packets.size(), 4u) << "28 bytes: four full packets, no short one";
  EXPECT_EQ(packets[3][0], 0xFF);
  EXPECT_EQ(packets[3][1], 7);
  EXPECT_EQ(gateway->wifiCredentials()->password, "pa5sw0");

  // The frames leave half a second apart: nothing is written before the first half second.
  mainQueue()->sync([] { manager().startConfigWiFiWithSsid("flat", "12345678", "EUtoken1234abc"); });
  settle();
  EXPECT_EQ(gateway->wifiPackets().size(), 4u);
  run(0.4);
  EXPECT_EQ(gateway->wifiPackets().size(), 4u);
  run(0.2);
  EXPECT_EQ(gateway->wifiPackets().size(), 5u);
  ASSERT_TRUE(runUntil([&] { return gateway->wifiPackets().size() == 9u; }));
  EXPECT_EQ(gateway->wifiCredentials()->ssid, "flat");

  // 97 bytes together: refused before any frame, reported as a failed gateway.
  pairing->take();
  mainQueue()->sync([] { manager().startConfigWiFiWithSsid(std::string(32, 's'), std::string(64, 'p'), "t"); });
  run(3.0);
  EXPECT_EQ(gateway->wifiPackets().size(), 9u);
  EXPECT_EQ(results(), (std::vector<std::string>{"wifi device '' 0 00000000 1501"}));
  // 96 bytes fit.
  EXPECT_TRUE(VanyxBLEMeshManager::wifiConfigMessage(std::string(32, 's'), std::string(63, 'p'), "t"));
}

TEST(VendorMeshWifiFramesTest, PacketsChecksumsAndTheFrameCounter) {
  const auto message = VanyxBLEMeshManager::wifiConfigMessage("abcd", "12345678", "EUtoken1234abc");
  ASSERT_TRUE(message);
  ASSERT_EQ(message->size(), 30u);
  EXPECT_EQ((*message)[0], 30);
  EXPECT_EQ((*message)[1], 4);
  EXPECT_EQ((*message)[6], 8);
  EXPECT_EQ((*message)[15], 14);
  const auto packets = VanyxBLEMeshManager::wifiConfigPackets(*message);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(vanyxsdk_hexString(packets[0]), "00071e046162636408bb");
  EXPECT_EQ(packets[4].size(), 5u);
  EXPECT_EQ(packets[4][0], 0xFF);
  uint8_t sum = 0;
  for (size_t i = 0; i < 4; ++i) sum = static_cast<uint8_t>(sum + packets[4][i]);
  EXPECT_EQ(packets[4][4], sum);

  struct Row {
    uint64_t frameNumber;
    uint8_t counter;
  };
  for (const auto& row : std::vector<Row>{{0, 0x11}, {1, 0x12}, {0xEC, 0xFD}, {0xED, 0x01}, {0xEE, 0xFF}, {0xEF, 0x00}}) {
    const Bytes frame = VanyxBLEMeshManager::wifiConfigFrame(row.frameNumber, 0x0317, 0x0108, packets[4]);
    ASSERT_EQ(frame.size(), 20u);
    EXPECT_EQ(frame[2], row.counter) << row.frameNumber;
    EXPECT_EQ(vanyxsdk_hexString(Bytes(frame.begin() + 3, frame.end())),
              "000017" "00f00108" + vanyxsdk_hexString(packets[4]) + "0000000000");
  }
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
