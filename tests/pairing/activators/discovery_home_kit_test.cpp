// The activators that watch the cloud for devices registering with a token (discovery, HomeKit, automatic,
// router): only reports of the running token reach delegates, stored blocks and analytics; plus the
// discovery and HomeKit operations against the test cloud on the manual clock.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <tuple>

#include "account/smart_user.h"

#include "device_model/records/device_model.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/home_model.h"
#include "pairing/activators/auto_activator.h"
#include "pairing/activators/discovery.h"
#include "pairing/activators/home_kit_activator.h"
#include "pairing/activators/router_activator.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"
#include "testbed/cloud/world_users.h"
#include "tests/pairing/pairing_test_support.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

class ReportRecorder : public VanyxSmartDiscoveryDelegate,
                       public VanyxSmartHomeKitActivatorDelegate,
                       public VanyxSmartAutoActivatorDelegate,
                       public VanyxSmartRouterActivatorDelegate {
 public:
  void discoveryDidDiscoveryDevice(VanyxSmartDiscovery&, const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                   const std::optional<VanyxError>& e) override {
    add("delegate", d, e);
  }
  void homeKitActivatorDidReceiveHomeKitDevice(VanyxSmartHomeKitActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                               const std::optional<VanyxError>& e) override {
    add("delegate", d, e);
  }
  void autoActivatorDidReceiveAutoConfigDevice(VanyxSmartAutoActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                               const std::optional<VanyxError>& e) override {
    add("delegate", d, e);
  }
  void routerActivatorDidReceiveAutoConfigDevice(VanyxSmartRouterActivator&,
                                                 const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                                 const std::optional<VanyxError>& e) override {
    add("delegate", d, e);
  }
  void add(const std::string& who, const std::shared_ptr<VanyxSmartDeviceModel>& d, const std::optional<VanyxError>& e) {
    std::lock_guard lock(mutex_);
    entries_.push_back(who + " " + (d ? d->devId() : "-") + " " + std::to_string(e ? e->code : 0));
  }
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class TokenActivatorsTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    signIn();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
  }
  void TearDown() override {
    onMain([&] {
      VanyxSmartHomeKitActivator::sharedInstance().stopDiscover();
      VanyxSmartHomeKitActivator::sharedInstance().setDelegate({});
      VanyxSmartAutoActivator::sharedInstance().stopDiscover();
      VanyxSmartAutoActivator::sharedInstance().setDelegate({});
      discovery.reset();
      router.reset();
    });
    VanyxHomeCacheService::sharedInstance().reset();
    PairingTest::TearDown();
    clock.reset();
  }
  std::pair<testbed::WorldPairing::Token, std::string> newToken() {
    auto t = pairing.issueToken(0);
    return {t, vanyxsdk_registerString("EU", t.token, t.secret)};
  }
  // A report as a poll posts it.
  static void postReport(const std::string& name, const std::string& token, const std::string& devId, int64_t code) {
    onMain([&] {
      Notification n;
      n.name = name;
      n.userInfo = Value{{"token", token}};
      if (!devId.empty()) {
        n.userInfoObjects["deviceModel"] = VanyxSmartDeviceModel::modelWithJSON({{"devId", devId}});
      }
      if (code != 0) n.userInfoObjects["error"] = VanyxError(std::string(kVanyxErrorDomain), code, "report");
      NotificationCenter::defaultCenter().post(n);
    });
  }

  // Signs a user of region "EU" in (the region starts every register string).
  void signIn() {
    testbed::WorldUsers::User user;
    user.email = "tokens@example.org";
    user.password = "pw-tokens";
    user.uid = "uid-tokens";
    users.addUser(user);
    std::promise<bool> done;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { done.set_value(true); },
                                                  [&](const VanyxError&) { done.set_value(false); });
    ASSERT_TRUE(done.get_future().get());
    settleCloud();
    ASSERT_EQ(VanyxSmartUser::sharedInstance().regionCode(), "EU");
  }

  testbed::WorldUsers users{fixture.cloud()};
  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<ReportRecorder> recorder = std::make_shared<ReportRecorder>();
  std::shared_ptr<VanyxSmartDiscovery> discovery = std::make_shared<VanyxSmartDiscovery>();
  std::shared_ptr<VanyxSmartRouterActivator> router = std::make_shared<VanyxSmartRouterActivator>();
};

