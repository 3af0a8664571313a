// Zigbee sub-device pairing through the BLE channel on the real road: a BLE+Zigbee device on the air, its
// gateway as a cloud-connected device on the broker (it admits the reported MAC with protocol 65 and its
// network information, and announces the joined sub-device with the "add" message), the test cloud for the
// sub-device's record. Refusals, a missing network, a refusing device, the time-out and announcements that
// belong to another run; the switch to ordinary Zigbee pairing.
#include <gtest/gtest.h>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/notification_center.h"
#include "mqtt/messaging/message_notifications.h"
#include "plug_play_fixture.h"

namespace vanyx::plugplaytest {
namespace {

constexpr const char* kGatewayId = "vzbgateway0000000001";
constexpr const char* kGatewayKey = "0123456789abcdef";
constexpr const char* kSubDevId = "vzbsubdevice00000001";
constexpr const char* kZigbeeMac = "842e14fffe010203";

// How the simulated gateway answers an admission request.
enum class GatewayAnswer { network, refusal, emptyInfo, silent };

class PlugPlayZigbeeTest : public PlugPlayBrokerTest {
 protected:
  void SetUp() override {
    PlugPlayBrokerTest::SetUp();
    if (HasFatalFailure()) return;
    gateway = &twinWithKey(kGatewayId, kGatewayKey);
    gateway->setCommandHandler([this](const testbed::SimulatedMqttDevice::Command& command) {
      if (command.protocol != 64) return;
      std::lock_guard lock(gatewayMutex);
      admissions.push_back(command.data);
      switch (gatewayAnswer) {
        case GatewayAnswer::network:
          gateway->publishReport(65, Value{{"reqType", "zigbee_network_info"},
                                           {"info", {{"pan", 4660}, {"expan", "00124b0001020304"}, {"zigChannel", 15},
                                                     {"nwkkey", "aabbccddeeff00112233445566778899"}}}});
          break;
        case GatewayAnswer::refusal:
          gateway->publishReport(65, Value{{"reqType", "zigbee_join_whitelist"}, {"errCode", 7}});
          break;
        case GatewayAnswer::emptyInfo:
          gateway->publishReport(65, Value{{"reqType", "zigbee_network_info"}, {"info", Value::object()}});
          break;
        case GatewayAnswer::silent:
          break;
      }
    });
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodSub"));
    BleWifiActivatorTest::pairing.addSubDevice(
        kGatewayId, {{"devId", kSubDevId}, {"nodeId", kZigbeeMac}, {"parentId", kGatewayId}, {"productId", "prodSub"},
                     {"name", "zigbee lamp"}, {"isOnline", true}});
  }

  testbed::SimulatedMqttDevice& twinWithKey(const std::string& devId, const std::string& localKey) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.localKey = localKey;
    o.pv = 2.2;
    o.userName = kTwinUser;
    o.password = kTwinPassword;
    gateways_.push_back(std::make_unique<testbed::SimulatedMqttDevice>(*broker, o));
    return *gateways_.back();
  }

  void TearDown() override {
    if (gateway) gateway->setCommandHandler(nullptr);
    PlugPlayBrokerTest::TearDown();
    gateways_.clear();
  }

