// The Wi-Fi pairing front against the test cloud, the fake pairing driver (and the real EZ multi-device and
// QR drivers), simulated LAN devices and the manual clock: tokens and register strings, a whole run from
// the cloud poll to the step-3 report, the time-out rule, the starts per mode, the result reports and
// their records, stop records, runs that were reset, and gateways announced on the LAN.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "account/smart_user.h"
#include "device_model/records/device_model.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "pairing/activators/multi_activator_service.h"
#include "pairing/activators/sub_device_activator_service.h"
#include "pairing/front/activator_answer_rules.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "platform/net/network_info_util.h"
#include "platform/system/hotspot_helper.h"
#include "sdk/smart_sdk.h"
#include "testbed/cloud/world_users.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/pairing/fake_pairing_driver.h"
#include "testbed/pairing/smart_link_decoder.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::PairingTest;
using pairingtest::settleCloud;
using testbed::FakePairingDriver;

constexpr int64_t kFrontHome = 9100;
constexpr const char* kFrontWifiPassword = "router-pass-77";
constexpr const char* kFrontLocalKey = "fedcba9876543210";

// The app's delegate: records every call as "method/step/devId/code".
class RecordingActivatorDelegate : public VanyxSmartActivatorDelegate {
 public:
  struct Call {
    std::string method;
    int64_t step = -1;
    std::string devId;
    int64_t code = 0;
  };

