// The vendor mesh manager against simulated vendor mesh nodes on the virtual radio and the manual clock:
// login to the first node heard, the update-target and gateway-target choices, the node dropping (rescan)
// and dropping while pairing (none), Bluetooth off and on with and without "bleMeshEnable", the 120 s limit,
// data before login, the paced command queue, the notification dispatch, raw reports from the cloud, the
// address book, the fixed commands and their byte strings.
#include "mesh/vendor/vendor_mesh_manager_fixture.h"

#include <thread>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/user_notifications.h"
#include "testbed/support/notification_log.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr uint32_t kManagerMacA = 0x11223344, kManagerMacB = 0x55667788, kManagerMacC = 0x99aabbcc;

TEST_F(VendorMeshManagerTest, LoginConnectsTheFirstNodeHeardOnlyAndOpensItsNotifications) {
  cacheDevice("vd-1", 1);
  addMeshNode(kManagerMacA, 1);
  addMeshNode(kManagerMacB, 2);
  addMeshNode(kManagerMacC, 3);
  startLoginScan();
  run(2.0);
  EXPECT_TRUE(onMain([] { return manager().isLogin(); }));
  EXPECT_EQ(nodesWithSession(), 1u);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"login"}));
  EXPECT_TRUE(onMain([] { return manager().isConnected(); }));
  EXPECT_EQ(manager().currentMeshId(), kMeshId);

  // A login scan while logged in to the same mesh starts nothing and only opens the notifications again.
  startLoginScan();
  run(1.0);
  EXPECT_EQ(nodesWithSession(), 1u);
  EXPECT_TRUE(log->take().empty());
}

TEST_F(VendorMeshManagerTest, SignOutEndsTheLinkAndForgetsTheCurrentMesh) {
  cacheDevice("vd-1", 1);
  auto node = addMeshNode(kManagerMacA, 1);
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(node->hasSession());
  // Posted off the main queue, as a session ending on the broker's thread would.
  std::thread([] { NotificationCenter::defaultCenter().post(kNotificationLogout); }).join();
  run(1.0);
  EXPECT_FALSE(onMain([] { return manager().isLogin(); }));
  EXPECT_FALSE(node->hasSession());
  EXPECT_FALSE(vanyx::mesh(VanyxSmartUser::sharedInstance()));
  EXPECT_FALSE(meshModel(VanyxSmartUser::sharedInstance()));
  // Nothing to rescan for: no current mesh any more.
  run(15.0);
  EXPECT_FALSE(node->hasSession());
}

TEST_F(VendorMeshManagerTest, ScansThatCannotStartReturnSilently) {
  addMeshNode(kManagerMacA, 1);
  // No vendor mesh device in the home: a login scan never starts, a pairing scan does.
  startLoginScan();
  run(1.0);
  EXPECT_EQ(nodesWithSession(), 0u);
  mainQueue()->sync([] { manager().startScanWithName("idle_in_fog", "870219", true, 0, 0); });
  run(1.0);
  mainQueue()->sync([] { manager().stopScan(); });

  // Empty credentials, and the shared mesh object keeping the managers off the radio.
  cacheDevice("vd-1", 1);
  mainQueue()->sync([] { manager().startScanWithName(kMeshName, "", false, 0, 0); });
  run(1.0);
  EXPECT_EQ(nodesWithSession(), 0u);
  VanyxSmartBleMesh::sharedInstance().setDisableBLECapability(true);
  mainQueue()->sync([] { manager().resetForTesting(); });
  EXPECT_FALSE(manager().search());
  startLoginScan();
  run(1.0);
  EXPECT_EQ(nodesWithSession(), 0u);
  VanyxSmartBleMesh::sharedInstance().setDisableBLECapability(false);
}

TEST_F(VendorMeshManagerTest, APairingScanReportsFreshNodesAndNeverConnects) {
  addNode(kManagerMacA);
  testbed::NotificationLog tips({kNotificationBLEMeshActiveTips});
  mainQueue()->sync([] { manager().startScanWithName("idle_in_fog", "870219", true, 0, 0); });
  run(1.0);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"scanned 11223344"}));
  EXPECT_EQ(tips.count(kNotificationBLEMeshActiveTips), 0u);
  run(1.5);
  EXPECT_EQ(tips.count(kNotificationBLEMeshActiveTips), 1u);
  EXPECT_EQ(nodesWithSession(), 0u);
  EXPECT_EQ(manager().unActiveDic().size(), 1u);
}

