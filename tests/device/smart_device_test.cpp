/*
 * Exercises the device object from the outside: notifications and cache updates go in, and a
 * recording delegate shows which callbacks come out, in which order and on which thread. Outgoing
 * work is caught by replacing the channel hooks, so no broker or LAN session is needed. Callbacks
 * arrive through the main queue, hence a test triggers something, drains the queue by taking the
 * recorded calls, and then compares. The device classes and model hooks are process-wide, so what
 * a test registers has to be undone.
 */
#include "device_model/device_errors.h"
#include "device/device_test_support.h"
#include "device/fake_kit.h"
#include "device/smart_device.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "foundation/clock.h"

namespace vanyx {
namespace {

// Records delegate calls by name, and whether each ran on main.
class SmartDeviceRecordingDelegate : public VanyxSmartDeviceDelegate {
 public:
  void deviceInfoUpdate(VanyxSmartDevice&) override { add("info", Value()); }
  void deviceOnlineUpdate(VanyxSmartDevice&) override { add("online", Value()); }
  void deviceRemoved(VanyxSmartDevice&) override { add("removed", Value()); }
  void dpsUpdate(VanyxSmartDevice&, const Value& dps) override { add("dps", dps); }
  void dpCommandsUpdate(VanyxSmartDevice&, const Value& codes) override { add("dpCommands", codes); }
  // Opts in to dpCommandsUpdate, which the delegate test expects right after the raw dps.
  bool wantsDpCommands() const override { return true; }
  // Keeps the id of the device object called and the id inside the message apart, because the two
  // can differ for custom messages.
  void didReceiveCustomMessage(VanyxSmartDevice& d, const VanyxSmartMQTTMessageModel& m) override {
    add("custom", Value{{"on", d.devId()}, {"protocol", m.protocol}, {"devId", m.devId}, {"data", m.data}});
  }
  void signal(VanyxSmartDevice&, const std::string& s) override { add("signal", s); }
  void groupOTAStatusModel(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    add("groupOTA", Value{{"type", m.type}, {"progress", m.progress}, {"groupId", m.groupId}});
  }
  void firmwareUpgradeStatusModel(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    add("statusModel", Value{{"type", m.type}, {"status", m.upgradeStatus}});
  }
  void otaUpdateStatusChanged(VanyxSmartDevice&, const VanyxSmartFirmwareUpgradeStatusModel& m) override {
    // A missing error is recorded as 0, so a test can compare one number in either case.
    add("otaChanged", Value{{"type", m.type}, {"progress", m.progress}, {"error", m.error ? m.error->code : 0}});
  }
  void upgradeStatus(VanyxSmartDevice&, int64_t type, uint64_t status) override {
    add("upgradeStatus", Value{{"type", type}, {"status", status}});
  }
  void deviceFirmwareUpgrading(VanyxSmartDevice&, int64_t type) override { add("upgrading", type); }
  void firmwareUpgradeProgress(VanyxSmartDevice&, int64_t type, double progress) override {
    add("progress", Value{{"type", type}, {"progress", progress}});
  }

  // Returns the calls since the last take and leaves the list empty. The drain has to come before
  // the lock: queued callbacks end in add(), which takes the same non-recursive mutex, so draining
  // under the lock would deadlock.
  std::vector<std::pair<std::string, Value>> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& c : take()) out.push_back(c.first);
    return out;
  }
  // Goes from true to false and never back, so a single callback off the main thread is still
  // visible at the end.
  bool onMain = true;

 private:
  void add(std::string name, Value v) {
    std::lock_guard lock(mutex);
    if (!isMainThread()) onMain = false;
    calls.emplace_back(std::move(name), std::move(v));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> calls;
};

// Resets the registered device classes on both sides of a test, so a fake kit from one test cannot
// be found by another.
class SmartDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxResetDeviceClassesForTesting();
  }
  void TearDown() override {
    VanyxResetDeviceClassesForTesting();
    DeviceTest::TearDown();
  }
  std::shared_ptr<SmartDeviceRecordingDelegate> delegate = std::make_shared<SmartDeviceRecordingDelegate>();
};