  void activatorDidReceiveDevice(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                 const std::optional<VanyxError>& error) override {
    add({"device", -1, device ? device->devId() : "", error ? error->code : 0});
  }
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                     uint64_t step, const std::optional<VanyxError>& error) override {
    add({"step", static_cast<int64_t>(step), device ? device->devId() : "", error ? error->code : 0});
  }
  void meshActivatorDidReceiveDeviceId(VanyxSmartActivator&, const std::string& devId, const std::string&,
                                       const std::optional<VanyxError>& error) override {
    add({"mesh", -1, devId, error ? error->code : 0});
  }
  void activatorDidPassWIFIToSecurityLevelDeviceWithUUID(VanyxSmartActivator&, const std::string& uuid) override {
    add({"pass", -1, uuid, 0});
  }
  void activatorDidFindGatewayWithDeviceId(VanyxSmartActivator&, const std::string& gwId,
                                           const std::string& productId) override {
    add({"gateway", -1, gwId + "/" + productId, 0});
  }
  void activatorDidDiscoverWifiList(VanyxSmartActivator&, const std::vector<VanyxSmartPairingWiFiInfo>* list,
                                    const std::optional<VanyxError>& error) override {
    add({"wifiList", list ? static_cast<int64_t>(list->size()) : -1, "", error ? error->code : 0});
  }
  void deviceStateError(const VanyxError& error) override { add({"stateError", -1, "", error.code}); }
  std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator*) override { return kFrontHome; }

  std::vector<Call> calls() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The steps of activatorDidReceiveDeviceStep, in order.
  std::vector<int64_t> steps() {
    std::vector<int64_t> out;
    for (const auto& c : calls()) {
      if (c.method == "step") out.push_back(c.step);
    }
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.method);
    return out;
  }
  void clear() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void add(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class SmartActivatorTest : public PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addHome({{"gid", kFrontHome}, {"name", "Home"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    token = pairing.issueToken(kFrontHome);
    registerString = vanyxsdk_registerString("EU", token.token, token.secret);
    front = VanyxSmartActivator::create();
    front->setDelegate(delegate);
  }
  void TearDown() override {
    onMain([&] { front->resetActivator(); });
    PairingTest::TearDown();
    VanyxSmartUser::sharedInstance().resetForTesting();
    fake.reset();
    clock.reset();
  }
  // Installed once the SDK has started: its start-up fills the mode table with the real drivers.
  // `searching`: the driver's first cloud search 2 s after the start; otherwise not within a test.
  void installFake(bool searching = false) {
    FakePairingDriver::Script script;
    if (!searching) script.firstSearchDelay = std::chrono::hours(1);
    fake = FakePairingDriver::install({1, 2, 4, 5, 6, 7, 8, 9}, script);
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  // A run in `mode` with the register string, then the start event a driver records.
  void startRun(uint64_t mode, double timeout, const std::string& ssid = "HomeNet") {
    onMain([&] {
      front->startConfigWiFi(mode, ssid, kFrontWifiPassword, registerString, timeout);
      front->logTrackStartWithAttribute(Value{{"type", front->pairMgr()->type()}, {"token", registerString}});
    });
  }
  bool timedOut() {
    bool answer = false;
    onMain([&] { answer = front->isTimeout(); });
    return answer;
  }
  std::string managerType() {
    std::string type;
    onMain([&] { type = front->pairMgr()->type(); });
    return type;
  }
  Value device(const std::string& devId) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["uuid"] = "uuid-" + devId;
    d["localKey"] = kFrontLocalKey;
    return d;
  }
  void expectNoSecretIn(const std::string& text) {
    for (const std::string& secret : {token.secret, registerString, std::string(kFrontWifiPassword), std::string(kFrontLocalKey)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  // Signs a user of region "EU" in through the test cloud (the region starts every register string).
  void signIn() {
    testbed::WorldUsers::User user;
    user.email = "front@example.org";
    user.password = "pw-front";
    user.uid = "uid-front";
    users.addUser(user);
    std::promise<bool> done;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { done.set_value(true); },
                                                  [&](const VanyxError&) { done.set_value(false); });
    ASSERT_TRUE(done.get_future().get());
    settleCloud();
  }

  testbed::WorldUsers users{fixture.cloud()};
  std::unique_ptr<FakePairingDriver::Installation> fake;
  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<RecordingActivatorDelegate> delegate = std::make_shared<RecordingActivatorDelegate>();
  std::shared_ptr<VanyxSmartActivator> front;
  testbed::WorldPairing::Token token;
  std::string registerString;
};

TEST_F(SmartActivatorTest, ATokenForAHomeIsTheRegionTheTokenAndTheSecretAndKeepsTheHome) {
  signIn();
  std::string answered;
  onMain([&] {
    front->setDelegate(std::weak_ptr<VanyxSmartActivatorDelegate>());
    front->getTokenWithHomeId(kFrontHome, [&](const std::string& s) { answered = s; }, nullptr);
  });
  settleCloud();
  auto issued = pairing.issuedTokens();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(answered.size(), kVanyxRegisterStringLength);
  EXPECT_EQ(answered, "EU" + issued[1].token + issued[1].secret);
  auto calls = cloud().callsTo("s.m.gw.token.create");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].postData.contains("productKey"));
  int64_t kept = 0;
  onMain([&] { kept = front->homeId(); });
  EXPECT_EQ(kept, kFrontHome);

  // Renewal sends the token of a register string.
  std::optional<bool> renewed;
  onMain([&] { front->renewalToken(answered, [&](bool ok) { renewed = ok; }, nullptr); });
  settleCloud();
  EXPECT_EQ(renewed, std::optional<bool>(true));
  EXPECT_EQ(cloud().callsTo("m.vanyx.device.active.token.renewal").back().postData["token"], issued[1].token);
}

TEST_F(SmartActivatorTest, AWholeRunPollsChecksBindsRefreshesAndReportsStepsOneTwoThreeAndClosesTheLanSession) {
  installFake(true);
  // The device is already reachable on the LAN: the front closes that session once the device is online.
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "e2e1";
  options.localKey = kFrontLocalKey;
  testbed::SimulatedLanDevice lanDevice(options);
  ASSERT_TRUE(lanDevice.start());
  channel().setTcpPort(lanDevice.port());
  channel().initTcpClientWithHost(lanDevice.host(), Value{{"gwId", "e2e1"}, {"lpv", "3.3"}, {"localKey", kFrontLocalKey}});
  ASSERT_TRUE(testbed::waitUntil([] { return channel().hasTcpClientWithDevId("e2e1"); }));

  startRun(VanyxActivatorModeAP, 60);
  ASSERT_TRUE(fake->last());
  EXPECT_EQ(fake->last()->config().token, registerString);
  EXPECT_EQ(managerType(), kVanyxActivatorTypeAP);

  advance(2);  // the cloud lists nothing yet: the driver asks again
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token").size(), 1u);
  EXPECT_TRUE(delegate->steps().empty());

  Value record = device("e2e1");
  record["isShare"] = true;
  pairing.registerDevice(token.token, record);
  advance(2);  // found: step 1; the state check sees a shared device
  EXPECT_EQ(delegate->steps(), std::vector<int64_t>{1});
  EXPECT_TRUE(pairing.bindings().empty());
  pairing.updateDevice("e2e1", {{"isShare", false}});
  advance(1);  // step 2 from the driver
  advance(1);  // the check again: ready, so the session closes and the device is bound
  EXPECT_TRUE(testbed::waitUntil([] { return !channel().hasTcpClientWithDevId("e2e1"); }));
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kFrontHome, "e2e1"}}));
  EXPECT_EQ(cloud().callsTo("s.m.gw.get").size(), 2u);
  advance(2);  // the record refresh files the device in the home
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("e2e1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->homeId(), kFrontHome);
  EXPECT_EQ(delegate->steps(), (std::vector<int64_t>{1, 2}));
  advance(1);  // step 3 one second later
  EXPECT_EQ(delegate->steps(), (std::vector<int64_t>{1, 2, 3}));
  auto successes = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0]["devId"], "e2e1");
  EXPECT_EQ(successes[0]["token"], token.token);
  EXPECT_EQ(successes[0]["type"], std::string(kVanyxActivatorTypeAP));
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.sub.list").empty());
  expectNoSecretIn(capture.allText());
  channel().setTcpPort(6668);
}

