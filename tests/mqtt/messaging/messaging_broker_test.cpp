// The device message service on a real broker: commands decoded by simulated cloud devices of every payload
// version, their reports through the dispatcher into the caches, replays and duplicates, the BLE gate, held
// sub-device DPs, subscriptions by topic attribute and the network flag.
#include <gtest/gtest.h>

#include "device_model/cache/device_utils.h"
#include "messaging_test_support.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_notifications.h"
#include "mqtt/messaging/messaging_module.h"
#include "sdk/module_registry.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::msgtest {
namespace {

using testbed::SimulatedMqttDevice;
using testbed::TestBroker;

// Runs the service on a real channel connected to a local broker. A command goes from the service
// through the bound operations, the channel and the broker to a simulated device; a report comes
// back through the channel to the service as its delegate, then into the cache and the recorded
// notices. Answers arrive asynchronously, so tests wait for an effect before they check it.
class MessagingBrokerTest : public MessagingTest {
 protected:
  void SetUp() override {
    // Comes before the base set-up and before shared() is asked for, so the service wired to the
    // channel below is obtained after the reset.
    vanyxsdk_resetAllSingletons();
    MessagingTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"app", "app-secret"}, {"device", "device-secret"}};
    broker = std::make_unique<TestBroker>(options);
    channel = VanyxSmartMQTTChannel::create();
    channel->setUseSystemTrustStore(false);
    channel->setTrustedCertificateFiles({broker->caCertPath()});
    // Both delegates are attached before the connection starts, so the first connect states can
    // reach the service and the recorder alike.
    channel->addDelegate(VanyxMessageHandleService::shared());
    channel->addDelegate(delegate);
    bindChannel();
    channel->startConnectToHostWithMqttConfig(model());
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    // Keeps refused reports as pairs of device id and option code; an error without that code is
    // kept with 0.
    VanyxMessageHandleService::hooks().dpBuriedReportFail = [this](const std::string& devId,
                                                                   const std::optional<std::string>&, const Value&,
                                                                   const VanyxError& error) {
      std::lock_guard<std::mutex> lock(m);
      failures.emplace_back(devId, error.userInfo.value(std::string(VanyxErrorDpEventOptCodeKey), int64_t{0}));
    };
  }
  void TearDown() override {
    // The simulated devices go first, while the broker they use is still there, and the channel is
    // closed before the base class and the singletons are torn down.
    devices.clear();
    channel->close();
    MessagingTest::TearDown();
    vanyxsdk_resetAllSingletons();
  }

  // Points the service's operations at the channel. Each lambda holds its own shared pointer, so
  // the channel lives as long as the table refers to it. A test that resets the messaging module
  // calls this again.
  void bindChannel() {
    auto& ops = VanyxMessageHandleService::channelOps();
    auto c = channel;
    ops.subscribeToTopic = [c](const std::string& t, const Value& info, VanyxSuccessHandler s, VanyxFailureError f) {
      c->subscribeToTopic(t, info, std::move(s), std::move(f));
    };
    ops.unsubscribeToTopic = [c](const std::string& t, VanyxSuccessHandler s, VanyxFailureError f) {
      c->unsubscribeToTopic(t, std::move(s), std::move(f));
    };
    ops.publishMessage = [c](const Bytes& d, const std::string& t, VanyxSuccessHandler s, VanyxFailureError f) {
      c->publishMessage(d, t, std::move(s), std::move(f));
    };
    ops.publishMessageWithMessageModel = [c](const VanyxSmartPublishMessageModel& m, const std::string& t,
                                             VanyxSuccessHandler s, VanyxFailureError f) {
      c->publishMessageWithMessageModel(m, t, std::move(s), std::move(f));
    };
  }

  std::shared_ptr<VanyxSmartMQTTConfigModel> model() {
    return channeltest::brokerLogin("iOS_messaging_test", broker->port());
  }

  // A cached device with a simulated twin on the broker, its topics subscribed.
  SimulatedMqttDevice& device(const std::string& devId, double pv, DeviceSpec spec = DeviceSpec(""),
                              bool echo = false) {
    // The two arguments override whatever the passed spec holds in these fields, so callers can
    // hand in an empty id and set just the other properties.
    spec.devId = devId;
    spec.pv = pv;
    auto cached = addDevice(spec);
    // The wait inside subscribe() ends before the simulated device is created, so its first report
    // is not sent before the app side listens.
    subscribe(cached);
    testbed::SimulatedMqttDeviceOptions options;
    options.devId = devId;
    options.localKey = spec.localKey;
    options.pv = pv;
    options.userName = "device";
    options.password = "device-secret";
    options.echoDpCommands = echo;
    devices.push_back(std::make_unique<SimulatedMqttDevice>(*broker, options));
    // The vector stores pointers, so this reference stays valid when later calls add devices.
    return *devices.back();
  }
  void subscribe(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
    service().subscribeForDeviceModel(model);
    // Waits until the channel lists each topic of the device's attribute. ASSERT_TRUE returns
    // without a value, so this wait needs a void function and cannot sit in device(), which
    // returns a reference.
    for (const auto& topic : VanyxMessageHandleService::topicsForDevice(model->devId(),
                                                                        model->communication()->mqttTopicAttr())) {
      ASSERT_TRUE(testbed::waitUntil([&] { return channel->hasSubscribedTopic(topic); })) << topic;
    }
  }
  std::optional<VanyxError> publish(const std::string& devId, const Value& body) {
    channeltest::Outcome outcome;
    service().publishMessage(body, devId, 5, outcome.success(), outcome.failure());
    return outcome.get();
  }
  // Waits until `count` DP updates of the device were posted (and the main queue ran dry).
  std::vector<Posted> waitForDpUpdates(const std::string& devId, size_t count) {
    // take() empties the recorder, so matches are gathered across polls and other notices seen
    // meanwhile are lost. On a time-out the shorter list is returned, so callers must check the
    // size; several updates in one poll can also give more than count.
    std::vector<Posted> got;
    testbed::waitUntil([&] {
      for (auto& p : NotificationRecorder::named(recorder.take(), kNotificationDeviceDpsUpdate)) {
        if (p.object["devId"] == devId) got.push_back(p);
      }
      return got.size() >= count;
    });
    return got;
  }
  // Waits until `count` general notices were posted.
  bool waitForGeneralNotices(size_t count) {
    size_t seen = 0;
    return testbed::waitUntil([&] {
      seen += NotificationRecorder::named(recorder.take(), kNotificationMQTTMessage).size();
      return seen >= count;
    });
  }
  std::vector<std::pair<std::string, int64_t>> takeFailures() {
    std::lock_guard<std::mutex> lock(m);
    return std::exchange(failures, {});
  }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<VanyxSmartMQTTChannel> channel;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::vector<std::unique_ptr<SimulatedMqttDevice>> devices;
  std::mutex m;
  std::vector<std::pair<std::string, int64_t>> failures;
};

