// The automatic and router activators end to end: the signed-in user's MQTT channel on the real broker,
// simulated agent and router devices (payload version 2.2) that decode the protocol-51 and protocol-200
// commands, and the test cloud issuing tokens, listing the devices registered under them and binding found
// devices. The poll runs on the manual clock.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "pairing/activators/auto_activator.h"
#include "pairing/activators/router_activator.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "tests/pairing/pairing_test_support.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

// What a delegate was told: device id (empty without a model) and error code (0 without an error).
class FoundDevices : public VanyxSmartAutoActivatorDelegate, public VanyxSmartRouterActivatorDelegate {
 public:
  void autoActivatorDidReceiveAutoConfigDevice(VanyxSmartAutoActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                               const std::optional<VanyxError>& error) override {
    add(device, error);
  }
  void routerActivatorDidReceiveAutoConfigDevice(VanyxSmartRouterActivator&,
                                                 const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 const std::optional<VanyxError>& error) override {
    add(device, error);
  }
  std::vector<std::pair<std::string, int64_t>> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  void add(const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<VanyxError>& error) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(device ? device->devId() : "", error ? error->code : 0);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, int64_t>> entries_;
};

class AutoActivatorTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxLogSettings::setForwardingEnabled(true);
    channel().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    homes.addHome({{"gid", kHome}, {"name", "Home"}, {"role", 2}});
    // The manual clock only once the session is up: the sign-in's retries run on real time.
    clock.emplace(std::chrono::system_clock::now());
  }
  void TearDown() override {
    onMain([&] {
      activator().stopDiscover();
      activator().setDelegate({});
    });
    settleCloud();
    signOut();
    clock.reset();
    stopUserBrokerDns();
    VanyxLogSettings::setForwardingEnabled(false);
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static constexpr int64_t kHome = 6100;
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }
  static VanyxSmartAutoActivator& activator() { return VanyxSmartAutoActivator::sharedInstance(); }

  // An agent device online on the broker, cached with its topic subscribed.
  std::unique_ptr<testbed::SimulatedMqttDevice> agent(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    auto device = std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
    Value json{{"devId", devId},
               {"productId", "prodAgent"},
               {"localKey", o.localKey},
               {"pv", "2.2"},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    VanyxCoreCacheService::sharedInstance().serialQueue()->sync([] {});
    EXPECT_TRUE(testbed::waitUntil([&] { return channel().hasSubscribedTopic("smart/mb/in/" + devId); }));
    return device;
  }
  // The last token the cloud issued, and its register string for this user.
  std::pair<testbed::WorldPairing::Token, std::string> lastToken() {
    auto token = pairing.issuedTokens().back();
    return {token, vanyxsdk_registerString(VanyxSmartUser::sharedInstance().regionCode(), token.token, token.secret)};
  }
  Value newDevice(const std::string& devId) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["isOnline"] = true;
    return d;
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  // Posts a poll report as another run's poll would.
  static void postForeignReport(const std::string& name, const std::string& token, int64_t code) {
    onMain([&] {
      Notification n;
      n.name = name;
      n.userInfo = Value{{"token", token}};
      n.userInfoObjects["error"] = VanyxError(std::string(kVanyxErrorDomain), code, "other run");
      NotificationCenter::defaultCenter().post(n);
    });
  }

  std::optional<ManualClock> clock;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  pairingtest::EventCapture capture;
  std::shared_ptr<FoundDevices> found = std::make_shared<FoundDevices>();
};

TEST_F(AutoActivatorTest, AgentsAreToldToStartAndStopAndADeviceOfTheTokenIsReportedOnceAndBound) {
  auto first = agent("agent1");
  auto second = agent("agent2");
  onMain([&] { activator().setDelegate(found); });
  // No agents: nothing starts, no block runs.
  std::atomic<bool> called{false};
  onMain([&] { activator().startDiscoverWithDevIds({}, 0, [&] { called = true; }, [&](const VanyxError&) { called = true; }); });
  settleCloud();
  EXPECT_FALSE(called);
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.token.create").empty());

  std::atomic<bool> started{false};
  onMain([&] { activator().startDiscoverWithDevIds({"agent1", "agent2"}, 0, [&] { started = true; }, nullptr); });
  settleCloud();
  ASSERT_TRUE(started);
  const auto issued = lastToken();
  const auto& token = issued.first;
  const auto& reg = issued.second;
  // A time-out of 0: agents are told 120 s and the poll runs 120 s too.
  for (auto* device : {first.get(), second.get()}) {
    ASSERT_TRUE(device->waitForCommands(1));
    auto command = device->commands()[0];
    EXPECT_EQ(command.protocol, 51);
    EXPECT_EQ(command.data, (Value{{"stat", "start"}, {"token", reg}, {"timeout", 120}}));
  }
  onMain([&] {
    EXPECT_EQ(activator().pollService().timeout(), 120);
    EXPECT_EQ(activator().pollService().token(), token.token);
  });
  auto starts = capture.events(kVanyxActivatorEventStart);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()["type"], "wifi_config_auto");

  // A report of another run reaches neither the delegate nor the analytics.
  postForeignReport(std::string(kNotificationPollDeviceStateUpdate), "otherTok", 1512);
  EXPECT_TRUE(found->take().empty());
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());

  pairing.registerDevice(token.token, newDevice("new1"));
  advance(2);
  EXPECT_EQ(found->take(), (std::vector<std::pair<std::string, int64_t>>{{"new1", 0}}));
  advance(2);
  EXPECT_TRUE(found->take().empty());

  std::atomic<bool> bound{false};
  onMain([&] {
    VanyxSmartAutoActivator::bindDeviceWithHomeId(kHome, {"new1"}, [&](const Value&) { bound = true; }, nullptr);
  });
  settleCloud();
  EXPECT_TRUE(bound);
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kHome, "new1"}}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.devs.user.group.bind").at(0).postData,
            (Value{{"devList", {"new1"}}, {"groupId", kHome}}));

  onMain([&] { activator().stopAutoDiscover(); });
  for (auto* device : {first.get(), second.get()}) {
    ASSERT_TRUE(device->waitForCommands(2));
    EXPECT_EQ(device->commands()[1].protocol, 51);
    EXPECT_EQ(device->commands()[1].data, (Value{{"stat", "stop"}}));
  }
  onMain([&] { EXPECT_FALSE(activator().pollService().isRunning()); });
  // Nothing secret in the logs and events.
  EXPECT_EQ(capture.allText().find(reg), std::string::npos);
}