TEST_F(SmartActivatorTest, AnOwnedGatewaySkipsTheBindingAndFetchesItsSubDevices) {
  installFake(true);
  Value gateway = device("gw7");
  gateway["protocolAttribute"] = 1;
  gateway["ownerId"] = 12345;
  pairing.registerDevice(token.token, gateway);
  startRun(VanyxActivatorModeAP, 60);
  advance(2);
  advance(1);
  advance(1);
  EXPECT_EQ(delegate->steps(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(pairing.bindings().empty());
  auto lists = cloud().callsTo("vanyx.m.device.sub.list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].postData["meshId"], "gw7");
}

TEST_F(SmartActivatorTest, TimeOutsFollowTheLimitTheContinuationAndTheWaitForTheApp) {
  installFake();
  struct Case {
    const char* what;
    double timeout;
    double after;
    double limit;
    bool expired;
  };
  const Case cases[] = {
      {"0 gives 100 s", 0, 99.5, 100, false},   {"0 at 100 s", 0, 100, 100, true},
      {"-5 gives 100 s", -5, 100, 100, true},   {"the limit itself times out", 30, 30, 30, true},
      {"just before the limit", 30, 29.5, 30, false},
  };
  for (const auto& c : cases) {
    onMain([&] { front->startELinkConfigWithToken(registerString, c.timeout); });
    EXPECT_EQ(front->timeout(), c.limit) << c.what;
    clock->advanceSeconds(c.after);
    EXPECT_EQ(timedOut(), c.expired) << c.what;
  }

  // A continuation does not time out at its limit, only after it.
  onMain([&] { front->startELinkConfigWithToken(registerString, 30); });
  clock->advanceSeconds(20);
  onMain([&] { front->continueConfigSecurityLevelDevice(); });
  clock->advanceSeconds(30);
  EXPECT_FALSE(timedOut());
  clock->advanceSeconds(0.5);
  EXPECT_TRUE(timedOut());

  // While the front waits for the app, the run never times out.
  delegate->clear();
  onMain([&] {
    front->startELinkConfigWithToken(registerString, 30);
    front->pairingDidPassWiFiToSecurityLevelDevice("uuid-sl");
  });
  clock->advanceSeconds(1000);
  EXPECT_FALSE(timedOut());
  // The start first ends the continuation run it replaces (device, step and mesh of its last report).
  EXPECT_EQ(delegate->methods(), (std::vector<std::string>{"device", "step", "mesh", "pass"}));

  // A sub-device run takes its time-out as given: 0 is over at once.
  onMain([&] {
    front->resetActivator();
    front->activeSubDeviceWithGwId("gw-unknown", 0);
  });
  EXPECT_TRUE(timedOut());
}

TEST_F(SmartActivatorTest, AfterTheLimitThePollReportsTheTimeOutAndTheOtherAnswersCallNoBlock) {
  installFake();
  onMain([&] { front->startELinkConfigWithToken(registerString, 10); });
  clock->advanceSeconds(10);
  int blocks = 0;
  onMain([&] {
    front->pollingDeviceWithToken(token.token, [&] { ++blocks; }, [&](const auto&) { ++blocks; }, [&](const auto&) { ++blocks; });
    front->checkGatewayInfo("gw", token.token, [&] { ++blocks; }, [&](const VanyxError&) { ++blocks; });
    front->fetchInitKeyWithUUID("u", [&](const std::string&) { ++blocks; }, [&](const VanyxError&) { ++blocks; });
  });
  settleCloud();
  EXPECT_EQ(blocks, 0);
  auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 3u);  // device, step and mesh
  EXPECT_EQ(calls[1].step, 4);
  EXPECT_EQ(calls[1].code, 1512);
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.list.token").empty());
}

TEST_F(SmartActivatorTest, EachModeStartsWithItsTypeAndModesWithoutADriverOrTokenReportStepZero) {
  installFake();
  struct Case {
    uint64_t mode;
    const char* ssid;
    std::string_view type;
  };
  const Case cases[] = {{1, "HomeNet", kVanyxActivatorTypeAP},
                        {2, "HomeNet", kVanyxActivatorTypeQRCode},
                        {2, "", kVanyxActivatorTypeQRCode4G},
                        {5, "", kVanyxActivatorTypeGateway},
                        {6, "HomeNet", ""},
                        {0, "HomeNet", kVanyxMultiActivatorType},
                        {4, "HomeNet", kVanyxMultiActivatorType}};
  for (const auto& c : cases) {
    onMain([&] { front->startConfigWiFi(c.mode, c.ssid, kFrontWifiPassword, registerString, 60); });
    EXPECT_EQ(managerType(), c.type) << c.mode << " " << c.ssid;
    EXPECT_EQ(fake->last()->config().token, registerString) << c.mode;
    if (c.mode == VanyxActivatorModeEZ) {
      EXPECT_TRUE(front->multiActivatorService());
    }
  }
  onMain([&] { front->startConfig4GGatewayByAP("op", "apn", "user", "apn-pass", registerString, Value(), 60); });
  EXPECT_EQ(managerType(), kVanyxActivatorType4GGateway);
  // Each start only ended the run before it, with the stop's last report.
  auto replaced = delegate->calls();
  EXPECT_EQ(replaced.size(), 3u * (std::size(cases)));
  for (const auto& call : replaced) EXPECT_EQ(call.code, VanyxActivatorErrorCodeCancelled) << call.method;
  onMain([&] { front->stopConfigWiFi(); });
  delegate->clear();

  // Mode 3 has no driver: nothing starts and the app hears 1501 at step 0.
  const size_t made = fake->drivers().size();
  onMain([&] { front->startConfigWiFi(3, "HomeNet", kFrontWifiPassword, registerString, 60); });
  EXPECT_EQ(fake->drivers().size(), made);
  auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "device");
  EXPECT_EQ(calls[0].code, 1501);
  EXPECT_EQ(calls[1].step, 0);
  EXPECT_EQ(calls[1].code, 1501);

  // Mode 8 fetches the QR-code token first: a refusal is reported at step 0, an answer starts the run.
  signIn();
  delegate->clear();
  VanyxSmartPairConfiguration config;
  config.uuid = "qr-uuid";
  config.gid = std::to_string(kFrontHome);
  pairing.failApi("m.vanyx.device.qrcode.token.create");
  onMain([&] { front->startActiveDeviceWithConfigurations(config, VanyxActivatorModeQRCodeScanned, 60); });
  settleCloud();
  EXPECT_EQ(delegate->steps(), std::vector<int64_t>{0});
  EXPECT_EQ(fake->drivers().size(), made);
  pairing.restoreApi("m.vanyx.device.qrcode.token.create");
  onMain([&] { front->startActiveDeviceWithConfigurations(config, VanyxActivatorModeQRCodeScanned, 60); });
  settleCloud();
  ASSERT_EQ(fake->drivers().size(), made + 1);
  auto issued = pairing.issuedTokens();
  EXPECT_EQ(fake->last()->config().token, "EU" + issued.back().token + issued.back().secret);
  EXPECT_EQ(managerType(), kVanyxActivatorTypeQRCodeDevice);
  auto starts = capture.events(kVanyxActivatorEventStart);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()["token"], issued.back().token);
}