TEST_F(MessagingBrokerTest, DpCommandsAreDecodedByTheDeviceInEveryVersion) {
  for (double pv : {2.0, 2.1, 2.2, 2.3}) {
    const std::string id = "cmd" + std::to_string(static_cast<int>(pv * 10));
    auto& twin = device(id, pv);
    ASSERT_FALSE(publish(id, Value{{"dps", {{"1", true}}}}));
    ASSERT_FALSE(publish(id, Value{{"dps", {{"2", 30}}}}));
    ASSERT_TRUE(twin.waitForCommands(2)) << pv;
    const auto commands = twin.commands();
    EXPECT_EQ(twin.undecodable(), 0u) << pv;
    EXPECT_EQ(commands[0].protocol, 5) << pv;
    EXPECT_EQ(commands[0].data, (Value{{"dps", {{"1", true}}}})) << pv;
    EXPECT_EQ(commands[1].data, (Value{{"dps", {{"2", 30}}}})) << pv;
    // From 2.2 on the device sees s count 1, 2 under one r. For 2.1 the two s values need only be
    // equal, and for 2.0 they are not compared.
    if (pv >= 2.2) {
      EXPECT_EQ(commands[0].s, 1) << pv;
      EXPECT_EQ(commands[1].s, 2) << pv;
      EXPECT_EQ(commands[0].r, commands[1].r) << pv;
    } else if (pv == 2.1) {
      EXPECT_EQ(commands[0].s, commands[1].s) << pv;  // sent, but unchanged below 2.2
    }
  }
}

