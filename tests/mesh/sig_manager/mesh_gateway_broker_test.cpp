// Mesh gateways on the real broker, with a signed-in user's MQTT channel: a SIG mesh group's DPs reach the
// members' gateway as protocol 5, membership changes reach it as 202 and its 203 answers reach the group's
// delegate (with a remote-control binding stored first); the mesh's own gateway decodes node, group and
// all-node commands with the mesh's local key, each with the next sequence number, and the mesh in-topics
// are subscribed with that key.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/dispatch.h"
#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh_group.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_mesh.h"
#include "testbed/mqtt_device/simulated_gateway.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::WorldMesh;

// The mutex keeps the record whole whichever thread the group reports on, since the test polls it
// meanwhile. Add and remove go into one list, so their order can be checked as well.
class RecordingMeshGroupDelegate : public VanyxSmartBleMeshGroupDelegate {
 public:
  void meshGroupAddResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override { record("add", codes); }
  void meshGroupRemoveResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override { record("remove", codes); }
  // A copy is returned, so the test can index it after the lock has been released.
  std::vector<std::pair<std::string, Value>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(const char* kind, const Value& codes) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(kind, codes);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> calls_;
};

class MeshGatewayBrokerTest : public AccountTest {
 protected:
  // The order matters: the broker must run before the sign-in, the delegate must be listening
  // before the connection changes state, and the session must be admitted before state 2 can be
  // awaited. The mesh record is cached last, once the channel is up.
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    // This user is for the simulated gateways, which log in with the same name and password in
    // `simulated`. The signed-in user is admitted separately.
    options.users = {{"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();

    auto mesh = VanyxSmartBleMeshModel::modelWithJSON(WorldMesh::meshRecord());
    mesh->setHomeId(WorldMesh::kHomeId);
    // The version matches the 2.2 of the simulated devices, so that both ends use the same message
    // format.
    mesh->setPv("2.2");
    VanyxCoreCacheService::sharedInstance().updateMeshModel(mesh);
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    // The simulated devices were made with a reference to the broker, so they go first, while it
    // still runs. The sign-out and the cache reset follow once nothing sends any more.
    gateway.reset();
    meshGateway.reset();
    testbed::drainMainQueue();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  std::unique_ptr<testbed::SimulatedMqttDevice> simulated(const std::string& devId, const std::string& localKey) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.localKey = localKey;
    o.pv = 2.2;
    o.userName = "sim-gateway";
    o.password = "sim-password";
    // With this set the device answers membership commands (202) with 203 by itself; the delegate
    // tests wait for those answers.
    o.answerGroupMembership = true;
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // The Wi-Fi gateway "gw1" of the SIG mesh members, its topic subscribed, and two members under it.
  void cacheGatewayAndMembers() {
    // The key must equal the "localKey" in the gateway's cached record below. With two different
    // keys the simulated gateway could not read the SDK's commands.
    gateway = simulated("gw1", "0123456789abcdef");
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
    testbed::waitForCoreCacheWrites();
    // The gateway's answers arrive on this topic, so the tests must not start before it is
    // subscribed. The assertion ends only this helper, not the test that called it.
    ASSERT_TRUE(testbed::waitUntil(
        [] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/gw1"); }));
    for (const char* node : {"0101", "0102"}) {
      auto m = VanyxSmartDeviceModel::modelWithJSON(
          Value{{"devId", std::string("m") + node}, {"meshId", WorldMesh::kMeshId}, {"nodeId", node}, {"pcc", "0101"},
                {"schema", R"([{"id":1,"code":"switch_led","mode":"rw","type":"obj","property":{"type":"bool"}}])"}});
      m->setDeviceType(kVanyxDeviceTypeSIGMesh);
      // The parent id ties a member to the gateway: commands for the mesh nodes "0101" and "0102"
      // are expected at "gw1".
      m->setParentId("gw1");
      m->setDps(Value{{"1", false}});
      m->setIsOnline(true);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(m);
    }
    testbed::waitForCoreCacheWrites();
    // The local id is decimal text: 49153 is 0xC001, which is why the commands to the gateway name
    // the group "c001".
    auto group = VanyxSmartGroupModel::modelWithJSON(
        Value{{"id", 9001}, {"localId", "49153"}, {"meshId", WorldMesh::kMeshId}, {"category", "0101"}});
    group->setType(kVanyxGroupTypeSigMesh);
    VanyxCoreCacheService::sharedInstance().addGroupModel(group);
    testbed::waitForCoreCacheWrites();
    // The relation names devices and a group by id, so it is written after both are in the cache.
    // Each write is awaited because the cache stores on its own queue.
    VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList({"m0101", "m0102"}, 9001, false);
    testbed::waitForCoreCacheWrites();
  }
  std::vector<testbed::SimulatedMqttDevice::Command> commandsOf(const testbed::SimulatedMqttDevice& device,
                                                                int64_t protocol) const {
    std::vector<testbed::SimulatedMqttDevice::Command> out;
    for (auto& c : device.commands())
      if (c.protocol == protocol) out.push_back(c);
    return out;
  }
  // An empty result means success, hence the many `EXPECT_FALSE(run(...))`; a failed call gives
  // back its error for closer checks.
  static std::optional<VanyxError> run(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& call) {
    channeltest::Outcome outcome;
    call(outcome.success(), outcome.failure());
    return outcome.get();
  }

  // Members are destroyed in reverse order, so the gateways declared below go before the broker
  // they refer to, even if the tear-down did not reset them.
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::unique_ptr<testbed::SimulatedMqttDevice> gateway;
  std::unique_ptr<testbed::SimulatedMqttDevice> meshGateway;
  WorldMesh meshWorld{fixture.cloud()};
};

TEST_F(MeshGatewayBrokerTest, GroupDpsReachTheGatewayAsProtocolFive) {
  cacheGatewayAndMembers();
  auto group = VanyxSmartBleMeshGroup::meshGroupWithGroupId(9001);
  EXPECT_FALSE(run([&](auto ok, auto fail) { group->publishDps(Value{{"1", true}}, ok, fail); }));
  ASSERT_TRUE(gateway->waitForCommands(1));
  const auto commands = commandsOf(*gateway, 5);
  ASSERT_EQ(commands.size(), 1u);
  // "mbid" is the group's local id in hexadecimal, 49153 becoming "c001". One message serves the
  // whole group; the members are not addressed one by one.
  EXPECT_EQ(commands[0].data, (Value{{"cid", "0101"}, {"ctype", 2}, {"dps", {{"1", true}}}, {"mbid", "c001"}}));
  // The publish took the gateway's way alone; a copy sent through the cloud as well would make the
  // members act twice.
  EXPECT_TRUE(fixture.cloud().callsTo("s.m.dev.group.dp.publish").empty());
}

TEST_F(MeshGatewayBrokerTest, MembershipReachesTheGatewayAndItsAnswerTheDelegate) {
  cacheGatewayAndMembers();
  auto group = VanyxSmartBleMeshGroup::meshGroupWithGroupId(9001);
  auto recorder = std::make_shared<RecordingMeshGroupDelegate>();
  group->setDelegate(recorder);
  group->setDelegate(recorder);  // observed once however often it is set
  const auto members = std::vector<VanyxDeviceModelPtr>{
      VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m0101"),
      VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m0102")};
  // The two empty strings stand where the remote control's id and category go. Without them no
  // binding is stored, which the count of one binding further down relies on.
  EXPECT_FALSE(run([&](auto ok, auto fail) { group->addSubDeviceWithSubList(members, "c001", "", "", ok, fail); }));
  ASSERT_TRUE(gateway->waitForCommands(1));
  // "cids" lists node ids, not device ids, and action 0 is the adding.
  EXPECT_EQ(commandsOf(*gateway, 202).at(0).data,
            (Value{{"action", 0}, {"gid", "c001"}, {"cids", {"0101", "0102"}}}));
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->calls().size() >= 1; }));
  // A second report caused by the repeated `setDelegate` could still be queued when the first is
  // seen. After the drain the count must be exactly one.
  testbed::drainMainQueue();
  ASSERT_EQ(recorder->calls().size(), 1u);
  // There is one code per member, so two added devices give two zeros.
  EXPECT_EQ(recorder->calls()[0], (std::pair<std::string, Value>{"add", Value::array({0, 0})}));
  EXPECT_EQ(group->meshId(), WorldMesh::kMeshId);

  // A removal for a remote control stores its binding before the delegate hears.
  EXPECT_FALSE(run([&](auto ok, auto fail) {
    group->removeSubDeviceWithSubList({members[0]}, "c001", "rc-1", "wxkg", ok, fail);
  }));
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->calls().size() >= 2; }));
  EXPECT_EQ(recorder->calls()[1], (std::pair<std::string, Value>{"remove", Value::array({0})}));
  // No wait is needed here: the delegate has already been told, and the binding has to be stored
  // before that.
  const auto binds = fixture.cloud().callsTo("vanyx.m.remote.control.bind.save.relation");
  ASSERT_EQ(binds.size(), 1u);
  // Unlike the gateway's "cids", the cloud gets device ids, here "m0101", and the remote control
  // under "devId".
  EXPECT_EQ(binds[0].postData, (Value{{"type", 1}, {"devId", "rc-1"}, {"categoryCode", "wxkg"}, {"devIds", {"m0101"}},
                                      {"action", 1}, {"allUpdate", false}}));

  // A refused binding is reported as the single code 6.
  meshWorld.failApi("vanyx.m.remote.control.bind.save.relation");
  // This short form names no remote control, yet the failing binding decides the answer. The group
  // therefore still works with "rc-1" from the removal, and this step depends on the one before
  // it.
  EXPECT_FALSE(run([&](auto ok, auto fail) { group->addSubDeviceWithSubList({members[1]}, ok, fail); }));
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->calls().size() >= 3; }));
  EXPECT_EQ(recorder->calls()[2], (std::pair<std::string, Value>{"add", Value::array({6})}));
}

