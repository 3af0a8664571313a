/*
 * Runs chains of pipelines, each standing for one road to a device, and checks which road sends a
 * command and what the error says when none does. The fixture replaces the LAN, MQTT and cloud
 * publish calls with recorders whose outcome a flag selects. Some tests link a chain by hand from
 * type numbers, others let the device build it from its cached communication plan. A command moves
 * along the chain until a pipeline can take it; what happens after a failed send differs by
 * pipeline, and the tests pin that down. Devices must be in the cache before a chain is given one.
 */
#include "device_model/device_errors.h"
#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/pipelines.h"
#include "device/smart_device.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Channels the test plays: LAN sessions, MQTT and the relay, each recording what it was asked to send.
class PipelineTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
    auto& ch = vanyxDeviceChannels();
    ch.hasTcp = [this](const std::string& id) { return lanSessions.count(id) > 0; };
    ch.lanPublishDps = [this](const std::string& gwId, const std::string& devId, const Value& dps,
                              VanyxSuccessHandler ok, VanyxFailureError fail) {
      // The attempt is recorded before its outcome is chosen, so failed sends count in `sent` as
      // well.
      sent.push_back(Value{{"via", "lan"}, {"gwId", gwId}, {"devId", devId}, {"dps", dps}});
      if (lanFails) {
        // This error brings its own opt code, 105, while the MQTT failure below brings none. The
        // tests use the difference to see whether a code is kept or filled in.
        fail(VanyxError(std::string(kVanyxErrorDomain), 1522, "tcp is disconnect",
                        Value{{std::string(VanyxErrorDpEventOptCodeKey), 105}}));
      } else {
        ok();
      }
    };
    ch.hasNetwork = [] { return true; };
    ch.mqttConnectState = [this] { return mqttConnected ? 2 : 0; };
    ch.mqttHasSubscribedTopic = [](const std::string&) { return true; };
    ch.publishMessage = [this](const Value& m, const std::string& id, int64_t protocol, VanyxSuccessHandler ok,
                               VanyxFailureError fail) {
      sent.push_back(Value{{"via", "mqtt"}, {"devId", id}, {"protocol", protocol}, {"message", m}});
      if (mqttFails) {
        fail(VanyxError(std::string(kVanyxErrorDomain), 6005, "mqtt publish failed"));
      } else {
        ok();
      }
    };
    cloud().on("vanyx.m.device.dp.publish", "1.0", [this](const CloudCall& c) {
      // The answer is chosen under the lock that the test takes to change `cloudFails`, since the
      // handler may run on another thread.
      std::lock_guard lock(cloudMutex);
      return cloudFails ? CloudReply::fail("SOMETHING", "cloud refused") : CloudReply::ok(true);
    });
  }
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  // Runs a hand-built chain of `types` for the device and waits for its outcome.
  VoidProbe runChain(const std::string& devId, std::vector<uint64_t> types,
                     std::vector<std::shared_ptr<VanyxSmartPipeline>>* out = nullptr) {
    std::vector<std::shared_ptr<VanyxSmartPipeline>> chain;
    for (auto t : types) {
      // 999 is this test's own marker for a plain base-class pipeline; the other numbers go to the
      // factory.
      auto p = t == 999 ? std::make_shared<VanyxSmartPipeline>() : vanyxMakePipeline(t);
      if (!chain.empty()) chain.back()->setNextPipeline(p);
      chain.push_back(p);
    }
    // The device is given to the head alone. Later pipelines have to get it through the chain, as
    // {8, 100} shows when the second one sends.
    chain.front()->setDevice(VanyxSmartDevice::deviceWithDeviceId(devId));
    VoidProbe probe;
    auto head = chain.front();
    // Both callbacks hold the head, so it stays alive for as long as an outcome can still be
    // reported through them.
    head->publishDps(Value{{"1", true}}, [head, ok = probe.done()] { ok(); },
                     [head, fail = probe.failure()](const VanyxError& e) { fail(e); });
    EXPECT_TRUE(probe.wait());
    // Sharing the chain lets a test read a pipeline's state, such as `success()`, after the
    // command has ended.
    if (out) *out = chain;
    return probe;
  }
  // A missing key reads as a null Value, so comparing the result with `Value()` checks that the
  // error names no pipeline.
  static Value key(const VanyxError& e, std::string_view k) {
    auto it = e.userInfo.find(std::string(k));
    return it == e.userInfo.end() ? Value() : *it;
  }

  // Ids with an open LAN session. For a sub-device the id that counts is its gateway's.
  std::set<std::string> lanSessions;
  bool lanFails = false;
  bool mqttConnected = true;
  bool mqttFails = false;
  std::mutex cloudMutex;
  bool cloudFails = false;
  std::vector<Value> sent;
};