TEST_F(SmartActivatorTest, ResultsReachTheDelegateByStepWithOneSuccessRecordPerRun) {
  installFake();
  startRun(VanyxActivatorModeAP, 60);
  const Value found{{"devId", "r1"}, {"productId", "prodLight"}};
  const VanyxError failed("com.vanyx.www", 1520, "gone");
  struct Case {
    uint64_t step;
    bool error;
    std::vector<std::string> methods;
  };
  const Case cases[] = {
      {1, false, {"step"}},
      {2, false, {"step"}},
      {3, false, {"device", "step", "mesh"}},
      {3, false, {"device", "step", "mesh"}},  // a second step 3 records no second success
      {4, true, {"device", "step", "mesh"}},   // a failure after the success records nothing
      {41, false, {"step"}},
  };
  for (const auto& c : cases) {
    delegate->clear();
    onMain([&] {
      front->pairingWithResult(found, c.error ? std::optional<VanyxError>(failed) : std::nullopt, c.step);
    });
    EXPECT_EQ(delegate->methods(), c.methods) << c.step;
  }
  EXPECT_EQ(capture.events(kVanyxActivatorEventSuccess).size(), 1u);
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());

  // A failure of a new run is recorded once, with the failure step and the run's token only.
  startRun(VanyxActivatorModeAP, 60);
  onMain([&] {
    front->pairingWithResult(Value(), failed, 4);
    front->pairingWithResult(Value(), failed, 4);
  });
  auto failures = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["errorCode"], "1520");
  EXPECT_EQ(failures[0]["step"], "error");
  EXPECT_EQ(failures[0]["token"], token.token);
  EXPECT_EQ(failures[0]["noRoute2Host"], false);

  // A sub-device failure has its own record; an empty type records nothing.
  onMain([&] {
    front->resetActivator();
    front->pairMgr()->setType(std::string(kVanyxSubDeviceActivatorType));
    front->logTrackStartWithAttribute(Value{{"type", std::string(kVanyxSubDeviceActivatorType)}});
    front->pairingWithResult(Value(), failed, 4);
  });
  failures = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_TRUE(failures[1].contains("parentId"));
  EXPECT_EQ(failures[1]["type"], std::string(kVanyxSubDeviceActivatorType));
  bool reported = true;
  onMain([&] {
    front->resetActivator();
    front->logTrackStartWithAttribute(Value{{"type", "x"}});
    front->pairingWithResult(found, std::nullopt, 3);
    reported = front->pairMgr()->isReported();
  });
  EXPECT_FALSE(reported);
  EXPECT_EQ(capture.events(kVanyxActivatorEventSuccess).size(), 1u);
}

TEST_F(SmartActivatorTest, AStopRecordsACancelBeforeTheLimitAndATimeOutAfterItAndASecondStopOnlyResets) {
  installFake();
  onMain([&] { front->stopConfigWiFi(); });  // no run: only a reset
  EXPECT_TRUE(capture.events(kVanyxActivatorEventCancel).empty());

  startRun(VanyxActivatorModeAP, 60);
  clock->advanceSeconds(10);
  onMain([&] { front->stopConfigWiFi(); });
  onMain([&] { front->stopConfigWiFi(); });
  auto cancels = capture.events(kVanyxActivatorEventCancel);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["time"], "10");
  EXPECT_EQ(cancels[0]["token"], token.token);
  EXPECT_TRUE(capture.events(kVanyxActivatorEventFailure).empty());

  startRun(VanyxActivatorModeAP, 30);
  clock->advanceSeconds(30);
  onMain([&] { front->stopConfigWiFi(); });
  auto failures = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["errorCode"], "1512");
  EXPECT_EQ(failures[0]["errorMsg"], "Time Out");
  EXPECT_EQ(failures[0]["step"], 4);
  EXPECT_EQ(capture.events(kVanyxActivatorEventCancel).size(), 1u);
}