TEST_F(VendorMeshManagerTest, UpdateAndGatewayTargetsConnectOnlyTheirNode) {
  cacheDevice("vd-1", 1);
  addMeshNode(kManagerMacA, 1);
  auto target = addMeshNode(kManagerMacB, 2);
  addMeshNode(kManagerMacC, 3);
  bool connected = false;
  manager().setIsConnectOTAAddress([&](bool ok) { connected = ok; });
  mainQueue()->sync([] { manager().startScanWithName(kMeshName, kMeshPassword, false, 0, 0x0200); });
  run(2.0);
  EXPECT_TRUE(target->hasSession());
  EXPECT_EQ(nodesWithSession(), 1u);
  EXPECT_TRUE(connected);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"login at 0200", "login"}));

  // Gateway target: a node with the MAC that is no gateway is passed over; the gateway is taken.
  mainQueue()->sync([] { manager().stopConnect(); });
  run(0.5);
  log->take();
  auto plain = addMeshNode(0x0a0b0c0d, 4);
  mainQueue()->sync([] { manager().startScanWithName(kMeshName, kMeshPassword, false, 0x0a0b0c0d, 0); });
  run(2.0);
  EXPECT_FALSE(plain->hasSession());
  EXPECT_FALSE(onMain([] { return manager().isLogin(); }));
  mainQueue()->sync([] { manager().stopScan(); });
  auto gateway = addMeshNode(0x01020304, 5, kVanyxBLEMeshGatewayType);
  mainQueue()->sync([] { manager().startScanWithName(kMeshName, kMeshPassword, false, 0x01020304, 0); });
  run(2.0);
  EXPECT_TRUE(gateway->hasSession());
  EXPECT_TRUE(onMain([] { return manager().isLogin(); }));
}

TEST_F(VendorMeshManagerTest, ADroppedNodeIsFollowedByAnotherLoginButNotWhilePairing) {
  cacheDevice("vd-1", 1);
  auto first = addMeshNode(kManagerMacA, 1);
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(first->hasSession());
  log->take();
  first->device().disconnect();
  run(3.0);
  // Sub-devices offline, the drop told, and a login again.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"dropped", "login"}));
  EXPECT_TRUE(onMain([] { return manager().isLogin(); }));
  cacheSettled();
  EXPECT_FALSE(cache().getDeviceInfoWithDevId("vd-1")->isMeshBleOnline());

  // A pairing scan's node dropping starts no scan of its own.
  mainQueue()->sync([] {
    manager().startScanWithName("idle_in_fog", "870219", true, 0, 0);
    manager().stopScan();
  });
  for (auto& node : nodes)
    if (node->hasSession()) node->device().disconnect();
  run(15.0);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"dropped"}));
  EXPECT_FALSE(onMain([] { return manager().isLogin(); }));
}

TEST_F(VendorMeshManagerTest, BluetoothPowerActsOnlyWithTheSetting) {
  cacheDevice("vd-1", 1);
  addMeshNode(kManagerMacA, 1);
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  log->take();

  // Without "bleMeshEnable" the manager ignores the switch (the link itself still drops with the radio).
  air->setPhoneState(BleManagerState::poweredOff);
  run(1.0);
  air->setPhoneState(BleManagerState::poweredOn);
  run(1.0);
  for (const auto& line : log->take()) EXPECT_NE(line.rfind("power", 0), 0u) << line;

  VanyxSmartSDK::sharedInstance().setValue(true, kVanyxBLEMeshEnableKey);
  run(12.0);
  ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  log->take();
  air->setPhoneState(BleManagerState::poweredOff);
  run(1.0);
  auto lines = log->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "power 4"), lines.end());
  EXPECT_FALSE(onMain([] { return manager().isLogin(); }));
  cacheSettled();
  EXPECT_FALSE(cache().getDeviceInfoWithDevId("vd-1")->isMeshBleOnline());
  air->setPhoneState(BleManagerState::poweredOn);
  run(3.0);
  lines = log->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "power 5"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "login"), lines.end());
}

TEST_F(VendorMeshManagerTest, TheLoginScanGivesUpAfterTwoMinutes) {
  cacheDevice("vd-1", 1);
  startLoginScan();
  for (int i = 0; i < 13; ++i) run(10.0);
  // A node appearing now is not looked for any more.
  auto late = addMeshNode(kManagerMacA, 1);
  run(25.0);
  EXPECT_FALSE(late->hasSession());
  // The next explicit start finds it.
  startLoginScan();
  run(2.0);
  EXPECT_TRUE(late->hasSession());
}