TEST_F(MeshGatewayBrokerTest, TheDeviceStatusQueryGoesThroughAnOnlineGatewayAsProtocol31) {
  cacheGatewayAndMembers();
  const char* lightSchema =
      R"([{"id":1,"code":"switch_led","mode":"rw","type":"obj","property":{"type":"bool"}},)"
      R"({"id":3,"code":"bright_value","mode":"rw","type":"obj","property":{"type":"value","max":1000}},)"
      R"({"id":101,"code":"countdown","mode":"rw","type":"obj","property":{"type":"value"}}])";
  // The device is read back from the cache after the write, so the manager gets the cached object
  // and not the model built here.
  auto cacheNode = [&](const char* devId, const char* nodeId, const char* pcc) {
    auto m = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"meshId", WorldMesh::kMeshId},
                                                        {"nodeId", nodeId}, {"pcc", pcc}, {"schema", lightSchema}});
    m->setDeviceType(kVanyxDeviceTypeSIGMesh);
    m->setParentId("gw1");
    m->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(m);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  };
  auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
  // No DP of the family's list: nothing is sent. Then a light (its switch and brightness) and a vendor-only
  // node (every DP), one protocol-31 message each.
  manager->getDeviceStatusWithDeviceModel(cacheNode("other", "0105", "3000"));
  manager->getDeviceStatusWithDeviceModel(cacheNode("light", "0103", "1000"));
  manager->getDeviceStatusWithDeviceModel(cacheNode("vendor", "0104", "1020"));
  ASSERT_TRUE(gateway->waitForCommands(2));
  testbed::drainMainQueue();
  // If the first node had sent anything, it would stand at the head of this list, and both the
  // count and the contents checked below would differ.
  const auto commands = commandsOf(*gateway, 31);
  ASSERT_EQ(commands.size(), 2u);
  // The schema has DPs 1, 3 and 101 for all the nodes. Category "1000" asks only for 1 and 3,
  // while "1020" asks for all three.
  EXPECT_EQ(commands[0].data, (Value{{"cid", {"0103"}}, {"dpId", {1, 3}}}));
  EXPECT_EQ(commands[1].data, (Value{{"cid", {"0104"}}, {"dpId", {1, 3, 101}}}));
}