TEST_F(TokenActivatorsTest, OnlyReportsOfTheRunningTokenReachDelegatesStoredBlocksAndAnalytics) {
  struct Row {
    std::string name;
    std::string notification;
    std::function<void(const std::string& reg)> start;
    std::string successEvent;  // empty: the activator records no analytics
    std::string failureEvent;
    std::string type;
    std::vector<std::string> expected;  // delegate and stored-block calls for a foreign and a current pair
  };
  const std::vector<Row> rows = {
      {"discovery", std::string(kNotificationDiscoveryDeviceStateUpdate),
       [&](const std::string& reg) {
         discovery->setDelegate(recorder);
         discovery->startDiscoveryWithSsid("", "", reg, 30, nullptr, nullptr);
       },
       "", "", "", {"delegate - 1512", "delegate dev1 0"}},
      {"HomeKit", std::string(kNotificationPollDeviceStateUpdate),
       [&](const std::string& reg) {
         auto& homeKit = VanyxSmartHomeKitActivator::sharedInstance();
         homeKit.setDelegate(recorder);
         homeKit.startDiscoverHomeKitDeviceWithTimeout(
             30, reg, [r = recorder](const std::shared_ptr<VanyxSmartDeviceModel>& d) { r->add("success", d, std::nullopt); },
             [r = recorder](const VanyxError& e) { r->add("failure", nullptr, e); });
       },
       std::string(kVanyxActivatorEventSuccess), std::string(kVanyxActivatorEventFailure), "wifi_config_homekit",
       {"delegate - 1512", "failure - 1512", "delegate dev1 0", "success dev1 0"}},
      {"automatic", std::string(kNotificationPollDeviceStateUpdate),
       [&](const std::string& reg) {
         auto& automatic = VanyxSmartAutoActivator::sharedInstance();
         automatic.setDelegate(recorder);
         automatic.startDiscoverWithDevIds({"agentNotCached"}, reg, 30, nullptr, nullptr);
       },
       std::string(kVanyxActivatorEventSuccess), std::string(kVanyxActivatorEventFailure), "wifi_config_auto",
       {"delegate - 1512", "delegate dev1 0"}},
      {"router", std::string(kNotificationRouterDeviceStateUpdate),
       [&](const std::string& reg) {
         router->setDelegate(recorder);
         router->startDiscoverRouterWithDevIds({}, reg, 1, 30, nullptr, nullptr);
       },
       std::string(kVanyxActivatorEventRouteSuccess), std::string(kVanyxActivatorEventRouteFailure), "wifi_config_route",
       {"delegate - 1512", "delegate dev1 0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto issued = newToken();
    const auto& token = issued.first;
    const auto& reg = issued.second;
    onMain([&] { row.start(reg); });
    const size_t failuresBefore = row.failureEvent.empty() ? 0 : capture.events(row.failureEvent).size();
    const size_t successesBefore = row.successEvent.empty() ? 0 : capture.events(row.successEvent).size();

    // Another run's error and device: nothing at all.
    postReport(row.notification, "otherRun", "", 1512);
    postReport(row.notification, "otherRun", "stray", 0);
    EXPECT_TRUE(recorder->take().empty());
    if (!row.failureEvent.empty()) {
      EXPECT_EQ(capture.events(row.failureEvent).size(), failuresBefore);
      EXPECT_EQ(capture.events(row.successEvent).size(), successesBefore);
    }
    // The running token's error and device.
    postReport(row.notification, token.token, "", 1512);
    postReport(row.notification, token.token, "dev1", 0);
    EXPECT_EQ(recorder->take(), row.expected);
    if (!row.failureEvent.empty()) {
      auto failures = capture.events(row.failureEvent);
      ASSERT_EQ(failures.size(), failuresBefore + 1);
      EXPECT_EQ(failures.back()["type"], row.type);
      EXPECT_EQ(failures.back()["token"], token.token);
      auto successes = capture.events(row.successEvent);
      ASSERT_EQ(successes.size(), successesBefore + 1);
      EXPECT_EQ(successes.back()["time"], "0.00");  // the manual clock stood still since the start
    }
  }
}

TEST_F(TokenActivatorsTest, DiscoveryPollsWithSmartLinkUnderItsOwnNotificationAndAZeroTimeoutGivesOneHundredSeconds) {
  onMain([&] { discovery->setDelegate(recorder); });
  std::atomic<bool> started{false};
  onMain([&] { discovery->startDiscoveryWithSsid("HomeNet", "pw-secret", 0, [&] { started = true; }, nullptr); });
  settleCloud();
  ASSERT_TRUE(started);
  auto issued = pairing.issuedTokens();
  ASSERT_EQ(issued.size(), 1u);
  onMain([&] {
    EXPECT_EQ(discovery->discoveryDeviceService().timeout(), 100);
    EXPECT_EQ(discovery->discoveryDeviceService().token(), issued[0].token);
    EXPECT_EQ(discovery->discoveryDeviceService().notificationName(), "kNotificationDiscoveryDeviceStateUpdate");
    EXPECT_EQ(discovery->discoveryDeviceService().step(), "get_token");
  });
  Value device = testbed::WorldHomes::sampleDevice("found1", "prodLight");
  device["isOnline"] = true;
  pairing.registerDevice(issued[0].token, device);
  clock->advanceSeconds(2);
  settleCloud();
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"delegate found1 0"}));

  onMain([&] { discovery->stopDiscovery(); });
  onMain([&] { EXPECT_FALSE(discovery->discoveryDeviceService().isRunning()); });
  // A token failure reaches the caller and starts nothing.
  pairing.failApi("vanyx.m.device.token.create");
  std::atomic<int64_t> failed{0};
  onMain([&] { discovery->startDiscoveryWithSsid("HomeNet", "pw-secret", 20, nullptr, [&](const VanyxError& e) { failed = e.code; }); });
  settleCloud();
  EXPECT_NE(failed, 0);
  onMain([&] {
    EXPECT_FALSE(discovery->discoveryDeviceService().isRunning());
    EXPECT_EQ(discovery->discoveryDeviceService().step(), "get_token_failure");
  });
  EXPECT_EQ(capture.allText().find("pw-secret"), std::string::npos);
}

