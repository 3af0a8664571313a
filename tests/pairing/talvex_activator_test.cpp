// Pairing through already paired devices end to end: the signed-in user's MQTT channel on the real broker,
// assisting devices on their own sessions that decode the protocol-63 commands and report what they found,
// and the test cloud for product information, security configurations and the token's device list.
#include "pairing/activators/talvex_activator.h"

#include <gtest/gtest.h>

#include <mutex>

#include "account/account_test_support.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "pairing/activators/talvex_pair_device_model.h"
#include "pairing/activators/talvex_report.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/talvex_assisting_device.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

// What the app's delegate and blocks heard.
class TalvexRecorder : public VanyxSmartTalvexActivatorDelegate {
 public:
  struct Found {
    std::string server, name, icon, uuid, mac, productId;
  };
  void talvexActivatorServerDeviceDidFoundDevice(VanyxSmartTalvexActivator&,
                                                 const std::shared_ptr<VanyxSmartDeviceModel>& server,
                                                 const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 const std::optional<VanyxError>&) override {
    std::lock_guard lock(mutex_);
    found_.push_back({server ? server->devId() : "", device->name(), device->iconUrl(), device->uuid(), device->mac(),
                      device->productId()});
  }
  void talvexActivatorDidReceiveDevice(VanyxSmartTalvexActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                       const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    received_.push_back(device ? device->devId() : "error:" + std::to_string(error ? error->code : 0));
  }
  std::vector<Found> found() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return found_;
  }
  std::vector<std::string> received() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::vector<Found> found_;
  std::vector<std::string> received_;
};

class TalvexActivatorTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxLogSettings::setForwardingEnabled(true);
    channel().addDelegate(channelDelegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(channelDelegate->waitForState(2)) << broker->log();
    for (const char* id : {"asst1", "asst2"}) {
      testbed::SimulatedMqttDeviceOptions o;
      o.devId = id;
      o.pv = 2.2;
      o.userName = "sim-device";
      o.password = "sim-password";
      assistants.push_back(std::make_unique<testbed::TalvexAssistingDevice>(*broker, o));
      cacheAssistingDevice(id);
    }
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodNew"));
    pairing.setProductInfo({{"name", "Desk lamp"}, {"icon", "https://icons.example/lamp.png"}});
    // One configuration per level; a level listed in failingLevels fails.
    fixture.cloud().on("vanyx.m.device.security.config", "1.0", [this](const testbed::CloudCall& call) {
      const Value level = call.postData.value("securityLevel", Value());
      std::lock_guard lock(levelMutex);
      if (failingLevels.contains(level.dump())) return testbed::CloudReply::fail("SL_UNKNOWN", "no such level");
      return testbed::CloudReply::ok({{"rc", "conf-" + level.dump()}});
    });
    activator->setDelegate(recorder);
  }
  void TearDown() override {
    onMain([&] { activator->talvexService().stopConfigWiFi(); });
    settleCloud();
    signOut();
    stopUserBrokerDns();
    VanyxLogSettings::setForwardingEnabled(false);
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  // An assisting device's record in the device cache (its own topic subscribed), in home 77.
  static void cacheAssistingDevice(const std::string& devId) {
    Value json{{"devId", devId},
               {"productId", "prodAssist"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"homeId", 77},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    model->setHomeId(77);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    VanyxCoreCacheService::sharedInstance().serialQueue()->sync([] {});
    ASSERT_TRUE(testbed::waitUntil([&] { return channel().hasSubscribedTopic("smart/mb/in/" + devId); }));
  }
  testbed::TalvexAssistingDevice& assistant(size_t i) { return *assistants[i]; }
  // Scanning started on both assisting devices (and a device id nobody has), each told once.
  void startScan(std::function<void()> callback = nullptr) {
    onMain([&] { activator->startDiscoverWithDevIDs({"asst1", "asst2", "ghost"}, 60, 30, callback, nullptr); });
    ASSERT_TRUE(assistant(0).waitForTalvexCommands(1));
    ASSERT_TRUE(assistant(1).waitForTalvexCommands(1));
  }
  // Waits until `count` found devices were reported.
  bool waitForFound(size_t count) {
    return testbed::waitUntil([&] {
      settleCloud();
      return recorder->found().size() >= count;
    });
  }
  std::pair<testbed::WorldPairing::Token, std::string> newToken() {
    auto t = pairing.issueToken(77);
    return {t, vanyxsdk_registerString("EU", t.token, t.secret)};
  }
  // The outcome of an operation's blocks: "success" or the error's code and message.
  struct Outcome {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    std::vector<std::string> all() {
      settleCloud();
      std::lock_guard lock(mutex);
      return events;
    }
    std::function<void()> success() {
      return [this] { add("success"); };
    }
    VanyxFailureError failure() {
      return [this](const VanyxError& e) { add(std::to_string(e.code) + ":" + e.message); };
    }
  };

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> channelDelegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  pairingtest::EventCapture capture;
  std::vector<std::unique_ptr<testbed::TalvexAssistingDevice>> assistants;
  std::mutex levelMutex;
  std::set<std::string> failingLevels;
  std::shared_ptr<TalvexRecorder> recorder = std::make_shared<TalvexRecorder>();
  std::shared_ptr<VanyxSmartTalvexActivator> activator = std::make_shared<VanyxSmartTalvexActivator>();
};

TEST_F(TalvexActivatorTest, EachAssistingDeviceReportsEachFoundUuidOnceWithItsProduct) {
  int callbacks = 0;
  startScan([&callbacks] { ++callbacks; });
  EXPECT_EQ(assistant(0).talvexCommands()[0], (Value{{"devConfig", "start"}, {"serverTimeout", 60.0}, {"clientTimeout", 30.0}}));

  assistant(0).reportFound("prodNew", "uuid-1", "aa:bb", 2);
  assistant(0).reportFound("prodNew", "uuid-1", "aa:bb", 2);  // again: no second report
  assistant(1).reportFound("prodNew", "uuid-1", "aa:bb");      // another assisting device: its own report
  // Reports that name no device are dropped.
  assistant(0).reportRaw({{"pid", "prodNew"}, {"mac", "cc:dd"}});
  assistant(0).reportRaw({{"pid", "prodNew"}, {"uuid", ""}});
  ASSERT_TRUE(waitForFound(2));
  settleCloud();
  const auto found = recorder->found();
  ASSERT_EQ(found.size(), 2u);
  std::set<std::string> servers;
  for (const auto& f : found) {
    servers.insert(f.server);
    EXPECT_EQ(f.name, "Desk lamp");
    EXPECT_EQ(f.icon, "https://icons.example/lamp.png");
    EXPECT_EQ(f.uuid, "uuid-1");
    EXPECT_EQ(f.mac, "aa:bb");
    EXPECT_EQ(f.productId, "prodNew");
  }
  EXPECT_EQ(servers, (std::set<std::string>{"asst1", "asst2"}));
  onMain([] {});
  int seen = 0;
  onMain([&] { seen = callbacks; });
  EXPECT_EQ(seen, 2);
  auto calls = fixture.cloud().callsTo("vanyx.m.product.info.get");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].postData, (Value{{"productId", "prodNew"}, {"uuid", "uuid-1"}, {"mac", "aa:bb"}}));
  ASSERT_TRUE(activator->relationOf("asst1"));
  EXPECT_EQ(activator->relationOf("asst1")->slRelation(), (Value{{"uuid-1", 2}}));

  // Stopping tells the devices and keeps what they reported.
  Outcome outcome;
  onMain([&] { activator->stopDiscoverWithDevIDs({"asst1", "ghost"}, outcome.success(), outcome.failure()); });
  ASSERT_TRUE(assistant(0).waitForTalvexCommands(2));
  EXPECT_EQ(assistant(0).talvexCommands()[1], (Value{{"devConfig", "stop"}}));
  EXPECT_EQ(outcome.all(), (std::vector<std::string>{"success"}));
  EXPECT_TRUE(activator->relationOf("asst1"));
}

