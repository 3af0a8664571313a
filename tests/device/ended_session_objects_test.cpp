// Device and group objects a host keeps across sign-out do nothing: every call fails with 3006 on the main
// queue and sends nothing, neither to the broker nor to the cloud, even once the user signed in again and
// the MQTT channel is connected anew; a fresh object of the new session works. Against the real broker, a
// simulated cloud device on its own session and the test cloud.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device/group/smart_group.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/cache/group_model.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/session_end.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx {
namespace {

using channeltest::RecordingDelegate;

class EndedSessionObjectsTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    channel().addDelegate(delegate);
    connect();
  }
  void TearDown() override {
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  // Signs in; once the broker knows the session's credentials the MQTT channel connects.
  void connect() {
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); })) << broker->log();
  }
  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  static void cacheDevice(const std::string& devId) {
    Value json{{"devId", devId},
               {"productId", "pid1"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}, Value{{"type", 100}, {"pv", 2.2}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}},
               {"schema", R"([{"id":20,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
  }
  // The cloud calls that name the device or the group in their post data.
  size_t callsNaming(const std::string& id) const {
    size_t count = 0;
    for (const auto& call : fixture.cloud().calls()) {
      if (call.postData.dump().find(id) != std::string::npos) ++count;
    }
    return count;
  }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

using DeviceCall = std::function<void(VanyxSmartDevice&, VanyxSuccessHandler, VanyxFailureError)>;

TEST_F(EndedSessionObjectsTest, AHeldDeviceObjectFailsEveryCallWith3006AndSendsNothingInTheNextSession) {
  auto light = simulatedDevice("held1");
  cacheDevice("held1");
  auto held = VanyxSmartDevice::deviceWithDeviceId("held1");
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->sessionEnded());

  ASSERT_FALSE(signOut());
  EXPECT_TRUE(held->sessionEnded());
  connect();  // the next session, its channel connected
  cacheDevice("held1");
  const size_t callsBefore = callsNaming("held1");

  struct Case {
    const char* what;
    DeviceCall call;
  };
  const Case cases[] = {
      {"publish", [](auto& d, auto ok, auto fail) { d.publishDps(Value{{"20", false}}, ok, fail); }},
      {"publish over the cloud", [](auto& d, auto ok, auto fail) { d.publishDps(Value{{"20", false}}, VanyxDevicePublishModeInternet, ok, fail); }},
      {"publish by type", [](auto& d, auto ok, auto fail) { d.publishDps(Value{{"20", false}}, Value::array({1}), ok, fail); }},
      {"publish by code", [](auto& d, auto ok, auto fail) { d.publishDpWithCommands(Value{{"switch", false}}, ok, fail); }},
      {"custom message", [](auto& d, auto ok, auto fail) { d.publishCustomMessageWithData(Value{{"a", 1}}, 22, ok, fail); }},
      {"cloud publish", [](auto& d, auto ok, auto fail) { d.updateDeviceDpsToCloud("held1", Value{{"20", false}}, ok, fail); }},
      {"rename", [](auto& d, auto ok, auto fail) { d.updateName("kitchen", ok, fail); }},
      {"sync", [](auto& d, auto ok, auto fail) { d.syncWithCloud(ok, fail); }},
      {"remove", [](auto& d, auto ok, auto fail) { d.remove(ok, fail); }},
      {"reset", [](auto& d, auto ok, auto fail) { d.resetFactoryFromCloud(ok, fail); }},
      {"awake", [](auto& d, auto ok, auto fail) { d.awakeDeviceWithSuccess(ok, fail); }},
      {"query DPs", [](auto& d, auto ok, auto fail) {
         d.getInitiativeQueryDpsInfoWithDpsArray(std::nullopt, [ok](const Value&) { ok(); }, fail);
       }},
      {"wifi signal", [](auto& d, auto ok, auto fail) { d.getWifiSignalStrengthWithSuccess(ok, fail); }},
      {"firmware info", [](auto& d, auto ok, auto fail) { d.getFirmwareUpgradeInfo([ok](const auto&) { ok(); }, fail); }},
      {"backup wifi", [](auto& d, auto ok, auto fail) { d.getBackupWifiListWithSuccess([ok](const Value&) { ok(); }, fail); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    channeltest::Outcome outcome;
    c.call(*held, outcome.success(), outcome.failure());
    auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVanyxDeviceCoreKitErrorDomain);
    EXPECT_EQ(error->code, VanyxDeviceCoreErrorMissingInput);
    EXPECT_TRUE(outcome.onMain_);
    EXPECT_EQ(outcome.calls(), 1);
  }

  // A fresh object of the new session reaches the device; it is the only command the device ever got.
  auto fresh = VanyxSmartDevice::deviceWithDeviceId("held1");
  channeltest::Outcome sent;
  fresh->publishDps(Value{{"20", true}}, sent.success(), sent.failure());
  EXPECT_FALSE(sent.get());
  ASSERT_TRUE(light->waitForCommands(1));
  auto commands = light->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].data["dps"], (Value{{"20", true}}));
  EXPECT_EQ(callsNaming("held1"), callsBefore);
}

TEST_F(EndedSessionObjectsTest, AHeldGroupObjectFailsWith3006AndSendsNothing) {
  cacheDevice("gmember1");
  auto group = VanyxSmartGroupModel::modelWithJSON(
      Value{{"id", "7700"}, {"name", "All"}, {"productId", "pid1"}, {"localKey", "gk"}, {"pv", 2.2}});
  ASSERT_TRUE(group);
  VanyxCoreCacheService::sharedInstance().addGroupModel(group);
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
  auto held = VanyxSmartGroup::groupWithGroupId("7700");
  ASSERT_TRUE(held);

  ASSERT_FALSE(signOut());
  connect();
  EXPECT_TRUE(held->sessionEnded());
  const size_t callsBefore = callsNaming("7700");
  using GroupCall = std::function<void(VanyxSmartGroup&, VanyxSuccessHandler, VanyxFailureError)>;
  const std::pair<const char*, GroupCall> cases[] = {
      {"publish", [](auto& g, auto ok, auto fail) { g.publishDps(Value{{"20", true}}, ok, fail); }},
      {"publish by code", [](auto& g, auto ok, auto fail) { g.publishDpCodes(Value{{"switch", true}}, ok, fail); }},
      {"rename", [](auto& g, auto ok, auto fail) { g.updateGroupName("hall", ok, fail); }},
      {"dismiss", [](auto& g, auto ok, auto fail) { g.dismissGroup(ok, fail); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    channeltest::Outcome outcome;
    call(*held, outcome.success(), outcome.failure());
    auto error = outcome.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VanyxDeviceCoreErrorMissingInput);
    EXPECT_TRUE(outcome.onMain_);
  }
  EXPECT_EQ(callsNaming("7700"), callsBefore);
}

}  // namespace
}  // namespace vanyx
