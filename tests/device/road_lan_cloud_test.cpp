// The road of one command against real peers: a simulated LAN device on loopback behind the real LAN
// service, and the HTTPS test cloud.
#include "device_model/device_errors.h"
#include "device/device_test_support.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "foundation/anti_replay_service.h"
#include "foundation/clock.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "platform/net/network_interfaces.h"
#include "sdk/smart_sdk.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

const std::string kBroadcastKey = "broadcast-key-16";

class RoadTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxAntiReplayService::sharedInstance().resetForTesting();
    // The hooks the modules installed (once per process), for tests that follow them end to end.
    static const VanyxSocketServiceHooks installed = VanyxSocketService::hooks();
    registeredLanHooks = installed;
    VanyxSocketService::hooks() = {};
    VanyxSocketService::hooks().mqttConnectState = [] { return 0; };
    testbed::useOneLoopbackInterface("eth-test", "127.0.0.5");
    testbed::keepLanServiceOnLoopback(*service, tcpPort);
    service->registWithUniversal(true, "uid-1", std::string("zigbee-key-16byt"), kBroadcastKey,
                                 std::string("send-key-16bytes"));
    // The device layer talks to this LAN service and to the registered message service.
    useRegisteredChannels();
    auto& ch = vanyxDeviceChannels();
    ch.hasTcp = [this](const std::string& id) { return service->hasTcp(id); };
    ch.lanPublishDps = [this](const std::string& gwId, const std::string& devId, const Value& dps,
                              VanyxSuccessHandler ok, VanyxFailureError fail) {
      service->deviceDpPublish(gwId, devId, dps, [ok](const Value&) { ok(); }, fail);
    };
    ch.mqttConnectState = [] { return 0; };  // no broker in these tests
    cloud().on("vanyx.m.device.dp.publish", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  }
  void TearDown() override {
    service->stop();
    testbed::drainMainQueue();
    VanyxSocketService::hooks() = {};
    vanyxsdk_setInterfaceLister({});
    DeviceTest::TearDown();
  }

  std::unique_ptr<testbed::SimulatedLanDevice> lanDevice(const std::string& devId) {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = devId;
    o.version = "3.3";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    o.broadcastKey = Bytes(kBroadcastKey.begin(), kBroadcastKey.end());
    o.reportTimeBase = static_cast<int64_t>(Clock::wallSecondsSince1970());
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    return d;
  }
  bool discover(testbed::SimulatedLanDevice& d) {
    d.sendDiscovery(0, "127.0.0.1", channel->boundUdpPort(service->settings().discoveryPorts[0]));
    return testbed::waitUntil([&] { return service->hasTcp(d.options().devId); }, std::chrono::seconds(10));
  }
  std::shared_ptr<VanyxSmartDeviceModel> cacheLamp(const std::string& devId, Value plan) {
    Value json = wifiDeviceJson(devId, plan);
    json["isOnline"] = true;
    return cacheDevice(json);
  }
  VoidProbe publish(const std::string& devId, const Value& dps) {
    VoidProbe probe;
    VanyxSmartDevice::deviceWithDeviceId(devId)->publishDps(dps, probe.done(), probe.failure());
    EXPECT_TRUE(probe.wait());
    return probe;
  }

  ManualClock clock{std::chrono::system_clock::now()};
  VanyxSocketServiceHooks registeredLanHooks;
  uint16_t tcpPort = testbed::freeTcpPort();
  std::shared_ptr<VanyxSmartSocketChannel> channel = VanyxSmartSocketChannel::create();
  std::shared_ptr<VanyxSocketService> service = VanyxSocketService::create(channel);
};

TEST_F(RoadTest, PlanLanMqttCloudSendsOverTheLanWhileTheDeviceIsReachableThere) {
  auto sim = lanDevice("lan1");
  cacheLamp("lan1", roadPlan({0, 1, 100}, "lan1"))->setLocalKey(sim->options().localKey);
  ASSERT_TRUE(discover(*sim));
  auto probe = publish("lan1", Value{{"1", false}});
  ASSERT_EQ(probe.calls(), 1);
  EXPECT_FALSE(probe.error());
  ASSERT_TRUE(testbed::waitUntil([&] { return sim->lastCommandDps() == Value{{"1", false}}; }, std::chrono::seconds(10)));
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.dp.publish").empty());
}