TEST_F(SmartActivatorTest, AResetDropsTheLateAnswersAndTheStepThreeReportOfTheOldRun) {
  installFake(true);
  Value owned = device("old3");
  owned["ownerId"] = 12345;
  pairing.registerDevice(token.token, owned);
  startRun(VanyxActivatorModeAP, 60);
  advance(2);  // found, checked and refreshed: the step-3 report waits one second
  std::string step;
  onMain([&] {
    step = front->step();
    front->resetActivator();
  });
  EXPECT_EQ(step, "update_device");
  advance(1);
  EXPECT_EQ(delegate->steps(), (std::vector<int64_t>{1, 2}));  // step 2 is the driver's own

  // A state check answered after the reset binds nothing.
  pairing.registerDevice(token.token, device("late4"));
  startRun(VanyxActivatorModeAP, 60);
  onMain([&] {
    front->checkDeviceStatusByDevId("late4", token.token, nullptr);
    front->resetActivator();
  });
  advance(2);
  advance(2);
  EXPECT_TRUE(pairing.bindings().empty());
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.user.group.bind").size(), 0u);
  // Nor is it taken at all: it would close the device's LAN session, drop the inactive devices and record
  // the "get_devinfo" and "online" steps of a run that is over.
  onMain([&] { step = front->step(); });
  EXPECT_NE(step, "get_devinfo");
  EXPECT_NE(step, "online");
}

TEST_F(SmartActivatorTest, PollFailuresRetryExceptAnUnknownCloudCode) {
  installFake();
  onMain([&] { front->startELinkConfigWithToken(registerString, 60); });
  struct Case {
    const char* cloudCode;
    int retries;
    int64_t failureCode;
  };
  const Case cases[] = {{"NOT_EXISTS", 1, 0}, {"SOMETHING_NEVER_TABLED", 0, 1501}};
  for (const auto& c : cases) {
    pairing.failApi("vanyx.m.device.list.token", c.cloudCode);
    int retries = 0;
    int64_t failureCode = 0;
    onMain([&] {
      front->pollingDeviceWithToken(token.token, [&] { ++retries; }, nullptr,
                                    [&](const VanyxSmartPairErrorDevice& d) { failureCode = d.error.code; });
    });
    settleCloud();
    EXPECT_EQ(retries, c.retries) << c.cloudCode;
    EXPECT_EQ(failureCode, c.failureCode) << c.cloudCode;
    std::string step;
    onMain([&] { step = front->step(); });
    EXPECT_EQ(step, "token_failure");
  }
}

TEST_F(SmartActivatorTest, PollAnswersStateRecordsAndDatagramsFollowTheRules) {
  // The poll answer: only the first entry counts, and only once it says it is online.
  const Value online{{"id", "a"}, {"isOnline", true}};
  const Value silent{{"id", "b"}};
  const Value offline{{"id", "c"}, {"isOnline", false}};
  const Value failed{{"id", "f"}, {"errorCode", "NOT_EXISTS"}, {"errorMsg", "gone"}};
  struct PollCase {
    Value answer;
    bool hasRetry;
    VanyxActivatorPollChoice::Kind kind;
    bool retryFirst;
  };
  const PollCase polls[] = {
      {Value{{"successDevices", Value::array()}, {"errorDevices", Value::array()}}, true, VanyxActivatorPollChoice::None, true},
      {Value{{"successDevices", Value::array()}}, false, VanyxActivatorPollChoice::None, false},
      {Value{{"successDevices", {silent, online}}}, true, VanyxActivatorPollChoice::Retry, false},
      {Value{{"successDevices", {offline}}}, true, VanyxActivatorPollChoice::Retry, false},
      {Value{{"successDevices", {online, silent}}}, true, VanyxActivatorPollChoice::Success, false},
      {Value{{"errorDevices", {failed}}}, true, VanyxActivatorPollChoice::Failure, false},
      {Value("not a dictionary"), true, VanyxActivatorPollChoice::None, true},
  };
  for (const auto& p : polls) {
    auto choice = vanyxsdk_activatorPollChoice(p.answer, p.hasRetry);
    EXPECT_EQ(choice.kind, p.kind) << p.answer.dump();
    EXPECT_EQ(choice.retryFirst, p.retryFirst) << p.answer.dump();
  }
  EXPECT_EQ(vanyxsdk_activatorPollChoice(Value{{"successDevices", {online}}}, true).success.devId, "a");
  EXPECT_EQ(vanyxsdk_activatorPollChoice(Value{{"errorDevices", {failed}}}, true).failure.devId, "f");

  // The state check: ready when online and not shared; bound first when it has no owner.
  struct RecordCase {
    Value record;
    bool ready;
    bool binds;
  };
  const RecordCase records[] = {
      {Value{{"isOnline", true}, {"isShare", false}}, true, true},
      {Value{{"isOnline", true}, {"isShare", true}, {"ownerId", 7}}, false, false},
      {Value{{"isOnline", false}, {"ownerId", 0}}, false, true},
      {Value{{"isOnline", true}, {"ownerId", "12345"}}, true, false},
  };
  for (const auto& r : records) {
    EXPECT_EQ(vanyxsdk_activatorDeviceReady(r.record), r.ready) << r.record.dump();
    EXPECT_EQ(vanyxsdk_activatorDeviceNeedsBinding(r.record), r.binds) << r.record.dump();
  }

  // Datagrams announcing a gateway for pairing.
  struct DatagramCase {
    int32_t type;
    Value body;
    bool announced;
  };
  const DatagramCase datagrams[] = {
      {0, Value{{"gwId", "g"}, {"active", 0}, {"token", true}}, true},
      {19, Value{{"gwId", "g"}, {"active", 0}, {"token", true}, {"extend", {{"gwType", "gateway"}}}}, true},
      {19, Value{{"gwId", "g"}, {"active", 0}, {"token", true}, {"extend", {{"gwType", "router"}}}}, false},
      {35, Value{{"gwId", "g"}, {"active", 0}, {"token", true}, {"pro_ability", 3}}, false},
      {35, Value{{"gwId", "g"}, {"active", 0}, {"token", true}, {"pro_ability", 2}}, true},
      {0, Value{{"gwId", "g"}, {"active", 2}, {"token", true}}, false},
      {0, Value{{"gwId", "g"}, {"active", 0}, {"token", false}}, false},
      {8, Value{{"gwId", "g"}, {"active", 0}, {"token", true}}, false},
  };
  for (const auto& d : datagrams) {
    VanyxSmartSocketReadModel model;
    model.type = d.type;
    model.body = d.body;
    EXPECT_EQ(vanyxsdk_activatorGatewayAnnouncement(model).has_value(), d.announced) << d.type << " " << d.body.dump();
  }
}