TEST_F(TalvexActivatorTest, AddingHandsEachDeviceItsUuidsTokenAndConfigurationsThenPolls) {
  startScan();
  assistant(0).reportFound("prodNew", "uuid-1", "aa:01", 2);
  assistant(0).reportFound("prodNew", "uuid-2", "aa:02");
  assistant(1).reportFound("prodNew", "uuid-3", "aa:03");
  ASSERT_TRUE(waitForFound(3));

  auto [token, reg] = newToken();
  ManualClock clock(std::chrono::system_clock::now());
  Outcome outcome;
  int received = 0;
  onMain([&, reg = reg] {
    activator->startActivatorWithDevIDs({"asst1", "asst2", "ghost"}, {"uuid-1", "uuid-2", "uuid-3", "uuid-9"}, reg, 60,
                                        [&received] { ++received; }, outcome.failure());
  });
  ASSERT_TRUE(assistant(0).waitForTalvexCommands(2));
  ASSERT_TRUE(assistant(1).waitForTalvexCommands(2));
  EXPECT_EQ(assistant(0).talvexCommands()[1], (Value{{"devConfig", "addDevice"},
                                                     {"token", reg},
                                                     {"devIds", Value::array({"uuid-1", "uuid-2"})},
                                                     {"rcs", Value::array({Value{{"sl", 2}, {"rc", Value{{"rc", "conf-2"}}}}})}}));
  // A device whose uuids have no level gets no configurations.
  EXPECT_EQ(assistant(1).talvexCommands()[1],
            (Value{{"devConfig", "addDevice"}, {"token", reg}, {"devIds", Value::array({"uuid-3"})}}));
  // The poll service's state belongs to the main queue.
  onMain([&] {
    EXPECT_EQ(activator->talvexService().type(), "wifi_config_flarne_2");
    EXPECT_TRUE(activator->talvexService().isRunning());
    EXPECT_EQ(activator->talvexService().homeId(), 77);
  });
  const auto starts = capture.events(kVanyxActivatorEventStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], (Value{{"type", "wifi_config_flarne_2"},
                              {"token", token.token},
                              {"uuids", Value::array({"uuid-1", "uuid-2", "uuid-3", "uuid-9"})}}));

  // The new device registers with the cloud: one report, the stored block, a success record.
  Value record = testbed::WorldHomes::sampleDevice("new-1", "prodNew");
  record["isOnline"] = true;
  pairing.registerDevice(token.token, record);
  clock.advanceSeconds(2);
  ASSERT_TRUE(testbed::waitUntil([&] {
    settleCloud();
    return !recorder->received().empty();
  }));
  EXPECT_EQ(recorder->received(), (std::vector<std::string>{"new-1"}));
  int seen = 0;
  onMain([&] { seen = received; });
  EXPECT_EQ(seen, 1);
  const auto successes = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0].value("type", ""), "wifi_config_flarne_2");

  // A report of another run's token reaches neither the app nor the analytics.
  onMain([] {
    Notification note;
    note.name = std::string(kNotificationTalvexDeviceStateUpdate);
    note.userInfo = Value{{"token", "othertok"}};
    note.userInfoObjects["error"] = VanyxError(std::string(kVanyxErrorDomain), 1512, "timeout");
    NotificationCenter::defaultCenter().post(note);
  });
  EXPECT_EQ(recorder->received().size(), 1u);
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());
  EXPECT_TRUE(outcome.all().empty());

  // Neither the token's secret nor a configuration reaches the log or the analytics.
  const std::string text = capture.allText();
  EXPECT_EQ(text.find(token.secret), std::string::npos)
      << text.substr(text.find(token.secret) > 400 ? text.find(token.secret) - 400 : 0, 500);
  EXPECT_EQ(text.find("conf-2"), std::string::npos)
      << text.substr(text.find("conf-2") > 600 ? text.find("conf-2") - 600 : 0, 700);
}

