// Gateway sub-device pairing end to end: the signed-in user's MQTT channel on the real broker, a simulated
// gateway (payload version 2.2) on its own session that decodes what the service publishes and reports
// sub-devices and limits, and the test cloud for sub-device records and bind results.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "account/account_test_support.h"
#include "foundation/anti_replay_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_notifications.h"
#include "pairing/activators/sub_device_activator_service.h"
#include "pairing/front/smart_activator.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/pairing_manager.h"
#include "pairing_test_support.h"
#include "sdk/session_end.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::ResultRecorder;
using pairingtest::settleCloud;

class SubDeviceActivatorTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxLogSettings::setForwardingEnabled(true);
    channel().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    gateway = simulatedDevice("gw1");
    cacheGateway("gw1");
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodSub"));
    pairing.addSubDevice("gw1", {{"devId", "sub1"}, {"nodeId", "0001"}, {"parentId", "gw1"}, {"productId", "prodSub"},
                                 {"name", "sensor"}, {"isOnline", true}});
    service->setPairMgr(manager);
    service->setPointHelper(pointHelper);
  }
  void TearDown() override {
    onMain([&] { service->stopSubDeviceActive(); });
    settleCloud();
    signOut();
    stopUserBrokerDns();
    VanyxLogSettings::setForwardingEnabled(false);
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId, double pv = 2.2) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = pv;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // The gateway's record in the device cache (its own topic subscribed).
  static void cacheGateway(const std::string& devId, double pv = 2.2) {
    Value json{{"devId", devId},
               {"productId", "prodGw"},
               {"localKey", "0123456789abcdef"},
               {"pv", fmt::format("{:.1f}", pv)},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", pv}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(pv);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    VanyxCoreCacheService::sharedInstance().serialQueue()->sync([] {});
    ASSERT_TRUE(testbed::waitUntil([&] { return channel().hasSubscribedTopic("smart/mb/in/" + devId); }));
  }
  auto handler() {
    return [this](const Value& result, const std::optional<VanyxError>& error, int64_t step) {
      results.add(result, error, step);
    };
  }
  bool waitForResults(size_t count) {
    return testbed::waitUntil([&] { return results.all().size() >= count; });
  }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  pairingtest::EventCapture capture;
  std::unique_ptr<testbed::SimulatedMqttDevice> gateway;
  std::shared_ptr<VanyxPairingManager> manager = std::make_shared<VanyxPairingManager>();
  std::shared_ptr<VanyxActivatorPointHelper> pointHelper = std::make_shared<VanyxActivatorPointHelper>();
  std::shared_ptr<VanyxSubDeviceActivatorService> service = std::make_shared<VanyxSubDeviceActivatorService>();
  ResultRecorder results;
};