TEST_F(MessagingBrokerTest, ReportsInEveryVersionReachTheCacheTaggedCloudWithTimesInMilliseconds) {
  for (double pv : {2.0, 2.1, 2.2, 2.3}) {
    const std::string id = "rep" + std::to_string(static_cast<int>(pv * 10));
    auto& twin = device(id, pv);
    // One time in seconds is sent for the whole report. Each DP gets it in milliseconds, so
    // 1767225601 becomes 1767225601000 for both 1 and 4.
    twin.reportDps(Value{{"1", true}, {"4", "auto"}}, 1767225601);
    auto updates = waitForDpUpdates(id, 1);
    ASSERT_EQ(updates.size(), 1u) << pv;
    EXPECT_EQ(updates[0].object["tag"], "cloud") << pv;
    EXPECT_EQ(updates[0].object["dps"], (Value{{"1", true}, {"4", "auto"}})) << pv;
    EXPECT_EQ(updates[0].object["dpsTime"], (Value{{"1", 1767225601000.0}, {"4", 1767225601000.0}})) << pv;
    EXPECT_EQ(cache().getDeviceInfoWithDevId(id)->dps()["4"], "auto") << pv;
  }
}

TEST_F(MessagingBrokerTest, CommandAnsweredByTheDeviceComesBackAsAReport) {
  // The last argument makes the simulated device answer commands. The test sends no report of its
  // own, so the update it waits for is the echo.
  device("echo1", 2.3, DeviceSpec(""), true);
  ASSERT_FALSE(publish("echo1", Value{{"dps", {{"7", 12}}}}));
  auto updates = waitForDpUpdates("echo1", 1);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].object["dps"], (Value{{"7", 12}}));
}

TEST_F(MessagingBrokerTest, ReplayedFrameOfVersion22IsRefusedWith203) {
  auto& twin = device("replay22", 2.2);
  // reportDps returns the bytes of the frame it sent, which lets the same frame go out a second
  // time.
  const Bytes frame = twin.reportDps(Value{{"1", true}});
  ASSERT_EQ(waitForDpUpdates("replay22", 1).size(), 1u);
  twin.publishRaw(frame);
  // The refused frame still posts a general notice, and that marks the moment when its handling
  // can be checked.
  ASSERT_TRUE(waitForGeneralNotices(1));
  EXPECT_EQ(takeFailures(), (std::vector<std::pair<std::string, int64_t>>{{"replay22", 203}}));
  twin.reportDps(Value{{"1", false}});
  ASSERT_EQ(waitForDpUpdates("replay22", 1).size(), 1u);
  EXPECT_EQ(cache().getDeviceInfoWithDevId("replay22")->dps()["1"], false);
}

TEST_F(MessagingBrokerTest, DuplicateBelowVersion22IsDropped) {
  auto& twin = device("dup21", 2.1);
  twin.publishReport(4, Value{{"devId", "dup21"}, {"dps", {{"1", true}}}}, std::nullopt, 9);
  ASSERT_EQ(waitForDpUpdates("dup21", 1).size(), 1u);
  // Same number 9 as before but another value. If the duplicate were applied the cached DP would
  // turn false, so the true checked below comes from the first report.
  twin.publishReport(4, Value{{"devId", "dup21"}, {"dps", {{"1", false}}}}, std::nullopt, 9);
  ASSERT_TRUE(waitForGeneralNotices(1));
  EXPECT_EQ(takeFailures(), (std::vector<std::pair<std::string, int64_t>>{{"dup21", 203}}));
  EXPECT_EQ(cache().getDeviceInfoWithDevId("dup21")->dps()["1"], true);
}

