// Beacon-Wi-Fi batch pairing through masters on the real broker: forty devices authorised by the test cloud
// go to a first master in a batch of 32 and to a second in a batch of 8, each batch sent twice; the masters
// (simulated online devices) check every message (the form, the 14-character token, each device's entry,
// the security configurations) and register the devices, which the multi-pairing object's poll reports, each
// once, after one start report per device. Sign-out during such a run: every device still waiting for a batch
// and every device a batch started hears the sign-out error once, before sign-out answers, and nothing later.
// Devices started by batches at different times each hear their 120 s time-out once, at their own deadline.
#include <gtest/gtest.h>

#include <future>

#include "account/account_test_support.h"
#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_wifi_configuration.h"
#include "ble/wifi_pairing/ble_wifi_multier.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/http/http_session.h"
#include "sdk/signed_out_error.h"
#include "testbed/ble/scan_adverts.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_beacon_wifi.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/mqtt_device/beacon_wifi_master.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

constexpr int64_t kBatchHome = 8200;

class BatchMultiDelegate : public VanyxSmartBLEWifiMultierDelegate {
 public:
  void bleWifiMuliterDidStartActive(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxBLEAdvModel>& d) override {
    std::lock_guard lock(mutex);
    starts.push_back(d->uuid.value_or(""));
  }
  void bleWifiMuliterDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiMultier&, const std::shared_ptr<VanyxSmartDeviceModel>& m,
                                                   const std::optional<VanyxError>& e) override {
    std::lock_guard lock(mutex);
    results.push_back(e ? "error " + std::to_string(e->code) + " " + (m ? m->uuid() : std::string("-"))
                        : "device " + (m ? m->devId() : std::string()));
  }
  std::mutex mutex;
  std::vector<std::string> starts, results;
};

class BleWifiMultiBrokerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-master", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(mqttDelegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(mqttDelegate->waitForState(2)) << broker->log();
    homes.addHome({{"gid", kBatchHome}, {"name", "Batch flat"}, {"role", 2}});
  }
  void TearDown() override {
    multier->stopConfigWifi();
    VanyxBLEBWHelper::sharedInstance().resetForTesting();
    testbed::drainMainQueue();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    masters.clear();
    if (!signedOutByTest) signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  // Starts the multi-device run on the home's network with the run's register string.
  void startRun(const std::string& registerString) {
    auto config = std::make_shared<VanyxSmartBLEWifiConfiguration>();
    config->setSsid("HomeNet");
    config->setPwd("wifi-secret-9");
    config->setToken(registerString);
    config->setHomeId(kBatchHome);
    multier->setDelegate(delegate);
    multier->setConfig(config);
    multier->startConfigWifi();
  }
  std::unique_ptr<testbed::BeaconWiFiMaster> master(const std::string& devId, testbed::BeaconWiFiMaster::Expected expected) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.localKey = "0123456789abcdef";
    o.pv = 2.2;
    o.userName = "sim-master";
    o.password = "sim-password";
    auto m = std::make_unique<testbed::BeaconWiFiMaster>(*broker, o, pairing, std::move(expected));
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{
        {"devId", devId}, {"productId", "pidbw"}, {"localKey", "0123456789abcdef"}, {"pv", "2.2"},
        {"communication",
         {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})}, {"communicationNode", devId},
          {"mqttTopicAttr", 1}}}});
    model->setIsOnline(true);
    model->setPv(2.2);
    model->setHomeId(kBatchHome);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return m;
  }
  void runFor(double seconds, double step = 0.25) {
    for (double moved = 0; moved < seconds; moved += step) {
      clock.advanceSeconds(step);
      testbed::drainMainQueue();
      testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
      testbed::drainMainQueue();
    }
  }

  // Sign-out with a batch run under way: the first `started` devices went to an online master in one batch
  // (their start reports came, each device's time-out is armed), the next `waiting` ones were appended after
  // it and wait in the batch helper for the next. Each hears 1530 once, before sign-out answers; 125 s later
  // (past the time-out) nothing more came, the cloud was polled no more and the master took no other batch.
  void signOutDuringBatchRun(int started, int waiting) {
    const auto issued = pairing.issueToken(kBatchHome);
    const std::string registerString = "EU" + issued.token + issued.secret;
    testbed::BeaconWiFiMaster::Expected expected;
    expected.registerString = registerString;
    std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
    auto& helper = VanyxBLEBWHelper::sharedInstance();
    for (int i = 0; i < started + waiting; ++i) {
      const Bytes mac{0xDC, 0x23, 0x4E, 0x02, 0x00, static_cast<uint8_t>(i)};
      const std::string macText = vanyxsdk_hexString(mac);
      const std::string uuid = "bwendsuuid" + macText;
      beaconWiFi.authorise(macText, uuid, Value{{"cfg", "opaque" + std::to_string(i)}});
      expected.devices[macText] = Value{{"fields", {{"cfg", "opaque" + std::to_string(i)}}},
                                        {"sl", 0},
                                        {"record", {{"devId", "vbw" + macText}, {"uuid", uuid}, {"productId", "pidbw"},
                                                    {"localKey", "LocalKeyBatch001"}, {"pv", "2.3"}}}};
      Bytes params{0x11, 0x21, 0x31, 0x41, 0x51, static_cast<uint8_t>(i), 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
      helper.discoveryBWDevice(VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(testbed::beaconWiFiFrame(mac, 1, 0, params)));
      auto adv = std::make_shared<VanyxBLEAdvModel>();
      adv->uuid = uuid;
      adv->isBeaconWiFi = true;
      models.push_back(adv);
    }
    runFor(1.5);
    ASSERT_EQ(helper.bwConfigInfos().size(), models.size());
    masters.push_back(master("vdevbwmaster00000003", expected));
    ASSERT_TRUE(testbed::waitUntil(
        [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/vdevbwmaster00000003"); }));

    startRun(registerString);
    // The run's first poll is answered before any device registers; the next needs the clock, which stands
    // still until sign-out: the devices the master registers are never reported and still owed their end.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    for (int i = 0; i < started; ++i) multier->appendDevice(models[i]);
    std::vector<std::string> expectedEnds;
    if (started > 0) {
      helper.startActTalvexWithMaster(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(masters[0]->devId()));
      // The publication's answer starts the devices; with the clock still, no resend comes either.
      ASSERT_TRUE(testbed::waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return delegate->starts.size() == static_cast<size_t>(started);
      }));
      ASSERT_TRUE(testbed::waitUntil([&] { return !masters[0]->takeBatches().empty(); }));
    }
    // The master's messages so far (it lists every one it received, and registers a new batch's devices).
    const auto batchesAtSignOut = masters[0]->takeBatches();
    EXPECT_EQ(batchesAtSignOut, started > 0 ? std::vector<std::string>{"batch " + std::to_string(started)}
                                            : std::vector<std::string>());
    for (int i = started; i < started + waiting; ++i) multier->appendDevice(models[i]);
    EXPECT_EQ(helper.talvexDevices().size(), static_cast<size_t>(waiting));
    for (const auto& m : models) {
      expectedEnds.push_back("error " + std::to_string(VanyxErrorCodeSignedOut) + " " + m->uuid.value_or(""));
    }
    testbed::drainMainQueue();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    {
      std::lock_guard lock(delegate->mutex);
      ASSERT_TRUE(delegate->results.empty()) << ::testing::PrintToString(delegate->results);
    }

    size_t heardBeforeAnswer = 0;
    std::promise<void> answered;
    user().loginOut(
        [&] {
          std::lock_guard lock(delegate->mutex);
          heardBeforeAnswer = delegate->results.size();
          answered.set_value();
        },
        [&](const VanyxError&) { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    signedOutByTest = true;
    const size_t pollsAtSignOut = fixture.cloud().arrivedCount("vanyx.m.device.list.token");
    runFor(125, 1.0);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->results, expectedEnds);
    EXPECT_EQ(heardBeforeAnswer, expectedEnds.size()) << "each end came before sign-out answered";
    EXPECT_EQ(fixture.cloud().arrivedCount("vanyx.m.device.list.token"), pollsAtSignOut);
    EXPECT_EQ(masters[0]->takeBatches(), batchesAtSignOut) << "no batch, and no resend, after sign-out";
    EXPECT_TRUE(helper.talvexDevices().empty());
  }

  // Each started device keeps its own 120 s deadline: two devices started by a first batch, a third by a
  // second batch 40 s later, to a master that takes neither (its token differs), so no device ever joins.
  // The scan sees the first device again and the app appends it again: the second batch starts it once
  // more, and its deadline stays the one of its first start. The first two hear 106 once at their
  // deadline, the third at its own, 40 s later; 130 s on, nothing more. With `signOutBetween`, sign-out
  // between the two deadlines answers only the third (1530), once.
  void eachStartedDeviceTimesOutAtItsOwnDeadline(bool signOutBetween) {
    const auto issued = pairing.issueToken(kBatchHome);
    const std::string registerString = "EU" + issued.token + issued.secret;
    testbed::BeaconWiFiMaster::Expected expected;
    expected.registerString = "EU" + std::string(12, 'x');  // refuses the run's batches: nothing registers
    std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
    auto& helper = VanyxBLEBWHelper::sharedInstance();
    for (int i = 0; i < 3; ++i) {
      const Bytes mac{0xDC, 0x23, 0x4E, 0x03, 0x00, static_cast<uint8_t>(i)};
      const std::string macText = vanyxsdk_hexString(mac);
      beaconWiFi.authorise(macText, "bwdeadlineuuid" + macText, Value{{"cfg", "opaque" + std::to_string(i)}});
      Bytes params{0x12, 0x22, 0x32, 0x42, 0x52, static_cast<uint8_t>(i), 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
      helper.discoveryBWDevice(VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(testbed::beaconWiFiFrame(mac, 1, 0, params)));
      auto adv = std::make_shared<VanyxBLEAdvModel>();
      adv->uuid = "bwdeadlineuuid" + macText;
      adv->isBeaconWiFi = true;
      models.push_back(adv);
    }
    runFor(1.5);
    ASSERT_EQ(helper.bwConfigInfos().size(), models.size());
    masters.push_back(master("vdevbwmaster00000004", expected));
    ASSERT_TRUE(testbed::waitUntil(
        [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/vdevbwmaster00000004"); }));
    startRun(registerString);
    auto masterModel = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(masters[0]->devId());
    auto startBatch = [&](std::vector<std::shared_ptr<VanyxBLEAdvModel>> devices, size_t startsAfter) {
      for (const auto& d : devices) multier->appendDevice(d);
      helper.startActTalvexWithMaster(masterModel);
      // The clock stands still until every start came: the batch's start is the device's start.
      return testbed::waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return delegate->starts.size() == startsAfter;
      });
    };
    auto results = [&] {
      std::lock_guard lock(delegate->mutex);
      return delegate->results;
    };
    auto timeoutOf = [](const std::shared_ptr<VanyxBLEAdvModel>& d) {
      return "error " + std::to_string(kVanyxBLEWifiMultiTimeoutCode) + " " + d->uuid.value_or("");
    };
    ASSERT_TRUE(startBatch({models[0], models[1]}, 2));
    runFor(40, 1.0);
    ASSERT_TRUE(startBatch({models[2], models[0]}, 4));
    runFor(78, 1.0);
    EXPECT_EQ(results(), std::vector<std::string>()) << "118 s after the first batch";
    runFor(4, 1.0);
    const std::vector<std::string> firstDeadline{timeoutOf(models[0]), timeoutOf(models[1])};
    EXPECT_EQ(results(), firstDeadline) << "122 s after the first batch";
    std::vector<std::string> ends = firstDeadline;
    if (signOutBetween) {
      std::promise<void> answered;
      user().loginOut([&] { answered.set_value(); }, [&](const VanyxError&) { answered.set_value(); });
      ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      signedOutByTest = true;
      testbed::drainMainQueue();
      ends.push_back("error " + std::to_string(VanyxErrorCodeSignedOut) + " " + models[2]->uuid.value_or(""));
      EXPECT_EQ(results(), ends) << "sign-out answers the device still owed its end, only it";
    }
    runFor(36, 1.0);
    EXPECT_EQ(results(), ends) << "118 s after the second batch";
    runFor(4, 1.0);
    if (!signOutBetween) ends.push_back(timeoutOf(models[2]));
    EXPECT_EQ(results(), ends) << "122 s after the second batch";
    runFor(130, 1.0);
    EXPECT_EQ(results(), ends) << "nothing more";
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->starts.size(), 4u);
  }

  ManualClock clock;
  bool signedOutByTest = false;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> mqttDelegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  testbed::WorldBeaconWiFi beaconWiFi{fixture.cloud()};
  std::shared_ptr<VanyxSmartBLEWifiMultier> multier = VanyxSmartBLEWifiMultier::create();
  std::shared_ptr<BatchMultiDelegate> delegate = std::make_shared<BatchMultiDelegate>();
  std::vector<std::unique_ptr<testbed::BeaconWiFiMaster>> masters;
};

TEST_F(BleWifiMultiBrokerTest, FortyDevicesGoThroughTwoMastersAndAreReportedOnce) {
  const auto issued = pairing.issueToken(kBatchHome);
  const std::string registerString = "EU" + issued.token + issued.secret;
  pairing.setSecurityConfigs(Value{{"0", {{"psk", "level0"}}}, {"16", {{"psk", "level1"}}}});
  testbed::BeaconWiFiMaster::Expected expected;
  expected.registerString = registerString;
  expected.rcs = Value{{"0", {{"psk", "level0"}}}, {"16", {{"psk", "level1"}}}};
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  auto& helper = VanyxBLEBWHelper::sharedInstance();
  for (int i = 0; i < 40; ++i) {
    const Bytes mac{0xDC, 0x23, 0x4E, 0x01, 0x00, static_cast<uint8_t>(i)};
    const std::string macText = vanyxsdk_hexString(mac);
    const std::string uuid = "bwbatchuuid" + macText;
    beaconWiFi.authorise(macText, uuid, Value{{"cfg", "opaque" + std::to_string(i)}});
    expected.devices[macText] = Value{{"fields", {{"cfg", "opaque" + std::to_string(i)}}},
                                      {"sl", 0},
                                      {"record", {{"devId", "vbw" + macText}, {"uuid", uuid}, {"productId", "pidbw"},
                                                  {"localKey", "LocalKeyBatch001"}, {"pv", "2.3"}}}};
    Bytes params{0x10, 0x20, 0x30, 0x40, 0x50, static_cast<uint8_t>(i), 0xA1, 0xB2, 0xC3, 0xD4, 0x00};
    helper.discoveryBWDevice(VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(testbed::beaconWiFiFrame(mac, 1, 0, params)));
    auto adv = std::make_shared<VanyxBLEAdvModel>();
    adv->uuid = uuid;
    adv->isBeaconWiFi = true;
    models.push_back(adv);
  }
  runFor(1.5);
  ASSERT_EQ(helper.bwConfigInfos().size(), 40u);
  masters.push_back(master("vdevbwmaster00000001", expected));
  masters.push_back(master("vdevbwmaster00000002", expected));
  ASSERT_TRUE(testbed::waitUntil(
      [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/vdevbwmaster00000002"); }));

  startRun(registerString);
  for (const auto& m : models) multier->appendDevice(m);
  EXPECT_EQ(helper.talvexDevices().size(), 40u);
  helper.startActTalvexWithMaster(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(masters[0]->devId()));
  EXPECT_EQ(helper.talvexDevices().size(), 8u);
  helper.startActTalvexWithMaster(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(masters[1]->devId()));
  EXPECT_TRUE(helper.talvexDevices().empty());
  // Each batch is sent again 2 s later; the masters register their devices, which come online.
  for (double moved = 0; moved < 20; moved += 0.5) {
    runFor(0.5);
    masters[0]->takeBatches();
    masters[1]->takeBatches();
    std::lock_guard lock(delegate->mutex);
    if (delegate->results.size() >= 40) break;
  }
  EXPECT_EQ(masters[0]->takeBatches(), (std::vector<std::string>{"batch 32", "again"}));
  EXPECT_EQ(masters[1]->takeBatches(), (std::vector<std::string>{"batch 8", "again"}));
  runFor(6);
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->starts.size(), 40u);
  EXPECT_EQ(std::set<std::string>(delegate->starts.begin(), delegate->starts.end()).size(), 40u);
  ASSERT_EQ(delegate->results.size(), 40u) << ::testing::PrintToString(delegate->results);
  for (const auto& r : delegate->results) EXPECT_EQ(r.rfind("device vbw", 0), 0u) << r;
}

TEST_F(BleWifiMultiBrokerTest, SignOutEndsEachDeviceWaitingForABatchOnce) { signOutDuringBatchRun(0, 2); }

TEST_F(BleWifiMultiBrokerTest, SignOutEndsEachDeviceABatchStartedOnce) { signOutDuringBatchRun(2, 0); }

TEST_F(BleWifiMultiBrokerTest, SignOutEndsStartedAndWaitingBatchDevicesOnceEach) { signOutDuringBatchRun(2, 1); }

TEST_F(BleWifiMultiBrokerTest, EachStartedDeviceHearsItsTimeOutOnceAtItsOwnDeadline) {
  eachStartedDeviceTimesOutAtItsOwnDeadline(false);
}

TEST_F(BleWifiMultiBrokerTest, SignOutBetweenDeadlinesAnswersOnlyTheDeviceStillWaiting) {
  eachStartedDeviceTimesOutAtItsOwnDeadline(true);
}

}  // namespace
}  // namespace vanyx