  // The gateway's record in the cache (its topic subscribed), taking BLE-channel sub-devices or not.
  std::shared_ptr<VanyxSmartDevice> cachedGateway(const std::string& devId, bool takesBleSubDevices) {
    Value json{{"devId", devId},
               {"productId", "prodGw"},
               {"localKey", kGatewayKey},
               {"pv", "2.2"},
               {"meta", {{"zigBleSubEnable", takesBleSubDevices}}},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    model->setHomeId(kHomeId);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    VanyxCoreCacheService::sharedInstance().serialQueue()->sync([] {});
    EXPECT_TRUE(testbed::waitUntil(
        [&] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/" + devId); }));
    return VanyxSmartDevice::deviceWithDeviceId(devId);
  }

  // A BLE+Zigbee device on the air, known to the cloud and listed by the listening scan.
  std::shared_ptr<testbed::SecurityDualModeBleDevice> zigbeeDevice(const std::string& uuid,
                                                                   testbed::DualModeBehaviour behaviour = {}) {
    auto keys = dualKeys(uuid);
    const auto profile =
        testbed::SecurityDualModeBleDevice::dualModeProfile(testbed::DualModeAdvertKind::zigbee8);
    ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
    auto device = testbed::SecurityDualModeBleDevice::create(*air, profile, keys, std::move(behaviour));
    keepAlive(device);
    settle();
    manager().startListening(false);
    EXPECT_TRUE(pacedUntil([&] {
      auto session = registry().findDeviceInfoWithUUID(uuid);
      return session && session->state() == VanyxBLEDeviceStateKnown;
    }));
    return device;
  }

  std::string macOfRun() {
    std::string mac;
    mainQueue()->sync([&] { mac = activator().deviceMacAddress(); });
    return mac;
  }
  bool gatewayInfoSent(const std::shared_ptr<testbed::SecurityDualModeBleDevice>& device) {
    for (int i = 0; i < 200; ++i) {
      if (!device->gatewayParameters().empty()) return true;
      advance(0.05);
      testbed::waitUntil([&] { return !device->gatewayParameters().empty(); }, std::chrono::milliseconds(20));
    }
    return !device->gatewayParameters().empty();
  }
  // `realWait`: how long each step waits for a result that comes from real peers (the announcement's road
  // through the broker and the cloud) before the clock moves on.
  bool resultWithin(double seconds, std::chrono::milliseconds realWait = std::chrono::milliseconds(30)) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      if (!appDelegate->taken().empty()) return true;
      testbed::waitUntil([&] { return !appDelegate->taken().empty(); }, realWait);
      advance(0.25);
    }
    return !appDelegate->taken().empty();
  }
  std::vector<Value> admissionsSeen() {
    std::lock_guard lock(gatewayMutex);
    return admissions;
  }

  testbed::SimulatedMqttDevice* gateway = nullptr;
  std::mutex gatewayMutex;
  GatewayAnswer gatewayAnswer = GatewayAnswer::network;
  std::vector<Value> admissions;

 private:
  std::vector<std::unique_ptr<testbed::SimulatedMqttDevice>> gateways_;
};

TEST_F(PlugPlayZigbeeTest, TheDeviceJoinsTheGatewaysNetworkAndTheAnnouncementEndsThePairing) {
  auto gw = cachedGateway(kGatewayId, true);
  auto device = zigbeeDevice("zigbeeuuid0000000001");
  const size_t listenersBefore = NotificationCenter::defaultCenter().observerCount(kNotificationZigbeeAddDevice);
  activator().activatorZigbeeSubDeviceWithBleChannel(advOf("zigbeeuuid0000000001"), kHomeId, gw, 45);
  ASSERT_TRUE(gatewayInfoSent(device)) << "the device never got the network information";
  EXPECT_EQ(macOfRun(), kZigbeeMac);
  // The admission window is always 30 s, whatever the pairing's own time-out.
  ASSERT_EQ(admissionsSeen().size(), 1u);
  EXPECT_EQ(admissionsSeen()[0],
            (Value{{"reqType", "zigbee_join_whitelist"}, {"cids", Value::array({kZigbeeMac})}, {"timeout", 30}}));
  const Bytes sent = device->gatewayParameters()[0];
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), 0x00);
  EXPECT_EQ(Value::parse(std::string(sent.begin(), sent.end() - 1)).value("zigChannel", 0), 15);
  EXPECT_TRUE(appDelegate->taken().empty());

  // The run listens for the announcement once the device has confirmed the network information; a gateway
  // announces a sub-device only after it joined, so the test waits for that listening to start.
  ASSERT_TRUE(pacedUntil([&] {
    return NotificationCenter::defaultCenter().observerCount(kNotificationZigbeeAddDevice) > listenersBefore;
  }));
  gateway->publishCloudMessage(33, "add", {{"devId", kSubDevId}});
  ASSERT_TRUE(resultWithin(10, std::chrono::milliseconds(500)));
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{std::string("device ") + kSubDevId});
  EXPECT_TRUE(macOfRun().empty());
}

TEST_F(PlugPlayZigbeeTest, AGatewayWithoutBleSubDevicesFailsWithoutAConnection) {
  auto gw = cachedGateway(kGatewayId, false);
  auto device = zigbeeDevice("zigbeeuuid0000000002");
  activator().activatorZigbeeSubDeviceWithBleChannel(advOf("zigbeeuuid0000000002"), kHomeId, gw, 45);
  ASSERT_TRUE(resultWithin(2));
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 400"});
  EXPECT_TRUE(device->commands().empty());
}