TEST_F(TalvexActivatorTest, OneFailingConfigurationFetchFailsTheRunBeforeAnyMessage) {
  startScan();
  assistant(0).reportFound("prodNew", "uuid-1", "aa:01", 2);
  assistant(1).reportFound("prodNew", "uuid-3", "aa:03", 3);
  ASSERT_TRUE(waitForFound(2));
  {
    std::lock_guard lock(levelMutex);
    failingLevels.insert("3");
  }
  auto [token, reg] = newToken();
  Outcome outcome;
  onMain([&, reg = reg] {
    activator->startActivatorWithDevIDs({"asst1", "asst2"}, {"uuid-1", "uuid-3"}, reg, 60, outcome.success(),
                                        outcome.failure());
  });
  ASSERT_TRUE(testbed::waitUntil([&] { return !outcome.all().empty(); }));
  EXPECT_EQ(outcome.all(), (std::vector<std::string>{"1501:talvex fetch SL info error"}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.security.config").size(), 2u);
  EXPECT_EQ(assistant(0).talvexCommands().size(), 1u);
  EXPECT_EQ(assistant(1).talvexCommands().size(), 1u);
  onMain([&] { EXPECT_FALSE(activator->talvexService().isRunning()); });
}

TEST_F(TalvexActivatorTest, CancellingEveryUuidOfTheRunStopsThePoll) {
  startScan();
  assistant(0).reportFound("prodNew", "uuid-1", "aa:01");
  assistant(1).reportFound("prodNew", "uuid-3", "aa:03");
  ASSERT_TRUE(waitForFound(2));
  auto [token, reg] = newToken();
  Outcome outcome;
  onMain([&, reg = reg] {
    activator->startActivatorWithDevIDs({"asst1", "asst2"}, {"uuid-1", "uuid-3"}, reg, 60, nullptr, outcome.failure());
  });
  ASSERT_TRUE(assistant(1).waitForTalvexCommands(2));
  onMain([&] { EXPECT_EQ(activator->talvexService().type(), "wifi_config_flarne"); });
  EXPECT_FALSE(assistant(1).talvexCommands()[1].contains("rcs"));

  const struct {
    std::vector<std::string> devIDs, uuids;
    std::string outcome;
    bool pollRunning;
  } steps[] = {
      {{}, {"uuid-1"}, "1501:devIDs parameter is invalid must be valid devID list", true},
      {{"asst1", "asst2"}, {"uuid-unknown"}, "1501:talvex not found valid uuids", true},
      {{"asst1", "asst2"}, {"uuid-1"}, "success", true},
      {{"asst2"}, {"uuid-3"}, "success", false},
  };
  for (const auto& step : steps) {
    Outcome cancel;
    onMain([&] { activator->cancelActivatorWithDevIDs(step.devIDs, step.uuids, cancel.success(), cancel.failure()); });
    EXPECT_EQ(cancel.all(), (std::vector<std::string>{step.outcome})) << step.outcome;
    onMain([&] { EXPECT_EQ(activator->talvexService().isRunning(), step.pollRunning) << step.outcome; });
  }
  ASSERT_TRUE(assistant(0).waitForTalvexCommands(3));
  EXPECT_EQ(assistant(0).talvexCommands()[2], (Value{{"devConfig", "cancel"}, {"devIds", Value::array({"uuid-1"})}}));
  EXPECT_TRUE(outcome.all().empty());
}

class TalvexHomeListTest : public pairingtest::PairingTest {};

TEST_F(TalvexHomeListTest, OnlyOnlineAssistingDevicesWithWifiOnAreListedInTheHomesOrder) {
  // The home lists the latest activated first.
  const struct {
    std::string devId;
    uint64_t devAttribute;
    bool online;
    Value meta;
  } devices[] = {
      {"wifi-on", 32, true, {{"wifiEnable", true}}},
      {"no-meta", 33, true, Value()},
      {"wifi-off", 32, true, {{"wifiEnable", false}}},
      {"offline", 32, false, Value()},
      {"cannot-assist", 16, true, Value()},
  };
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> models;
  int64_t activeTime = 2000;
  for (const auto& d : devices) {
    Value json{{"devId", d.devId}, {"devAttribute", d.devAttribute}, {"activeTime", activeTime--}, {"isOnline", d.online}};
    if (!d.meta.is_null()) json["meta"] = d.meta;
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(d.online);
    models.push_back(model);
  }
  VanyxHomeCacheService::sharedInstance().updateDeviceList(models, 88);
  testbed::waitForCoreCacheWrites();
  std::vector<std::string> listed;
  for (const auto& model : VanyxSmartTalvexActivator::talvexDeviceListWithHomeID(88)) listed.push_back(model->devId());
  EXPECT_EQ(listed, (std::vector<std::string>{"wifi-on", "no-meta"}));
  EXPECT_TRUE(VanyxSmartTalvexActivator::talvexDeviceListWithHomeID(89).empty());
}

TEST(TalvexReportTest, ReportsAndRelations) {
  struct Case {
    Value body;
    bool read;
    std::string uuid;
  };
  const std::vector<Case> cases = {
      {{{"pid", "p"}, {"uuid", "u1"}, {"mac", "m"}, {"sl", 2}}, true, "u1"},
      {{{"uuid", 42}}, true, "42"},
      {{{"uuid", ""}}, false, ""},
      {{{"pid", "p"}}, false, ""},
      {Value::array({"u1"}), false, ""},
      {Value("u1"), false, ""},
  };
  for (const auto& c : cases) {
    auto report = vanyxsdk_talvexReportFromBody(c.body);
    ASSERT_EQ(report.has_value(), c.read) << c.body.dump();
    if (report) {
      EXPECT_EQ(report->uuid, c.uuid);
    }
  }

  VanyxTalvexPairDeviceModel relation("asst");
  relation.scanUUIDs() = {"a", "b", "c"};
  relation.slRelation() = {{"a", 2}, {"b", 2}, {"c", 3}};
  EXPECT_EQ(relation.validUUIDsWithOther({"c", "x", "a", "c"}), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(relation.SLsWithUUIDs({"a", "b", "x"}), (std::vector<Value>{2}));
  EXPECT_TRUE(relation.SLsWithUUIDs({"x"}).empty());
}

}  // namespace
}  // namespace vanyx
