// Activation of a directly reachable device: the cloud activation against the test cloud (record, product,
// meta keys, PIN), the local exchange with a simulated hotspot device over the real AP-direct driver, the
// driver's questions one by one (cached record updated, LAN message posted, schema answer, missing schema,
// one time-out report per exchange, failure) and the presence heard in LAN broadcasts.
#include "pairing/activators/directly_connected_activator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/localization.h"
#include "foundation/notification_center.h"
#include "foundation/time_util.h"
#include "lan/lan_message_model.h"
#include "lan/socket_channel.h"
#include "pairing/activators/directly_connected_presence.h"
#include "pairing/pairing_manager.h"
#include "pairing/pairing_module.h"
#include "pairing_test_support.h"
#include "platform/system/time_zone.h"
#include "sdk/session_end.h"
#include "testbed/cloud/world_direct_activation.h"
#include "testbed/cloud/world_users.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

// What the activator's delegate heard, in order ("device:<devId>", "error:<code>:<message>", "active:<0|1>").
class DirectRecorder : public VanyxSmartDirectlyConnectedActivatorDelegate {
 public:
  void directlyConnectedActivatorDidReceiveAutoConfigDevice(VanyxSmartDirectlyConnectedActivator&,
                                                            const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                            const std::optional<VanyxError>& error) override {
    add(error ? "error:" + std::to_string(error->code) + ":" + error->message
              : "device:" + (device ? device->devId() : std::string("none")));
  }
  void activatorDidDiscoveryDeviceWithActive(VanyxSmartDirectlyConnectedActivator&, bool active) override {
    add(active ? "active:1" : "active:0");
  }
  std::vector<std::string> events() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The count so far, without waiting for the main queue (read from a block running there).
  size_t countNow() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The LAN messages posted while it lives.
class LanMessageLog {
 public:
  LanMessageLog() {
    token_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationLanMessage), [this](const Notification& n) {
      std::lock_guard lock(mutex_);
      if (auto m = VanyxSmartLanMessageModel::fromValue(n.object)) messages_.push_back(*m);
    });
  }
  std::vector<VanyxSmartLanMessageModel> messages() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<VanyxSmartLanMessageModel> messages_;
  ObserverToken token_;
};

// The device's record as the home put it into the device cache before the exchange.
void cacheDirectDevice(const std::string& devId, bool withSchema, int64_t roomId = 0) {
  Value json{{"devId", devId},
             {"productId", "prodDirect"},
             {"localKey", "cloud-local-key1"},
             {"capability", 4097},
             {"roomId", roomId},
             {"meta",
              {{"secKey", "sec-1"},
               {"schemaId", "sch-1"},
               {"dstIntervals", Value::array({1, 2})},
               {"stdTimeZone", "+01:00"},
               {"timezone", "Europe/Berlin"},
               {"resetFactory", false}}}};
  if (withSchema) json["schema"] = R"([{"id":1,"code":"switch","type":"obj"}])";
  auto model = VanyxSmartDeviceModel::modelWithJSON(json);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();
}

class DirectlyConnectedCloudTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    homes.installProductBatch(cloud());
    Value product = testbed::WorldHomes::sampleProduct("prodDirect", "1.2.0");
    product["iconUrl"] = "https://icons.example/direct.png";
    homes.addProduct(product);
  }
  // Runs a cloud activation and answers its model or its error.
  std::pair<std::shared_ptr<VanyxSmartDeviceModel>, std::optional<VanyxError>> activate(
      const VanyxSmartDirectlyConnectedRequestModel& request) {
    std::mutex mutex;
    std::shared_ptr<VanyxSmartDeviceModel> model;
    std::optional<VanyxError> error;
    bool done = false;
    onMain([&] {
      activator->deviceCloudActivateWithModel(
          request,
          [&](const std::shared_ptr<VanyxSmartDeviceModel>& m) {
            std::lock_guard lock(mutex);
            model = m;
            done = true;
          },
          [&](const VanyxError& e) {
            std::lock_guard lock(mutex);
            error = e;
            done = true;
          });
    });
    EXPECT_TRUE(testbed::waitUntil([&] {
      std::lock_guard lock(mutex);
      return done;
    }));
    settleCloud();
    std::lock_guard lock(mutex);
    return {model, error};
  }

  testbed::WorldDirectActivation direct{cloud()};
  std::shared_ptr<VanyxSmartDirectlyConnectedActivator> activator =
      std::make_shared<VanyxSmartDirectlyConnectedActivator>();
};

