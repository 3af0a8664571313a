// Group roads over the real broker: a signed-in user's MQTT channel, a simulated Zigbee gateway on its own
// session, and the test cloud's group world. Zigbee commands and member edits reach the gateway, its answers
// reach the group's delegate, a Wi-Fi group still goes through the cloud, and a group-record message from
// the cloud refreshes the group through the hooks the device module fills.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device_model/cache/device_cache_service.h"
#include "device/group/group_test_support.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx {
namespace {

class GroupMqttTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();

    testbed::SimulatedMqttDeviceOptions o;
    o.devId = "gw1";
    o.pv = 2.2;
    o.userName = "sim-gateway";
    o.password = "sim-password";
    gateway = std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
    cacheGateway();
    // The gateway's answers come on its own topic, which the app subscribes once the gateway is cached.
    ASSERT_TRUE(testbed::waitUntil(
        [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/gw1"); }));
    grouptest::cacheGroup(grouptest::groupJson(102, 2), {"z1", "z2"});
    grouptest::cacheZigbeeMember("z1", "node1", Value{{"1", false}});
    grouptest::cacheZigbeeMember("z2", "node2", Value{{"1", false}});
    world.addGroup(grouptest::groupJson(102, 2), {"z1", "z2"});
  }
  void TearDown() override {
    gateway.reset();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  static void cacheGateway() {
    Value json{{"devId", "gw1"},
               {"productId", "gwpid"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", "gw1"},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    grouptest::settleGroupCache();
  }
  // The commands of one protocol the gateway decoded so far.
  std::vector<testbed::SimulatedMqttDevice::Command> commandsOf(int64_t protocol) const {
    std::vector<testbed::SimulatedMqttDevice::Command> out;
    for (auto& c : gateway->commands()) {
      if (c.protocol == protocol) out.push_back(c);
    }
    return out;
  }
  static std::optional<VanyxError> run(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& call) {
    channeltest::Outcome outcome;
    call(outcome.success(), outcome.failure());
    return outcome.get();
  }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::unique_ptr<testbed::SimulatedMqttDevice> gateway;
  testbed::WorldGroups world{fixture.cloud()};
};

TEST_F(GroupMqttTest, WithMqttOnlyAZigbeeGroupReachesItsGatewayAsProtocolFiveAndAWifiGroupTheCloud) {
  auto zigbee = VanyxSmartGroup::groupWithGroupId("102");
  EXPECT_FALSE(run([&](auto ok, auto fail) { zigbee->publishDps(Value{{"1", true}}, ok, fail); }));
  ASSERT_TRUE(gateway->waitForCommands(1));
  auto commands = commandsOf(5);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].data, (Value{{"cid", "node1"}, {"ctype", 2}, {"dps", {{"1", true}}}, {"mbid", "7"}}));
  EXPECT_TRUE(fixture.cloud().callsTo("s.m.dev.group.dp.publish").empty());

  // A Wi-Fi group goes through the cloud even with MQTT up, and no refresh follows.
  grouptest::cacheGroup(grouptest::groupJson(101, 0));
  world.addGroup(grouptest::groupJson(101, 0));
  auto wifi = VanyxSmartGroup::groupWithGroupId("101");
  EXPECT_FALSE(run([&](auto ok, auto fail) { wifi->publishDps(Value{{"1", true}}, ok, fail); }));
  EXPECT_EQ(world.publishedDps("101"), (std::vector<Value>{{{"1", true}}}));
  testbed::drainMainQueue();
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.group.get").empty());
  EXPECT_EQ(commandsOf(5).size(), 1u);
}

TEST_F(GroupMqttTest, MemberEditsTravelAsProtocol202AndTheGatewaysAnswerReachesTheDelegate) {
  auto group = VanyxSmartGroup::groupWithGroupId("102");
  auto recorder = std::make_shared<grouptest::RecordingGroupDelegate>();
  group->setDelegate(recorder);
  EXPECT_FALSE(run([&](auto ok, auto fail) { group->addSubDeviceWithSubDeviceNodeList({"node3"}, ok, fail); }));
  ASSERT_TRUE(gateway->waitForCommands(1));
  EXPECT_EQ(commandsOf(202).at(0).data, (Value{{"action", 0}, {"gid", "7"}, {"cids", {"node3"}}}));

  gateway->publishReport(203, Value{{"gid", "7"}, {"action", 0}, {"rets", {0}}});
  gateway->publishReport(203, Value{{"gid", "7"}, {"action", 1}, {"rets", {1}}});
  gateway->publishReport(203, Value{{"gid", "9"}, {"action", 1}, {"rets", {2}}});  // another group's
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->calls().size() >= 2; }));
  testbed::drainMainQueue();
  EXPECT_EQ(recorder->calls(), (std::vector<std::pair<std::string, Value>>{{"add", {0}}, {"removeCodes", {1}}}));
  EXPECT_TRUE(recorder->allOnMain());

  // Dismissal: the gateway is asked to drop every member, then the cloud dismisses the group.
  EXPECT_FALSE(run([&](auto ok, auto fail) { group->dismissGroup(ok, fail); }));
  ASSERT_TRUE(gateway->waitForCommands(2));
  EXPECT_EQ(commandsOf(202).at(1).data, (Value{{"action", 1}, {"gid", "7"}, {"cids", {"node1", "node2"}}}));
  EXPECT_FALSE(world.group("102"));
  grouptest::settleGroupCache();
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(102));
}

TEST_F(GroupMqttTest, AGroupRecordMessageRefreshesTheGroupAndItsMembersFromTheCloud) {
  grouptest::cacheGroupProduct(grouptest::groupProductJson("gp1"));
  grouptest::cacheGroup(grouptest::groupJson(101, 0), {"a"});
  Value cloudRecord = grouptest::groupJson(101, 0);
  cloudRecord["name"] = "Hall";
  world.addGroup(cloudRecord, {"a", "b"});
  world.addDevice(Value{{"devId", "a"}, {"productId", "gp1"}});
  world.addDevice(Value{{"devId", "b"}, {"productId", "gp1"}});
  world.addDevice(Value{{"devId", "c"}, {"productId", "gp1"}});

  gateway->publishCloudMessage(37, "update", Value{{"id", 101}, {"name", "Porch"}, {"productId", "gp1"}});
  auto cached = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(101);
  ASSERT_TRUE(testbed::waitUntil([&] { return cached->deviceNum() == 2; }));
  EXPECT_EQ(cached->name(), "Hall");  // the cloud's record, fetched through the group service
  auto record = fixture.cloud().callsTo("vanyx.m.device.group.get");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].postData, (Value{{"id", "101"}}));
  auto candidates = fixture.cloud().callsTo("s.m.dev.group.add.dev.list");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].version, "2.0");
  EXPECT_EQ(candidates[0].postData, (Value{{"groupId", "101"}, {"productId", "gp1"}}));
}

}  // namespace
}  // namespace vanyx