TEST_F(SmartDeviceTest, OnlyCachedDevicesGetAnObject) {
  EXPECT_FALSE(VanyxSmartDevice::deviceWithDeviceId(""));
  EXPECT_FALSE(VanyxSmartDevice::deviceWithDeviceId("nobody"));
  cacheDevice(wifiDeviceJson("w1"));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->deviceModel()->name(), "lamp");
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("w1");
  // The removal is queued; an empty block run synchronously on the same serial queue returns only
  // after it has been done.
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
  EXPECT_FALSE(device->deviceModel());  // read again on every access
}

// Sends the same kinds of change for w1 and w2 and expects only those of w1, in the order they
// were made.
TEST_F(SmartDeviceTest, DelegateReceivesDpOnlineInfoAndRemovalChangesOfItsOwnDeviceOnMain) {
  cacheDevice(wifiDeviceJson("w1"));
  cacheDevice(wifiDeviceJson("w2"));
  // Stands in for the translation from DP ids to codes: a report of {"1": true} becomes {"switch":
  // true}, which is the content expected in dpCommands.
  VanyxSmartDeviceModel::hooks().standardizeReport = [](const Value& dps, const VanyxSmartDeviceModel&) {
    return std::optional<Value>(Value{{"switch", dps.value("1", Value())}});
  };
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  // Taken as a difference, since other objects may already observe this name. Two setDelegate
  // calls must add one observer; a second one would deliver each change twice.
  const size_t before = NotificationCenter::defaultCenter().observerCount(kNotificationDeviceDpsUpdate);
  device->setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate>());  // a first call with none still registers
  device->setDelegate(delegate);
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kNotificationDeviceDpsUpdate), before + 1);

  VanyxDeviceUtils::deviceDpsUpdate("w2", "w2", Value{{"1", true}}, Value::object(), std::nullopt);  // another device
  VanyxDeviceUtils::deviceDpsUpdate("w1", "w1", Value{{"1", true}}, Value::object(), std::string("lan"));
  VanyxDeviceUtils::deviceOnlineUpdate("w1");
  VanyxDeviceUtils::gatewayInfoUpdate("w1");
  VanyxDeviceUtils::gatewayInfoUpdate("w2");
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayRemoved, Value{{"gwId", "w1"}, {"homeId", 1}});
  auto calls = delegate->take();
  // Five calls from four changes of w1, because the DP update gives both dps and dpCommands. The
  // two changes of w2 add nothing.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (std::pair<std::string, Value>{"dps", Value{{"1", true}}}));
  EXPECT_EQ(calls[1], (std::pair<std::string, Value>{"dpCommands", Value{{"switch", true}}}));
  EXPECT_EQ(calls[2].first, "online");
  EXPECT_EQ(calls[3].first, "info");
  EXPECT_EQ(calls[4].first, "removed");
  EXPECT_TRUE(delegate->onMain);
  // The hook is static, so it would otherwise go on translating reports in later tests.
  VanyxSmartDeviceModel::hooks().standardizeReport = nullptr;
}