TEST_F(AutoActivatorTest, RouterRoadSendsStartAndStopAndATimeoutOfZeroSendsBothAtOnce) {
  auto router = agent("router1");
  onMain([&] { activator().startDiscoverRouterWithDevIds({"router1"}, 3, 60, nullptr, nullptr); });
  ASSERT_TRUE(router->waitForCommands(1));
  const auto issued = lastToken();
  const auto& token = issued.first;
  const auto& reg = issued.second;
  EXPECT_EQ(router->commands()[0].protocol, 200);
  EXPECT_EQ(router->commands()[0].data, (Value{{"type", 3}, {"token", reg}, {"time", 60}}));
  onMain([&] {
    EXPECT_TRUE(activator().pollService().isRunning());
    EXPECT_EQ(activator().pollService().type(), "wifi_config_route");
    activator().stopRouterService();
  });
  ASSERT_TRUE(router->waitForCommands(2));
  EXPECT_EQ(router->commands()[1].data, (Value{{"type", 0}, {"token", token.token}, {"time", 0}}));

  // A new start first stops the road again (the poll keeps its last token), then sends start and, for a
  // time-out of 0, the stop at once.
  onMain([&] { activator().startDiscoverRouterWithDevIds({"router1"}, 5, 0, nullptr, nullptr); });
  ASSERT_TRUE(router->waitForCommands(5));
  const auto secondIssued = lastToken();
  const auto& second = secondIssued.first;
  const auto& secondReg = secondIssued.second;
  EXPECT_EQ(router->commands()[2].data, (Value{{"type", 0}, {"token", token.token}, {"time", 0}}));
  EXPECT_EQ(router->commands()[3].data, (Value{{"type", 5}, {"token", secondReg}, {"time", 0}}));
  EXPECT_EQ(router->commands()[4].data, (Value{{"type", 0}, {"token", second.token}, {"time", 0}}));
  onMain([&] { EXPECT_FALSE(activator().pollService().isRunning()); });
}

TEST_F(AutoActivatorTest, RouterActivatorHearsOnlyItsTokenAndItsStopEndsThePoll) {
  auto router = agent("router2");
  auto routerActivator = std::make_shared<VanyxSmartRouterActivator>();
  auto issued = pairing.issueToken(0);
  const std::string reg =
      vanyxsdk_registerString(VanyxSmartUser::sharedInstance().regionCode(), issued.token, issued.secret);
  std::atomic<bool> started{false};
  onMain([&] {
    routerActivator->setDelegate(found);
    routerActivator->startDiscoverRouterWithDevIds({"router2"}, reg, 1, 30, [&] { started = true; }, nullptr);
  });
  EXPECT_TRUE(started);
  ASSERT_TRUE(router->waitForCommands(1));
  EXPECT_EQ(router->commands()[0].data, (Value{{"type", 1}, {"token", reg}, {"time", 30}}));
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.token.create").empty());

  postForeignReport(std::string(kNotificationRouterDeviceStateUpdate), "otherTok", 1512);
  EXPECT_TRUE(found->take().empty());
  pairing.registerDevice(issued.token, newDevice("viaRouter"));
  advance(2);
  EXPECT_EQ(found->take(), (std::vector<std::pair<std::string, int64_t>>{{"viaRouter", 0}}));

  onMain([&] { routerActivator->stopRouterService(); });
  ASSERT_TRUE(router->waitForCommands(2));
  EXPECT_EQ(router->commands()[1].data, (Value{{"type", 0}, {"token", issued.token}, {"time", 0}}));
  onMain([&] { EXPECT_FALSE(routerActivator->routerService().isRunning()); });
  const size_t polls = fixture.cloud().callsTo("vanyx.m.device.list.token").size();
  advance(2);
  advance(40);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.list.token").size(), polls);
  EXPECT_TRUE(found->take().empty());
  onMain([&] { routerActivator.reset(); });
}

}  // namespace
}  // namespace vanyx