TEST_F(SmartActivatorTest, AGatewayWaitingOnTheLanIsAnnouncedEveryTimeAndNoRouteToHostIsKept) {
  channel().setUdpBindAddress("127.0.0.1");
  const uint16_t udpPort = testbed::freeUdpPort();
  channel().initUdpServerWithPort(udpPort);
  std::atomic<int> posted{0};
  std::string postedGwId;
  auto observer = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationFindGatewayDevice), [&](const Notification& n) {
        postedGwId = vanyxsdk_toString(n.object.value("gwId", Value()));
        ++posted;
      });
  testbed::SimulatedLanDeviceOptions options;
  options.devId = "gwLan";
  testbed::SimulatedLanDevice lanGateway(options);
  ASSERT_TRUE(lanGateway.start());
  lanGateway.sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0, Value{{"token", true}});
  lanGateway.sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0,
                           Value{{"token", true}, {"extend", {{"gwType", "router"}}}});
  lanGateway.sendDiscovery(0, "127.0.0.1", channel().boundUdpPort(udpPort), "", 0, Value{{"token", true}});
  EXPECT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return posted.load() >= 2;
  }));
  testbed::drainMainQueue();
  EXPECT_EQ(postedGwId, "gwLan");
  auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].devId, "gwLan/simprod");
  channel().closeUdpServerWithPort(udpPort);

  onMain([&] { front->socketDidUdpClosePort(channel(), 0, VanyxError("NSPOSIXErrorDomain", 61, "refused")); });
  EXPECT_FALSE(front->noRoute2Host());
  onMain([&] { front->socketDidUdpClosePort(channel(), 0, VanyxError("NSPOSIXErrorDomain", 65, "no route")); });
  EXPECT_TRUE(front->noRoute2Host());
}

TEST_F(SmartActivatorTest, AnEzRunWithTheRealDriverSendsTheCredentialsAndReportsTheDeviceFiledInTheHome) {
  onMain([&] { front->startConfigWiFi(VanyxActivatorModeEZ, "HomeNet", kFrontWifiPassword, registerString, 60); });
  ASSERT_TRUE(front->multiActivatorService());
  EXPECT_EQ(managerType(), kVanyxMultiActivatorType);
  // The smart link that the device's receiver hears carries the register string and the password.
  testbed::SmartLinkDecoder decoder;
  for (int i = 0; i < 20 && !decoder.decodeMulticast(decoder.multicastGroups(router->datagrams())); ++i) {
    clock->advanceSeconds(1);
  }
  auto heard = decoder.decodeMulticast(decoder.multicastGroups(router->datagrams()));
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->token, registerString);
  EXPECT_EQ(heard->password, kFrontWifiPassword);

  pairing.registerDevice(token.token, device("ez1"));
  for (int i = 0; i < 6 && delegate->steps().size() < 3; ++i) advance(1);
  auto steps = delegate->steps();
  std::multiset<int64_t> seen(steps.begin(), steps.end());
  EXPECT_EQ(seen, (std::multiset<int64_t>{1, 2, 3}));
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("ez1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->homeId(), kFrontHome);
  expectNoSecretIn(capture.allText());
}