TEST_F(VendorMeshManagerTest, RescansEveryTenSecondsUntilANodeIsHeard) {
  cacheDevice("vd-1", 1);
  startLoginScan();
  run(35.0);
  auto late = addMeshNode(kManagerMacA, 1);
  run(11.0);
  EXPECT_TRUE(late->hasSession());
}

TEST_F(VendorMeshManagerTest, QueuedCommandsKeepTheirOrderAndTheirPace) {
  cacheDevice("vd-1", 1);
  auto node = addMeshNode(kManagerMacA, 1);
  addMeshNode(kManagerMacB, 2);
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  // The login wrote past the queue, so its one free pass is still there.
  const size_t before = node->obeyed().size();

  // Three at once: the first two back to back, the third 320 ms after the second.
  for (uint8_t i = 0; i < 3; ++i) getDeviceStatusAllWithAddress(manager(), 0x0100, "1001");
  for (uint8_t i = 0; i < 5; ++i) kickoutLightWithAddress(manager(), 0x0100 + 0, "100" + std::to_string(static_cast<int>(i)));
  run(3.0);
  const auto obeyed = node->obeyed();
  const auto times = node->obeyedTimes();
  ASSERT_EQ(obeyed.size(), before + 8);
  EXPECT_EQ(times[before + 1] - times[before], Duration::zero());
  for (size_t i = before + 2; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(320)) << i;
    EXPECT_LT(times[i] - times[i - 1], std::chrono::milliseconds(420)) << i;
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(obeyed[before + i][2], 0xDA);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(obeyed[before + 3 + i][2], 0xE3);
    EXPECT_EQ(obeyed[before + 3 + i][4], 0x00 + i) << "pcc low byte keeps the order";
  }
}

TEST_F(VendorMeshManagerTest, NotificationsAreDispatchedByOpcodeAndDroppedBeforeLogin) {
  cacheDevice("vd-1", 1);
  auto node = addMeshNode(kManagerMacA, 1);
  std::vector<Bytes> reports, online;
  manager().setReportSinks([&](const Bytes& f) { reports.push_back(f); }, [&](const Bytes& f) { online.push_back(f); });
  startLoginScan();
  run(2.0);
  ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  log->take();
  struct Row {
    uint8_t opcode;
    Bytes body;  // frame bytes 8 on
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {0xD4, {0, 0, 0xFF, 0x05}, {"group answer 1 5 VanyxBLEMesh"}},
      {0xD4, {0, 0, 0xFF, 0x01}, {"group answer 1 ok"}},
      {0xD4, {0, 0, 0xFF, 0xFF}, {"group answer 1 ok"}},
      {0xD4, {0, 0, 0x00, 0x05}, {"group answer 1 ok"}},
      {0xE1, {0, 0, 0x05, 0x00, 0x01, 0x80}, {"group 8001 node 5"}},
      {0xE1, {0, 0, 0x05, 0x00, 0x00, 0x00}, {}},
      {0xDB, {0x10, 0x01, 1, 2, 3}, {}},
      {0xEB, {0x10, 0x01, 1, 2, 3}, {}},
      {0xDC, {0x10, 0x01, 1, 2, 3}, {}},
      {0x42, {0x10, 0x01}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.opcode));
    node->sendNotification(row.opcode, row.body);
    run(0.2);
    EXPECT_EQ(log->take(), row.expected);
  }
  ASSERT_EQ(reports.size(), 2u);
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(reports[0][7], 0xDB);
  EXPECT_EQ(reports[1][7], 0xEB);
  EXPECT_EQ(online[0][3], 1);
  EXPECT_EQ(online[0][10], 1);

  // Frames before a login are dropped.
  mainQueue()->sync([] { manager().stopConnect(); });
  mainQueue()->sync([&] {
    Bytes frame(20, 0);
    frame[7] = 0xD4;
    manager().channelDidReciveData(*manager().activator()->channel(), frame, std::nullopt);
  });
  settle();
  // The link's drop may be told; the group answer may not.
  for (const auto& line : log->take()) EXPECT_NE(line.rfind("group", 0), 0u) << line;
}

