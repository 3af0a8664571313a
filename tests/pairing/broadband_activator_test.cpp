// The broadband set-up of a router that is not yet paired, against simulated routers on loopback: the
// router heard on the LAN, its connection types and the set-up over a real TCP session (command type 66),
// the time-out of each phase on the manual clock, another device's type-66 frame ignored, the stop
// closing only the session the set-up opened, and the set-up ended by the user's sign-out. The phone holds an
// activation key, as a signed-in SDK does, so the router's type-66 exchange runs under it.
#include "pairing/activators/broadband_activator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <mutex>

#include "account/smart_user.h"
#include "cloud_api/core_credential_holder.h"

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_write_model.h"
#include "pairing/activators/router_answer.h"
#include "pairing/activators/router_service.h"
#include "sdk/session_end.h"
#include "testbed/cloud/world_users.h"
#include "testbed/lan/simulated_router.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// What the app's delegate heard, in order ("found:<gwId>", "types:<json>", "setup", "error:<call>:<code>").
class BroadbandRecorder : public VanyxSmartBroadbandActivatorDelegate {
 public:
  void broadbandActivatorDidFindDeviceInfo(VanyxSmartBroadbandActivator&, const Value& info) override {
    add("found:" + info.value("gwId", ""));
  }
  void broadbandActivatorSupportConnectTypes(VanyxSmartBroadbandActivator&, const Value& types,
                                             const std::optional<VanyxError>& error) override {
    add(error ? "error:types:" + std::to_string(error->code) + ":" + error->domain : "types:" + types.dump());
  }
  void broadbandActivatorConfigConnectType(VanyxSmartBroadbandActivator&,
                                           const std::optional<VanyxError>& error) override {
    add(error ? "error:setup:" + std::to_string(error->code) + ":" + error->domain : "setup");
  }
  std::vector<std::string> events() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The phone's activation key for the fixture; a signed-in SDK holds the one its credentials give.
Bytes broadbandActivationKey() {
  const std::string key = "bb-activate-key1";
  return Bytes(key.begin(), key.end());
}

testbed::SimulatedRouterOptions broadbandRouterOptions() {
  testbed::SimulatedRouterOptions options;
  options.activationKey = broadbandActivationKey();
  return options;
}

const Value kBroadbandConnectInfo = {{"reqType", "broadbandConnSetting"},
                                     {"data", {{"type", "pppoe"}, {"account", "isp-user-77"}, {"pass", "isp-pw-31"}}}};

class BroadbandActivatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VanyxLogSettings::setForwardingEnabled(true);
    logObserver = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartLogNotification), [this](const Notification& n) {
          std::lock_guard lock(logMutex);
          logText += n.userInfo.dump() + "\n";
        });
    // The key a sign-in of an earlier test left is replaced for the test's run.
    savedActivationKey = VanyxSmartSocketChannelConfig::sharedInstance().zigbeeActiveKey();
    VanyxSmartSocketChannelConfig::sharedInstance().setZigbeeActiveKey(broadbandActivationKey());
    channel().removeAllInactiveDevice();
    channel().setUdpBindAddress("127.0.0.1");
    udpPort = testbed::freeUdpPort();
    channel().initUdpServerWithPort(udpPort);
    ASSERT_TRUE(router.start());
    channel().setTcpPort(router.port());
    activator->setDelegate(recorder);
  }
  void TearDown() override {
    onMain([&] { activator->stopConfigRouter(); });
    channel().closeAllTcpClient();
    channel().closeUdpServerWithPort(udpPort);
    channel().removeAllInactiveDevice();
    channel().setTcpPort(6668);
    VanyxSmartSocketChannelConfig::sharedInstance().setZigbeeActiveKey(savedActivationKey);
    VanyxLogSettings::setForwardingEnabled(false);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  static void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  // The router is heard and its session opened (the connect retries every 2 s until it is up).
  void discoverAndConnect(double timeout) { discoverAndConnect(timeout, router); }
  void discoverAndConnect(double timeout, testbed::SimulatedRouter& target) {
    const size_t before = recorder->events().size();
    onMain([&] { activator->startDiscoverRouterWithTimeout(timeout); });
    target.announce("127.0.0.1", channel().boundUdpPort(udpPort));
    ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == before + 1; }));
    EXPECT_EQ(recorder->events().back(), "found:" + target.devId());
    onMain([&] { activator->connectToDevice(target.devId()); });
    ASSERT_TRUE(testbed::waitUntil([&] { return channel().hasTcpClientWithDevId(target.devId()); }));
    advance(2.0);  // the retry finds the session and asks for the connection types
  }
  std::string logs() {
    testbed::drainMainQueue();
    std::lock_guard lock(logMutex);
    return logText;
  }

  ManualClock clock;
  uint16_t udpPort = 0;
  Bytes savedActivationKey;
  testbed::SimulatedRouter router{broadbandRouterOptions()};
  std::shared_ptr<BroadbandRecorder> recorder = std::make_shared<BroadbandRecorder>();
  std::shared_ptr<VanyxSmartBroadbandActivator> activator = std::make_shared<VanyxSmartBroadbandActivator>();
  std::mutex logMutex;
  std::string logText;
  ObserverToken logObserver;
};