TEST_F(TokenActivatorsTest, HomeKitTokensProductInfoAndBindingThenHomeRebuild) {
  constexpr int64_t kHomeKitHome = 6300;
  homes.addHome({{"gid", kHomeKitHome}, {"name", "Home"}, {"role", 2}});
  auto& homeKit = VanyxSmartHomeKitActivator::sharedInstance();

  // A token without a success block sets no step; with one it does, and the register string comes back.
  onMain([&] {
    homeKit.updateActivatorStep("before");
    homeKit.getTokenSuccess(nullptr, nullptr);
  });
  settleCloud();
  onMain([&] { EXPECT_EQ(homeKit.activatorService().step(), "before"); });
  std::mutex mutex;
  std::string registerString;
  onMain([&] {
    homeKit.getTokenWithHomeID(kHomeKitHome, [&](const std::string& reg) {
      std::lock_guard lock(mutex);
      registerString = reg;
    }, nullptr);
  });
  settleCloud();
  auto tokenCalls = cloud().callsTo("s.m.gw.token.create");
  ASSERT_EQ(tokenCalls.size(), 1u);
  EXPECT_FALSE(tokenCalls[0].postData.contains("productKey"));
  EXPECT_EQ(tokenCalls[0].query["gid"], std::to_string(kHomeKitHome));
  auto issued = pairing.issuedTokens().back();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(registerString, "EU" + issued.token + issued.secret);
  }
  onMain([&] { EXPECT_EQ(homeKit.activatorService().step(), "get_token"); });

  // The start without a token asks for one, polls with it and hands the register string back.
  std::string started;
  onMain([&] {
    homeKit.startDiscoverHomeKitDeviceWithTimeout(40, [&](const std::string& reg) {
      std::lock_guard lock(mutex);
      started = reg;
    }, nullptr);
  });
  settleCloud();
  auto fresh = pairing.issuedTokens().back();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, "EU" + fresh.token + fresh.secret);
  }
  onMain([&] {
    EXPECT_TRUE(homeKit.activatorService().isRunning());
    EXPECT_EQ(homeKit.activatorService().token(), fresh.token);
    EXPECT_EQ(homeKit.activatorService().timeout(), 40);
    EXPECT_EQ(homeKit.activatorService().type(), "wifi_config_homekit");
    homeKit.stopDiscover();
  });
  EXPECT_EQ(capture.events(kVanyxActivatorEventStart).back()["type"], "wifi_config_homekit");

  // Product information: only the keys given.
  pairing.setProductInfo({{"name", "Lamp"}, {"icon", "i.png"}});
  std::atomic<int> answers{0};
  onMain([&] {
    homeKit.getHomekitDeviceInfoWithProductId("", "", [&](const Value& v) { answers += v.value("name", "") == "Lamp"; }, nullptr);
    homeKit.getHomekitDeviceInfoWithProductId("pk1", "uu1", [&](const Value&) { ++answers; }, nullptr);
  });
  settleCloud();
  EXPECT_EQ(answers, 2);
  auto infoCalls = cloud().callsTo("vanyx.m.product.info.get");
  ASSERT_EQ(infoCalls.size(), 2u);
  // Both calls are in flight together: either may arrive first.
  std::set<std::string> posts{infoCalls[0].postData.dump(), infoCalls[1].postData.dump()};
  EXPECT_EQ(posts, (std::set<std::string>{Value::object().dump(), Value{{"productId", "pk1"}, {"uuid", "uu1"}}.dump()}));

  // Binding, then the home is built again and handed back.
  pairing.addKnownDevice(testbed::WorldHomes::sampleDevice("hk1", "prodLight"));
  std::atomic<int64_t> builtHome{0};
  onMain([&] {
    VanyxSmartHomeKitActivator::bindHomeKitDeviceWithHomeId(
        kHomeKitHome, {"hk1"}, [&](const VanyxHomeModelPtr& home) { builtHome = home ? home->homeId() : -1; }, nullptr);
  });
  settleCloud();
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kHomeKitHome, "hk1"}}));
  EXPECT_EQ(builtHome, kHomeKitHome);
  // A failed bind reaches the caller and builds nothing.
  pairing.failApi("vanyx.m.devs.user.group.bind");
  std::atomic<bool> bindFailed{false};
  onMain([&] {
    VanyxSmartHomeKitActivator::bindHomeKitDeviceWithHomeId(kHomeKitHome, {"hk1"}, nullptr,
                                                           [&](const VanyxError&) { bindFailed = true; });
  });
  settleCloud();
  EXPECT_TRUE(bindFailed);
}