TEST_F(VendorMeshManagerTest, RawReportsFromTheCloudAreFifteenBytesOfTheCurrentMesh) {
  cacheDevice("vd-1", 1);
  addMeshNode(kManagerMacA, 1);
  startLoginScan();
  run(2.0);
  std::vector<Bytes> reports;
  manager().setReportSinks([&](const Bytes& f) { reports.push_back(f); }, nullptr);
  const Bytes fifteen = vanyxsdk_dataFromHexString("0100db1001aabbccddeeff0011223344");
  ASSERT_EQ(fifteen.size(), 16u);
  const Bytes raw15(fifteen.begin(), fifteen.begin() + 15);
  const Bytes raw14(fifteen.begin(), fifteen.begin() + 14);
  auto post = [](const std::string& meshId, const Bytes& raw) {
    NotificationCenter::defaultCenter().post(kNotificationMeshDeviceRawData,
                                             Value{{"meshId", meshId}, {"data", {{"raw", vanyxsdk_base64Encode(raw)}}}});
  };
  post(kMeshId, raw14);
  post("another-mesh", raw15);
  NotificationCenter::defaultCenter().post(kNotificationMeshDeviceRawData, Value{{"meshId", kMeshId}, {"data", {{"raw", ""}}}});
  EXPECT_TRUE(reports.empty());
  post(kMeshId, raw15);
  ASSERT_EQ(reports.size(), 1u);
  Bytes expected(20, 0);
  expected[3] = 0x01;
  std::copy(raw15.begin(), raw15.end(), expected.begin() + 5);
  EXPECT_EQ(reports[0], expected);
}

TEST_F(VendorMeshManagerTest, AddressBookHandsOutEachFreeNodeIdOnce) {
  // No scan has set the mesh id yet.
  EXPECT_EQ(manager().getMeshAddressFromLocal(), -1);
  for (int n = 1; n <= 255; ++n)
    if (n != 7) cacheDevice("vd-" + std::to_string(n), static_cast<uint8_t>(n));
  startLoginScan();
  run(0.5);
  mainQueue()->sync([] { manager().stopScan(); });
  const auto used = manager().currentMeshAddressArray();
  EXPECT_EQ(used.size(), 254u);
  EXPECT_NE(std::find(used.begin(), used.end(), 0x10), used.end()) << "node ids read as hex";
  EXPECT_EQ(manager().getMeshAddressFromLocal(), 7);
  EXPECT_EQ(manager().getMeshAddressFromLocal(), -1);
  EXPECT_EQ(manager().meshAddressDic().at(kMeshId).size(), 255u);
}

TEST(VendorMeshManagerCodecTest, DigitStringsAndRawCommandBytes) {
  EXPECT_EQ(VanyxBLEMeshManager::decimalToBinary(5, 8), "00000101");
  EXPECT_EQ(VanyxBLEMeshManager::decimalToBinary(300, 8), "100101100");
  EXPECT_EQ(VanyxBLEMeshManager::decimalToBinary(0, 0), "");
  EXPECT_EQ(VanyxBLEMeshManager::getDecimalByBinary("00011000"), 24);
  EXPECT_EQ(VanyxBLEMeshManager::getDecimalByBinary("1x1"), 5);
  EXPECT_EQ(VanyxBLEMeshManager::getDecimalByBinary(""), 0);
  const uint8_t bytes[] = {0x0a, 0xff, 0x00};
  EXPECT_EQ(VanyxBLEMeshManager::changeCommandToArray(bytes, 3), (std::vector<std::string>{"0A", "FF", "00"}));
  EXPECT_EQ(VanyxBLEMeshManager::logByte(bytes, 3), "0aff00");
  EXPECT_EQ(VanyxBLEMeshManager::logByte(bytes, 0), "");
  EXPECT_EQ(VanyxBLEMeshManager::logByte(bytes, -1), "");

  struct Row {
    std::string got, expected;
  };
  const std::vector<Row> rows = {
      {rawDataKickoutLightWithAddress(0x0500, "1001"), "0500e3100100"},
      {rawDataAddDeviceAddress(0x0500, 0x8001, "1001"), "0500d71001010180"},
      {rawDataDeleteDeviceAddress(0x0500, 0x8001, "1001"), "0500d71001000180"},
      {rawDataDeleteGroupAddress(0x8001, "1001"), "ffffd71001000180"},
      {rawDataGetStatusAllWithAddress(0x0500, "1001"), "0500da100110"},
      {rawDataCountDownWithAddress(0x0500, "0302"), "0500ea03021001"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.expected);
  Bytes reply(20, 0);
  reply[10] = 0x2a;
  EXPECT_EQ(VanyxBLEMeshManager::analysisedAddressAfterSettingWithBytes(reply), 0x2au);
  EXPECT_EQ(VanyxBLEMeshManager::analysisedAddressAfterSettingWithBytes(Bytes(10, 1)), 0u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