// The device is offline and has no LAN session, so each chain runs to its end without sending.
// With {0, 1} the error names 1, the last one tried. With {3, 12} it still names 3, because 12
// does not put its mark on the error, and {12} alone leaves the plain 997 with no pipeline, just
// as the base class does.
TEST_F(PipelineTest, ExhaustedChainsNameTheLastWrappingPipeline) {
  cacheDevice(Value{{"devId", "d"}, {"isOnline", false}});
  struct Case {
    std::vector<uint64_t> types;
    int64_t optCode;
    Value pipeline;
  };
  const Case cases[] = {
      {{0, 1}, 100, 1},
      {{3}, 100, 3},
      {{999}, 997, Value()},
      {{3, 12}, 100, 3},
      {{12}, 997, Value()},
  };
  for (const auto& c : cases) {
    auto probe = runChain("d", c.types);
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->code, 1501);
    EXPECT_EQ(probe.error()->domain, "com.vanyx.www");
    EXPECT_EQ(key(*probe.error(), VanyxErrorDpEventOptCodeKey), c.optCode);
    EXPECT_EQ(key(*probe.error(), VanyxErrorDpEventPipelineKey), c.pipeline);
  }
  EXPECT_TRUE(sent.empty());
}

// The same device publishes four times while its roads are closed one after another, so each step
// shows the next entry of the plan 0, 1, 100 taking over.
TEST_F(PipelineTest, PlanZeroOneHundredTakesTheFirstChannelThatReachesTheDevice) {
  auto model = cacheDevice(wifiDeviceJson("w1", roadPlan({0, 1, 100}, "w1")));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  auto publish = [&] {
    VoidProbe probe;
    device->publishDps(Value{{"1", true}}, probe.done(), probe.failure());
    EXPECT_TRUE(probe.wait());
    return probe;
  };
  // MQTT is connected as well, yet a single entry is recorded: an open LAN session ends the search
  // at the first road.
  lanSessions = {"w1"};
  EXPECT_FALSE(publish().error());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["via"], "lan");

  lanSessions.clear();
  // These two asserts fix the premises of the message expected below: the device is online at the
  // cloud and its pv is 2.2.
  ASSERT_TRUE(model->isCloudOnline());
  ASSERT_DOUBLE_EQ(model->pv(), 2.2);
  EXPECT_FALSE(publish().error());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Value{{"via", "mqtt"}, {"devId", "w1"}, {"protocol", 5},
                            {"message", {{"devId", "w1"}, {"dps", {{"1", true}}}}}}));

  model->setIsOnline(false);  // MQTT does not reach it: the cloud API does
  EXPECT_FALSE(publish().error());
  EXPECT_EQ(sent.size(), 2u);
  auto calls = cloud().callsTo("vanyx.m.device.dp.publish");
  // One HTTP call in total also proves that the LAN and MQTT publishes before it made none.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData["devId"], "w1");

  {
    std::lock_guard lock(cloudMutex);
    cloudFails = true;
  }
  auto failed = publish();
  ASSERT_TRUE(failed.error());
  // The HTTP road is the last in the plan, so its failure ends the command, marked with opt code
  // 101 and the road's own type, 100.
  EXPECT_EQ(key(*failed.error(), VanyxErrorDpEventOptCodeKey), 101);
  EXPECT_EQ(key(*failed.error(), VanyxErrorDpEventPipelineKey), 100);
  EXPECT_EQ(sent.size(), 2u);  // LAN and MQTT were not tried again
}

