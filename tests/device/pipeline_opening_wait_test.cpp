// The MQTT pipeline's wait for the connection a sign-in is opening, with the channels played by the test: the
// opening is held until the test ends it (connected or not) or lets the wait's bound pass, and the LAN
// sessions, the MQTT sends and the cloud's HTTP publish are recorded.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/pipelines.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

class PipelineOpeningWaitTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
    auto& ch = vanyxDeviceChannels();
    ch.hasTcp = [this](const std::string& id) { return lanSessions.count(id) > 0; };
    ch.lanPublishDps = [this](const std::string&, const std::string& devId, const Value&, VanyxSuccessHandler ok,
                              VanyxFailureError) {
      record("lan " + devId);
      ok();
    };
    ch.hasNetwork = [this] { return network.load(); };
    ch.mqttConnectState = [this] { return network ? 2 : 0; };
    ch.mqttHasSubscribedTopic = [](const std::string&) { return true; };
    ch.publishMessage = [this](const Value&, const std::string& devId, int64_t, VanyxSuccessHandler ok,
                               VanyxFailureError) {
      record("mqtt " + devId);
      ok();
    };
    ch.afterMqttConnectionOpening = [this](Duration, std::function<void(bool)> then) {
      std::lock_guard lock(mutex);
      waiters.push_back(std::move(then));
    };
    cloud().on("vanyx.m.device.dp.publish", "1.0", [this](const CloudCall& call) {
      record("http " + call.postData.value("devId", std::string()));
      return CloudReply::ok(true);
    });
  }
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  void record(std::string road) {
    std::lock_guard lock(mutex);
    sent.push_back(std::move(road));
  }
  std::vector<std::string> roads() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return sent;
  }
  // Starts a chain of `types` for the device while its connection is being opened; the chain is kept.
  VoidProbe publishWhileOpening(const std::string& devId, std::vector<uint64_t> types) {
    chain.clear();
    for (auto t : types) {
      auto p = vanyxMakePipeline(t);
      if (!chain.empty()) chain.back()->setNextPipeline(p);
      chain.push_back(p);
    }
    chain.front()->setDevice(VanyxSmartDevice::deviceWithDeviceId(devId));
    VoidProbe probe;
    chain.front()->publishDps(Value{{"1", true}}, probe.done(), probe.failure());
    testbed::drainMainQueue();
    return probe;
  }
  // Ends the wait as the opening would: its report (`boundPassed` false) or its bound.
  void endWait(bool boundPassed) {
    std::vector<std::function<void(bool)>> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(waiters);
    }
    for (auto& then : ready) then(boundPassed);
  }
  size_t waiting() {
    std::lock_guard lock(mutex);
    return waiters.size();
  }

  std::set<std::string> lanSessions;
  std::atomic<bool> network{false};
  std::mutex mutex;
  std::vector<std::string> sent;                    // guarded by mutex
  std::vector<std::function<void(bool)>> waiters;  // guarded by mutex
  std::vector<std::shared_ptr<VanyxSmartPipeline>> chain;
};

// How the wait ends decides the road of a cloud device whose plan is MQTT alone.
TEST_F(PipelineOpeningWaitTest, TheWaitsEndChoosesTheRoad) {
  cacheDevice(wifiDeviceJson("c1", roadPlan({1}, "c1")));
  struct Case {
    const char* name;
    bool connected;  // the opening's report left a connection
    bool boundPassed;
    std::vector<std::string> roads;
    const char* failure;  // a part of the failure's message; none: delivered
  };
  const Case cases[] = {
      {"connected", true, false, {"mqtt c1"}, nullptr},
      // The cloud's HTTP road, as once the opening has ended: the device service sends without MQTT.
      {"still opening at the bound", false, true, {"http c1"}, nullptr},
      {"ended without a connection", false, false, {}, "no MQTT connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    network = false;
    {
      std::lock_guard lock(mutex);
      sent.clear();
    }
    auto probe = publishWhileOpening("c1", {1});
    ASSERT_EQ(waiting(), 1u);
    EXPECT_EQ(probe.calls(), 0);
    network = c.connected;
    endWait(c.boundPassed);
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(roads(), c.roads);
    if (c.failure) {
      ASSERT_TRUE(probe.error());
      EXPECT_EQ(probe.error()->code, 1501);
      EXPECT_EQ(vanyxErrorOptCode(*probe.error()), kVanyxPipelineOptHandedOver);
      EXPECT_NE(probe.error()->message.find(c.failure), std::string::npos) << probe.error()->message;
    } else {
      EXPECT_FALSE(probe.error()) << probe.error()->message;
    }
  }
}

// A Matter kit ahead of MQTT that sent the command, failed and handed over is not asked again when the wait
// ends: the command goes on from MQTT.
TEST_F(PipelineOpeningWaitTest, AKitThatSentIsNotAskedAgainWhenTheWaitEnds) {
  Value matter = wifiDeviceJson("mt", roadPlan({8, 1}, "mt"));
  matter["accessType"] = 1;
  cacheDevice(matter);
  auto kit = registerFakeKit({}, true);
  kit->fail = true;
  auto probe = publishWhileOpening("mt", {8, 1});
  ASSERT_EQ(waiting(), 1u);
  network = true;
  endWait(false);
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_EQ(roads(), std::vector<std::string>{"mqtt mt"});
  std::lock_guard lock(kit->mutex);
  EXPECT_EQ(kit->published.size(), 1u);
}

// With the plan MQTT, then LAN, the LAN road after MQTT is watched too: its session opening during the wait
// carries the command at once, before the connection had a say.
TEST_F(PipelineOpeningWaitTest, ALanSessionAfterMqttThatOpensDuringTheWaitCarriesTheCommandAtOnce) {
  cacheDevice(wifiDeviceJson("ml", roadPlan({1, 0}, "ml")));
  auto probe = publishWhileOpening("ml", {1, 0});
  ASSERT_EQ(waiting(), 1u);
  EXPECT_TRUE(roads().empty());
  lanSessions.insert("ml");
  NotificationCenter::defaultCenter().post(kNotificationDeviceOnlineUpdate, Value("ml"));
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
  EXPECT_EQ(roads(), std::vector<std::string>{"lan ml"});
  endWait(false);  // the opening's late report sends nothing more
  EXPECT_EQ(roads(), std::vector<std::string>{"lan ml"});
  EXPECT_EQ(probe.calls(), 1);
}

// A road after MQTT that already reaches the device is no road that opened: the command keeps waiting for
// the connection the plan puts first.
TEST_F(PipelineOpeningWaitTest, AnOpenRoadAfterMqttDoesNotEndTheWait) {
  struct Case {
    const char* name;
    std::vector<uint64_t> types;
  };
  const Case cases[] = {{"the cloud's HTTP road", {1, 100}}, {"an open LAN session", {1, 0}}};
  lanSessions.insert("mo");
  cacheDevice(wifiDeviceJson("mo", roadPlan({1, 0, 100}, "mo")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      sent.clear();
    }
    network = false;
    auto probe = publishWhileOpening("mo", c.types);
    NotificationCenter::defaultCenter().post(kNotificationDeviceOnlineUpdate, Value("mo"));
    testbed::drainMainQueue();
    EXPECT_EQ(probe.calls(), 0);
    EXPECT_TRUE(roads().empty());
    network = true;
    endWait(false);
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.error());
    EXPECT_EQ(roads(), std::vector<std::string>{"mqtt mo"});
  }
}

}  // namespace
}  // namespace vanyx