TEST_F(SubDeviceActivatorTest, AnOpenSearchReportsEachJoinedSubDeviceOnceAndTheStopClosesTheWindow) {
  onMain([&] { service->activeSubDeviceWithGwId("gw1", 120, Value(), handler()); });
  ASSERT_TRUE(gateway->waitForCommands(1));
  auto start = gateway->commands()[0];
  EXPECT_EQ(start.protocol, 200);
  EXPECT_EQ(start.data, (Value{{"type", 0}, {"time", 120.0}, {"ble_safe_v2", true}}));
  EXPECT_TRUE(start.data["time"].is_number_float());
  EXPECT_TRUE(service->isPairing());
  EXPECT_EQ(manager->type(), kVanyxSubDeviceActivatorType);

  // The gateway announces the sub-device: one result at step 3 with its record; a repeat gives none.
  gateway->publishCloudMessage(33, "add", {{"devId", "sub1"}});
  ASSERT_TRUE(waitForResults(1));
  gateway->publishCloudMessage(33, "add", {{"devId", "sub1"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().callsTo("vanyx.m.device.sub.get").size() >= 2; }));
  settleCloud();
  // Another gateway's report is not this run's.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationZigbeeAddDevice, {{"devId", "x9"}, {"gwId", "gw9"}});
  settleCloud();
  auto all = results.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].step, 3);
  EXPECT_FALSE(all[0].error);
  EXPECT_EQ(all[0].result["devId"], "sub1");

  // A bind failure: the cloud's bind result decides the error.
  pairing.setSubBindResult({{"errorCode", "NOT_EXISTS"}, {"errorMsg", "bind refused"}});
  gateway->publishCloudMessage(33, "add", {{"type", "SUB_DEVICE_BIND_FAILED"}, {"uuid", "u-fail"}, {"errorCode", "E1"}});
  ASSERT_TRUE(waitForResults(2));
  auto failed = results.all()[1];
  EXPECT_EQ(failed.step, 3);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, 1520);
  EXPECT_EQ(failed.error->message, "bind refused");
  auto bindCalls = fixture.cloud().callsTo("vanyx.m.device.sub.bind.result");
  ASSERT_EQ(bindCalls.size(), 1u);
  EXPECT_EQ(bindCalls[0].postData, (Value{{"gwId", "gw1"}, {"uuid", "u-fail"}, {"errorCode", "E1"}}));

  onMain([&] { service->stopSubDeviceActive(); });
  ASSERT_TRUE(gateway->waitForCommands(2));
  auto stop = gateway->commands()[1];
  EXPECT_EQ(stop.protocol, 200);
  EXPECT_EQ(stop.data, (Value{{"type", 0}, {"time", 0}, {"ble_safe_v2", true}}));
  EXPECT_TRUE(stop.data["time"].is_number_integer());
  EXPECT_FALSE(service->isPairing());
  EXPECT_EQ(capture.events(kVanyxActivatorEventCancel).size(), 1u);
  // Reports after the stop are dropped.
  gateway->publishCloudMessage(33, "add", {{"devId", "sub1"}});
  settleCloud();
  EXPECT_EQ(results.all().size(), 2u);
}

TEST_F(SubDeviceActivatorTest, ALimitMessageOfTheGatewayEndsTheRunAtStepZero) {
  auto other = simulatedDevice("gw2");
  cacheGateway("gw2");
  onMain([&] { service->activeSubDeviceWithGwId("gw1", 120, Value{{"autoSearch", true}}, handler()); });
  ASSERT_TRUE(gateway->waitForCommands(1));
  gateway->publishReport(201, {{"errorCode", 0}});  // no limit: nothing changes
  other->publishReport(201, {{"errorCode", 1}});    // another gateway's limit: not this run's
  // Both reached the SDK (the channel's delegates see every message) before anything is looked at.
  ASSERT_TRUE(delegate->waitFor([](channeltest::RecordingDelegate& d) {
    size_t limits = 0;
    for (const auto& m : d.messages) limits += m.model->protocol() == 201 ? 1 : 0;
    return limits >= 2;
  }));
  testbed::drainMainQueue();
  EXPECT_TRUE(results.all().empty());
  EXPECT_TRUE(service->isPairing());

  gateway->publishReport(201, {{"errorCode", 1}});
  ASSERT_TRUE(waitForResults(1));
  auto limit = results.all()[0];
  EXPECT_EQ(limit.step, 0);
  ASSERT_TRUE(limit.error);
  EXPECT_EQ(limit.error->domain, "com.vanyx.activator");
  EXPECT_EQ(limit.error->code, 201);
  EXPECT_EQ(limit.error->message, "sub devices over the limit");
  EXPECT_EQ(service->step(), "dev_over_limit");
  ASSERT_TRUE(gateway->waitForCommands(2));
  EXPECT_EQ(gateway->commands()[1].data["time"], 0);
  // With "autoSearch" the run records no start, cancel or fail point.
  EXPECT_TRUE(capture.events(kVanyxActivatorEventStart).empty());
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());
}