// Below 2.2 the LAN pipeline itself retries over the cloud, inside its own step; from 2.2 on, a
// LAN failure is final. In neither case does the chain go on to the next pipeline.
TEST_F(PipelineTest, LanFailureFallsBackToTheCloudBelowProtocolTwoPointTwo) {
  lanFails = true;
  lanSessions = {"w1"};
  Value old = wifiDeviceJson("w1");
  old["pv"] = "2.1";
  // The version is also set on the cached model as a number, so 2.1 holds whatever caching makes
  // of the text.
  cacheDevice(old)->setPv(2.1);
  std::vector<std::shared_ptr<VanyxSmartPipeline>> chain;
  auto probe = runChain("w1", {0}, &chain);
  EXPECT_FALSE(probe.error());
  // The chain has a single pipeline, so both sends below are its work, and it counts itself
  // successful although its LAN attempt failed.
  EXPECT_TRUE(chain[0]->success());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["via"], "lan");
  EXPECT_EQ(sent[1]["via"], "mqtt");  // the cloud publish, over MQTT

  mqttFails = true;
  // Pipeline 100 would have succeeded here, since the cloud still answers ok. The error therefore
  // shows that it was not asked: 6005 comes from the retry, and the pipeline named is 0, which
  // made both attempts.
  auto both = runChain("w1", {0, 100});
  ASSERT_TRUE(both.error());
  EXPECT_EQ(both.error()->code, 6005);
  EXPECT_EQ(key(*both.error(), VanyxErrorDpEventOptCodeKey), 111);
  EXPECT_EQ(key(*both.error(), VanyxErrorDpEventPipelineKey), 0);

  Value current = wifiDeviceJson("w2");  // pv exactly 2.2: no fallback, the LAN error as it came
  cacheDevice(current);
  lanSessions.insert("w2");
  // Again 100 could have delivered. A pv of 2.2 is not below the limit, so there is no retry, and
  // the LAN error keeps its own code, 105.
  auto lanOnly = runChain("w2", {0, 100});
  ASSERT_TRUE(lanOnly.error());
  EXPECT_EQ(lanOnly.error()->code, 1522);
  EXPECT_EQ(key(*lanOnly.error(), VanyxErrorDpEventOptCodeKey), 105);
  EXPECT_EQ(key(*lanOnly.error(), VanyxErrorDpEventPipelineKey), 0);
}

TEST_F(PipelineTest, SubDeviceGoesToItsGatewaysSessionWithItsOwnId) {
  cacheDevice(Value{{"devId", "gw"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "sub"}, {"parentId", "gw"}, {"nodeId", "n1"}, {"isOnline", true}});
  // The session is open for the gateway alone. The command gets through because the lookup uses
  // the parent's id, while the sub-device's own id still says whom the command is for.
  lanSessions = {"gw"};
  auto probe = runChain("sub", {0});
  EXPECT_FALSE(probe.error());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["gwId"], "gw");
  EXPECT_EQ(sent[0]["devId"], "sub");
}

// Unlike a failed LAN send, a failed kit send passes the command on, so one command can reach the
// kit and then the cloud.
TEST_F(PipelineTest, MatterFailureHandsOverAndBeaconSendsAsLastResort) {
  Value matter = wifiDeviceJson("mt", roadPlan({8, 100}, "mt"));
  matter["accessType"] = 1;
  cacheDevice(matter);
  auto matterKit = registerFakeKit({}, true);
  matterKit->fail = true;
  auto probe = runChain("mt", {8, 100});
  EXPECT_FALSE(probe.error());  // the kit's error is not visible: the cloud sent
  EXPECT_EQ(matterKit->published.size(), 1u);
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.dp.publish").size(), 1u);

  cacheDevice(Value{{"devId", "bc"}, {"capability", 2097152}, {"communication", roadPlan({6}, "bc")}});
  auto beaconKit = registerFakeKit({13});
  auto last = runChain("bc", {6});  // not seen by the beacon table, but the last pipeline
  EXPECT_FALSE(last.error());
  // One outcome for the caller, even though the pipeline sent without having seen the device.
  EXPECT_EQ(last.calls(), 1);
  EXPECT_EQ(beaconKit->published.size(), 1u);
}

// First the error wrapping on its own, then a relay chain. An opt code of 0 means none to add: an
// error without a code stays without, and one carrying 7 keeps it. A nonzero code replaces what
// was there, so 101 wins over 7.
TEST_F(PipelineTest, PipelineErrorKeysAndRelaySuccess) {
  VanyxSmartPipeline p;
  p.setCommunicationType(3);
  VanyxError plain("x", 5, "m");
  auto kept = p.pipelineError(plain, 0);
  EXPECT_FALSE(kept.userInfo.contains(std::string(VanyxErrorDpEventOptCodeKey)));
  EXPECT_EQ(kept.userInfo[std::string(VanyxErrorDpEventPipelineKey)], 3);
  // The original error travels inside the wrapped one, so its own code, 5, stays readable.
  EXPECT_EQ(kept.userInfo["NSUnderlyingError"]["code"], 5);
  VanyxError coded("x", 5, "m", Value{{std::string(VanyxErrorDpEventOptCodeKey), 7}});
  EXPECT_EQ(p.pipelineError(coded, 0).userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 7);
  EXPECT_EQ(p.pipelineError(coded, 101).userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 101);
  // Once set, this value takes the place of the communication type 3 as the pipeline named in the
  // error.
  p.setEventAppPipeline(-1);
  EXPECT_EQ(p.pipelineError(plain, 0).userInfo[std::string(VanyxErrorDpEventPipelineKey)], -1);

  cacheDevice(wifiDeviceJson("q"));
  auto& ch = vanyxDeviceChannels();
  ch.qelEnabled = [] { return true; };
  ch.hasQelCloudOnline = [](const std::string&) { return true; };
  Value relayed;
  ch.qelPublish = [&](const std::string&, const Value& dps, bool isCloud, VanyxSuccessHandler ok, VanyxFailureError) {
    relayed = Value{{"dps", dps}, {"cloud", isCloud}};
    ok();
  };
  std::vector<std::shared_ptr<VanyxSmartPipeline>> chain;
  auto probe = runChain("q", {12}, &chain);
  EXPECT_FALSE(probe.error());
  // The relay delivered, yet its pipeline does not report success. Delivery has to be judged by
  // the callback, not by this flag.
  EXPECT_FALSE(chain[0]->success());
  EXPECT_EQ(relayed, (Value{{"dps", {{"1", true}}}, {"cloud", true}}));
}