TEST_F(BroadbandActivatorTest, ARouterIsFoundQueriedAndSetUp) {
  // A device that is not a router only marks that something was heard; a router with a session is not new.
  onMain([&] { activator->startDiscoverRouterWithTimeout(0); });
  EXPECT_EQ(activator->routerService()->timeout(), 100.0);
  router.announce("127.0.0.1", channel().boundUdpPort(udpPort), {{"extend", Value::object()}});
  ASSERT_TRUE(testbed::waitUntil([&] { return activator->routerService()->isScaned(); }));
  EXPECT_TRUE(recorder->events().empty());

  discoverAndConnect(30);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 2; }));
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"found:sim-router", R"(types:["pppoe","dhcp","static"])"}));
  EXPECT_EQ(router.broadbandRequests(), (std::vector<Value>{{{"reqType", "broadbandConnType"}}}));

  onMain([&] { activator->setupConnectWithDevId(router.devId(), kBroadbandConnectInfo, 0); });
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 3; }));
  EXPECT_EQ(recorder->events().back(), "setup");
  EXPECT_EQ(router.broadbandRequests().back(), kBroadbandConnectInfo);
  // An answer ends the phase's checks: no time-out report follows.
  advance(101);
  EXPECT_EQ(recorder->events().size(), 3u);
  // The broadband account never reaches the log.
  const std::string text = logs();
  EXPECT_EQ(text.find("isp-user-77"), std::string::npos) << text.substr(text.find("isp-user-77") > 300 ? text.find("isp-user-77") - 300 : 0, 400);
  EXPECT_EQ(text.find("isp-pw-31"), std::string::npos);

  // A router that already has a session is not reported as found again.
  router.announce("127.0.0.1", channel().boundUdpPort(udpPort), {{"productKey", "heard-again"}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    return channel().inactiveDevices()[router.devId()].value("productKey", "") == "heard-again";
  }));
  EXPECT_EQ(recorder->events().size(), 3u);
}

TEST_F(BroadbandActivatorTest, RefusalsCarryTheRoutersCode) {
  router.setConnTypeData({{"success", false}, {"errCode", 7}});
  router.setConnSettingData({{"success", false}, {"errCode", "12"}});
  discoverAndConnect(30);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 2; }));
  onMain([&] { activator->setupConnectWithDevId(router.devId(), kBroadbandConnectInfo, 30); });
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 3; }));
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"found:sim-router", "error:types:7:", "error:setup:12:"}));
}

TEST_F(BroadbandActivatorTest, EachPhaseTimesOutOnceWithItsOwnReport) {
  // Nothing heard: the discovery's report, once, just past its limit.
  onMain([&] { activator->startDiscoverRouterWithTimeout(10); });
  advance(10);
  EXPECT_TRUE(recorder->events().empty());
  advance(2);
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"error:types:1512:com.vanyx.www"}));
  advance(20);
  EXPECT_EQ(recorder->events().size(), 1u);
  // A connect past the limit reports the time-out again.
  onMain([&] { activator->connectToDevice(router.devId()); });
  EXPECT_EQ(recorder->events().size(), 2u);

  // A router heard but silent: the set-up phase's own limit, and its report.
  router.setConnTypeData(Value());
  router.setConnSettingData(Value());
  discoverAndConnect(30);
  onMain([&] { activator->setupConnectWithDevId(router.devId(), kBroadbandConnectInfo, 6); });
  ASSERT_TRUE(testbed::waitUntil([&] { return router.broadbandRequests().size() == 2; }));
  advance(6);
  EXPECT_EQ(recorder->events().size(), 3u);
  advance(2);
  EXPECT_EQ(recorder->events().back(), "error:setup:1512:com.vanyx.www");
  EXPECT_EQ(recorder->events().size(), 4u);
}