TEST_F(MeshGatewayBrokerTest, TheSwitchTakesTheGatewayRoadAndBatchQueriesItsRelay) {
  cacheGatewayAndMembers();
  // The relay answers on behalf of the simulated gateway and keeps the requests it saw. Without it
  // neither the switch nor the batch query below would get an answer.
  testbed::SimulatedGateway relay(*gateway);
  VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("gw1")->setIsCloudOnline(true);
  auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
  // The proxy switch goes to the node's gateway as protocol 64; its protocol-65 answer, matched by message
  // id, confirms the state, which is stored before the caller hears.
  std::atomic<int> successes{0}, failures{0};
  manager->switchProxyState(false, "m0101", [&] { ++successes; }, [&](const VanyxError&) { ++failures; });
  // Either handler ends the wait, so a failure shows in the counts below and not as a timeout. The
  // drain then lets a second report arrive before they are compared.
  ASSERT_TRUE(testbed::waitUntil([&] { return successes + failures > 0; }));
  testbed::drainMainQueue();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(failures, 0);
  const auto configs = relay.meshConfigRequests();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].value("reqType", ""), "mesh_dev_config");
  EXPECT_EQ(configs[0].value("nodeId", 0), 0x0101);
  // The default is the opposite of the expected value, so a request without "proxy" fails the
  // check too. The node id above is sent as a number, 0x0101, although the device stores it as the
  // text "0101".
  EXPECT_EQ(configs[0].value("proxy", true), false);
  const int64_t msgId = configs[0].value("msgId", int64_t{0});
  EXPECT_GE(msgId, 1);
  EXPECT_LE(msgId, 100000);
  const auto saves = fixture.cloud().callsTo("vanyx.m.device.meta.save");
  ASSERT_EQ(saves.size(), 1u);
  // Only the switched flag is saved; the relay state is not written along with it.
  EXPECT_EQ(saves[0].postData.value("metas", ""), R"({"meshNodeProxyStatus":false})");
  // The entry kept for matching the answer by its message id is gone once the answer has been
  // handled.
  EXPECT_TRUE(manager->proxyRelyaMessageInfo().empty());

  // A batch query of a device off the mesh goes to the same gateway (protocol 31), which answers with the
  // node's DPs as its report.
  relay.setSubDeviceDps("0102", Value{{"1", true}});
  auto member = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m0102");
  member->setActiveTime(1700000000.0);
  // Read as milliseconds, this time lies before the active time of 1700000000 seconds. DP 1 thus
  // looks older than the activation, and in that state the query is expected to go out.
  member->setDpsTime(Value{{"1", 1690000000000}});
  manager->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0102", {"1"}, 0}}, true);
  ASSERT_TRUE(testbed::waitUntil([&] { return !relay.dpQueries().empty(); }));
  EXPECT_EQ(relay.dpQueries()[0], (Value{{"cid", {"0102"}}, {"dpId", {1}}}));
  EXPECT_TRUE(testbed::waitUntil([] {
    auto m = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m0102");
    // The member was cached with DP 1 false, and a missing DP reads as null here, so only the
    // relayed report can make this true.
    return m && m->dps().value("1", Value()) == Value(true);
  })) << "the relayed answer reaches the device cache";
  // An empty block run synchronously returns after the work queued before it, so the batch queue
  // is done before the relay and the manager go away.
  manager->batchDpQueue()->sync([] {});
}