TEST_F(PipelineTest, CapabilityMessageFallsToTheHttpPipeline) {
  cloud().on("vanyx.m.device.dp.publish", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  cacheDevice(Value{{"devId", "cm"}, {"isOnline", false}});
  auto device = VanyxSmartDevice::deviceWithDeviceId("cm");
  // Four types are asked for and two pipelines result, so the length of a chain cannot be taken
  // from the length of the list.
  auto head = device->vanyxLinkPipelineWithCommunications({1, 2, 8, 12});
  ASSERT_TRUE(head);
  ASSERT_TRUE(head->nextPipeline());
  EXPECT_FALSE(head->nextPipeline()->nextPipeline());  // 8 and 12 make none here
  VoidProbe probe;
  // The device is offline, so the MQTT pipeline at the head cannot carry the message and the
  // second one sends it over HTTP.
  head->publishVanyxMessageWithType(0, Value{{"switch", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
  auto calls = cloud().callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  // The message travels in `dps` as JSON text, not as an object. The device has no parent, so
  // `gwId` repeats its own id.
  EXPECT_EQ(calls[0].postData, (Value{{"devId", "cm"}, {"gwId", "cm"}, {"dps", R"({"switch":true})"}}));
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

TEST_F(PipelineTest, GatewayOfflineMarksTheDeviceBeforeTheFailureAndAVanishedSubDeviceIsNotSent) {
  cacheDevice(wifiDeviceJson("w1", roadPlan({1}, "w1")))->setIsOnline(true);
  std::vector<std::string> order;
  // Both the offline mark and the caller's failure write to `order`, which makes their sequence
  // visible.
  vanyxDeviceChannels().markCloudOffline = [&](const std::string& id) { order.push_back("offline " + id); };
  // This replaces the fixture's recorder, so the first publish leaves nothing in `sent` and the
  // final check there speaks for the LAN attempt alone.
  vanyxDeviceChannels().publishMessage = [](const Value&, const std::string&, int64_t, VanyxSuccessHandler,
                                            VanyxFailureError fail) {
    fail(VanyxError(std::string(kVanyxErrorDomain), 1505, "gateway offline"));
  };
  VoidProbe probe;
  auto head = vanyxMakePipeline(1);
  head->setDevice(VanyxSmartDevice::deviceWithDeviceId("w1"));
  head->publishDps(Value{{"1", true}}, probe.done(), [&, fail = probe.failure()](const VanyxError& e) {
    order.push_back("failure");
    fail(e);
  });
  ASSERT_TRUE(probe.wait());
  // A caller that reads the device's state in its failure handler must already find it offline,
  // hence the mark comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"offline w1", "failure"}));
  EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventPipelineKey)], 1);

  // A sub-device that left the cache before its chain ran: its gateway is unknown, nothing is sent and the
  // caller hears so.
  cacheDevice(Value{{"devId", "gw"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "gone"}, {"parentId", "gw"}});
  lanSessions = {"gw"};
  auto lan = vanyxMakePipeline(0);
  // The device is handed over while still cached. The pipeline keeps it after the removal, but the
  // record that names its gateway is gone.
  lan->setDevice(VanyxSmartDevice::deviceWithDeviceId("gone"));
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("gone");
  // The queue is serial, so an empty block run synchronously returns after the removal queued
  // ahead of it. Without this wait the publish could still find the sub-device.
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});  // the queued removal
  VoidProbe vanished;
  lan->publishDps(Value{{"1", true}}, vanished.done(), vanished.failure());
  ASSERT_TRUE(vanished.wait());
  ASSERT_TRUE(vanished.error());
  EXPECT_EQ(vanished.error()->code, 1501);
  // The gateway's session is open, so an empty list shows that the command was not sent to a
  // guessed gateway.
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace vanyx