TEST_F(DirectlyConnectedCloudTest, TheCloudRecordCompletedByItsProductCarriesTheDevicesKeys) {
  direct.addDevice("uuid-direct", {{"devId", "dev-direct"},
                                   {"name", "hall light"},
                                   {"productId", "prodDirect"},
                                   {"productVer", "1.2.0"},
                                   {"localKey", "cloud-local-key1"},
                                   {"secKey", "sec-9"},
                                   {"schemaId", "sch-9"},
                                   {"hotspotName", "SL-cloud"},
                                   {"fastActive", 1}});
  direct.addDevice("uuid-unknown-product",
                   {{"devId", "dev-plain"}, {"productId", "prodMissing"}, {"localKey", "plain-key-00001"}});
  cacheDirectDevice("dev-direct", true, 12);

  struct Case {
    std::string name;
    VanyxSmartDirectlyConnectedRequestModel request;
    std::string devId, localKey, deviceName, hotspotName;
    int64_t roomId;
  };
  const std::vector<Case> cases = {
      // The product's entries win; the cached room fills a record without one; the PIN becomes the key.
      {"pin and hotspot", {"uuid-direct", "SL-phone", 5, "home", "pin-123456789012"}, "dev-direct",
       "pin-123456789012", "Colour light", "SL-phone", 12},
      // No PIN keeps the cloud's key; no hotspot name takes the record's.
      {"no pin", {"uuid-direct", "", 5, "home", ""}, "dev-direct", "cloud-local-key1", "Colour light", "SL-cloud", 12},
      // A product the cloud does not know: the record alone still describes the device.
      {"empty product list", {"uuid-unknown-product", "", 5, "", ""}, "dev-plain", "plain-key-00001", "", "", 0},
  };
  for (const auto& c : cases) {
    auto [model, error] = activate(c.request);
    ASSERT_FALSE(error) << c.name << ": " << error->message;
    ASSERT_TRUE(model) << c.name;
    EXPECT_EQ(model->devId(), c.devId) << c.name;
    EXPECT_EQ(model->localKey(), c.localKey) << c.name;
    EXPECT_EQ(model->name(), c.deviceName) << c.name;
    EXPECT_EQ(model->roomId(), c.roomId) << c.name;
    const Value meta = model->meta();
    EXPECT_EQ(meta.value("isSupportDirectlyDevice", 0), 1) << c.name;
    EXPECT_EQ(meta.value("hotspotName", ""), c.hotspotName) << c.name;
  }
  // The first case's meta keys and the call's parameters (empty texts left out).
  auto [model, error] = activate(cases[0].request);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->meta(), (Value{{"hotspotName", "SL-phone"},
                                  {"isSupportDirectlyDevice", 1},
                                  {"secKey", "sec-9"},
                                  {"schemaId", "sch-9"},
                                  {"fastActive", true}}));
  // The model is the app's: the cache keeps its own record.
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-direct")->localKey(),
            "cloud-local-key1");
  auto calls = cloud().callsTo("m.vanyx.device.local.device.active");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().postData, (Value{{"uuid", "uuid-direct"},
                                          {"groupId", 5},
                                          {"groupType", "home"},
                                          {"pin", "pin-123456789012"},
                                          {"hotspotName", "SL-phone"},
                                          {"timeZone", vanyxsdk_timeZone()},
                                          {"timeZoneId", vanyxsdk_defaultTimeZoneName()}}));
  EXPECT_EQ(calls[2].postData, (Value{{"uuid", "uuid-unknown-product"},
                                      {"groupId", 5},
                                      {"timeZone", vanyxsdk_timeZone()},
                                      {"timeZoneId", vanyxsdk_defaultTimeZoneName()}}));
  // The PIN is a key: it never reaches the log.
  EXPECT_EQ(capture.allText().find("pin-123456789012"), std::string::npos);

  // The caller is answered even when the activator is gone before the cloud.
  std::atomic<bool> answered{false};
  onMain([&] {
    auto transient = std::make_shared<VanyxSmartDirectlyConnectedActivator>();
    transient->deviceCloudActivateWithUUID(
        "uuid-direct", 5, "home",
        [&answered](const std::shared_ptr<VanyxSmartDeviceModel>& m) { answered = m && m->devId() == "dev-direct"; },
        nullptr);
  });
  ASSERT_TRUE(testbed::waitUntil([&] { return answered.load(); }));

  // A cloud refusal reaches the caller unchanged.
  auto [none, refused] = activate({"uuid-nobody", "", 5, "home", ""});
  EXPECT_FALSE(none);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->failureReason(), "DEVICE_NOT_FOUND");
}