TEST_F(MeshGatewayBrokerTest, TheMeshGatewayDecodesEachBodyWithConsecutiveSequenceNumbers) {
  // The simulated gateway takes its key from the same record the SDK has cached, and its device id
  // is the mesh id, because the mesh itself is the addressee.
  const std::string localKey = WorldMesh::meshRecord()["localKey"].get<std::string>();
  meshGateway = simulated(WorldMesh::kMeshId, localKey);
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  struct Row {
    const char* what;
    Value dps;
    const char* nodeId;
    bool multi;
    int64_t protocol;
    Value body;
  };
  const Value dps{{"1", true}};
  // The target follows from the node id and `multi`: a node id alone gives "ctype" 0, with `multi`
  // 2, and an empty node id gives 1 and no "cid". Only protocol 5 is wrapped this way; 24 and 28
  // send the given value unchanged.
  const std::vector<Row> rows = {
      {"one node", dps, "05", false, 5, {{"cid", "05"}, {"ctype", 0}, {"dps", dps}, {"pcc", "0101"}}},
      {"a group", dps, "8001", true, 5, {{"cid", "8001"}, {"ctype", 2}, {"dps", dps}, {"pcc", "0101"}}},
      {"every node", dps, "", false, 5, {{"ctype", 1}, {"dps", dps}, {"pcc", "0101"}}},
      {"a DP query", Value{{"devId", "d"}, {"dpId", {1}}, {"pcc", "0101"}}, "05", false, 24,
       Value{{"devId", "d"}, {"dpId", {1}}, {"pcc", "0101"}}},
      {"raw data", Value{{"raw", "AQI="}}, "", false, 28, Value{{"raw", "AQI="}}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    const auto& row = rows[i];
    EXPECT_FALSE(run([&](auto ok, auto fail) {
      pusblishMeshDps(channel, row.dps, row.nodeId, WorldMesh::kMeshId, "0101", "2.2", row.multi, row.protocol, ok, fail);
    }));
    // The gateway counts all commands since the start, so row i needs i + 1 of them. Waiting in
    // each row also fixes the order in which the commands are compared.
    ASSERT_TRUE(meshGateway->waitForCommands(i + 1));
    const auto command = meshGateway->commands()[i];
    EXPECT_EQ(command.protocol, row.protocol);
    EXPECT_EQ(command.data, row.body);
  }
  EXPECT_EQ(meshGateway->undecodable(), 0u);
  const auto commands = meshGateway->commands();
  // Only the step between neighbours is fixed, not the first number. The sequence runs on across
  // protocols 5, 24 and 28.
  for (size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(commands[i].s, commands[i - 1].s + 1);

  // Refused before anything is sent: an unsafe mesh id, an empty version, no DPs, a mesh without local key.
  auto keyless = VanyxSmartBleMeshModel::modelWithJSON(Value{{"meshId", "keyless"}, {"pv", "2.2"}});
  // The mesh without a key is cached, so its refusal comes from the missing key and not from an
  // unknown mesh.
  VanyxCoreCacheService::sharedInstance().updateMeshModel(keyless);
  testbed::waitForCoreCacheWrites();
  struct Refused {
    const char* meshId;
    const char* pv;
    Value dps;
  };
  // The first id contains a topic separator and the MQTT wildcards "+" and "#", which may not
  // occur in a topic that is published to. Each other row spoils one argument and leaves the rest
  // valid.
  for (const auto& r : std::vector<Refused>{{"mesh/+/#", "2.2", dps}, {WorldMesh::kMeshId, "", dps},
                                            {WorldMesh::kMeshId, "2.2", Value()}, {"keyless", "2.2", dps}}) {
    SCOPED_TRACE(r.meshId);
    auto error = run([&](auto ok, auto fail) { pusblishMeshDps(channel, r.dps, "05", r.meshId, "0101", r.pv, false, 5, ok, fail); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1501);
  }
  testbed::drainMainQueue();
  // The gateway still has only the five commands of the table, so none of the refused calls
  // reached it.
  EXPECT_EQ(meshGateway->commands().size(), rows.size());

  // The in-topics of the cached meshes, subscribed with their keys: a report of the mesh gateway is read.
  subscribeAllMeshTopic(channel);
  // Subscribing finishes later than the call, so the topic is polled for. It is the common
  // in-prefix followed by the mesh id.
  EXPECT_TRUE(testbed::waitUntil(
      [&] { return channel.hasSubscribedTopic(std::string("smart/mb/in/") + WorldMesh::kMeshId); }));
}

}  // namespace
}  // namespace vanyx