TEST_F(BroadbandActivatorTest, AnotherDevicesAnswerIsIgnoredAndItsSessionOutlivesTheStop) {
  testbed::SimulatedRouterOptions pairedOptions;
  pairedOptions.devId = "paired-plug";
  pairedOptions.host = "127.0.0.4";
  pairedOptions.port = router.port();
  pairedOptions.localKey = "fedcba9876543210";
  testbed::SimulatedRouter paired(pairedOptions);
  ASSERT_TRUE(paired.start());
  channel().initTcpClientWithHost(paired.host(),
                                  {{"gwId", paired.devId()}, {"localKey", pairedOptions.localKey}, {"lpv", "3.3"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return channel().hasTcpClientWithDevId(paired.devId()); }));

  router.setConnTypeData(Value());  // the router itself stays silent
  discoverAndConnect(20);
  ASSERT_TRUE(testbed::waitUntil([&] { return router.broadbandRequests().size() == 1; }));
  // The paired device answers a type-66 request of its own session: the set-up does not take it.
  VanyxSmartSocketWriteModel request;
  request.gwId = paired.devId();
  request.type = kVanyxLanTypeRouterBroadband;
  request.body = {{"reqType", "broadbandConnType"}};
  std::atomic<bool> answered{false};
  channel().sendTcpWithRequest(std::move(request), [&](const Value&) { answered = true; }, nullptr);
  ASSERT_TRUE(testbed::waitUntil([&] { return answered.load(); }));
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"found:sim-router"}));
  // The phase's checks still run: the limit is reported (as the set-up's, a router having been heard).
  advance(20);
  EXPECT_EQ(recorder->events().back(), "error:setup:1512:com.vanyx.www");

  onMain([&] { activator->stopConfigRouter(); });
  EXPECT_TRUE(testbed::waitUntil([&] { return !channel().hasTcpClientWithDevId(router.devId()); }));
  EXPECT_TRUE(channel().hasTcpClientWithDevId(paired.devId()));
}

// How far the set-up got when the user signs out, and what the delegate hears from then on.
struct BroadbandSignOutCase {
  const char* what;
  int stage;  // 0: nothing heard; 1: router heard, its types unanswered; 2: set-up sent, unanswered;
              // 3: the discovery's limit already reported
  const char* last;  // the one report sign-out gives (empty: none), before "signed-out"
};

std::string broadbandSignOutCaseName(const ::testing::TestParamInfo<BroadbandSignOutCase>& info) {
  std::string name = info.param.what;
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The same with a started SDK, where a user signs in.
class BroadbandSignedInTest : public BroadbandActivatorTest {
 protected:
  void SetUp() override {
    fixture.startSdk();
    BroadbandActivatorTest::SetUp();
  }
  void TearDown() override {
    BroadbandActivatorTest::TearDown();
    VanyxSmartUser::sharedInstance().resetForTesting();
  }
  // The user signs in while the set-up runs.
  void signIn() {
    testbed::WorldUsers::User user;
    user.email = "broadband@example.org";
    user.password = "pw-broadband";
    user.uid = "uid-broadband";
    users.addUser(user);
    std::promise<bool> in;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { in.set_value(true); },
                                                  [&](const VanyxError&) { in.set_value(false); });
    ASSERT_TRUE(in.get_future().get());
  }
  // Signs out; the delegate's record gets "signed-out" when sign-out answers.
  void signOut() {
    std::promise<void> out;
    VanyxSmartUser::sharedInstance().loginOut(
        [&] {
          recorder->add("signed-out");
          out.set_value();
        },
        [&](const VanyxError&) {
          recorder->add("signed-out");
          out.set_value();
        });
    out.get_future().wait();
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
};

// The set-up as the app runs it, in a signed-in SDK: its LAN channel holds the activation key the SDK's
// credentials give, and a router that shares it is queried and set up.
TEST_F(BroadbandSignedInTest, ARouterIsSetUpUnderTheSignedInSdksActivationKey) {
  signIn();
  const std::string key = VanyxCoreCredentialHolder::sharedInstance().zigbeeActiveKey();
  ASSERT_FALSE(key.empty());
  // The LAN service hands the keys to the channel after the sign-in has answered.
  ASSERT_TRUE(testbed::waitUntil([&] {
    return VanyxSmartSocketChannelConfig::sharedInstance().zigbeeActiveKey() == Bytes(key.begin(), key.end());
  }));
  testbed::SimulatedRouterOptions options;
  options.host = "127.0.0.5";
  options.port = router.port();
  options.activationKey = Bytes(key.begin(), key.end());
  testbed::SimulatedRouter signedInRouter(options);
  ASSERT_TRUE(signedInRouter.start());
  discoverAndConnect(30, signedInRouter);
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 2; }));
  onMain([&] { activator->setupConnectWithDevId(signedInRouter.devId(), kBroadbandConnectInfo, 0); });
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 3; }));
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{"found:sim-router", R"(types:["pppoe","dhcp","static"])", "setup"}));
  EXPECT_EQ(signedInRouter.broadbandRequests(),
            (std::vector<Value>{{{"reqType", "broadbandConnType"}}, kBroadbandConnectInfo}));
}