TEST_F(SubDeviceActivatorTest, DevicesNamedByMacOrInstallCodeUseProtocol64) {
  struct Case {
    const char* name;
    std::function<void(VanyxSubDeviceActivatorService&, VanyxSubDeviceActivatorService::ResultHandler)> start;
    Value startMessage;
    Value stopMessage;
  };
  const std::vector<Case> cases = {
      {"install code", [](auto& s, auto h) { s.activeSubDeviceWithGwId("gw1", "code-1", "AA:BB", 1, 30, h); },
       {{"reqType", "snd_install_code"}, {"mac", "AA:BB"}, {"installCode", "code-1"}, {"time", 30.0}},
       {{"reqType", "snd_install_code"}, {"mac", "AA:BB"}, {"installCode", "code-1"}, {"time", 0}}},
      {"mac", [](auto& s, auto h) { s.activeSubDeviceWithGwId("gw1", "", "AA:CC", 2, 30, h); },
       {{"reqType", "device_add_with_mac"}, {"mac", "AA:CC"}, {"time", 30.0}},
       {{"reqType", "device_add_with_mac"}, {"mac", "AA:CC"}, {"time", 0}}},
      {"code list", [](auto& s, auto h) { s.activeSubDevicesWithGwId("gw1", Value{"c1", "c2"}, 3, 30, h); },
       {{"reqType", "scan_code"}, {"data", {{"install_codes", {"c1", "c2"}}, {"time", 30.0}, {"type", 1}, {"all_num", 2}}}},
       {{"time", 0}}},
      {"no codes", [](auto& s, auto h) { s.activeSubDevicesWithGwId("gw1", Value(), 3, 30, h); },
       {{"reqType", "scan_code"}, {"data", {{"install_codes", Value::array()}, {"time", 30.0}, {"type", 1}, {"all_num", 0}}}},
       {{"time", 0}}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    auto run = std::make_shared<VanyxSubDeviceActivatorService>();
    run->setPairMgr(manager);
    run->setPointHelper(pointHelper);
    onMain([&] { c.start(*run, handler()); });
    ASSERT_TRUE(gateway->waitForCommands(seen + 1)) << c.name;
    onMain([&] { run->stopSubDeviceActive(); });
    ASSERT_TRUE(gateway->waitForCommands(seen + 2)) << c.name;
    auto commands = gateway->commands();
    EXPECT_EQ(commands[seen].protocol, 64) << c.name;
    EXPECT_EQ(commands[seen].data, c.startMessage) << c.name;
    EXPECT_EQ(commands[seen + 1].protocol, 64) << c.name;
    EXPECT_EQ(commands[seen + 1].data, c.stopMessage) << c.name;
    seen += 2;
  }
  EXPECT_TRUE(results.all().empty());
  // Install-code runs record their start point but never a cancel point.
  EXPECT_EQ(capture.events(kVanyxActivatorEventStart).size(), cases.size());
  EXPECT_TRUE(capture.events(kVanyxActivatorEventCancel).empty());
}

TEST_F(SubDeviceActivatorTest, AnOpenSearchOnTheInstallCodePathOrAnUnknownGatewayFailsAtOnce) {
  onMain([&] { service->activeSubDeviceWithGwId("gw1", "", "AA", 0, 30, handler()); });
  onMain([&] { service->activeSubDeviceWithGwId("nogw", 30, Value(), handler()); });
  onMain([&] { service->activeSubDevicesWithGwId("nogw", Value{"c"}, 3, 30, handler()); });
  auto all = results.all();
  ASSERT_EQ(all.size(), 3u);
  for (const auto& r : all) {
    EXPECT_EQ(r.step, 0);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 1501);
  }
  settleCloud();
  EXPECT_TRUE(gateway->commands().empty());
}

