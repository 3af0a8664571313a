// The DP event analyser on the real road: a signed-in user's MQTT channel on the test broker, a simulated
// cloud device that echoes its commands or stays silent (and may answer the Wi-Fi signal query), the
// device object's publish and the DP report path, on the manual clock.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device/device_event_util.h"
#include "device/dp_diagnostics/apm_event_log.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/clock.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/smart_sdk.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx {
namespace {

class DpEventRoadTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));
    // The manual clock only once the session is up: the sign-in's retries run on real time.
    clock.emplace(std::chrono::system_clock::now());
    VanyxDpEventErrorAnalysis::sharedInstance().resetForTesting();
  }
  void TearDown() override {
    VanyxSmartSDK::sharedInstance().setValue(Value(), kVanyxDpBuriedConfigKey);
    VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
    signOut();
    clock.reset();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  void startAnalyser(bool checkSignal) {
    const Value config{{"enable", true}, {"timeout", 10}, {"sampling", 100}, {"checkSignal", checkSignal}};
    VanyxSmartSDK::sharedInstance().setValue(Value(config.dump()), kVanyxDpBuriedConfigKey);
    VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
  }
  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(bool echo, bool answerSignal) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = "mq1";
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    o.echoDpCommands = echo;
    o.answerSignalQueries = answerSignal;
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // A Wi-Fi device on LAN, MQTT and the cloud whose link is its own; DP 1 is a rw boolean.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice() {
    Value json{{"devId", "mq1"},
               {"productId", "pid1"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 0}, {"pv", 3.3}}, Value{{"type", 1}, {"pv", 2.2}},
                                                      Value{{"type", 100}, {"pv", 2.2}}})},
                 {"communicationNode", "mq1"},
                 {"mqttTopicAttr", 1}}},
               {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
    // The broker keeps no report for a topic nobody has subscribed to yet: a report sent before the
    // subscription is acknowledged is lost.
    EXPECT_TRUE(testbed::waitUntil([] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/mq1"); }));
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("mq1");
  }
  void publish(const Value& dps) {
    channeltest::Outcome outcome;
    VanyxSmartDevice::deviceWithDeviceId("mq1")->publishDps(dps, outcome.success(), outcome.failure());
    EXPECT_FALSE(outcome.get());
  }
  // Waits (bounded, for the real peers) for the measurement to be posted.
  std::optional<Value> measurement() {
    std::optional<Value> found;
    testbed::waitUntil([&] {
      VanyxSmartDpEventHelper::sharedInstance().syncForTesting();
      auto posted = events.take(std::string(kVanyxDpEventType));
      if (!posted.empty()) found = posted[0].attributes;
      return found.has_value();
    });
    return found;
  }
  // Moves the clock tick by tick until the measurement timed out (and stops there while its device's
  // signal is being checked, whose answer comes on real time).
  void passTimeout() {
    for (int i = 0; i < 6; ++i) {
      clock->advanceSeconds(VanyxSmartDpEventHelper::kTimeoutCheckInterval);
      auto running = VanyxSmartDpEventHelper::sharedInstance().runningEventsForTesting();
      if (!running.count("mq1") || running.at("mq1").checkingSignal) return;
    }
  }

  std::optional<ManualClock> clock;
  ApmEventLog events;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
};

TEST_F(DpEventRoadTest, AnEchoedPublishOverMqttIsMeasuredWithResultZero) {
  startAnalyser(false);
  auto sim = simulatedDevice(true, false);
  cacheDevice();
  publish(Value{{"1", true}});
  auto e = measurement();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["result"], "0");
  EXPECT_EQ((*e)["pipeline"], "1");
  EXPECT_EQ((*e)["orders"], Value::array({0, 1, 100}));
  EXPECT_EQ((*e)["mq"], "1");
  EXPECT_TRUE(e->contains("time") && e->contains("pub_time") && e->contains("rev_time"));
}

TEST_F(DpEventRoadTest, ASilentDeviceThatAnswersTheSignalQueryGives209) {
  startAnalyser(true);
  auto sim = simulatedDevice(false, true);
  cacheDevice();
  publish(Value{{"1", true}});
  passTimeout();
  auto e = measurement();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["result"], "2");
  EXPECT_EQ((*e)["code"], "209");
  bool queried = false;
  for (const auto& c : sim->commands()) queried |= c.protocol == 22;
  EXPECT_TRUE(queried);
}

TEST_F(DpEventRoadTest, ADeviceSilentAlsoToTheSignalQueryGives208) {
  startAnalyser(true);
  auto sim = simulatedDevice(false, false);
  cacheDevice();
  publish(Value{{"1", true}});
  passTimeout();
  ASSERT_TRUE(sim->waitForCommands(2));  // the command and the signal query
  testbed::drainMainQueue();             // the checker's time-out is armed
  clock->advanceSeconds(VanyxDpEventErrorAnalysis::kSignalTimeoutSeconds);
  auto e = measurement();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["code"], "208");
}

TEST_F(DpEventRoadTest, AReplayedReportReachesTheMeasurementAs203) {
  startAnalyser(false);
  auto sim = simulatedDevice(false, false);
  auto model = cacheDevice();
  const Bytes earlier = sim->reportDps(Value{{"1", false}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    const Value dps = model->dps();
    return dps.is_object() && dps.value("1", Value()) == Value(false);
  }));
  publish(Value{{"1", true}});
  sim->publishRaw(earlier);  // refused by the anti-replay check
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto running = VanyxSmartDpEventHelper::sharedInstance().runningEventsForTesting();
    return running.count("mq1") && running.at("mq1").error.has_value();
  }));
  passTimeout();
  auto e = measurement();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["code"], "203");
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

TEST_F(DpEventRoadTest, AReportBlockedWhileTheDeviceIsOnBleReachesTheMeasurementAs204) {
  startAnalyser(false);
  auto sim = simulatedDevice(false, false);
  auto model = cacheDevice();
  // A BLE device with Wi-Fi whose cloud link is down: its MQTT reports are not applied.
  model->setDeviceType(1);
  model->setIsOnline(false);
  VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(model, Value{{"1", true}}, 3, std::nullopt,
                                                           Value::array({3, 1}));
  VanyxSmartDpEventHelper::sharedInstance().syncForTesting();
  sim->reportDps(Value{{"1", true}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto running = VanyxSmartDpEventHelper::sharedInstance().runningEventsForTesting();
    return running.count("mq1") && running.at("mq1").error.has_value();
  }));
  passTimeout();
  auto e = measurement();
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["code"], "204");
}

}  // namespace
}  // namespace vanyx