// The user signs out while the set-up runs.
class BroadbandSignOutTest : public BroadbandSignedInTest,
                             public ::testing::WithParamInterface<BroadbandSignOutCase> {};

// Sign-out stops the set-up: a phase still waiting for the router gets its report once, with the signed-out
// error, before sign-out answers; a phase that reported its limit gets nothing. Afterwards no limit is reported, no
// request reaches the router and the set-up's session is closed.
TEST_P(BroadbandSignOutTest, SignOutEndsTheSetUpWithAtMostOneReport) {
  const auto& c = GetParam();
  router.setConnTypeData(Value());  // the router stays silent
  router.setConnSettingData(Value());
  if (c.stage == 0 || c.stage == 3) {
    onMain([&] { activator->startDiscoverRouterWithTimeout(c.stage == 0 ? 30 : 10); });
  } else {
    discoverAndConnect(30);
    ASSERT_TRUE(testbed::waitUntil([&] { return router.broadbandRequests().size() == 1; }));
  }
  if (c.stage == 2) {
    onMain([&] { activator->setupConnectWithDevId(router.devId(), kBroadbandConnectInfo, 30); });
    ASSERT_TRUE(testbed::waitUntil([&] { return router.broadbandRequests().size() == 2; }));
  }
  if (c.stage == 3) {
    advance(12);
    ASSERT_EQ(recorder->events(), std::vector<std::string>{"error:types:1512:com.vanyx.www"});
  }
  const size_t before = recorder->events().size();
  const size_t requestsBefore = router.broadbandRequests().size();
  signIn();
  ASSERT_EQ(recorder->events().size(), before);
  signOut();
  auto since = [&] {
    auto all = recorder->events();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  std::vector<std::string> expected;
  if (*c.last) expected.push_back(std::string(c.last) + ":" + std::to_string(VanyxErrorCodeSignedOut) + ":" +
                                  std::string(kVanyxErrorDomain));
  expected.push_back("signed-out");
  EXPECT_EQ(since(), expected);
  EXPECT_FALSE(activator->routerService()->isRunning());
  EXPECT_TRUE(testbed::waitUntil([&] { return !channel().hasTcpClientWithDevId(router.devId()); }));
  // The phases' limits pass: the ended set-up neither reports nor sends.
  for (int i = 0; i < 20; ++i) advance(5);
  EXPECT_EQ(since(), expected);
  EXPECT_EQ(router.broadbandRequests().size(), requestsBefore);
}

INSTANTIATE_TEST_SUITE_P(Stages, BroadbandSignOutTest,
                         ::testing::Values(BroadbandSignOutCase{"while discovering", 0, "error:types"},
                                           BroadbandSignOutCase{"while the types query waits", 1, "error:setup"},
                                           BroadbandSignOutCase{"while the set-up waits", 2, "error:setup"},
                                           BroadbandSignOutCase{"after the limit was reported", 3, ""}),
                         broadbandSignOutCaseName);

TEST(RouterAnswerTest, TypeSixtySixBodies) {
  struct Case {
    Value body;
    bool read;
    bool success;
    Value types;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {{{"reqType", "broadbandConnType"}, {"data", {{"success", true}, {"broadConnType", {"dhcp"}}}}}, true, true,
       Value::array({"dhcp"}), 0},
      {{{"reqType", "broadbandConnType"}, {"data", {{"success", false}, {"errCode", "9x"}}}}, true, false, Value(), 9},
      {{{"reqType", "broadbandConnSetting"}, {"data", "oops"}}, true, false, Value(), 0},
      {{{"reqType", "other"}, {"data", {{"success", true}}}}, false, false, Value(), 0},
      {Value::array({1, 2}), false, false, Value(), 0},
      {{{"reqType", 66}}, false, false, Value(), 0},
  };
  for (const auto& c : cases) {
    auto answer = vanyxsdk_routerAnswerFromBody(c.body);
    ASSERT_EQ(answer.has_value(), c.read) << c.body.dump();
    if (!answer) continue;
    EXPECT_EQ(answer->success, c.success) << c.body.dump();
    EXPECT_EQ(answer->connectTypes, c.types) << c.body.dump();
    EXPECT_EQ(answer->error ? answer->error->code : 0, c.code) << c.body.dump();
  }
}

}  // namespace
}  // namespace vanyx