TEST_F(TokenActivatorsTest, AgentListsOfAHomeAreItsOnlineDevicesWithTheAttributeBit) {
  constexpr int64_t kAgentHome = 6500;
  auto& cache = VanyxHomeCacheService::sharedInstance();
  cache.addHomeInfo(VanyxSmartHomeModel::modelWithJSON({{"gid", kAgentHome}, {"name", "Home"}}));
  std::vector<VanyxDeviceModelPtr> models;
  for (const auto& [id, attribute, online] : std::vector<std::tuple<std::string, uint64_t, bool>>{
           {"auto1", 1u << 0, true}, {"both", (1u << 0) | (1u << 3), true}, {"autoOffline", 1u << 0, false},
           {"router1", 1u << 3, true}, {"plain", 0, true}}) {
    auto model = VanyxSmartDeviceModel::modelWithJSON({{"devId", id}, {"productId", "p1"}});
    model->setDevAttribute(attribute);
    model->setIsOnline(online);
    models.push_back(model);
  }
  cache.addDeviceModelList(models, kAgentHome);
  // The home cache's task queues the device cache's write behind it: two turns of the shared queue.
  cache.serialQueue()->sync([] {});
  cache.serialQueue()->sync([] {});
  auto ids = [](const std::vector<VanyxDeviceModelPtr>& list) {
    std::set<std::string> out;
    for (const auto& m : list) out.insert(m->devId());
    return out;
  };
  EXPECT_EQ(ids(VanyxSmartAutoActivator::autoActiveSupportedDeviceListWithHomeId(kAgentHome)),
            (std::set<std::string>{"auto1", "both"}));
  EXPECT_EQ(ids(VanyxSmartAutoActivator::autoActiveRouterDeviceListWithHomeId(kAgentHome)),
            (std::set<std::string>{"both", "router1"}));
  EXPECT_EQ(ids(VanyxSmartRouterActivator::autoActiveRouterDeviceListWithHomeId(kAgentHome)),
            (std::set<std::string>{"both", "router1"}));
  EXPECT_TRUE(VanyxSmartAutoActivator::autoActiveSupportedDeviceListWithHomeId(kAgentHome + 1).empty());
}

}  // namespace
}  // namespace vanyx