TEST_F(RoadTest, WithoutLanAndMqttTheCloudApiSendsAndTheDpNotificationFollows) {
  // The device is cloud online, but the MQTT channel is down: the MQTT pipeline posts to the cloud API.
  cacheLamp("w1", roadPlan({0, 1, 100}, "w1"));
  vanyxDeviceChannels().hasNetwork = [] { return true; };
  cloud().on("vanyx.m.device.get", "4.1", [](const CloudCall&) {
    return CloudReply::ok(Value{{"devId", "w1"}, {"productId", "pid1"}, {"dps", {{"1", true}}}});
  });
  NotificationLog log({kNotificationDeviceDpsUpdate});
  auto probe = publish("w1", Value{{"1", true}});
  EXPECT_FALSE(probe.error());
  auto calls = cloud().callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData["devId"], "w1");
  EXPECT_TRUE(calls[0].signatureValid);
  clock.advanceSeconds(1);
  std::vector<std::pair<std::string, Value>> notes;
  ASSERT_TRUE(testbed::waitUntil([&] {
    for (auto& n : log.take()) notes.push_back(n);
    return !notes.empty();
  }));
  EXPECT_EQ(notes[0].second["devId"], "w1");
  EXPECT_EQ(notes[0].second["dps"], (Value{{"1", true}}));
  EXPECT_TRUE(log.allOnMain());
}

TEST_F(RoadTest, ExhaustedChainFailsWith1501AndNamesTheLastPipeline) {
  auto model = cacheLamp("w2", roadPlan({0, 1}, "w2"));
  model->setIsOnline(false);
  auto probe = publish("w2", Value{{"1", true}});
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->domain, "com.vanyx.www");
  EXPECT_EQ(probe.error()->code, 1501);
  EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventOptCodeKey)], 100);
  EXPECT_EQ(probe.error()->userInfo[std::string(VanyxErrorDpEventPipelineKey)], 1);
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

class DpDelegate : public VanyxSmartDeviceDelegate {
 public:
  void dpsUpdate(VanyxSmartDevice& device, const Value& dps) override {
    std::lock_guard lock(mutex);
    onMain = onMain && isMainThread();
    received.emplace_back(device.devId(), dps);
  }
  std::mutex mutex;
  bool onMain = true;
  std::vector<std::pair<std::string, Value>> received;
};

TEST_F(RoadTest, ALanReportReachesTheDeviceDelegateOnMain) {
  auto sim = lanDevice("lan2");
  cacheLamp("lan2", roadPlan({0, 1, 100}, "lan2"))->setLocalKey(sim->options().localKey);
  ASSERT_TRUE(discover(*sim));
  auto device = VanyxSmartDevice::deviceWithDeviceId("lan2");
  auto delegate = std::make_shared<DpDelegate>();
  device->setDelegate(delegate);
  sim->sendReport(Value{{"1", false}});
  // The session's first query answer may arrive too; the report is the update that carries false.
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    std::lock_guard lock(delegate->mutex);
    for (auto& [id, dps] : delegate->received) {
      if (id == "lan2" && dps.value("1", Value()) == false) return true;
    }
    return false;
  }, std::chrono::seconds(10)));
  std::lock_guard lock(delegate->mutex);
  EXPECT_TRUE(delegate->onMain);
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

TEST_F(RoadTest, ALanSessionThatDropsAndComesBackQuicklyIsRecordedAsAnUnstableLink) {
  const Value config{{"enable", true}, {"checkLan", true}, {"l_a_time", 10}, {"l_w_time", 5}, {"l_b_time", 60}};
  VanyxSmartSDK::sharedInstance().setValue(Value(config.dump()), kVanyxDpBuriedConfigKey);
  VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
  auto& analysis = VanyxDpEventErrorAnalysis::sharedInstance();
  analysis.resetForTesting();
  auto& hooks = VanyxSocketService::hooks();
  hooks.monitorUnstableLan = registeredLanHooks.monitorUnstableLan;
  hooks.stopMonitorLan = registeredLanHooks.stopMonitorLan;

  auto sim = lanDevice("flap1");
  cacheLamp("flap1", roadPlan({0, 1}, "flap1"))->setLocalKey(sim->options().localKey);
  ASSERT_TRUE(discover(*sim));
  sim->dropConnection();
  ASSERT_TRUE(testbed::waitUntil([&] { return !service->hasTcp("flap1"); }, std::chrono::seconds(10)));
  clock.advanceSeconds(1);
  ASSERT_TRUE(discover(*sim));
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto info = analysis.safeGetLanLinkInfo("flap1");
    return info && info->lastUnstables.size() == 1;
  }, std::chrono::seconds(10)));
  EXPECT_TRUE(analysis.checkLastUnstableLan("flap1"));

  service->stop();  // the LAN service stops listening: the link records go
  EXPECT_TRUE(testbed::waitUntil([&] { return !analysis.safeGetLanLinkInfo("flap1"); }, std::chrono::seconds(10)));
  VanyxSmartSDK::sharedInstance().setValue(Value(), kVanyxDpBuriedConfigKey);
  VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
}

}  // namespace
}  // namespace vanyx
