// The BLE gateway's messages on the real broker: a gateway (a simulated cloud-connected device) decodes the
// connect and disconnect requests for its BLE sub-devices as protocol 28, from the service and from the BLE
// device object's connect types 0 and 2, and the heartbeats every 60 s on the manual clock, a second list
// replacing the first and a cancel ending them; the session's end stops them, also one whose schedule was
// still on its way to the main queue.
#include <gtest/gtest.h>

#include <future>

#include "account/account_test_support.h"
#include "ble/manager/smart_ble_device.h"
#include "ble/wifi_pairing/sub_devices/smart_ble_gateway_service.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "sdk/session_end.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

constexpr const char* kBrokerGatewayId = "vdevblegw00000000001";
constexpr const char* kBrokerGatewayKey = "0123456789abcdef";

class BleGatewayBrokerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = kBrokerGatewayId;
    o.localKey = kBrokerGatewayKey;
    o.pv = 2.2;
    o.userName = "sim-gateway";
    o.password = "sim-password";
    gateway = std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
    cacheGatewayAndSubDevices();
  }
  // The gateway and two BLE sub-devices (one of another gateway) as the signed-in user's cache holds them.
  void cacheGatewayAndSubDevices() {
    Value json{{"devId", kBrokerGatewayId},
               {"productId", "gwpid"},
               {"localKey", kBrokerGatewayKey},
               {"pv", "2.2"},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", kBrokerGatewayId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    model->setDeviceType(11);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    for (int i = 1; i <= 2; ++i) {
      auto sub = std::make_shared<VanyxSmartDeviceModel>();
      sub->setDevId("vdevblesub0000000000" + std::to_string(i));
      sub->setUuid("blesubuuid00000" + std::to_string(i));
      sub->setNodeId("n" + std::to_string(i));
      sub->setParentId(i == 1 ? kBrokerGatewayId : "vdevothergateway0001");
      sub->setDeviceType(kVanyxDeviceTypeBle);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(sub);
    }
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    VanyxSmartBleGatewayService::sharedInstance().endGatewayHeartBeat();
    testbed::drainMainQueue();
    gateway.reset();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  std::vector<Value> refreshes() const {
    std::vector<Value> out;
    for (const auto& c : gateway->commands()) {
      if (c.protocol == kVanyxBleGatewayMqttProtocol) out.push_back(c.data);
    }
    return out;
  }
  bool refreshesReach(size_t count) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return refreshes().size() >= count;
    });
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // Sends a connect request and waits for it to arrive as message number `count`.
  void marker(size_t count) {
    VanyxSmartBleGatewayService::sharedInstance().connectDevIdList({"vdevblesub00000000001"}, kBrokerGatewayId);
    ASSERT_TRUE(refreshesReach(count));
    EXPECT_EQ(refreshes().size(), count);
    EXPECT_EQ(refreshes().back(), request("CONNECT", Value::array({"n1"})));
  }
  static Value request(const char* type, const Value& nodeIds) {
    Value data{{"type", type}, {"nodeId", nodeIds}};
    if (std::string(type) == "CONNECT") data["subdevRefresh"] = "enable";
    return VanyxSmartBleGatewayService::mqttMessage(data);
  }

  ManualClock clock;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::unique_ptr<testbed::SimulatedMqttDevice> gateway;
};

TEST_F(BleGatewayBrokerTest, ConnectAndDisconnectReachTheGatewayAsProtocol28) {
  auto& service = VanyxSmartBleGatewayService::sharedInstance();
  service.connectDevIdList({"vdevblesub00000000001", "vdevblesub00000000002"}, kBrokerGatewayId);
  ASSERT_TRUE(refreshesReach(1));
  EXPECT_EQ(refreshes()[0], request("CONNECT", Value::array({"n1"})));
  service.disconnectDevIdList({"vdevblesub00000000001"}, kBrokerGatewayId);
  ASSERT_TRUE(refreshesReach(2));
  EXPECT_EQ(refreshes()[1], request("DISCONNECT", Value::array({"n1"})));
  // Devices of another gateway give no message.
  service.disconnectDevIdList({"vdevblesub00000000002"}, kBrokerGatewayId);
  service.connectDevIdList({"vdevblesub00000000002"}, kBrokerGatewayId);
  marker(3);
  // The device object asks its parent gateway for connect types 0 and 2, and type 2 disconnects through it.
  auto device = VanyxSmartDevice::deviceWithDeviceId("vdevblesub00000000001");
  ASSERT_TRUE(device);
  for (int64_t type : {kVanyxBLEConnectTypeAny, kVanyxBLEConnectTypeGateway}) {
    VanyxDeviceConnectParams params;
    params.connectType = type;
    device->connectDeviceWithParams(params, [] {}, [](const VanyxError&) {});
  }
  VanyxDeviceDisconnectParams off;
  off.connectType = kVanyxBLEConnectTypeGateway;
  device->disconnect(off);
  ASSERT_TRUE(refreshesReach(6));
  const auto all = refreshes();
  EXPECT_EQ(all[3], request("CONNECT", Value::array({"n1"})));
  EXPECT_EQ(all[4], request("CONNECT", Value::array({"n1"})));
  EXPECT_EQ(all[5], request("DISCONNECT", Value::array({"n1"})));
  EXPECT_EQ(all.size(), 6u);
}