// Custom messages are matched by protocol and not by device: both posts name w9, which is not even
// cached, and still reach listeners on w1 and w2.
TEST_F(SmartDeviceTest, CustomMessagesReachListenersOfTheirProtocolOnEveryDeviceObject) {
  cacheDevice(wifiDeviceJson("w1"));
  cacheDevice(wifiDeviceJson("w2"));
  cacheDevice(wifiDeviceJson("w3"));
  auto d1 = VanyxSmartDevice::deviceWithDeviceId("w1");
  auto d2 = VanyxSmartDevice::deviceWithDeviceId("w2");
  auto d3 = VanyxSmartDevice::deviceWithDeviceId("w3");  // no listeners: no call
  auto other = std::make_shared<SmartDeviceRecordingDelegate>();
  d1->addDelegate(delegate, 5);
  d1->addDelegate(delegate, 5);  // once
  d2->addDelegate(other, 5);
  d2->addDelegate(other, 22);
  // Takes away the registration for 22 only. The same delegate stays registered for 5, as its
  // single call at the end shows.
  d2->removeDelegate(other, 22);
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      "kNotificationMQTTMessage", Value{{"devId", "w9"}, {"message", {{"dps", {{"1", true}}}}}, {"protocol", 5}, {"type", "x"}});
  // No listener for 22 is left by now, so this post must not add a call anywhere.
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      "kNotificationMQTTMessage", Value{{"devId", "w9"}, {"message", Value::object()}, {"protocol", 22}, {"type", ""}});
  auto mine = delegate->take();
  // One call although the delegate was added twice for protocol 5.
  ASSERT_EQ(mine.size(), 1u);
  // "on" is the object that was called, w1, while devId stays the one from the message, w9. The
  // data is the content of the posted "message" field.
  EXPECT_EQ(mine[0].second, (Value{{"on", "w1"}, {"protocol", 5}, {"devId", "w9"}, {"data", {{"dps", {{"1", true}}}}}}));
  auto theirs = other->take();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].second["on"], "w2");
  (void)d3;
}

// Follows a series of posts on one device object. Each take() empties the record, so the call
// counts belong to the latest post or pair of posts; the model's upgrading flag, however, carries
// over from step to step.
TEST_F(SmartDeviceTest, FirmwareStatusAndProgress) {
  cacheDevice(wifiDeviceJson("w1"));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  device->setDelegate(delegate);
  // The status payload travels as the third argument with an empty second one, whereas the
  // progress notification further down carries its payload in the second.
  auto post = [](Value info) {
    VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationFirmwareUpgrade", Value(), std::move(info));
  };
  post(Value{{"devId", "w1"}, {"type", 2}, {"firmwareType", 5}, {"status", 2}});
  auto calls = delegate->take();
  ASSERT_EQ(calls.size(), 4u);
  // The type seen by the delegate is neither number posted (type 2, firmwareType 5). In the posts
  // whose type is checked here, those with a devId give 9 and those with a gwId alone give 0.
  EXPECT_EQ(calls[0].second, (Value{{"type", 9}, {"status", 2}}));
  // No progress was posted, which shows as -1, and no error, which the recorder writes as 0.
  EXPECT_EQ(calls[1].second, (Value{{"type", 9}, {"progress", -1}, {"error", 0}}));
  EXPECT_EQ(calls[2].first, "upgradeStatus");
  EXPECT_EQ(calls[3].first, "upgrading");
  // A plain status 2 also sets the flag on the cached model, besides making the "upgrading" call.
  EXPECT_TRUE(device->deviceModel()->upgrading());

  // With a groupId the post yields the group callback alone; none of the four callbacks of the
  // first post is made.
  post(Value{{"gwId", "w1"}, {"type", 1}, {"status", 4}, {"groupId", 3}});
  calls = delegate->take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<std::string, Value>{"groupOTA", Value{{"type", 0}, {"progress", -1}, {"groupId", 3}}}));

  // Cleared by hand, as the first post left it true and the check below would otherwise prove
  // nothing.
  device->deviceModel()->setUpgrading(false);
  // Same status 2 as the first post, but with upgradeMode 1: two calls instead of four, a progress
  // of 90, and the upgrading flag stays false.
  post(Value{{"gwId", "w1"}, {"status", 2}, {"upgradeMode", 1}});
  calls = delegate->take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].second["progress"], 90);
  EXPECT_FALSE(device->deviceModel()->upgrading());

  post(Value{{"gwId", "w1"}, {"status", 7}});
  calls = delegate->take();
  // Status 7 is reported as a failure: the second call carries error 5018 in its model.
  EXPECT_EQ(calls[1].second["error"], 5018);

  // Both progress posts are made before one take, so entries 0 and 1 belong to the first and
  // entries 2 and 3 to the second.
  VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationFirmwareUpgradeProgress",
                                                      Value{{"gwId", "w1"}, {"devId", "x"}, {"progress", 42.5}});
  VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationFirmwareUpgradeProgress",
                                                      Value{{"gwId", "w1"}, {"progress", 50}});
  calls = delegate->take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].second, (Value{{"type", 9}, {"progress", 42.5}}));
  // The 42.5 posted arrives as the whole number 42 in the first call and keeps its fraction in the
  // second, which passes the progress as a double.
  EXPECT_EQ(calls[0].second["progress"], 42);
  EXPECT_EQ(calls[3].second, (Value{{"type", 0}, {"progress", 50.0}}));
}