TEST_F(SmartActivatorTest, AQrRunWithTheRealDriverGoesFromThePollToTheStepThreeReport) {
  pairing.registerDevice(token.token, device("qr1"));
  onMain([&] { front->startConfigWiFi(VanyxActivatorModeQRCode, "HomeNet", kFrontWifiPassword, registerString, 60); });
  settleCloud();  // the driver searches at once: found, step 1, and the state check
  EXPECT_EQ(delegate->steps(), std::vector<int64_t>{1});
  advance(1);
  advance(2);  // bound, then refreshed
  advance(1);
  EXPECT_EQ(delegate->steps(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(pairing.bindings(), (std::vector<std::pair<int64_t, std::string>>{{kFrontHome, "qr1"}}));
  auto successes = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0]["type"], std::string(kVanyxActivatorTypeQRCode));
  expectNoSecretIn(capture.allText());
}


// The host's hotspot helper as the phone would act on it: joins answer `refusal` or succeed, and the phone
// then reports the joined network's name.
class FrontHotspotHelper : public VanyxHotspotHelper, public VanyxWifiInfoSource {
 public:
  void connectWifiWithSSID(const std::string& ssid, const std::string&, Completion completion) override {
    if (!refusal) current = ssid;
    completion(refusal);
  }
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string&, Completion completion) override {
    if (!refusal) current = prefix + "9F";
    completion(refusal);
  }
  void disconnectWifiWithSSID(const std::string& ssid) override { left.push_back(ssid); }
  std::optional<VanyxWifiNetwork> currentNetwork() override { return VanyxWifiNetwork{current, "aa:bb:cc:dd:ee:02"}; }
  std::optional<VanyxError> refusal;
  std::string current = "HomeNet";
  std::vector<std::string> left;
};

TEST_F(SmartActivatorTest, JoiningADeviceHotspotRecordsItsStartAndOutcomeUnderANewPairId) {
  auto helper = std::make_shared<FrontHotspotHelper>();
  vanyxsdk_setHotspotHelper(helper);
  vanyxsdk_setWifiInfoSource(helper);
  std::string outcome;
  onMain([&] {
    front->connectWiFiWithSSID("SL-AB12", "device-pass", [&] { outcome = "joined"; },
                               [&](const VanyxError& e) { outcome = std::to_string(e.code); });
  });
  clock->advanceSeconds(1);
  testbed::drainMainQueue();
  EXPECT_EQ(outcome, "joined");
  const std::string firstPairId = front->miniPairId();
  EXPECT_EQ(firstPairId.size(), 36u);

  helper->refusal = VanyxError("hotspot", 5, "refused");
  onMain([&] {
    front->connectWifiWithSSIDPrefix("SL-", "device-pass", [&] { outcome = "joined"; },
                                     [&](const VanyxError& e) { outcome = std::to_string(e.code); });
  });
  clock->advanceSeconds(1);
  testbed::drainMainQueue();
  EXPECT_EQ(outcome, "207201");
  EXPECT_NE(front->miniPairId(), firstPairId);
  onMain([&] { front->disconnectWifiWithSSID("SL-AB12"); });
  EXPECT_EQ(helper->left, std::vector<std::string>{"SL-AB12"});
  vanyxsdk_setHotspotHelper(nullptr);
  vanyxsdk_setWifiInfoSource(nullptr);

  auto starts = capture.events("vanyx_aq5tufwf13nvvoed34c0drvcuu2rhr2d");
  auto joined = capture.events("vanyx_dceitgjrtxhjclitkb4ts6anx5bp0lp9");
  auto failed = capture.events("vanyx_hxcn2kchz2roao1hmk75blvptd734qej");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(starts[0]["pairId"], firstPairId);
  EXPECT_EQ(starts[0]["type"], "wifi_config_ap_8");
  EXPECT_TRUE(starts[0]["beginTime"].is_number());
  EXPECT_EQ(joined[0]["pairId"], firstPairId);
  EXPECT_EQ(failed[0]["pairId"], front->miniPairId());
  EXPECT_EQ(failed[0]["errorCode"], "207201");
  EXPECT_EQ(capture.allText().find("device-pass"), std::string::npos);
}

TEST_F(SmartActivatorTest, ADomesticAppAddsTheRouterAndHotspotNamesToTheFailureRecord) {
  installFake();
  const std::string appKey = VanyxSmartSDK::sharedInstance().appKey();
  EXPECT_FALSE(VanyxSDKUtil::isDomesticApp(appKey));
  VanyxSDKConfig::sharedInstance().setDomesticAppKeys({appKey});
  EXPECT_TRUE(VanyxSDKUtil::isDomesticApp(appKey));
  EXPECT_FALSE(VanyxSDKUtil::isDomesticApp(""));
  onMain([&] {
    front->startConfigWiFi(VanyxActivatorModeAP, "HomeNet", kFrontWifiPassword, registerString, 60);
    front->logTrackStartWithAttribute(Value{{"type", std::string(kVanyxActivatorTypeAP)}},
                                      Value{{"router_ssid", "HomeNet"}, {"device_ap", "SL-AB12"}});
    front->pairingWithResult(Value(), VanyxError("com.vanyx.www", 1520, "gone"), 4);
  });
  VanyxSDKConfig::sharedInstance().setDomesticAppKeys({});
  auto starts = capture.events(kVanyxActivatorEventStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["router_ssid"], "HomeNet");
  auto failures = capture.events(kVanyxActivatorEventFailure);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["router_ssid"], "HomeNet");
  EXPECT_EQ(failures[0]["device_ap"], "SL-AB12");
  EXPECT_EQ(front->routerSsid(), "HomeNet");
}