TEST_F(MessagingBrokerTest, BleGateBlocksReportsOfADeviceReachedOverBle) {
  VanyxMessageHandleService::hooks().bleOnlineStatus = [](const VanyxSmartDeviceModel& m) { return m.devId() == "ble1"; };
  auto& twin = device("ble1", 2.2, DeviceSpec("").with_deviceType(1).with_capability(1));
  auto cached = cache().getDeviceInfoWithDevId("ble1");
  // Edits a copy, so other holders of the old communication object see no change, and the copy
  // keeps its remaining settings. This happens after device() has finished subscribing.
  auto communication = std::make_shared<VanyxSmartCommunication>(*cached->communication());
  auto mode = std::make_shared<VanyxSmartCommunicationMode>();
  mode->setType(3);
  communication->setCommunicationModes({mode});
  cached->setCommunication(communication);
  cached->setIsOnline(true);
  twin.reportDps(Value{{"1", true}});
  // Filled inside the poll because takeFailures() empties the list; a second call after the wait
  // could find nothing.
  std::vector<std::pair<std::string, int64_t>> seen;
  ASSERT_TRUE(testbed::waitUntil([&] {
    seen = takeFailures();
    return !seen.empty();
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"ble1", 204}}));
  // Taken once and searched twice, since a second take() would start from an emptied recorder.
  // Unlike a replay refused with 203, a report stopped with 204 posts no general notice either.
  const auto posted = recorder.take();
  EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationDeviceDpsUpdate).empty());
  EXPECT_TRUE(NotificationRecorder::named(posted, kNotificationMQTTMessage).empty());
}

TEST_F(MessagingBrokerTest, SubDeviceDpsHeldUntilTheGatewayAddsTheSubDevice) {
  auto& gateway = device("gw22", 2.2);
  // The report comes from the gateway but names node n3 in cid. No cached sub-device matches it
  // yet, so its DPs are held under the gateway id, a dash and the node id: gw22-n3.
  gateway.publishReport(4, Value{{"devId", "gw22"}, {"cid", "n3"}, {"dps", {{"1", true}}}}, 1767225601);
  ASSERT_TRUE(testbed::waitUntil([&] { return service().dpsModelWithNode("gw22-n3").has_value(); }));

  auto sub = makeDevice(DeviceSpec("sub3").with_nodeId("n3").with_parentId("gw22"));
  // Answers the service's request for the new sub-device. The record enters the cache before
  // success is called, so it can already be looked up there when the service goes on.
  VanyxMessageHandleService::hooks().getGatewaySubDeviceInfoWithGwId =
      [sub](const std::string&, const std::string&, VanyxDeviceModelSuccess success, VanyxFailureError) {
        VanyxCoreCacheService::sharedInstance().addDeviceModel(sub);
        success(sub);
      };
  gateway.publishCloudMessage(33, "add", Value{{"devId", "sub3"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return sub->dps() == Value{{"1", true}}; }));
  // The time is that of the held report, 1767225601 s in milliseconds, and not the time of
  // joining. The held entry is gone once applied.
  EXPECT_EQ(sub->dpsTime(), (Value{{"1", 1767225601000.0}}));
  EXPECT_FALSE(service().dpsModelWithNode("gw22-n3"));
}

TEST_F(MessagingBrokerTest, AnExtensionModuleAddedMessageRefreshesTheDeviceAndIsAnnounced) {
  auto& carrier = device("em22", 2.2);
  std::atomic<int> syncs{0};
  std::atomic<bool> refuse{false};
  // Success hands back a new record with changed meta and does not cache it here, so finding that
  // meta in the cache below shows that the service stored it.
  VanyxMessageHandleService::hooks().syncDeviceInfoWithDevId = [&](const std::string& devId,
                                                                  VanyxDeviceModelSuccess success,
                                                                  VanyxFailureError failure) {
    ++syncs;
    if (refuse) return failure(VanyxError("cloud", 1501, "refused"));
    auto refreshed = makeDevice(DeviceSpec(devId));
    refreshed->setMeta(Value{{"ext_module_in", 1}});
    success(refreshed);
  };
  auto announced = [&](std::string_view name) {
    std::vector<Posted> got;
    EXPECT_TRUE(testbed::waitUntil([&] {
      for (auto& p : NotificationRecorder::named(recorder.take(), name)) got.push_back(p);
      return !got.empty();
    }));
    return got;
  };
  carrier.publishCloudMessage(111, "", Value::object());
  const auto added = announced(kNotificationExtModuleAdded);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].userInfo, (Value{{"devId", "em22"}}));
  EXPECT_EQ(syncs.load(), 1);
  auto cached = cache().getDeviceInfoWithDevId("em22");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->meta(), (Value{{"ext_module_in", 1}})) << "the refreshed record is cached before the notice";
  // A refresh that fails is announced as a failure, without a device.
  refuse = true;
  carrier.publishCloudMessage(111, "", Value::object());
  const auto failed = announced(kNotificationExtModuleFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].userInfo.is_null());
  EXPECT_TRUE(NotificationRecorder::named(recorder.take(), kNotificationExtModuleAdded).empty());
}