// Runs one query that is answered and one that is not. In both, exactly one handler call is
// allowed, whichever of answer and time-out comes first.
TEST_F(SmartDeviceTest, SignalQueryAnswersOnceOrTimesOut) {
  // Time-outs run on this clock, so the test decides when they are due and does not have to wait
  // for them.
  ManualClock clock(std::chrono::system_clock::now());
  cacheDevice(wifiDeviceJson("w1"));
  std::vector<Value> sent;
  vanyxDeviceChannels().publishMessage = [&](const Value& m, const std::string& id, int64_t protocol,
                                            VanyxSuccessHandler ok, VanyxFailureError) {
    sent.push_back(Value{{"m", m}, {"id", id}, {"p", protocol}});
    // An accepted publish is not yet an answer: the second query gets the same ok and still ends
    // in a time-out.
    if (ok) ok();
  };
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  device->setDelegate(delegate);

  OutcomeProbe<int32_t> answered;
  device->getRSSIWithDevice("w1", answered.success(), answered.failure());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Value{{"m", {{"reqType", "sigQry"}}}, {"id", "w1"}, {"p", 22}}));
  // The reading is in the second argument and the sending device in the third.
  VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationCustomMessage",
                                                      Value{{"reqType", "sigQry"}, {"data", {{"signal", -47}}}},
                                                      Value{{"devId", "w1"}});
  ASSERT_TRUE(answered.wait());
  // Goes beyond the time-out, for which 2 seconds are enough further down, to show that an
  // answered query does not fail afterwards.
  clock.advanceSeconds(3);
  testbed::drainMainQueue();
  EXPECT_EQ(answered.calls(), 1);
  EXPECT_EQ(*answered.result(), -47);
  auto calls = delegate->take();
  ASSERT_EQ(calls.size(), 1u);
  // The success handler gets the number -47, the delegate the same reading as a string.
  EXPECT_EQ(calls[0], (std::pair<std::string, Value>{"signal", "-47"}));

  OutcomeProbe<int32_t> silent;
  device->getRSSIWithDevice("w1", silent.success(), silent.failure());
  clock.advanceSeconds(2);
  ASSERT_TRUE(silent.wait());
  EXPECT_EQ(silent.calls(), 1);
  ASSERT_TRUE(silent.error());
  EXPECT_EQ(silent.error()->code, 1501);
  EXPECT_EQ(silent.error()->message, "wifi signal query timeout");
}