TEST_F(SubDeviceActivatorTest, TheWindowTimesOutJustPastItsEndAndRecordsTheFailPoint) {
  ManualClock clock(std::chrono::system_clock::now());
  onMain([&] { service->activeSubDeviceWithGwId("gw1", 6, Value(), handler()); });
  ASSERT_TRUE(gateway->waitForCommands(1));
  // The window opens (and its watchdog starts) once the broker acknowledged the start message.
  ASSERT_TRUE(testbed::waitUntil([&] {
    std::string step;
    onMain([&] { step = service->step(); });
    return step == "act_sub_dev";
  }));
  clock.advanceSeconds(2);
  clock.advanceSeconds(2);
  clock.advanceSeconds(2);  // exactly at the window's end: still open
  testbed::drainMainQueue();
  EXPECT_TRUE(results.all().empty());
  EXPECT_TRUE(service->isPairing());
  clock.advanceSeconds(2);
  testbed::drainMainQueue();
  auto all = results.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].step, 4);
  ASSERT_TRUE(all[0].error);
  EXPECT_EQ(all[0].error->code, 1512);
  ASSERT_TRUE(gateway->waitForCommands(2));
  EXPECT_EQ(gateway->commands()[1].data, (Value{{"type", 0}, {"time", 0}, {"ble_safe_v2", true}}));
  auto fails = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0]["errorCode"], "1512");
  EXPECT_EQ(fails[0]["errorMsg"], "Time Out");
  EXPECT_EQ(fails[0]["step"], 4);
}

// The manager's sub-device publish goes out as protocol 200 and is read by the gateway with its own key; the
// publish counter that 2.2 messages carry moves only for 2.2, so a 2.1 gateway's numbering is left alone.
TEST_F(SubDeviceActivatorTest, TheManagersProtocol200PublishReachesTheGatewayAndOnlyVersion22RaisesTheCounter) {
  auto older = simulatedDevice("gw21", 2.1);
  cacheGateway("gw21", 2.1);
  struct Case {
    const char* gwId;
    double pv;
    testbed::SimulatedMqttDevice* device;
    int64_t raise;
  };
  const Case cases[] = {{"gw21", 2.1, older.get(), 0}, {"gw1", 2.2, gateway.get(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gwId);
    auto counters = VanyxAntiReplayService::sharedInstance().getReplayPublishModel(std::string(c.gwId));
    ASSERT_TRUE(counters);
    const int64_t before = counters->publishS();
    const Value message{{"type", 0}, {"time", 100}};
    std::promise<std::optional<int64_t>> outcome;
    onMain([&] {
      manager->pairingSubDeviceWithGwId(
          c.gwId, message, "0123456789abcdef", c.pv, [&] { outcome.set_value(std::nullopt); },
          [&](const VanyxError& e) { outcome.set_value(e.code); });
    });
    EXPECT_EQ(outcome.get_future().get(), std::nullopt);
    ASSERT_TRUE(c.device->waitForCommands(1));
    const auto command = c.device->commands().back();
    EXPECT_EQ(command.protocol, 200);
    EXPECT_EQ(command.data, message);
    EXPECT_EQ(counters->publishS(), before + c.raise);
    if (c.raise) {
      EXPECT_EQ(command.s, before + 1);
    }
    EXPECT_EQ(c.device->undecodable(), 0u);
  }
}


// The front's sub-device road ended by the app or by the user's sign-out while the gateway searches: the
// delegate hears the end once (step 4: the cancel error, or the signed-out error before sign-out answers),
// the gateway is told to close its window, and what it reports afterwards reaches nobody.
class SubDeviceRunEndDelegate : public VanyxSmartActivatorDelegate {
 public:
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    mark("step/" + std::to_string(step) + "/" + (device ? device->devId() : "") + "/" +
         std::to_string(error ? error->code : 0));
  }
  void mark(const std::string& what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  std::vector<std::string> calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(SubDeviceActivatorTest, TheFrontsSubDeviceRunEndsOnceAtAStopOrASignOutAndTheGatewayClosesItsWindow) {
  for (const bool signingOut : {false, true}) {
    SCOPED_TRACE(signingOut ? "sign-out" : "stop");
    auto front = VanyxSmartActivator::create();
    auto recorder = std::make_shared<SubDeviceRunEndDelegate>();
    front->setDelegate(recorder);
    const size_t commandsBefore = gateway->commands().size();
    onMain([&] { front->activeSubDeviceWithGwId("gw1", 120); });
    ASSERT_TRUE(gateway->waitForCommands(commandsBefore + 1));
    EXPECT_EQ(gateway->commands().back().data["time"], 120.0);

    const std::string code = std::to_string(signingOut ? VanyxErrorCodeSignedOut : VanyxActivatorErrorCodeCancelled);
    if (signingOut) {
      std::promise<void> answered;
      VanyxSmartUser::sharedInstance().loginOut(
          [&] {
            recorder->mark("signed-out");
            answered.set_value();
          },
          [&](const VanyxError&) {
            recorder->mark("signed-out");
            answered.set_value();
          });
      answered.get_future().wait();
      EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"step/4//" + code, "signed-out"}));
    } else {
      onMain([&] { front->stopActiveSubDeviceWithGwId("gw1"); });
      EXPECT_EQ(recorder->calls(), (std::vector<std::string>{"step/4//" + code}));
    }
    // The gateway heard the window close.
    ASSERT_TRUE(gateway->waitForCommands(commandsBefore + 2));
    EXPECT_EQ(gateway->commands()[commandsBefore + 1].data["time"], 0);

    // A sub-device the gateway reports now is no result of the ended run.
    const auto calls = recorder->calls();
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationZigbeeAddDevice, {{"devId", "sub1"}, {"gwId", "gw1"}});
    settleCloud();
    EXPECT_EQ(recorder->calls(), calls);
    EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.sub.get").empty());
    onMain([&] { front->resetActivator(); });
  }
}