// The driver's questions asked one by one, as the hotspot driver asks them from its session thread.
class DirectlyConnectedExchangeTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    activator->setDelegate(recorder);
  }
  void TearDown() override {
    onMain([&] { activator->stopConfigure(); });
    PairingTest::TearDown();
  }
  void start(const std::string& devId, double timeout) {
    onMain([&] { activator->activeDirectlyConnectedDeviceWithDevieId(devId, timeout); });
    // The driver starts once the phone's Wi-Fi name was read (successfully or not).
    ASSERT_TRUE(testbed::waitUntil([&] {
      bool running = false;
      onMain([&] {
        auto driver = activator->pairMgr()->pairinger();
        running = driver && driver->isRunning();
      });
      return running;
    }));
  }

 public:
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // Signs a user in and out again through the test cloud; answers how many exchange results the delegate
  // had when sign-out answered.
  size_t signInAndOut() {
    testbed::WorldUsers::User user;
    user.email = "direct@example.org";
    user.password = "pw-direct";
    user.uid = "uid-direct";
    users.addUser(user);
    std::promise<bool> in;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { in.set_value(true); },
                                                  [&](const VanyxError&) { in.set_value(false); });
    EXPECT_TRUE(in.get_future().get());
    std::promise<size_t> out;
    VanyxSmartUser::sharedInstance().loginOut([&] { out.set_value(resultCount()); },
                                              [&](const VanyxError&) { out.set_value(resultCount()); });
    return out.get_future().get();
  }
  std::function<size_t()> resultCount;
  testbed::WorldUsers users{fixture.cloud()};

 protected:
  ManualClock clock{std::chrono::system_clock::now()};
  std::shared_ptr<DirectRecorder> recorder = std::make_shared<DirectRecorder>();
  std::shared_ptr<VanyxSmartDirectlyConnectedActivator> activator =
      std::make_shared<VanyxSmartDirectlyConnectedActivator>();
};

TEST_F(DirectlyConnectedExchangeTest, TheDevicesReportSchemaAndConfirmation) {
  cacheDirectDevice("dev-direct", true);
  LanMessageLog lan;
  start("dev-direct", 0);
  EXPECT_EQ(activator->timeout(), 100.0);

  const Value report{{"baselineVer", "40.00"}, {"devAttribute", 3},        {"cadVer", "1.0.3"},
                     {"cdVer", "1.0.0"},       {"modules_online", true},   {"modules_softVer", "2.1.4"},
                     {"hid", "a4:cf:12:00:00:01"}, {"protocolVer", "2.2"}};
  const Bytes raw = {0x7b, 0x7d};
  activator->updateDeviceModelWithBody(report, raw, "3.5", 22);
  testbed::waitForCoreCacheWrites();
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-direct");
  EXPECT_EQ(cached->bv(), 40.0);
  EXPECT_EQ(cached->devAttribute(), 3u);
  EXPECT_EQ(cached->mac(), "a4:cf:12:00:00:01");
  EXPECT_EQ(cached->pv(), 2.2);
  EXPECT_EQ(cached->storedLpv(), 3.5);  // the read answers the LAN service's session version
  ASSERT_TRUE(cached->moduleMap() && cached->moduleMap()->wifi());
  EXPECT_EQ(cached->moduleMap()->wifi()->cadv(), "1.0.3");
  EXPECT_EQ(cached->moduleMap()->wifi()->cdv(), "1.0.0");
  EXPECT_TRUE(cached->moduleMap()->wifi()->isOnline());
  EXPECT_EQ(cached->moduleMap()->wifi()->verSw(), "2.1.4");
  ASSERT_TRUE(testbed::waitUntil([&] { return lan.messages().size() == 1; }));
  const auto message = lan.messages()[0];
  EXPECT_EQ(message.protocol, 22);
  EXPECT_EQ(message.devId, "dev-direct");
  EXPECT_EQ(message.body, report);
  EXPECT_EQ(message.data, raw);

  EXPECT_EQ(activator->requestDeviceSchema(),
            (Value{{"devId", "dev-direct"},
                   {"capability", 4097},
                   {"localKey", "cloud-local-key1"},
                   {"secKey", "sec-1"},
                   {"schemaId", "sch-1"},
                   {"dstIntervals", Value::array({1, 2})},
                   {"stdTimeZone", "+01:00"},
                   {"timeZone", "Europe/Berlin"},
                   {"resetFactory", false},
                   {"schema", R"([{"id":1,"code":"switch","type":"obj"}])"}}));
  EXPECT_EQ(activator->requestDeviceModel().value("devId", ""), "dev-direct");

  activator->activatorDeviceSuccessed();
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 1; }));
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"device:dev-direct"}));
  EXPECT_FALSE(activator->pairMgr()->pairinger()->isRunning());
  // A late failure of the same exchange is not a second result.
  activator->activatorDeviceFailureWithError(VanyxError(std::string(kVanyxErrorDomain), 1523, "late"));
  EXPECT_EQ(recorder->events().size(), 1u);
}