// Looks up the kit object for three kinds of device: one whose type no kit covers, a mesh device
// covered by type 12, and a Matter device.
TEST_F(SmartDeviceTest, KitObjectComesFromTheRegistryAndIsKeptOnceFound) {
  cacheDevice(wifiDeviceJson("w1"));
  Value sig{{"devId", "sig1"}, {"capability", 32768}, {"nodeId", "01"}};
  cacheDevice(sig);
  // Confirms the premise that this JSON gives type 12, one of the two types the fake kit is
  // registered for below.
  ASSERT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("sig1")->deviceType(), 12u);
  auto wifi = VanyxSmartDevice::deviceWithDeviceId("w1");
  EXPECT_FALSE(wifi->batchedDevice());
  registerFakeKit({11, 12});
  EXPECT_FALSE(wifi->batchedDevice());  // searched again, still none
  auto mesh = VanyxSmartDevice::deviceWithDeviceId("sig1");
  auto kit = mesh->batchedDevice();
  ASSERT_TRUE(kit);
  EXPECT_TRUE(std::dynamic_pointer_cast<FakeKitDevice>(kit));
  // The second access returns the same object rather than building another.
  EXPECT_EQ(mesh->batchedDevice(), kit);

  // A Matter device is asked of the Matter variant only.
  Value matter = wifiDeviceJson("mt1");
  matter["accessType"] = 1;
  cacheDevice(matter);
  auto matterDevice = VanyxSmartDevice::deviceWithDeviceId("mt1");
  EXPECT_FALSE(matterDevice->batchedDevice());
  registerFakeKit({}, true);
  // This object found nothing just before, so an empty search is not remembered; a kit registered
  // later is still picked up.
  EXPECT_TRUE(matterDevice->batchedDevice());
}

// The subscribe hook writes "+" and the unsubscribe hook "-" before the topic, so one list shows
// what reached the channel and in which order.
TEST_F(SmartDeviceTest, AppTopicsGoToTheMqttChannelAndAnEmptyTopicIsRefused) {
  cacheDevice(wifiDeviceJson("w1"));
  std::vector<std::string> calls;
  vanyxDeviceChannels().mqttSubscribe = [&](const std::string& topic, const Value& info, VanyxSuccessHandler ok,
                                            VanyxFailureError) {
    calls.push_back("+" + topic + info.dump());
    ok();
  };
  vanyxDeviceChannels().mqttUnsubscribe = [&](const std::string& topic, VanyxSuccessHandler ok, VanyxFailureError) {
    calls.push_back("-" + topic);
    ok();
  };
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  VoidProbe sub, unsub, empty;
  device->subscribeToTopic("app/topic", sub.done(), sub.failure());
  device->unsubscribeToTopic("app/topic", unsub.done(), unsub.failure());
  device->subscribeToTopic("", empty.done(), empty.failure());
  // Two entries for three requests: the empty topic was refused before the hook. The {} is the
  // info object passed along with a subscription.
  EXPECT_EQ(calls, (std::vector<std::string>{"+app/topic{}", "-app/topic"}));
  // The empty topic was asked for last, so once its answer has come on that queue, the earlier two
  // have run as well.
  ASSERT_TRUE(empty.wait());  // every answer comes on the main queue
  EXPECT_EQ(sub.calls(), 1);
  EXPECT_EQ(unsub.calls(), 1);
  ASSERT_TRUE(empty.error());
  EXPECT_EQ(empty.error()->code, 1501);
}

// Covers the three results: 0 with a LAN session, 1 when online without one, 2 when offline.
TEST_F(SmartDeviceTest, OnlineModeFollowsTheGatewaysLanSession) {
  cacheDevice(Value{{"devId", "gw"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "sub"}, {"parentId", "gw"}, {"isOnline", false}});
  cacheDevice(Value{{"devId", "cloudy"}, {"isOnline", true}});
  cacheDevice(Value{{"devId", "off"}, {"isOnline", false}});
  // True for the gateway's id only. The sub-device is marked offline and has no session of its
  // own, so its 0 can only come from its parentId.
  vanyxDeviceChannels().hasTcp = [](const std::string& id) { return id == "gw"; };
  EXPECT_EQ(VanyxSmartDevice::deviceWithDeviceId("sub")->onlineMode(), 0u);
  EXPECT_EQ(VanyxSmartDevice::deviceWithDeviceId("cloudy")->onlineMode(), 1u);
  EXPECT_EQ(VanyxSmartDevice::deviceWithDeviceId("off")->onlineMode(), 2u);
}

}  // namespace
}  // namespace vanyx
