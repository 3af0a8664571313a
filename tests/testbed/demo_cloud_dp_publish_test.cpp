// The demo cloud's DP publish over HTTPS against the real broker: the SDK's signed call reaches the device it
// names over that device's MQTT session, in the device's payload version, and a device the cloud has no road
// to gets an error answer, never a success for DPs that went nowhere.
#include "testbed/demo/demo_cloud_dp_publish.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/json.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {
namespace {

class DemoCloudDpPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrokerOptions options;
    options.users = {{"device-light", "device-pass"}, {"demo-cloud", "cloud-pass"}};
    broker = std::make_unique<TestBroker>(options);
    fixture.startSdk();
    publish = std::make_unique<DemoCloudDpPublish>(fixture.cloud(), *broker, "demo-cloud", "cloud-pass",
                                                   [this](const std::string& line) {
                                                     std::lock_guard lock(mutex);
                                                     notes.push_back(line);
                                                   });
  }

  std::unique_ptr<SimulatedMqttDevice> light(const std::string& devId, double pv) {
    SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.localKey = "k" + devId.substr(0, 15);
    o.localKey.resize(16, '0');
    o.pv = pv;
    o.userName = "device-light";
    o.password = "device-pass";
    publish->addMqttRoad(devId, o.localKey, pv);
    return std::make_unique<SimulatedMqttDevice>(*broker, o);
  }

  // The call as the SDK's device service makes it with MQTT cut: none on success, else the error. `gwId`
  // names the session that carries the device's commands (empty: the device's own).
  std::optional<VanyxError> httpPublish(const std::string& devId, const Value& dps, std::string gwId = {}) {
    if (gwId.empty()) gwId = devId;
    auto outcome = std::make_shared<std::promise<std::optional<VanyxError>>>();
    auto request = std::make_shared<VanyxSmartRequest>();
    request->requestWithApiName(
        "vanyx.m.device.dp.publish", Value{{"gwId", gwId}, {"devId", devId}, {"dps", *vanyxsdk_JSONString(dps)}},
        "1.0", [outcome](const Value&) { outcome->set_value(std::nullopt); },
        [outcome](const VanyxError& error) { outcome->set_value(error); });
    auto future = outcome->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return VanyxError("test", -1, "no answer");
    }
    return future.get();
  }

  std::vector<std::string> takeNotes() {
    std::lock_guard lock(mutex);
    return std::exchange(notes, {});
  }

  SdkFixture fixture;
  std::unique_ptr<TestBroker> broker;
  std::unique_ptr<DemoCloudDpPublish> publish;
  std::mutex mutex;
  std::vector<std::string> notes;
};

TEST_F(DemoCloudDpPublishTest, TheHttpPublishReachesTheDeviceItNamesOverItsMqttSession) {
  struct Case {
    const char* devId;
    double pv;
  };
  for (const Case& c : {Case{"cloudlight23", 2.3}, Case{"lanlight22", 2.2}}) {
    SCOPED_TRACE(c.devId);
    auto device = light(c.devId, c.pv);
    const Value dps{{"20", false}, {"22", 300}};
    EXPECT_EQ(httpPublish(c.devId, dps), std::nullopt);
    // The answer comes once the broker took the command; the device reads it under its own key.
    ASSERT_TRUE(device->waitForCommands(1));
    const auto commands = device->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].protocol, 5);
    EXPECT_EQ(commands[0].data["dps"], dps);
    EXPECT_EQ(commands[0].data["devId"], c.devId);
    EXPECT_EQ(device->undecodable(), 0u);
    const auto lines = takeNotes();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(c.devId) + " over MQTT"), std::string::npos) << lines[0];
  }
}

TEST_F(DemoCloudDpPublishTest, ADeviceTheCloudHasNoRoadToGetsAnErrorAnswer) {
  auto other = light("cloudlight23", 2.3);
  const auto error = httpPublish("demo-ble-lamp", Value{{"20", true}});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("cannot reach"), std::string::npos) << error->message;
  const auto lines = takeNotes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no road to demo-ble-lamp"), std::string::npos) << lines[0];
  EXPECT_TRUE(other->commands().empty());
}

// A sub-device's DPs go to its gateway's session (the call's "gwId"), naming the sub-device; every command
// carries a number of its own, so the device reads each one.
TEST_F(DemoCloudDpPublishTest, ASubDevicesCommandGoesToItsGatewayAndEachCommandHasItsOwnNumber) {
  auto gateway = light("demogateway1", 2.3);
  const Value first{{"1", true}};
  const Value second{{"1", false}};
  EXPECT_EQ(httpPublish("demosub1", first, "demogateway1"), std::nullopt);
  EXPECT_EQ(httpPublish("demosub1", second, "demogateway1"), std::nullopt);
  ASSERT_TRUE(gateway->waitForCommands(2));
  const auto commands = gateway->commands();
  ASSERT_EQ(commands.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(commands[i].data["devId"], "demosub1");
  EXPECT_EQ(commands[0].data["dps"], first);
  EXPECT_EQ(commands[1].data["dps"], second);
  EXPECT_NE(commands[0].s, commands[1].s);
  EXPECT_EQ(gateway->undecodable(), 0u);
}

// A command the broker does not take (it is gone) is answered with an error, never as delivered.
TEST_F(DemoCloudDpPublishTest, ACommandTheBrokerDoesNotTakeGetsAnErrorAnswer) {
  auto device = light("cloudlight23", 2.3);
  broker->stop();
  const auto error = httpPublish("cloudlight23", Value{{"20", true}});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("road is down"), std::string::npos) << error->message;
  const auto lines = takeNotes();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not hand"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vanyx::testbed
