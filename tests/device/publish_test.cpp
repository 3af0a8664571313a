/*
 * Publishes DPs through device objects against fake LAN, MQTT and cloud channels, and checks which
 * road a command takes, which error a refused one gets, and how the answer reaches the caller. The
 * fixture installs channel lambdas that append what they are given to one shared list and report
 * success at once, so the order of that list is the order of sending. A test first puts a device
 * into the cache, because its road plan, type and parent decide the road, then publishes and waits
 * on a probe before it reads the list. The last test swaps the probe for a host thread with its
 * own lock, to check when and where answers arrive.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "device_model/device_errors.h"
#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/smart_device.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_filter_service.h"
#include "foundation/dispatch.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

class PublishTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
    auto& ch = vanyxDeviceChannels();
    // Asking for a road's state already sets the flag, so a test can tell "refused before looking
    // at the roads" from "looked, but sent nothing". The topic and network lambdas below leave the
    // flag alone.
    ch.hasTcp = [this](const std::string& id) {
      touched = true;
      return lanSessions.count(id) > 0;
    };
    // Succeeds inside the call and ignores the failure handler, as the MQTT lambda does. An error
    // seen in a test therefore did not come from one of these two senders.
    ch.lanPublishDps = [this](const std::string& gwId, const std::string& devId, const Value& dps,
                              VanyxSuccessHandler ok, VanyxFailureError) {
      sent.push_back(Value{{"via", "lan"}, {"gwId", gwId}, {"devId", devId}, {"dps", dps}});
      ok();
    };
    ch.mqttConnectState = [this] {
      touched = true;
      return 2;
    };
    ch.mqttHasSubscribedTopic = [](const std::string&) { return true; };
    ch.hasNetwork = [] { return true; };
    ch.publishMessage = [this](const Value& m, const std::string& id, int64_t protocol, VanyxSuccessHandler ok,
                               VanyxFailureError) {
      sent.push_back(Value{{"via", "mqtt"}, {"devId", id}, {"protocol", protocol}, {"message", m}});
      ok();
    };
    cloud().on("vanyx.m.device.dp.publish", "2.0", [](const CloudCall&) { return CloudReply::ok("cached"); });
  }
  // The channel lambdas capture this fixture, so none of them may run once it is gone; the reset
  // comes before the base class tears down.
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  // Blocks until an answer has arrived, so callers can read the error and the sent list straight
  // away. It uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a
  // value.
  VoidProbe publish(const std::string& devId, const Value& dps, uint64_t mode = 2) {
    VoidProbe probe;
    VanyxSmartDevice::deviceWithDeviceId(devId)->publishDps(dps, mode, probe.done(), probe.failure());
    EXPECT_TRUE(probe.wait());
    return probe;
  }

  // Ids that count as having a LAN session. For a sub-device it is the gateway's id that has to be
  // in here.
  std::set<std::string> lanSessions;
  bool touched = false;
  std::vector<Value> sent;
};

TEST_F(PublishTest, InvalidDpsFailWith3005BeforeAnyChannelIsTouched) {
  cacheDevice(wifiDeviceJson("w1", roadPlan({0, 1, 100})));
  // The third entry pairs DP 1 = true, which is accepted when sent alone, with a refused DP 2: one
  // bad DP fails the whole command rather than being dropped from it. The last gives DP 1 a string
  // where a bool is accepted.
  const Value cases[] = {Value::object(), Value{{"2", 5}}, Value{{"1", true}, {"2", 5}}, Value{{"9", 1}},
                         Value{{"1", "yes"}}};
  for (const auto& dps : cases) {
    auto probe = publish("w1", dps);
    ASSERT_TRUE(probe.error()) << dps.dump();
    EXPECT_EQ(probe.error()->domain, kVanyxDeviceCoreKitErrorDomain);
    EXPECT_EQ(probe.error()->code, 3005);
    EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 102);
  }
  // Checked after the loop, so one stray channel query or send from any of the five cases would
  // show here.
  EXPECT_FALSE(touched);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

TEST_F(PublishTest, TheCachesDpFilterRefusesWith3005AndOptionCode102) {
  // Puts the filter service behind the cache's hook, passing the hook's error reference on as the
  // pointer the service takes. The refusals below must look the same to the caller as those
  // without the hook.
  VanyxDeviceCacheService::hooks().filterDps = [](const Value& dps, const std::string& devId,
                                                  const VanyxSmartSchemaModelList& schema, bool isPublish,
                                                  std::optional<VanyxError>& error) {
    return VanyxDpFilterService::filter(dps, devId, schema, isPublish, &error);
  };
  cacheDevice(wifiDeviceJson("w1", roadPlan({1})));
  for (const Value& dps : {Value{{"2", 5}}, Value::object(), Value{{"9", true}}}) {
    auto probe = publish("w1", dps);
    ASSERT_TRUE(probe.error()) << dps.dump();
    EXPECT_EQ(probe.error()->code, 3005);
    EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 102);
  }
  // Has to be read before the next publish: that one is valid and gets as far as the channels.
  EXPECT_FALSE(touched);
  EXPECT_FALSE(publish("w1", Value{{"1", true}}).error());
  ASSERT_EQ(sent.size(), 1u);
  VanyxDeviceCacheService::hooks().filterDps = {};
}

TEST_F(PublishTest, ModesZeroAndOneUseTheirFixedChannel) {
  // The plan lists 1 before 0 and a LAN session exists, so both roads are open. Mode 1 still goes
  // over MQTT despite the session, and mode 0 over LAN despite the plan's order.
  cacheDevice(wifiDeviceJson("w1", roadPlan({1, 0})));
  lanSessions = {"w1"};
  EXPECT_FALSE(publish("w1", Value{{"1", true}}, 1).error());
  EXPECT_FALSE(publish("w1", Value{{"1", true}}, 0).error());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["via"], "mqtt");
  EXPECT_EQ(sent[1]["via"], "lan");
}

TEST_F(PublishTest, CommunicationTypeListsAreFilteredByThePlan) {
  cacheDevice(wifiDeviceJson("w1", roadPlan({0, 1})));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");

  // An empty list fails before there is anything to filter: 3009 with no option code. The next
  // case has an entry that the filter removes, and option code 103 tells the two apart.
  VoidProbe empty;
  device->publishDps(Value{{"1", true}}, Value::array(), empty.done(), empty.failure());
  ASSERT_TRUE(empty.wait());
  ASSERT_TRUE(empty.error());  // without option code, and on the main queue like every answer
  EXPECT_TRUE(empty.state->allOnMain);
  EXPECT_EQ(empty.error()->code, 3009);
  EXPECT_FALSE(empty.error()->userInfo.contains(std::string(VanyxErrorDpEventOptCodeKey)));

  VoidProbe missing;
  // The plan holds 0 and 1, so filtering {4} leaves no road to try.
  device->publishDps(Value{{"1", true}}, Value::array({4}), missing.done(), missing.failure());
  ASSERT_TRUE(missing.wait());
  ASSERT_TRUE(missing.error());
  EXPECT_EQ(missing.error()->code, 3009);
  EXPECT_EQ(missing.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 103);
  EXPECT_TRUE(missing.state->allOnMain);

  VoidProbe relay;  // 12 is kept although the plan lacks it; the relay is off, so the chain runs out
  device->publishDps(Value{{"1", true}}, Value::array({12}), relay.done(), relay.failure());
  ASSERT_TRUE(relay.wait());
  ASSERT_TRUE(relay.error());
  EXPECT_EQ(relay.error()->code, 1501);
  EXPECT_EQ(relay.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 997);

  // The caller's order counts: 1 comes first in the list, so MQTT carries it. The size of 1 also
  // proves that the three failed calls above sent nothing.
  VoidProbe mqttFirst;
  device->publishDps(Value{{"1", true}}, Value::array({1, 0}), mqttFirst.done(), mqttFirst.failure());
  ASSERT_TRUE(mqttFirst.wait());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["via"], "mqtt");

  // Neither 7 nor 9 gives a usable road, so a plan that exists but offers nothing ends in 3009 as
  // well, here through the mode overload.
  cacheDevice(wifiDeviceJson("w7", roadPlan({7, 9})));
  auto unusable = publish("w7", Value{{"1", true}});
  ASSERT_TRUE(unusable.error());
  EXPECT_EQ(unusable.error()->code, 3009);
}

TEST_F(PublishTest, WithoutAPlanTheDeviceTypeChoosesTheRoad) {
  // A vendor-mesh device (capability bit 11) goes to its kit object, or fails with 3000 without one.
  cacheDevice(Value{{"devId", "vm"}, {"capability", 2048}, {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}});
  // Guards the cases below: 2048 is 1 << 11, and the type derived from it must be 6, the type the
  // fake kit registers for. The publish without a kit has to come before that registration.
  ASSERT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("vm")->deviceType(), 6u);
  auto noKit = publish("vm", Value{{"1", true}});
  ASSERT_TRUE(noKit.error());
  EXPECT_EQ(noKit.error()->code, 3000);
  auto kit = registerFakeKit({6});
  EXPECT_FALSE(publish("vm", Value{{"1", true}}).error());
  EXPECT_EQ(kit->published.size(), 1u);
  // A kit that calls back twice still gives the caller one completion: the first.
  kit->answerTwice = true;
  auto twice = publish("vm", Value{{"1", true}});
  EXPECT_FALSE(twice.error());
  EXPECT_EQ(twice.calls(), 1);
  kit->answerTwice = false;

  // A sub-device whose gateway has a LAN session goes to the gateway; otherwise through the cloud.
  cacheDevice(Value{{"devId", "gw"}, {"isOnline", true}});
  // Has no road plan, so the parent id set on the next line is what leads to the gateway.
  Value sub = wifiDeviceJson("sub");
  sub["parentId"] = "gw";
  cacheDevice(sub);
  lanSessions = {"gw"};
  EXPECT_FALSE(publish("sub", Value{{"1", true}}).error());
  // A size of 1 also shows that the three earlier publishes to "vm" bypassed the LAN and MQTT
  // channels.
  ASSERT_EQ(sent.size(), 1u);
  // The two ids differ on purpose: gwId names the session to use, devId the sub-device the DPs are
  // for.
  EXPECT_EQ(sent[0], (Value{{"via", "lan"}, {"gwId", "gw"}, {"devId", "sub"}, {"dps", {{"1", true}}}}));
  lanSessions.clear();
  EXPECT_FALSE(publish("sub", Value{{"1", true}}).error());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["via"], "mqtt");
}

TEST_F(PublishTest, CodesCustomMessagesCachedDpsAndInfrared) {
  cacheDevice(wifiDeviceJson("w1", roadPlan({1})));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");

  // The schema code "switch" is translated to DP id "1" before sending, as the recorded message
  // shows. An unknown code has no id to translate to and fails with 3005, the code refused DPs
  // get.
  VoidProbe byCode;
  device->publishDpWithCommands(Value{{"switch", true}}, byCode.done(), byCode.failure());
  ASSERT_TRUE(byCode.wait());
  EXPECT_FALSE(byCode.error());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["message"]["dps"], (Value{{"1", true}}));
  VoidProbe badCode;
  device->publishDpWithCommands(Value{{"nope", true}}, badCode.done(), badCode.failure());
  ASSERT_TRUE(badCode.wait());
  ASSERT_TRUE(badCode.error());
  EXPECT_EQ(badCode.error()->code, 3005);
  EXPECT_TRUE(badCode.state->allOnMain);

  Value sub = wifiDeviceJson("sub");
  sub["parentId"] = "gw";
  cacheDevice(sub);
  // A custom message for a sub-device is addressed to its parent: the recorded devId is "gw", not
  // "sub", while the body goes out unchanged.
  VoidProbe custom;
  VanyxSmartDevice::deviceWithDeviceId("sub")->publishCustomMessageWithData(Value{{"reqType", "x"}}, 22, custom.done(),
                                                                           custom.failure());
  ASSERT_TRUE(custom.wait());
  EXPECT_EQ(sent.back(), (Value{{"via", "mqtt"}, {"devId", "gw"}, {"protocol", 22}, {"message", {{"reqType", "x"}}}}));

  // The validity is capped: 200000 goes in and 172800 reaches the cloud. The DPs travel as a JSON
  // string rather than an object, and a device without a parent names itself as gwId.
  OutcomeProbe<Value> cached;
  device->sendCacheDps(Value{{"1", true}}, 200000, 1, cached.success(), cached.failure());
  ASSERT_TRUE(cached.wait());
  EXPECT_EQ(*cached.result(), "cached");
  auto call = cloud().callsTo("vanyx.m.device.dp.publish").at(0);
  EXPECT_EQ(call.version, "2.0");
  EXPECT_EQ(call.postData, (Value{{"devId", "w1"}, {"gwId", "w1"}, {"dps", R"({"1":true})"}, {"reason", "sdk_api"},
                                  {"validity", 172800}, {"dpCacheType", 1}}));
  // The lower end is refused instead of adjusted: a validity of 0 fails with 1501.
  OutcomeProbe<Value> never;
  device->sendCacheDps(Value{{"1", true}}, 0, 1, never.success(), never.failure());
  ASSERT_TRUE(never.wait());
  ASSERT_TRUE(never.error());
  EXPECT_EQ(never.error()->code, 1501);

  VoidProbe infrared;
  device->infraredPublishDps("w1", Value{{"1", false}}, Value{{"1", false}}, infrared.done(), infrared.failure());
  ASSERT_TRUE(infrared.wait());
  EXPECT_FALSE(infrared.error());
  // The caller's success may come before the report reaches the cloud, so the report is awaited
  // separately.
  ASSERT_TRUE(testbed::waitUntil([&] { return !cloud().callsTo("vanyx.m.device.dp.report").empty(); }));
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.dp.report")[0].postData["devId"], "w1");
  VoidProbe unknown;
  device->infraredPublishDps("nobody", Value{{"1", false}}, Value{{"1", false}}, unknown.done(), unknown.failure());
  ASSERT_TRUE(unknown.wait());
  ASSERT_TRUE(unknown.error());
  EXPECT_EQ(unknown.error()->code, 3006);
}

TEST_F(PublishTest, BeaconDpsSentOverMqttAreWrittenIntoTheCache) {
  Value beacon{{"devId", "bc"},
               {"capability", 2097152},
               {"isOnline", true},
               {"pv", "2.2"},
               {"communication", {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})}, {"communicationNode", "bc"}}},
               {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}};
  // Keeps the cached model, to read the DP from it after the publish. The fake channel merely
  // reports success and no device reports back, so the value true can come only from the publish
  // itself.
  auto model = cacheDevice(beacon);
  // 2097152 is 1 << 21, which must yield type 13 for this test to exercise the beacon path.
  ASSERT_EQ(model->deviceType(), 13u);
  EXPECT_FALSE(publish("bc", Value{{"1", true}}).error());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(model->dps()["1"], true);
}

TEST_F(PublishTest, AnswersReachAHostHoldingALockOnceOnTheMainQueueAfterTheCallReturned) {
  // Each case used to answer inside the call, on the host's own thread: a host holding the lock its block
  // takes deadlocked there.
  struct Case {
    const char* name;
    Value dps;
    // Removes the device after its object was obtained, so the publish runs on an object whose
    // cache entry is gone.
    bool removeFirst;
    // 0 stands for success; any other value is the expected error code.
    int64_t code;
    const char* message;  // a part of the error's message
  };
  const std::vector<Case> cases = {
      {"refused DPs", Value{{"1", true}, {"9", 1}}, false, 3005, "DP 9 of device w7 refused by its schema"},
      {"a device gone from the cache", Value{{"1", true}}, true, 3006, "no device w7 in the device cache"},
      {"sent", Value{{"1", true}}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cached anew in each round, because the second case removes w7 and the third needs it back.
    cacheDevice(wifiDeviceJson("w7", roadPlan({1})));
    auto device = VanyxSmartDevice::deviceWithDeviceId("w7");
    ASSERT_TRUE(device);
    if (c.removeFirst) {
      VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("w7");
      // The removal must have taken effect before the publish, or the call could still find the
      // device and succeed.
      testbed::waitForCoreCacheWrites();
    }
    // Held by shared_ptr and captured by value in the answer block, so an extra or late answer
    // still finds it alive.
    struct Seen {
      std::mutex hostLock;
      std::atomic<bool> returned{false};
      std::atomic<int> answers{0};
      std::atomic<bool> afterReturn{false};
      std::atomic<bool> onMain{false};
      std::optional<VanyxError> error;
      std::promise<void> done;
    };
    auto seen = std::make_shared<Seen>();
    auto answer = [seen](std::optional<VanyxError> error) {
      // An answer given inside publishDps would lock this non-recursive mutex a second time on the
      // host's thread. One from another thread waits here until the host lets go, by which time
      // `returned` is set.
      std::lock_guard lock(seen->hostLock);  // the host's own lock, held across the call below
      seen->afterReturn = seen->returned.load();
      seen->onMain = mainQueue()->isCurrent();
      seen->error = std::move(error);
      // Only the first answer fulfils the promise, since a second set_value would throw. Further
      // answers are just counted, so a duplicate shows up as a wrong count.
      if (seen->answers.fetch_add(1) == 0) seen->done.set_value();
    };
    std::thread host([&] {
      std::lock_guard lock(seen->hostLock);
      device->publishDps(
          c.dps, VanyxDevicePublishModeAuto, [answer] { answer(std::nullopt); },
          [answer](const VanyxError& error) { answer(error); });
      seen->returned = true;
    });
    host.join();
    ASSERT_EQ(seen->done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Lets a second answer that is already queued run before the count is compared with 1.
    testbed::drainMainQueue();
    EXPECT_EQ(seen->answers.load(), 1);
    EXPECT_TRUE(seen->afterReturn.load());
    EXPECT_TRUE(seen->onMain.load());
    if (c.code == 0) {
      EXPECT_FALSE(seen->error);
    } else {
      ASSERT_TRUE(seen->error);
      EXPECT_EQ(seen->error->code, c.code);
      EXPECT_NE(seen->error->message.find(c.message), std::string::npos) << seen->error->message;
    }
  }
}

}  // namespace
}  // namespace vanyx