TEST_F(SmartActivatorTest, SecuredAndApPlusEventsReachTheAppAndABlankApPlusTokenIsRefused) {
  installFake();
  // Called off the main queue: the start hops there.
  front->startELinkConfigWithToken(registerString, 30);
  testbed::drainMainQueue();
  ASSERT_TRUE(fake->last());
  onMain([&] {
    fake->last()->sendFailedToConnect("HomeNet", "uuid-x", VanyxError("com.vanyx.activator.ap.connect.wifi.failed", 7, "no"));
    fake->last()->sendDeviceReady();  // the fake lists no networks: the manager refuses with code 3
    fake->last()->sendDeviceStateError(VanyxError("com.vanyx.activator", 9, "state"));
  });
  auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "device");
  EXPECT_EQ(calls[0].code, 7);
  EXPECT_EQ(calls[1].step, 1);
  EXPECT_EQ(calls[2].method, "wifiList");
  EXPECT_EQ(calls[2].code, 3);
  EXPECT_EQ(calls[3].method, "stateError");
  EXPECT_EQ(calls[3].code, 9);
  EXPECT_TRUE(front->isContinue());
  clock->advanceSeconds(100);  // waiting for the app: no time-out
  EXPECT_FALSE(timedOut());
  EXPECT_EQ(capture.events("vanyx_hozczvy9p7qvyejiflz79oxkp9n6thf4").size(), 2u);

  delegate->clear();
  onMain([&] { front->resumeAPPlusWithSSID("HomeNet", kFrontWifiPassword, "", 60); });
  calls = delegate->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].step, 0);
  EXPECT_EQ(calls[1].code, kVanyxActivatorBlankTokenCode);
  EXPECT_FALSE(front->miniProgramPair());
}

TEST_F(SmartActivatorTest, AResumedTokenRecordsASuccessOnlyForADeviceListedOnline) {
  Value listed = device("rs1");
  pairing.registerDevice(token.token, listed);
  onMain([&] { front->resumeToken(registerString); });
  settleCloud();
  Value unknown = device("rs2");
  unknown.erase("isOnline");
  auto other = pairing.issueToken(kFrontHome);
  pairing.registerDevice(other.token, unknown);
  onMain([&] { front->resumeToken(other.token); });
  settleCloud();
  auto resumes = capture.events("vanyx_PfiUUYrtx1DiMZNUuP9xrwnXI6SVFFt0");
  ASSERT_EQ(resumes.size(), 2u);
  EXPECT_EQ(resumes[0]["isOnline"], true);
  EXPECT_EQ(resumes[0]["token"], token.token);
  EXPECT_EQ(resumes[1]["isOnline"], false);
  auto successes = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(successes.size(), 1u);
  EXPECT_EQ(successes[0]["devId"], "rs1");
  EXPECT_EQ(successes[0]["resumeToken"], "1");
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token")[0].postData["token"], token.token);
  EXPECT_TRUE(delegate->calls().empty());
  expectNoSecretIn(capture.allText());
}

TEST_F(SmartActivatorTest, AWifiListRunResumedWithTheRoutersCredentialsStopsItsDriverOnlyOnceTheNewLimitPasses) {
  installFake();
  onMain([&] { front->connectDeviceAndQueryWifiListWithTimeout(60); });
  auto driver = fake->last();
  ASSERT_TRUE(driver);
  EXPECT_FALSE(front->miniProgramPair());
  // A list run that is not resumed passes its limit without stopping the driver: the app may still resume
  // through its device connection.
  clock->advanceSeconds(60);
  EXPECT_TRUE(timedOut());
  EXPECT_EQ(driver->stopCount(), 0u);

  onMain([&] { front->resumeAPPlusWithSSID("HomeNet", kFrontWifiPassword, registerString, 30, Value{{"psk", "r1"}}); });
  ASSERT_EQ(driver->resumes().size(), 1u);
  const auto& resumed = driver->resumes()[0];
  EXPECT_EQ(resumed.ssid, "HomeNet");
  EXPECT_EQ(resumed.password, kFrontWifiPassword);
  EXPECT_EQ(resumed.token, registerString);
  EXPECT_EQ(resumed.pskRegInfo, (Value{{"psk", "r1"}}));
  EXPECT_TRUE(front->miniProgramPair());
  EXPECT_EQ(fake->last(), driver) << "a resume keeps the list run's driver and its device connection";

  // The resume runs on its own 30 s clock.
  clock->advanceSeconds(29);
  EXPECT_FALSE(timedOut());
  EXPECT_EQ(driver->stopCount(), 0u);
  clock->advanceSeconds(1);
  EXPECT_TRUE(timedOut());
  EXPECT_EQ(driver->stopCount(), 1u);
}

}  // namespace
}  // namespace vanyx
