// The MQTT leg of a command's road, end to end: a signed-in user's MQTT channel on the real broker, and a
// simulated cloud device on its own session that decodes what reaches "smart/mb/out/<id>".
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/channel_reg_entry.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "device/device_channels.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx {
namespace {

using channeltest::RecordingDelegate;

// Publishes travel through a real broker here and are judged by what the simulated device decoded,
// not by a stubbed channel hook. SetUp does the sign-in, so a test only adds its simulated device
// and the cached models.
class MqttRoadTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    // The pair simulatedDevice() logs in with; the two places must stay equal or the broker
    // refuses the device. The app's own session is let in later, after sign-in.
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    // Registered before a test caches its first device, so the hooks are in place for each
    // addDeviceModel.
    registerDeviceCacheHooks();
    signInAndConnect();
  }
  void TearDown() override {
    // The session is closed before the broker's DNS is stopped. The cache is a process-wide
    // singleton, so devices left in it would be visible to the next test.
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  // Signs in; once the broker knows the session's credentials the MQTT login starts again and connects.
  void signInAndConnect() {
    // Added before signing in, so that no state change of the login can pass unrecorded before
    // waitForState looks for it.
    channel().addDelegate(delegate);
    // An empty result means success. A failed ASSERT returns from this helper only, but gtest
    // still skips the test body, because SetUp then ends with a fatal failure.
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));
  }

  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    // The same pv that cacheDevice gives the model, so both ends of the road work with one value.
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // The node is the id whose topic carries the commands: the device's own id when it is linked
  // directly, the gateway's id for a sub-device, which also needs parentId and nodeId.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(const std::string& devId, const std::string& node,
                                                            const std::string& parentId = "",
                                                            const std::string& nodeId = "") {
    Value json{{"devId", devId},
               {"productId", "pid1"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 0}, {"pv", 2.2}}, Value{{"type", 1}, {"pv", 2.2}},
                                                      Value{{"type", 100}, {"pv", 2.2}}})},
                 {"communicationNode", node},
                 {"mqttTopicAttr", 1}}},
               {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}};
    if (!parentId.empty()) {
      json["parentId"] = parentId;
      json["nodeId"] = nodeId;
    }
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});  // the queued store
    return model;
  }
  // Returns the error handed to the failure handler, or nothing when the publish succeeded, which
  // is why the tests use EXPECT_FALSE on it.
  std::optional<VanyxError> publish(const std::string& devId, const Value& dps) {
    channeltest::Outcome outcome;
    VanyxSmartDevice::deviceWithDeviceId(devId)->publishDps(dps, outcome.success(), outcome.failure());
    return outcome.get();
  }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(MqttRoadTest, WithoutALanSessionTheSimulatedDeviceReceivesProtocolFive) {
  auto sim = simulatedDevice("mq1");
  cacheDevice("mq1", "mq1");
  // Guards the premise: with a LAN session open, the command could take that way and the broker
  // would prove nothing.
  ASSERT_FALSE(device_channels::hasTcp("mq1"));
  EXPECT_FALSE(publish("mq1", Value{{"1", true}}));
  ASSERT_TRUE(sim->waitForCommands(1));
  auto command = sim->commands()[0];
  EXPECT_EQ(command.protocol, 5);
  EXPECT_EQ(command.data["dps"], (Value{{"1", true}}));
  EXPECT_EQ(command.data["devId"], "mq1");
  // The cloud publish is the other way out; an empty list shows the command was not sent there as
  // well.
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

// Only the gateway has a simulated device. The command for sub1 must therefore arrive at gw1, and
// node7 in cid is what tells the gateway which child is meant.
TEST_F(MqttRoadTest, ASubDeviceIsAddressedThroughItsGatewayWithItsNodeIdAsCid) {
  auto gateway = simulatedDevice("gw1");
  cacheDevice("gw1", "gw1");
  cacheDevice("sub1", "gw1", "gw1", "node7");
  EXPECT_FALSE(publish("sub1", Value{{"1", false}}));
  ASSERT_TRUE(gateway->waitForCommands(1));
  auto command = gateway->commands()[0];
  EXPECT_EQ(command.protocol, 5);
  EXPECT_EQ(command.data["cid"], "node7");
  EXPECT_EQ(command.data["ctype"], 0);
  EXPECT_EQ(command.data["dps"], (Value{{"1", false}}));
}

}  // namespace
}  // namespace vanyx