TEST_F(MessagingBrokerTest, GatewayAndGroupMessagesChangeTheCaches) {
  auto& gateway = device("gwx", 2.2, DeviceSpec("").with_homeId(5));
  addDevice(DeviceSpec("gone").with_nodeId("n1").with_parentId("gwx"));
  auto joining = addDevice(DeviceSpec("join").with_homeId(5));
  // Message 54 names devices by uuid and not by device id, so the joining record needs one to be
  // found.
  joining->setUuid("uuid-7");
  gateway.publishCloudMessage(33, "del", Value{{"devId", "gone"}});
  gateway.publishCloudMessage(54, "add", Value{{"cids", "uuid-7"}});
  gateway.publishCloudMessage(9, "", Value{{"otaStatus", 5}});
  // This wait reads the caches and leaves the recorder alone, so a firmware notice posted
  // meanwhile is still there for the next loop.
  ASSERT_TRUE(testbed::waitUntil([&] {
    return cache().getDeviceInfoWithDevId("gone") == nullptr && joining->parentId() == "gwx";
  }));
  EXPECT_EQ(joining->nodeId(), "uuid-7");
  std::vector<Posted> firmware;
  ASSERT_TRUE(testbed::waitUntil([&] {
    for (auto& p : NotificationRecorder::named(recorder.take(), kNotificationFirmwareUpgrade)) firmware.push_back(p);
    return !firmware.empty();
  }));
  EXPECT_EQ(firmware[0].userInfo["gwId"], "gwx");
  EXPECT_EQ(firmware[0].userInfo["status"], 5);

  // Home-level group records arrive as plain JSON on the home topic.
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId("88");
  group->setType(1);
  cache().addGroupModel(group);
  channeltest::Outcome subscribed;
  // Subscribed on the channel directly, as this topic belongs to the home and not to a device.
  // Waiting for the answer first keeps the messages published below from being missed.
  channel->subscribeToTopic("m/ug/5", Value(), subscribed.success(), subscribed.failure());
  ASSERT_FALSE(subscribed.get());
  auto session = channeltest::DeviceSession::connect(*broker, "device", "device-secret");
  const std::string update = R"({"protocol":37,"type":"update","data":{"id":88,"name":"Porch"}})";
  session->publish("m/ug/5", Bytes(update.begin(), update.end()));
  ASSERT_TRUE(testbed::waitUntil([&] { return group->name() == "Porch"; }));
  const std::string removal = R"({"protocol":37,"type":"del","data":{"id":88}})";
  session->publish("m/ug/5", Bytes(removal.begin(), removal.end()));
  ASSERT_TRUE(testbed::waitUntil([&] { return cache().getGroupInfoWithGroupId(88) == nullptr; }));
  session->session->close();
}

TEST_F(MessagingBrokerTest, OnlineAndNameMessagesReachTheCachedRecordThroughTheFunnel) {
  // The start-up bindings of the message layer (the funnel's operations), the cache's own subscriptions off.
  vanyxsdk_resetMessagingModule();
  cache().hooks().subscribeForDeviceModel = nullptr;
  // Has to follow the module reset, so that the operations in force are those of this test's
  // channel.
  bindChannel();
  auto& gateway = device("gwo", 2.3);
  auto cached = cache().getDeviceInfoWithDevId("gwo");
  cached->setIsOnline(true);
  gateway.publishReport(1, Value{{"devId", "gwo"}, {"online", false}});
  ASSERT_TRUE(testbed::waitUntil([&] { return !cached->storedIsOnline(); }));
  gateway.publishReport(1, Value{{"devId", "gwo"}, {"name", "Kitchen"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return cached->name() == "Kitchen"; }));
  std::vector<Posted> renamed;
  ASSERT_TRUE(testbed::waitUntil([&] {
    for (auto& p : NotificationRecorder::named(recorder.take(), kNotificationGatewayInfoUpdate)) renamed.push_back(p);
    return !renamed.empty();
  }));
  EXPECT_EQ(renamed[0].object["gwId"], "gwo");
}