// A stop followed at once by a new run on the same gateway, by the same front or by another: the gateway
// hears the first run's close once, and the new run's open last, so its window stays open. The ended run
// sends nothing after its stop (the front's reset after the stop, a time-out check): a late close would
// reach the gateway behind the new open and close the new run's window.
TEST_F(SubDeviceActivatorTest, AStoppedRunSendsNothingMoreAndANewRunsWindowStaysOpen) {
  for (const bool sameFront : {true, false}) {
    SCOPED_TRACE(sameFront ? "same front" : "another front");
    auto first = VanyxSmartActivator::create();
    auto second = sameFront ? first : VanyxSmartActivator::create();
    const size_t commandsBefore = gateway->commands().size();
    onMain([&] { first->activeSubDeviceWithGwId("gw1", 120); });
    ASSERT_TRUE(gateway->waitForCommands(commandsBefore + 1));
    onMain([&] {
      first->stopActiveSubDeviceWithGwId("gw1");
      second->activeSubDeviceWithGwId("gw1", 90);
    });
    // The gateway reads its commands in the order they were published: once the new open is there, every
    // command sent before it is there too.
    ASSERT_TRUE(testbed::waitUntil([&] {
      const auto commands = gateway->commands();
      return !commands.empty() && commands.back().data["time"] == 90.0;
    }));
    std::vector<double> windows;
    const auto commands = gateway->commands();
    for (size_t i = commandsBefore; i < commands.size(); ++i) windows.push_back(commands[i].data["time"].get<double>());
    EXPECT_EQ(windows, (std::vector<double>{120, 0, 90}));
    onMain([&] { second->resetActivator(); });
    ASSERT_TRUE(gateway->waitForCommands(commands.size() + 1));
    EXPECT_EQ(gateway->commands().back().data["time"], 0);
    if (!sameFront) onMain([&] { first->resetActivator(); });
  }
}

}  // namespace
}  // namespace vanyx
