// The gateway update-method query against the broker and a simulated gateway: the support rules refuse
// before any message is sent, the answer is matched to its own gateway and node, the 20 s limit runs on the
// manual clock, and every whole query ends exactly once.
#include <gtest/gtest.h>

#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_ota_model.h"
#include "ota/gateway_sub_dev_ota_support.h"
#include "ota/ota_broker_support.h"
#include "ota/tasks/ota_task_ota_method.h"
#include "testbed/mqtt_device/simulated_gateway.h"

namespace vanyx {
namespace {

using otatest::MethodOutcome;

// Runs the query that asks how a sub-device can be updated through its gateway, with the cache,
// the cloud and the gateway each set up to give a known answer. The fixture puts the gateway into
// the cache, a test adds the node behind it, and query() starts the call and collects its callback
// in a shared MethodOutcome that the test waits on. What comes out depends on the cached records,
// the cloud's capability for the gateway and the type the simulated gateway answers with. Messages
// travel in real time, while the tests of the limit move a manual clock by hand.
const std::string kGateway = "gw-ota";
const std::string kSub = "sub-ota";
const std::string kNode = "node-7";

class GatewayMethodQueryTest : public otatest::OtaBrokerTest {
 protected:
  // Each test starts from a gateway that agrees to everything: the node answers type 1 and the
  // cached capability is 1, so a test changes just the condition it is about.
  void SetUp() override {
    OtaBrokerTest::SetUp();
    gatewayDevice = simulatedDevice(kGateway);
    gateway = std::make_unique<testbed::SimulatedGateway>(*gatewayDevice);
    gateway->setSubDeviceType(kNode, 1);
    cacheDevice(kGateway);
    cacheGatewayCapability(1);
  }
  void TearDown() override {
    for (const auto& [id, object] : VanyxOTAMethodQueryCache()) VanyxRemoveOTAMethodQueryCache(id);
    testbed::drainMainQueue();
    gateway.reset();
    gatewayDevice.reset();
    OtaBrokerTest::TearDown();
  }
  // Replaces the gateway's record with one that holds just its id and this capability, then waits
  // for the write, so that a query started next reads the new value and not the old one.
  static void cacheGatewayCapability(std::optional<uint64_t> capability) {
    auto record = VanyxSmartDeviceOTAModel::modelWithJSON(Value{{"devId", kGateway}});
    record->setGwBTSubDevOtaCap(capability);
    VanyxCoreCacheService::sharedInstance().updateDeviceOtaModel(record);
    testbed::waitForCoreCacheWrites();
  }
  // A BLE sub-device of the gateway, reachable only through it.
  static void cacheSub(const std::function<void(VanyxSmartDeviceModel&)>& edit = {}) {
    cacheDevice(
        kSub,
        [&](VanyxSmartDeviceModel& m) {
          m.setDeviceType(1);
          m.setCapability(1024);
          m.setParentId(kGateway);
          m.setNodeId(kNode);
          if (edit) edit(m);
        },
        kGateway);
  }
  // The callback holds its own reference to the outcome, so a late call still writes to a live
  // object after the test has moved on. Calls are counted, not flagged, which lets a second
  // callback show up as 2.
  std::shared_ptr<MethodOutcome> query(const std::string& devId = kSub) {
    auto outcome = std::make_shared<MethodOutcome>();
    VanyxBleGatewaySubDevOTASupport::querySubDevOTAMethod(
        devId, {}, [outcome](bool success, int64_t type, const std::optional<VanyxError>& error) {
          std::lock_guard lock(outcome->mutex);
          ++outcome->calls;
          outcome->success = success;
          outcome->type = type;
          outcome->error = error;
        });
    return outcome;
  }
  static bool waitFor(const std::shared_ptr<MethodOutcome>& outcome) {
    return testbed::waitUntil([&] { return outcome->callCount() > 0; }, std::chrono::seconds(20));
  }
  // Waits until the gateway has seen `count` questions (they travel through the broker).
  bool gatewayAsked(size_t count) {
    // The count runs on over the whole test, so a second query has to wait for 2, not for 1.
    return testbed::waitUntil([&] { return gateway->queries() >= count; }, std::chrono::seconds(10));
  }