TEST_F(PlugPlayZigbeeTest, RefusalsOfTheGatewayAndTheDeviceEndThePairing) {
  struct Case {
    const char* name;
    GatewayAnswer answer;
    uint8_t deviceAnswer;
    std::string expected;
  };
  const Case cases[] = {
      {"the gateway refuses the admission", GatewayAnswer::refusal, 0x00, "error 403"},
      {"the gateway has no network information", GatewayAnswer::emptyInfo, 0x00, "error 404"},
      {"the device refuses the network information", GatewayAnswer::network, 0x01, "error 406"},
  };
  auto gw = cachedGateway(kGatewayId, true);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(gatewayMutex);
      gatewayAnswer = c.answer;
    }
    {
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
      appDelegate->errorInfos.clear();
    }
    testbed::DualModeBehaviour behaviour;
    behaviour.gatewayAnswer = c.deviceAnswer;
    const std::string uuid = "zigbeeuuid000000001" + std::to_string(n++);
    zigbeeDevice(uuid, behaviour);
    activator().activatorZigbeeSubDeviceWithBleChannel(advOf(uuid), kHomeId, gw, 45);
    ASSERT_TRUE(resultWithin(20));
    EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{c.expected});
    if (c.answer == GatewayAnswer::refusal) {
      std::lock_guard lock(appDelegate->mutex);
      EXPECT_EQ(appDelegate->errorInfos[0].value(std::string(kVanyxErrorDescriptionKey), ""), "7");
    }
    manager().stopListening(true);
    settle();
  }
}

TEST_F(PlugPlayZigbeeTest, TheTimeoutEndsThePairingAndAnnouncementsOfOtherRunsOrGatewaysAreIgnored) {
  auto gw = cachedGateway(kGatewayId, true);
  cachedGateway("vzbgateway0000000002", true);
  auto& otherGateway = twinWithKey("vzbgateway0000000002", kGatewayKey);
  BleWifiActivatorTest::pairing.addSubDevice(
      "vzbgateway0000000002", {{"devId", "vzbsubdevice00000002"}, {"nodeId", kZigbeeMac},
                               {"parentId", "vzbgateway0000000002"}, {"productId", "prodSub"}, {"isOnline", true}});
  BleWifiActivatorTest::pairing.addSubDevice(
      kGatewayId, {{"devId", "vzbsubdevice00000003"}, {"nodeId", "842e14fffe0102ff"}, {"parentId", kGatewayId},
                   {"productId", "prodSub"}, {"isOnline", true}});
  auto device = zigbeeDevice("zigbeeuuid0000000003");
  activator().activatorZigbeeSubDeviceWithBleChannel(advOf("zigbeeuuid0000000003"), kHomeId, gw, 30);
  ASSERT_TRUE(gatewayInfoSent(device));
  // Another gateway's sub-device with the same MAC, and another sub-device of this gateway: the wait goes on.
  otherGateway.publishCloudMessage(33, "add", {{"devId", "vzbsubdevice00000002"}});
  gateway->publishCloudMessage(33, "add", {{"devId", "vzbsubdevice00000003"}});
  testbed::waitUntil([&] { return !appDelegate->taken().empty(); }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(appDelegate->taken().empty());
  runFor(31, 1.0);
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 106"});
  // A late announcement of the right sub-device changes nothing.
  gateway->publishCloudMessage(33, "add", {{"devId", kSubDevId}});
  testbed::waitUntil([&] { return appDelegate->taken().size() > 1; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(appDelegate->taken().size(), 1u);
}

TEST_F(PlugPlayZigbeeTest, TheSwitchDisconnectsTheDeviceAfterAnyAnswer) {
  struct Case {
    const char* name;
    uint8_t answer;
    std::string expected;
  };
  const Case cases[] = {{"done", 0x00, "success"}, {"refused", 0x01, "error 1501"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "zigbeeuuid000000002" + std::to_string(n++);
    auto device = zigbeeDevice(uuid);
    device->setCommandAnswer(65, Bytes{c.answer});
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    activator().switchZigbeeSubDeviceToZigbeeActivator(
        advOf(uuid), kHomeId,
        [lines, mutex] {
          std::lock_guard lock(*mutex);
          lines->push_back("success");
        },
        [lines, mutex](const VanyxError& error) {
          std::lock_guard lock(*mutex);
          lines->push_back("error " + std::to_string(error.code));
        });
    ASSERT_TRUE(pacedUntil([&] {
      std::lock_guard lock(*mutex);
      return !lines->empty();
    }));
    {
      std::lock_guard lock(*mutex);
      EXPECT_EQ(*lines, std::vector<std::string>{c.expected});
    }
    EXPECT_EQ(device->commandsOfType(65).size(), 1u);
    EXPECT_TRUE(pacedUntil([&] { return registry().findDeviceInfoWithUUID(uuid)->state() != VanyxBLEDeviceStateConnected; }));
    manager().stopListening(true);
    settle();
  }
  // No session for the device: 407 at once.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->uuid = "zigbeeunknown0000001";
  activator().switchZigbeeSubDeviceToZigbeeActivator(adv, kHomeId, nullptr,
                                                     [lines](const VanyxError& e) { lines->push_back(std::to_string(e.code)); });
  testbed::drainMainQueue();
  testbed::drainMainQueue();
  EXPECT_EQ(*lines, std::vector<std::string>{"407"});
}

}  // namespace
}  // namespace vanyx::plugplaytest
