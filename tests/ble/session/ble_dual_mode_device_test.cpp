// The simulated dual-mode and Zigbee-module devices against the real scan, session and packet dispatcher:
// what their advertisements and device information say, the answers to credentials and gateway parameters,
// the link drop as they join Wi-Fi, and the configuration state and network list as Wi-Fi transport data.
#include "ble_dual_mode_fixture.h"
#include "foundation/hex.h"

namespace vanyx::blesecrettest {
namespace {

// Adds two helpers to the dual-mode fixture: one makes the profile of a bound device, the other
// turns a command with callbacks into a call that returns its outcome as text.
class BleDualModeDeviceTest : public BleDualModeTest {
 protected:
  // A device of `kind` already bound, so that the session connects it with the cloud keys.
  static SecurityDeviceProfile bound(DualModeAdvertKind kind, bool wired = false,
                                     std::optional<uint8_t> securityLevel = std::nullopt) {
    auto profile = SecurityDualModeBleDevice::dualModeProfile(kind, wired, securityLevel);
    profile.bound = true;
    return profile;
  }
  // Sends `data` as config type `type` and waits for the device's answer or the command's failure.
  std::string command(const DualLink& link, uint64_t type, const Bytes& data) {
    const size_t before = outcomes.lines().size();
    link.config->publishCommandWithDeviceInfo(
        link.device, type, data, 2.0, [this](const Bytes& answer) { outcomes.add("answer " + vanyxsdk_hexString(answer)); },
        outcomes.failure("command"));
    // Thirty steps of 0.1 make 3.0, more than the 2.0 given to the command, so an unanswered
    // command has failed before the loop gives up. Reading the last line as the result holds only
    // while one command runs at a time.
    for (int i = 0; i < 30 && outcomes.lines().size() == before; ++i) advance(0.1);
    EXPECT_TRUE(outcomeCount(before + 1));
    return outcomes.last();
  }
};

TEST_F(BleDualModeDeviceTest, AdvertisementsReadAsTheirKindsWithTheWiredBit) {
  struct Case {
    DualModeAdvertKind kind;
    bool wired;
    uint32_t bleType;
  };
  // Wi-Fi 6 appears with and without the wired bit and must read as the same type both times, so
  // the bit does not influence the kind.
  const std::vector<Case> cases = {
      {DualModeAdvertKind::wifi6, false, VanyxBLETypeSecurityDualMode6},
      {DualModeAdvertKind::wifi6, true, VanyxBLETypeSecurityDualMode6},
      {DualModeAdvertKind::wifi7, false, VanyxBLETypeSecurityDualMode7},
      {DualModeAdvertKind::wifi9, false, VanyxBLETypeSecurityDualMode9},
      {DualModeAdvertKind::wifi11, true, VanyxBLETypeSecurityDualMode11},
      {DualModeAdvertKind::zigbee8, false, VanyxBLETypeSecurityZigbee},
  };
  for (const auto& c : cases) {
    // Each link is made with the plain Security type, so a dual-mode or Zigbee type found below
    // can come only from reading the advertisement again.
    auto link = makeDual(SecurityDualModeBleDevice::dualModeProfile(c.kind, c.wired), VanyxBLETypeSecurity);
    auto model = link.device->fields().advModel;
    ASSERT_TRUE(model);
    // makeDual keeps the scanned model but sets the kind the test asks for; read the scan's own answer.
    auto scanned = VanyxBLEDeviceInfo::initWithBLEPeripheral(link.peripheral, link.device->fields().agent);
    ASSERT_TRUE(scanned && scanned->fields().advModel) << static_cast<int>(c.kind);
    EXPECT_EQ(scanned->fields().advModel->bleType, c.bleType) << static_cast<int>(c.kind);
    // The wired flag is bit 9 of the capability: with 0x0200 set, the shift by 9 and the mask give
    // 1.
    EXPECT_EQ((scanned->fields().advModel->bleCommunicationCapability >> 9) & 1, c.wired ? 1u : 0u);
    EXPECT_EQ(scanned->fields().advModel->uuid, keys.uuid);
  }
}

TEST_F(BleDualModeDeviceTest, DeviceInformationCarriesZigbeeMacSecurityLevelAndFeatures) {
  auto zigbee = makeDual(bound(DualModeAdvertKind::zigbee8), VanyxBLETypeSecurityZigbee);
  ASSERT_TRUE(connectDual(zigbee));
  // This is a copy of the fields as they stand after the connect, so it has to be taken again for
  // the second device below.
  auto f = zigbee.device->fields();
  EXPECT_EQ(f.zigbeeMac, "842e14fffe010203");
  EXPECT_FALSE(f.isSecurityLevelDevice);
  EXPECT_TRUE(f.isSupportQueryWifiList);
  EXPECT_TRUE(f.isSupportReportConfigState);
  // Both devices are made with the same keys and uuid, so the first link is taken down before the
  // second device appears.
  zigbee.peer->dropConnection();
  EXPECT_TRUE(pacedUntil([&] { return !zigbee.peripheral->isConnected(); }));

  auto secure = makeDual(bound(DualModeAdvertKind::wifi6, false, 3),
                         VanyxBLETypeSecurityDualMode6);
  ASSERT_TRUE(connectDual(secure));
  f = secure.device->fields();
  EXPECT_TRUE(f.isSecurityLevelDevice);
  // The level 3 given to the profile comes back as a number. The Zigbee device above was given no
  // level and must not count as a security-level device.
  EXPECT_EQ(f.slValue, Value(3));
}

TEST_F(BleDualModeDeviceTest, CredentialsAndGatewayParametersAreAnsweredAsConfigured) {
  auto link = makeDual(bound(DualModeAdvertKind::wifi6), VanyxBLETypeSecurityDualMode6);
  ASSERT_TRUE(connectDual(link));
  const Bytes payload{'{', '}', 0x00};
  struct Case {
    std::optional<uint8_t> answer;
    const char* outcome;
  };
  // Without an answer the device stays silent and the command ends through its failure callback.
  // That text carries an error after "command ", so the checks compare only the start: rfind at
  // position 0 returns 0 just when the text begins with the expected outcome.
  for (const Case& c : std::vector<Case>{{0x00, "answer 00"}, {0x01, "answer 01"}, {std::nullopt, "command "}}) {
    DualModeBehaviour behaviour;
    behaviour.credentialAnswer = c.answer;
    behaviour.gatewayAnswer = c.answer;
    link.peer->setBehaviour(behaviour);
    // Type 33 reaches the device as credentials and type 64 as gateway parameters, which it keeps
    // in separate lists.
    EXPECT_EQ(command(link, 33, payload).rfind(c.outcome, 0), 0u) << c.outcome;
    EXPECT_EQ(command(link, 64, payload).rfind(c.outcome, 0), 0u) << c.outcome;
  }
  // Three rounds give three entries in each list: the device records what it received even in the
  // round where it does not answer.
  ASSERT_EQ(link.peer->credentials().size(), 3u);
  EXPECT_EQ(link.peer->credentials()[0], payload);
  EXPECT_EQ(link.peer->gatewayParameters().size(), 3u);
}

TEST_F(BleDualModeDeviceTest, JoiningWifiDropsTheLinkAndAdvertisesAgain) {
  DualModeBehaviour behaviour;
  behaviour.joinWifiAfterCredentials = true;
  auto link = makeDual(bound(DualModeAdvertKind::wifi7), VanyxBLETypeSecurityDualMode7,
                       behaviour);
  ASSERT_TRUE(connectDual(link));
  // No callbacks are passed because the test judges the join by the link alone: it drops, and then
  // a new scan finds the same identifier.
  link.config->publishCommandWithDeviceInfo(link.device, 33, Bytes{'{', '}', 0x00}, nullptr, nullptr);
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  auto agent = link.device->fields().agent;
  EXPECT_TRUE(scanFor(agent, link.peer->identifier()));
}

TEST_F(BleDualModeDeviceTest, StateAndNetworkListComeBackAsWifiTransportData) {
  DualModeBehaviour behaviour;
  behaviour.configState = Value{{"stage", 2}, {"status", 3}, {"type", 0}};
  // "home" is listed twice with different strengths and "cafe" has none. The list must arrive
  // exactly like this, neither merged nor filled in.
  behaviour.networks = Value::parse(R"([{"ssid":"home","rssi":-40},{"ssid":"cafe"},{"ssid":"home","rssi":-70}])");
  auto link = makeDual(bound(DualModeAdvertKind::wifi11), VanyxBLETypeSecurityDualMode11,
                       behaviour);
  ASSERT_TRUE(connectDual(link));
  // Both observers exist before the first request, since an answer comes as a notification and one
  // posted earlier would be missed. They are filled from the main queue, which is why the waits
  // below drain it on each try.
  DualPostedObjects states(kNotificationBLENotificationConfigStateReport);
  DualPostedObjects lists(kNotificationBLENotificationWifiList);
  link.config->publishWifiTransportDataWithDeviceInfo(link.device, Bytes{0x00, 0x04}, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return !states.objects().empty();
  }));
  EXPECT_EQ(states.objects()[0], (Value{{"uuid", keys.uuid}, {"configState", *behaviour.configState}}));

  const std::string scan = R"({"cnt":10})";
  // A request is a two-byte code, 00 04 for the state and 00 03 for the list, optionally followed
  // by JSON. This one is 2 + 10 = 12 bytes long.
  Bytes request{0x00, 0x03};
  request.insert(request.end(), scan.begin(), scan.end());
  link.config->publishWifiTransportDataWithDeviceInfo(link.device, request, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return !lists.objects().empty();
  }));
  EXPECT_EQ(lists.objects()[0], (Value{{"uuid", keys.uuid}, {"wifiList", *behaviour.networks}}));
  EXPECT_EQ(link.peer->wifiTransportRequests(), (std::vector<Bytes>{Bytes{0x00, 0x04}, request}));
  // The network list must not be posted as a configuration state too, so the count remains at the
  // one from the first request.
  EXPECT_EQ(states.objects().size(), 1u);
}

}  // namespace
}  // namespace vanyx::blesecrettest