  std::unique_ptr<testbed::SimulatedMqttDevice> gatewayDevice;
  std::unique_ptr<testbed::SimulatedGateway> gateway;
};

// The rows share one cache and build on each other, so their order matters: the online state set
// in "no parent" is still there two rows later, where it becomes the reason for the refusal.
TEST_F(GatewayMethodQueryTest, EveryRefusalOfTheRulesSendsNoMessage) {
  struct Row {
    const char* label;
    std::function<void()> arrange;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"a Wi-Fi device", [] { cacheSub([](auto& m) { m.setDeviceType(0); m.setCapability(1); }); },
       "only ble and sigmesh device supported"},
      // A BLE device without a gateway is online only while the phone reaches it.
      {"no parent",
       [] {
         VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(kSub, true);
         cacheSub([](auto& m) { m.setParentId(""); });
       },
       "Invalid parentid of current device."},
      {"parent offline",
       [] {
         cacheSub();
         cacheDevice(kGateway, [](auto& m) { m.setIsOnline(false); });
       },
       "Invalid gateway or gateway device offline"},
      {"the phone reaches it itself",
       [] {
         // The row before left the gateway offline; caching it again without that edit brings it
         // back.
         cacheDevice(kGateway);
         cacheSub();
       },
       "sub device is local online"},
      {"gateway capability without the BLE bit",
       [] {
         // Takes back the phone's own connection, which leaves the capability as the one reason to
         // refuse: 8 & 1 is 0, so the bit is not set.
         VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(kSub, false);
         cacheDevice(kGateway);
         cacheSub();
         cacheGatewayCapability(8);
       },
       "The gateway does not support upgrading sub-devices"},
      // Last: the cache keeps the newest online state it learnt of the device.
      {"offline",
       [] {
         VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(kSub, false);
         cacheSub([](auto& m) { m.setParentId(""); });
       },
       "sub device is offline"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.arrange();
    auto outcome = query();
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_EQ(outcome->callCount(), 1);
    EXPECT_FALSE(outcome->success);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 5099);
    EXPECT_EQ(outcome->error->message, row.message);
    cacheGatewayCapability(1);
  }
  // The empty id is refused inside the call itself: the count is read with no wait.
  auto empty = query("");
  EXPECT_EQ(empty->callCount(), 1);
  EXPECT_EQ(empty->error->message, "Invalid devId");
  EXPECT_EQ(gatewayDevice->commands().size(), 0u);
  EXPECT_TRUE(VanyxOTAMethodQueryCache().empty());
}

TEST_F(GatewayMethodQueryTest, TheCachedCapabilityDecidesWithoutTheCloudAndTheCloudsOtherwise) {
  cacheSub();
  fixture.cloud().clearCalls();
  auto cached = query();
  ASSERT_TRUE(waitFor(cached));
  EXPECT_TRUE(cached->success);
  EXPECT_EQ(cached->type, 1);
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.ext.prop.batch.get").empty());

  // No cached capability: the cloud's record decides (8 is beacons only, then 1 is BLE).
  cacheGatewayCapability(0);
  world.setGatewayCapability(kGateway, 8);
  auto refused = query();
  ASSERT_TRUE(waitFor(refused));
  EXPECT_EQ(refused->error->message, "The gateway does not support upgrading sub-devices");
  world.setGatewayCapability(kGateway, 1);
  auto allowed = query();
  ASSERT_TRUE(waitFor(allowed));
  EXPECT_TRUE(allowed->success);
  // The rules alone, on a support object of their own that nothing else keeps.
  auto rules = std::make_shared<std::promise<bool>>();
  VanyxBleGatewaySubDevOTASupport::supportSubDevOTA(
      kSub, {}, [rules](bool supported, const std::optional<VanyxError>&) { rules->set_value(supported); });
  auto answered = rules->get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  auto calls = fixture.cloud().callsTo("vanyx.m.device.ext.prop.batch.get");
  // One call each for the refused query, the allowed query and the direct check of the rules: a
  // cloud answer does not spare the next query its own call.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].postData["devIds"], Value::array({kGateway}));
}

// A successful query does not by itself choose the gateway: type 2 succeeds and still gives method
// 2, the same as the failing type 0, while type 1 gives 7.
TEST_F(GatewayMethodQueryTest, TheGatewaysAnswerTypeMapsToTheResultAndTheMethod) {
  cacheSub();
  struct Row {
    int64_t type;
    bool success;
    const char* message;
    uint64_t method;
  };
  for (const Row& row : std::vector<Row>{{1, true, nullptr, 7},
                                         {2, true, nullptr, 2},
                                         {0, false, "Invalid oth method，only directly connected devices are supported", 2}}) {
    SCOPED_TRACE(row.type);
    gateway->setSubDeviceType(kNode, row.type);
    auto outcome = query();
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_EQ(outcome->callCount(), 1);
    EXPECT_EQ(outcome->success, row.success);
    EXPECT_EQ(outcome->type, row.type);
    EXPECT_EQ(outcome->error ? outcome->error->message : "", row.message ? row.message : "");

    // -1 marks "no answer yet"; a real method is unsigned, so it cannot be mistaken for one.
    auto method = std::make_shared<std::atomic<int64_t>>(-1);
    asyncQueryOTAMethod(kSub, {}, [method](uint64_t m) { *method = static_cast<int64_t>(m); });
    ASSERT_TRUE(testbed::waitUntil([&] { return *method >= 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(*method, static_cast<int64_t>(row.method));
  }
  const auto asked = gatewayDevice->commands();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().protocol, 64);
  EXPECT_EQ(asked.front().data, (Value{{"reqType", "subdevCommType"}, {"data", {{"cid", kNode}}}}));
}

TEST_F(GatewayMethodQueryTest, AnswersForAnotherNodeOrFromAnotherGatewayAreIgnoredUntilTheTimeOut) {
  cacheSub();
  auto other = simulatedDevice("gw-other");
  cacheDevice("gw-other");
  useManualClock();
  // Each round gets one thing wrong: first the cid with the right sender, then the sender with the
  // override of the cid removed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "another cid" : "another gateway");
    if (round == 0) {
      gateway->setAnswerCid("node-8");
    } else {
      gateway->setAnswerCid(std::nullopt);
      gateway->setAnswerFrom(other.get());
    }
    auto outcome = query();
    ASSERT_TRUE(gatewayAsked(round + 1));
    // The wrong answer has come through the broker by the time the real wait ends.
    testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // 19,999 ms must not end the query and 1 ms more must, which puts the limit at exactly 20,000
    // ms. The callback runs within advance(), so the count is read straight after it.
    clock->advance(std::chrono::milliseconds(19'999));
    EXPECT_EQ(outcome->callCount(), 0);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(outcome->callCount(), 1);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(outcome->error->message, "Query gateway subdev ota method timeout");
  }
}

TEST_F(GatewayMethodQueryTest, SilenceTimesOutAtTwentySecondsAndALateAnswerDoesNothing) {
  cacheSub();
  useManualClock();
  gateway->setSilent(true);
  auto outcome = query();
  ASSERT_TRUE(gatewayAsked(1));
  auto method = std::make_shared<std::atomic<int>>(0);
  clock->advance(std::chrono::seconds(20));
  ASSERT_EQ(outcome->callCount(), 1);
  EXPECT_EQ(outcome->error->message, "Query gateway subdev ota method timeout");
  EXPECT_TRUE(VanyxOTAMethodQueryCache().empty());
  // The gateway answers late: nothing runs again.
  gatewayDevice->publishReport(65, Value{{"reqType", "subdevCommType"}, {"data", {{"cid", kNode}, {"type", 1}}}});
  testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(outcome->callCount(), 1);

  // The method choice waits as long, then falls back to the phone.
  asyncQueryOTAMethod(kSub, {}, [method](uint64_t m) { *method = static_cast<int>(m); });
  ASSERT_TRUE(gatewayAsked(2));
  clock->advance(std::chrono::milliseconds(19'999));
  // Runs callbacks already queued; otherwise a method chosen too early could sit in the queue and
  // the check for 0 would pass all the same.
  testbed::drainMainQueue();
  EXPECT_EQ(*method, 0);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(testbed::waitUntil([&] { return *method != 0; }));
  EXPECT_EQ(*method, 2);
}

TEST_F(GatewayMethodQueryTest, ASupersededQueryEndsOnceAsCancelled) {
  cacheSub();
  gateway->setSilent(true);
  auto first = query();
  // The first question has to be out while the gateway is silent; if the gateway spoke again
  // sooner, it could answer the first query and leave nothing to supersede.
  ASSERT_TRUE(gatewayAsked(1));
  gateway->setSilent(false);
  auto second = query();
  ASSERT_TRUE(waitFor(second));
  ASSERT_TRUE(waitFor(first));
  EXPECT_EQ(first->callCount(), 1);
  EXPECT_FALSE(first->success);
  EXPECT_EQ(first->error->message, "Query gateway subdev ota method cancelled");
  EXPECT_EQ(second->callCount(), 1);
  EXPECT_TRUE(second->success);
  EXPECT_EQ(first->callCount(), 1);
}

TEST_F(GatewayMethodQueryTest, APublishWhileTheBrokerIsDownFailsAtOnce) {
  cacheSub();
  broker->stop();
  // The channel may notice the lost connection a little later, and the test is about a publish
  // made when it already knows.
  ASSERT_TRUE(testbed::waitUntil([] { return !VanyxSmartMQTTChannel::sharedInstance().isConnected(); }));
  auto outcome = query();
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_EQ(outcome->callCount(), 1);
  EXPECT_FALSE(outcome->success);
  ASSERT_TRUE(outcome->error);
  // waitFor allows 20 s of real time, as long as the query's own limit, so the text is checked to
  // rule out an end by time-out.
  EXPECT_NE(outcome->error->message, "Query gateway subdev ota method timeout");
  broker->restart();
}

}  // namespace
}  // namespace vanyx