TEST_F(DirectlyConnectedExchangeTest, EndsOfAnExchangeReportOnce) {
  struct Case {
    std::string name;
    bool withSchema;
    std::function<void(VanyxSmartDirectlyConnectedActivator&, DirectlyConnectedExchangeTest&)> drive;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"missing schema", false,
       [](VanyxSmartDirectlyConnectedActivator& a, DirectlyConnectedExchangeTest&) {
         EXPECT_TRUE(a.requestDeviceSchema().is_null());
         EXPECT_TRUE(a.requestDeviceSchema().is_null());
       },
       "error:1501:schema is nil"},
      {"time-out", true,
       [](VanyxSmartDirectlyConnectedActivator& a, DirectlyConnectedExchangeTest& t) {
         t.advance(30);
         EXPECT_FALSE(a.requestDeviceModel().is_null());
         t.advance(0.5);
         EXPECT_TRUE(a.requestDeviceModel().is_null());
         EXPECT_TRUE(a.requestDeviceSchema().is_null());
         a.updateDeviceModelWithBody(Value{{"hid", "late"}}, {}, "3.5", 22);
       },
       "error:1512:" + vanyxsdk_localizedStringForKey("timeout", "")},
      {"driver failure", true,
       [](VanyxSmartDirectlyConnectedActivator& a, DirectlyConnectedExchangeTest&) {
         a.activatorDeviceFailureWithError(
             VanyxError(std::string(kVanyxErrorDomain), 1523, "hardware response error: radio broken"));
         a.activatorDeviceFailureWithError(VanyxError(std::string(kVanyxErrorDomain), 1523, "again"));
       },
       "error:1523:hardware response error: radio broken"},
  };
  for (const auto& c : cases) {
    VanyxCoreCacheService::sharedInstance().reset();
    cacheDirectDevice("dev-direct", c.withSchema);
    auto fresh = std::make_shared<DirectRecorder>();
    activator->setDelegate(fresh);
    start("dev-direct", 30);
    c.drive(*activator, *this);
    testbed::drainMainQueue();
    EXPECT_EQ(fresh->events(), (std::vector<std::string>{c.event})) << c.name;
    EXPECT_FALSE(activator->pairMgr()->pairinger()->isRunning()) << c.name;
  }
  // The late report of the time-out case changed nothing.
  EXPECT_NE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-direct")->mac(), "late");
}

TEST_F(DirectlyConnectedExchangeTest, PresenceHeardInBroadcasts) {
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  channel.setUdpBindAddress("127.0.0.1");
  const uint16_t port = testbed::freeUdpPort();
  channel.initUdpServerWithPort(port);
  onMain([&] { activator->startSearchDevice(); });
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "near-dev";
  options.host = "127.0.0.5";
  testbed::SimulatedLanDevice near(options);
  ASSERT_TRUE(near.start());
  const uint16_t bound = channel.boundUdpPort(port);
  near.sendDiscovery(0, "127.0.0.1", bound, "", 0);  // another type: nothing
  near.sendDiscovery(17, "127.0.0.1", bound, "", 0);
  near.sendDiscovery(17, "127.0.0.1", bound, "", 2);  // another state: nothing
  near.sendDiscovery(19, "127.0.0.1", bound, "", 4);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() >= 2; }));
  onMain([&] { activator->stopSearchDevice(); });
  near.sendDiscovery(17, "127.0.0.1", bound, "", 0);
  channel.closeUdpServerWithPort(port);
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"active:0", "active:1"}));

  // The reading of the datagrams, including a device that already has a session (decided by the caller).
  EXPECT_FALSE(vanyxsdk_directPresenceFromDatagram(19, {{"active", 0}}));
  EXPECT_FALSE(vanyxsdk_directPresenceFromDatagram(17, Value::array({1})));
  EXPECT_EQ(vanyxsdk_directPresenceFromDatagram(19, {{"active", "4"}, {"gwId", "g1"}})->gwId, "g1");
}


// A sign-out ends a running exchange once, before sign-out answers, and the device's late report changes
// nothing. (A suite of its own: the signed-in user's LAN start-up and stop must not reach the broadcast
// cases of the exchange suite.)
class DirectlyConnectedSignOutTest : public DirectlyConnectedExchangeTest {};

TEST_F(DirectlyConnectedSignOutTest, ASignOutEndsTheExchangeOnceBeforeSignOutAnswers) {
  cacheDirectDevice("dev-direct", true);
  resultCount = [this] { return recorder->countNow(); };
  start("dev-direct", 30);
  EXPECT_EQ(signInAndOut(), 1u);
  activator->updateDeviceModelWithBody(Value{{"hid", "late"}}, {}, "3.5", 22);
  activator->activatorDeviceSuccessed();
  testbed::drainMainQueue();
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"error:" + std::to_string(VanyxErrorCodeSignedOut) + ":" +
                                                          std::string(kVanyxSignedOutMessage)}));
  EXPECT_FALSE(activator->pairMgr()->pairinger()->isRunning());
}

}  // namespace
}  // namespace vanyx