TEST_F(MessagingBrokerTest, TopicAttributesChooseTheSubscribedTopics) {
  for (int64_t attr : {1, 2, 3}) {
    const std::string id = "attr" + std::to_string(attr);
    auto model = addDevice(DeviceSpec(id).with_topicAttr(attr));
    subscribe(model);  // waits for each granted topic
    EXPECT_EQ(channel->hasSubscribedTopic("smart/mb/in/" + id), (attr & 1) != 0) << attr;
    EXPECT_EQ(channel->hasSubscribedTopic("zvlink/" + id + "/vanyx/property/report"), (attr & 2) != 0) << attr;
    EXPECT_EQ(channel->hasSubscribedTopic("zvlink/" + id + "/vanyx/event/trigger"), (attr & 2) != 0) << attr;
    EXPECT_EQ(channel->hasSubscribedTopic("zvlink/" + id + "/vanyx/action/execute_response"), (attr & 2) != 0) << attr;
    service().unsubscribeForDeviceModel(model);
    // For 1 and 2 one of the two names was never subscribed, so the wait hangs on the other; for 3
    // both must go.
    EXPECT_TRUE(testbed::waitUntil([&] { return !channel->hasSubscribedTopic("zvlink/" + id + "/vanyx/event/trigger") &&
                                                !channel->hasSubscribedTopic("smart/mb/in/" + id); }));
  }
  // A link report reaches the capability-model path.
  std::promise<std::pair<std::string, uint64_t>> linked;
  VanyxMessageHandleService::hooks().updateVanyxModelData = [&linked](const std::string& id, uint64_t type, const Value&) {
    linked.set_value({id, type});
  };
  subscribe(addDevice(DeviceSpec("link1").with_topicAttr(2)));
  auto session = channeltest::DeviceSession::connect(*broker, "device", "device-secret");
  const std::string json = R"({"time":1767225601,"data":{"power":true},"msgId":"m1"})";
  session->publish("zvlink/link1/vanyx/event/trigger", Bytes(json.begin(), json.end()));
  auto future = linked.get_future();
  // A lost message fails here after 30 seconds, where get() alone would block for ever.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::pair<std::string, uint64_t>{"link1", 2}));
  session->session->close();
}

TEST_F(MessagingBrokerTest, NetworkFlagFollowsConnectErrors) {
  ASSERT_TRUE(testbed::waitUntil([] { return VanyxMessageHandleService::sharedInstance().hasNetwork(); }));
  broker->kill();
  ASSERT_TRUE(delegate->waitFor([](channeltest::RecordingDelegate& d) {
    return !d.states.empty() && d.states.back().state != 2;
  }));
  // The next attempt finds nobody listening: connection refused means no network.
  channel->reconnect();
  // Waits for code 61 and not just for a lost connection, since killing the broker has already
  // produced a state other than 2.
  ASSERT_TRUE(delegate->waitFor([](channeltest::RecordingDelegate& d) {
    return !d.states.empty() && d.states.back().error && d.states.back().error->code == 61;
  })) << "states: " << delegate->locked([](channeltest::RecordingDelegate& d) { return d.states.size(); });
  // The delegate may see the state before main-queue work is done, so the queue is drained before
  // the flag and the notices are read.
  testbed::drainMainQueue();
  EXPECT_FALSE(service().hasNetwork());
  auto changes = NotificationRecorder::named(recorder.take(), kNotificationMQTTNetworkChange);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().userInfo["hasNetwork"], false);
  EXPECT_EQ(changes.back().userInfo["error"]["code"], 61);

  broker->restart();
  // Counted before reconnecting: the first connection already left a state 2, and without the plus
  // one the wait could end at once.
  const size_t connected = delegate->locked([](channeltest::RecordingDelegate& d) { return d.countState(2); });
  channel->reconnect();
  ASSERT_TRUE(delegate->waitForState(2, connected + 1)) << broker->log();
  testbed::drainMainQueue();
  EXPECT_TRUE(service().hasNetwork());
}

}  // namespace
}  // namespace vanyx::msgtest