TEST_F(BleGatewayBrokerTest, HeartbeatsEverySixtySecondsAndTheirReplacement) {
  auto& service = VanyxSmartBleGatewayService::sharedInstance();
  const Value heartbeat = VanyxSmartBleGatewayService::mqttMessage(Value{{"type", "HEARTBEAT"}});
  service.beginSendHeardBeat({kBrokerGatewayId});
  ASSERT_TRUE(refreshesReach(1));
  advance(59);
  EXPECT_EQ(refreshes().size(), 1u);
  advance(1.5);
  ASSERT_TRUE(refreshesReach(2));
  // The replacement sends at once and leaves one schedule.
  service.checkAndSendHeardBeatWithGatewayIdList({kBrokerGatewayId});
  ASSERT_TRUE(refreshesReach(3));
  service.checkAndSendHeardBeatWithGatewayIdList({kBrokerGatewayId});
  ASSERT_TRUE(refreshesReach(4));
  advance(61);
  ASSERT_TRUE(refreshesReach(5));
  // A marker sent afterwards arrives after any heartbeat sent before it: one schedule was left.
  marker(6);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(refreshes()[i], heartbeat);
  service.cancelSendHeardBeat();
  testbed::drainMainQueue();
  advance(120);
  marker(7);
}

// A heartbeat asked for in one session sends nothing once it ended, not even to the same gateway after the
// same user signed in again: the gateway's next message is the new session's own.
TEST_F(BleGatewayBrokerTest, SignOutEndsTheHeartbeats) {
  auto& service = VanyxSmartBleGatewayService::sharedInstance();
  const Value heartbeat = VanyxSmartBleGatewayService::mqttMessage(Value{{"type", "HEARTBEAT"}});
  struct Case {
    const char* how;
    void (VanyxSmartBleGatewayService::*start)(const std::vector<std::string>&);
  };
  const Case cases[] = {{"begun", &VanyxSmartBleGatewayService::beginSendHeardBeat},
                        {"replaced", &VanyxSmartBleGatewayService::checkAndSendHeardBeatWithGatewayIdList}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const size_t before = refreshes().size();
    (service.*c.start)({kBrokerGatewayId});
    ASSERT_TRUE(refreshesReach(before + 1));
    EXPECT_EQ(refreshes().back(), heartbeat);
    testbed::drainMainQueue();
    ASSERT_FALSE(signOut());
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(testbed::waitUntil([] { return VanyxSmartMQTTChannel::sharedInstance().isConnected(); }))
        << broker->log();
    cacheGatewayAndSubDevices();
    for (int minute = 0; minute < 5; ++minute) advance(kVanyxBleGatewayHeartbeatPeriod);
    marker(before + 2);
  }
}

// A replacement asked off the main queue sends its heartbeat at once and queues its schedule there; when the
// session ends on the main queue before that schedule runs (sign-out's end was queued first), nothing is
// armed: no heartbeat follows, however long the clock runs.
TEST_F(BleGatewayBrokerTest, AReplacementWhoseScheduleReachesMainAfterTheSessionEndedArmsNothing) {
  auto& service = VanyxSmartBleGatewayService::sharedInstance();
  const size_t before = refreshes().size();
  std::promise<void> asked;
  auto askedFuture = asked.get_future().share();
  mainQueue()->async([askedFuture] {
    // Bounded: a step of the replacement that waited on the main queue would otherwise hold it for good.
    askedFuture.wait_for(std::chrono::seconds(10));
    vanyxsdk_endSession();
  });
  ASSERT_FALSE(mainQueue()->isCurrent());
  service.checkAndSendHeardBeatWithGatewayIdList({kBrokerGatewayId});
  asked.set_value();
  ASSERT_TRUE(refreshesReach(before + 1));
  EXPECT_EQ(refreshes().back(), VanyxSmartBleGatewayService::mqttMessage(Value{{"type", "HEARTBEAT"}}));
  for (int minute = 0; minute < 3; ++minute) advance(kVanyxBleGatewayHeartbeatPeriod);
  marker(before + 2);
}

}  // namespace
}  // namespace vanyx
