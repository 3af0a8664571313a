// The SIG mesh group's DP road with the SDK and the test cloud (the MQTT channel down): the group address
// and member choice rules as tables; members behind online gateways reach the cloud's group DP API;
// mesh-online members with offline gateways go to the manager's publish with the group address, and a
// standard group's report reaches the cloud; an unreachable network updates the cached group DPs and
// announces them; each publish completes once; the refusals.
#include "mesh/sig_manager/mesh_manager_support.h"

#include <fmt/format.h>

#include "device_model/cache/device_utils.h"
#include "device_model/cache/group_model.h"
#include "foundation/clock.h"
#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh_group.h"
#include "mqtt/messaging/message_notifications.h"
#include "platform/net/network_status_listener.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;
using G = VanyxSmartBleMeshGroup;

// The path is guarded by a mutex so a test can change it while another thread asks for it, and
// currentPath() hands back a copy. set() only stores the new kind and tells no listener about it.
class RoadPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    std::lock_guard lock(mutex_);
    return path_;
  }
  void set(VanyxNetworkPath::Kind kind) {
    std::lock_guard lock(mutex_);
    path_.kind = kind;
  }

 private:
  std::mutex mutex_;
  // Tests start with a reachable network; the one about an unreachable network has to switch the
  // kind itself.
  VanyxNetworkPath path_{VanyxNetworkPath::Kind::WiFi, {}};
};

// What the manager was asked to publish; its completion is held until the test releases it.
struct PublishCall {
  std::string destination, pcc;
  Value dps;
  bool unacknowledged = false;
  // Only the number of schema entries is kept, which is enough to tell that a schema was passed:
  // the default schema in member() gives 3.
  size_t schemaSize = 0;
  VanyxSuccessHandler complete;
};

// Fixture that replaces the manager's publish with a recorder. A mesh send is stored in published
// and stays open until the test runs its complete handler, so a test can look at the state between
// the send and its completion. Cloud calls are still answered by the test cloud.
class MeshGroupRoadTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    VanyxNetworkStatusListener::sharedInstance().setSource(path);
    cacheHomeMesh();
    // A member is reachable over the mesh only while its mesh's manager is logged in.
    auto manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
    manager->setIsLogin(true);
    // Registered under the same mesh id that member() and group() write into their records, so
    // those records lead to this logged-in manager.
    VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager, WorldMesh::kMeshId);
    // The hook captures the fixture by pointer, so it must not outlive the test; TearDown clears
    // it. It locks because a publish may arrive on another thread than the one reading the list.
    VanyxSmartSIGMeshManager::setPublishDpsImplementation(
        [this](VanyxSmartSIGMeshManager&, const std::string& destination, const std::string& pcc,
               const VanyxSmartSchemaModelList& schema, const Value& dps, bool unack, VanyxSuccessHandler complete) {
          std::lock_guard lock(mutex);
          published.push_back({destination, pcc, dps, unack, schema.size(), std::move(complete)});
        });
  }
  // The hook and the path source are removed before the base class takes its part down, so a later
  // test cannot reach this fixture's members through them.
  void TearDown() override {
    VanyxSmartSIGMeshManager::setPublishDpsImplementation(nullptr);
    VanyxNetworkStatusListener::sharedInstance().resetForTesting();
    MeshManagerCloudTest::TearDown();
  }

  // Caches one device and returns the cache's record rather than the model built here. The default
  // schema has three DPs: 1 is a readable bool, 2 a readable value from 0 to 1000, and 3 has mode
  // "wr", which the tests treat as write-only. online and meshOnline are separate flags, so a test
  // can set up a device that is on the mesh yet offline.
  VanyxDeviceModelPtr member(const std::string& devId, const std::string& nodeId, const std::string& parentId,
                             Value dps, bool meshOnline, bool online = true, uint64_t type = kVanyxDeviceTypeSIGMesh,
                             Value meta = Value::object(), std::string schema = "") {
    Value record{{"devId", devId}, {"meshId", WorldMesh::kMeshId}, {"nodeId", nodeId}, {"parentId", parentId},
                 {"pcc", "0101"}, {"meta", meta},
                 {"schema", !schema.empty() ? schema : std::string(R"([{"id":1,"code":"switch_led","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                            R"({"id":2,"code":"bright","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":1000,"scale":0,"step":1}},)"
                            R"({"id":3,"code":"countdown","mode":"wr","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}}])")}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(record);
    model->setDeviceType(type);
    model->setParentId(parentId);  // the record's mesh id would stand in for a missing gateway
    model->setDps(std::move(dps));
    model->setIsOnline(online);
    model->setIsMeshBleOnline(meshOnline);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // The record is read back only after the pending cache writes are through; reading earlier
    // could miss it.
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }
  // A gateway is a plain device record without a mesh id or parent. Members refer to it by passing
  // its devId as their parentId.
  VanyxDeviceModelPtr gateway(const std::string& devId, bool online) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"productId", "gwpid"}});
    model->setIsOnline(online);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }
  // Writes group 9001, the id groupObject is bound to, so calling this again in one test
  // rearranges that same group. The default localId "49153" is decimal for 0xc001, which is why
  // the mesh sends are expected at "c001".
  std::shared_ptr<VanyxSmartGroupModel> group(std::vector<std::string> members, bool standard = false,
                                              uint64_t type = kVanyxGroupTypeSigMesh, std::string localId = "49153") {
    auto& cache = VanyxCoreCacheService::sharedInstance();
    auto model = VanyxSmartGroupModel::modelWithJSON(Value{{"id", 9001}, {"name", "Lights"}, {"localId", localId},
                                                           {"meshId", WorldMesh::kMeshId}, {"category", "0101"},
                                                           {"standard", standard}, {"productId", "grouppid"}});
    model->setType(type);
    cache.addGroupModel(model);
    // The group record is settled before its members are attached, and the members before the
    // record is read back, so a publish that follows sees both.
    testbed::waitForCoreCacheWrites();
    cache.updateDeviceGroupRelationWithDeviceList(std::move(members), 9001, false);
    testbed::waitForCoreCacheWrites();
    return cache.getGroupInfoWithGroupId(9001);
  }
  // Returns a copy so that a test can run a complete handler without holding the mutex. Run under
  // the lock, a handler that led to another publish on the same thread would block in the hook, as
  // std::mutex is not recursive.
  std::vector<PublishCall> publishedCalls() {
    std::lock_guard lock(mutex);
    return published;
  }
  // Runs one publish and waits for its first block (or a bound); a second call would show in the counts.
  Outcome publish(const Value& dps) {
    // Returns as soon as publishDps does; the caller does the waiting. A test with a held mesh
    // send has to release it between this call and wait(), or the outcome would not arrive.
    Outcome outcome;
    groupObject->publishDps(dps, outcome.done(), outcome.failure());
    return outcome;
  }

  std::shared_ptr<RoadPathSource> path = std::make_shared<RoadPathSource>();
  // Created with the fixture, before any group is cached. The tests add and replace record 9001
  // afterwards, so they rely on the object looking the record up when it publishes.
  std::shared_ptr<G> groupObject = G::meshGroupWithGroupId(9001);
  std::mutex mutex;
  std::vector<PublishCall> published;
};

// A bare model that carries nothing but DPs and is not cached, which is enough for the member
// choice rules.
VanyxSmartDeviceModel roadDevice(Value dps) {
  VanyxSmartDeviceModel d;
  d.setDps(std::move(dps));
  return d;
}

TEST(MeshGroupRulesTest, AddressesHexTextAndMemberChoice) {
  struct Address {
    const char* localId;
    uint32_t address;
  };
  // In these rows four characters are read as hexadecimal and five as decimal, even when all are
  // digits: "8001" gives 0x8001, the same address as "32769", while "10000" stays 10000 and
  // "00010" is 10.
  for (const auto& row : std::vector<Address>{{"49153", 0xc001}, {"c001", 0xc001}, {"0000", 0}, {"32769", 0x8001},
                                              {"00010", 10}, {"10000", 10000}, {"8001", 0x8001}}) {
    VanyxSmartGroupModel model;
    model.setLocalId(row.localId);
    EXPECT_EQ(G::groupAddressOfModel(model), row.address) << row.localId;
  }
  // The conversion goes from hexadecimal text to decimal text: c001 is 12 * 4096 + 1 = 49153.
  // Empty text stays empty instead of turning into "0", and the largest 32-bit value must not come
  // out negative.
  EXPECT_EQ(G::numberWithHexString("c001"), "49153");
  EXPECT_EQ(G::numberWithHexString(""), "");
  EXPECT_EQ(G::numberWithHexString("ffffffff"), "4294967295");

  auto a = std::make_shared<VanyxSmartDeviceModel>(roadDevice({{"1", true}}));
  auto b = std::make_shared<VanyxSmartDeviceModel>(roadDevice({{"1", true}, {"2", 5}}));
  auto c = std::make_shared<VanyxSmartDeviceModel>(roadDevice({{"1", true}, {"3", 5}}));
  auto all = std::make_shared<VanyxSmartDeviceModel>(roadDevice({{"1", true}, {"2", 5}, {"3", 1}}));
  struct Choice {
    const char* what;
    G::DeviceList list;
    std::vector<std::string> keys;
    std::shared_ptr<VanyxSmartDeviceModel> chosen;
  };
  // The score is how many of the asked keys a device's DPs hold. In the second row both all and b
  // hold keys 1 and 2, so the order in the list decides. In the third, "02" matches b's key "2",
  // giving b one hit and a none.
  const std::vector<Choice> choices = {
      {"counts 1, 2, 2: the first of the highest", {a, b, c}, {"1", "2", "3"}, b},
      {"the first that covers every key wins at once", {a, all, b}, {"1", "2"}, all},
      {"keys compared as integers", {a, b}, {"02"}, b},
      {"nothing covered: the first", {a, b}, {"9"}, a},
      {"empty list", {}, {"1"}, nullptr},
  };
  for (const auto& row : choices) EXPECT_EQ(G::filterBestDeviceWithList(row.list, row.keys), row.chosen) << row.what;
  // The device holds DPs 1 and 3 of the three asked for; 4 is missing and adds nothing.
  EXPECT_EQ(G::dpsCountFromDevice(*c, {"1", "3", "4"}), 2);
}

// Neither member is online over the mesh, so the gateway is their only road.
TEST_F(MeshGroupRoadTest, MembersBehindOnlineGatewaysReachTheCloudWhileMqttIsDown) {
  gateway("gw-1", true);
  member("m1", "0101", "gw-1", {{"1", false}}, false);
  member("m2", "0102", "gw-1", {{"1", false}}, false);
  group({"m1", "m2"});
  auto outcome = publish({{"1", true}});
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 1);
  EXPECT_EQ(outcome.failures(), 0);
  const auto calls = callsTo("s.m.dev.group.dp.publish");
  ASSERT_EQ(calls.size(), 1u);  // one gateway, one request
  // The group id travels as text and the DPs as a JSON string inside the post data, not as a
  // nested object.
  EXPECT_EQ(calls[0].postData, (Value{{"groupId", "9001"}, {"dps", R"({"1":true})"}}));
  EXPECT_TRUE(publishedCalls().empty());

  // The cloud's refusal reaches the caller once.
  world.failApi("s.m.dev.group.dp.publish", "GROUP_BUSY");
  // The value differs from the first publish, but the group and its road are the same, so only the
  // cloud's answer has changed.
  auto refused = publish({{"1", false}});
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.successes(), 0);
  ASSERT_EQ(refused.failures(), 1);
  // The cloud's error code is looked for in the error's user info, under the failure reason key.
  EXPECT_EQ(refused.error()->userInfo.value("NSLocalizedFailureReason", ""), "GROUP_BUSY");
}

// Three kinds of member share one offline gateway: m1 is on the mesh and holds DPs 1 and 2, m2 is
// on the mesh with DP 1 only, and m3 is offline. The differences show which records are updated
// and with what.
TEST_F(MeshGroupRoadTest, MeshOnlineMembersGoThroughTheManagerAndTheStandardGroupReports) {
  gateway("gw-1", false);
  member("m1", "0101", "gw-1", {{"1", false}, {"2", 10}}, true);
  member("m2", "0102", "gw-1", {{"1", false}}, true);
  member("m3", "0103", "gw-1", {{"1", false}}, false, /*online=*/false);
  group({"m1", "m2", "m3"}, /*standard=*/true);
  // The log starts after the records are cached and before the publish, so it holds the
  // announcements the publish causes.
  testbed::NotificationLog log({kNotificationDeviceDpsUpdate});
  auto outcome = publish({{"1", true}, {"2", 500}, {"3", 7}});

  // The mesh send, and (the gateway being known) the gateway road: the cloud, MQTT being down.
  ASSERT_TRUE(testbed::waitUntil([&] { return publishedCalls().size() == 1; }));
  const auto call = publishedCalls()[0];
  // The cached localId is the decimal "49153", but the manager receives the address as four
  // hexadecimal digits.
  EXPECT_EQ(call.destination, "c001");
  EXPECT_EQ(call.pcc, "0101");
  // The mesh send carries all three DPs, including the write-only 3 that the report to the cloud
  // leaves out.
  EXPECT_EQ(call.dps, (Value{{"1", true}, {"2", 500}, {"3", 7}}));
  EXPECT_TRUE(call.unacknowledged);
  EXPECT_EQ(call.schemaSize, 3u);
  ASSERT_TRUE(waitForCall("vanyx.m.device.group.local.dp.report"));
  ASSERT_TRUE(waitForCall("s.m.dev.group.dp.publish"));
  // The write-only DP is not reported.
  EXPECT_EQ(callsTo("vanyx.m.device.group.local.dp.report")[0].postData,
            (Value{{"groupId", "9001"}, {"dps", R"({"1":true,"2":500})"}}));
  // Not complete while the mesh send is still running.
  testbed::drainMainQueue();
  EXPECT_EQ(outcome.calls(), 0);
  call.complete();
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 1);
  EXPECT_EQ(outcome.failures(), 0);

  // The members online get the DPs they already have; the announcement leaves out the write-only DP.
  auto m1 = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m1");
  auto m2 = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m2");
  auto m3 = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m3");
  // A record takes only values for DPs it already holds: m1 takes 1 and 2, m2 takes 1 and gains no
  // 2, and the offline m3 keeps its old false.
  EXPECT_EQ(m1->dps(), (Value{{"1", true}, {"2", 500}}));
  EXPECT_EQ(m2->dps(), (Value{{"1", true}}));
  EXPECT_EQ(m3->dps(), (Value{{"1", false}}));
  testbed::drainMainQueue();
  std::vector<Value> announced;
  for (const auto& n : log.posted()) announced.push_back(n.object);
  // The announcement is not cut down to the record: m2 is announced with DP 2 although its cached
  // DPs have none. Both gwId and devId carry the member's own id, not the gateway's.
  EXPECT_EQ(announced, (std::vector<Value>{{{"gwId", "m1"}, {"devId", "m1"}, {"dps", {{"1", true}, {"2", 500}}}},
                                           {{"gwId", "m2"}, {"devId", "m2"}, {"dps", {{"1", true}, {"2", 500}}}}}));
}

TEST_F(MeshGroupRoadTest, AFailedReportUpdatesTheCacheAndFailsOnce) {
  gateway("gw-1", false);
  member("m1", "0101", "", {{"1", false}}, true);  // no gateway: the mesh is the only road
  group({"m1"}, /*standard=*/true);
  world.failApi("vanyx.m.device.group.local.dp.report", "REPORT_DOWN");
  testbed::NotificationLog log({kNotificationGroupDpsUpdate});
  // The mesh send and the report are both parts of this one publish. The send will succeed and the
  // report will fail, and the caller must hear one failure and no success.
  auto outcome = publish({{"1", true}});
  ASSERT_TRUE(testbed::waitUntil([&] { return publishedCalls().size() == 1; }));
  // The send has to be completed before the wait, as the recorder holds it and the publish does
  // not finish without it.
  publishedCalls()[0].complete();
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 0);
  ASSERT_EQ(outcome.failures(), 1);
  EXPECT_EQ(outcome.error()->userInfo.value("NSLocalizedFailureReason", ""), "REPORT_DOWN");
  // The commanded value is kept in the group's cached DPs even though the caller is told of a
  // failure.
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(9001)->dps(), (Value{{"1", true}}));
  testbed::drainMainQueue();
  ASSERT_EQ(log.posted().size(), 1u);
  EXPECT_EQ(log.posted()[0].object, (Value{{"groupId", "9001"}, {"dps", {{"1", true}}}}));
  // With no gateway behind the only member, the cloud's group DP API has no part in this publish.
  EXPECT_TRUE(callsTo("s.m.dev.group.dp.publish").empty());
}

TEST_F(MeshGroupRoadTest, AnUnreachableNetworkUpdatesTheCachedGroupDps) {
  path->set(VanyxNetworkPath::Kind::NotConnected);
  // The source is handed to the listener again after the change, because set() notifies nobody and
  // the listener would otherwise have no cause to look at the new kind.
  VanyxNetworkStatusListener::sharedInstance().setSource(path);
  member("m1", "0101", "", {{"1", false}}, true);
  group({"m1"}, /*standard=*/true);
  testbed::NotificationLog log({kNotificationGroupDpsUpdate});
  auto outcome = publish({{"1", true}, {"2", 300}});
  ASSERT_TRUE(testbed::waitUntil([&] { return publishedCalls().size() == 1; }));
  publishedCalls()[0].complete();
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 1);
  EXPECT_TRUE(callsTo("vanyx.m.device.group.local.dp.report").empty());
  // The group record was cached without DPs and still receives both 1 and 2. This differs from the
  // device records, which take only the DPs they already hold.
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(9001)->dps(), (Value{{"1", true}, {"2", 300}}));
  testbed::drainMainQueue();
  ASSERT_EQ(log.posted().size(), 1u);
  EXPECT_EQ(log.posted()[0].object, (Value{{"groupId", "9001"}, {"dps", {{"1", true}, {"2", 300}}}}));

  // With a gateway online no mesh send happens; offline, the standard group's cache is still updated.
  gateway("gw-2", true);
  member("m2", "0201", "gw-2", {{"1", false}}, true);
  group({"m1", "m2"}, /*standard=*/true);
  auto second = publish({{"1", false}});
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(second.successes(), 1);
  // Still the one send from the first publish. m1 has no gateway and is on the mesh, yet the
  // online gw-2 behind m2 is enough to keep the whole group off the mesh road.
  EXPECT_EQ(publishedCalls().size(), 1u);
  // The call log is not cleared in this test, so the count spans both publishes: none from the
  // first and one from the second.
  EXPECT_EQ(callsTo("s.m.dev.group.dp.publish").size(), 1u);
  // The fallback is true, so a missing DP would fail the check just as an old value would.
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(9001)->dps().value("1", true), false);
}

TEST_F(MeshGroupRoadTest, RefusalsFailOnceWithTheirErrors) {
  gateway("gw-1", true);
  member("m1", "0101", "gw-1", {{"1", false}}, false);
  // This member has its mesh flag set but is offline itself, so neither the mesh nor the online
  // gateway counts as a road to it.
  member("off", "0102", "gw-1", {{"1", false}}, true, /*online=*/false);
  struct Row {
    const char* what;
    std::function<void()> arrange;
    Value dps;
    int64_t code;
  };
  // The rows rearrange the same group 9001 one after another, so arrange must run right before its
  // publish. A single code, 1501, covers a wrong group type, missing members, malformed DPs,
  // unknown DPs and a missing road.
  const std::vector<Row> rows = {
      {"a Zigbee group", [&] { group({"m1"}, false, 2); }, {{"1", true}}, 1501},
      {"no members", [&] { group({}); }, {{"1", true}}, 1501},
      {"DPs that are no dictionary", [&] { group({"m1"}); }, Value::array({1}), 1501},
      {"a DP no member's schema covers: the gateway gets no send", [&] { group({"m1"}); }, {{"42", true}}, 1501},
      {"no member online: no road", [&] { group({"off"}); }, {{"1", true}}, 1501},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange();
    // Cleared after the arranging, so that the check for no cloud request looks at this row's
    // publish alone.
    fixture.cloud().clearCalls();
    auto outcome = publish(row.dps);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 0);
    ASSERT_EQ(outcome.failures(), 1);
    EXPECT_EQ(outcome.error()->code, row.code);
    EXPECT_TRUE(callsTo("s.m.dev.group.dp.publish").empty());
  }
  // The recorder is not reset between rows, so this one check covers them all: no refused publish
  // got as far as a mesh send.
  EXPECT_TRUE(publishedCalls().empty());

  // Membership without an online node or gateway.
  gateway("gw-off", false);
  auto lone = member("lone", "0301", "gw-off", Value::object(), true);
  Outcome outcome;
  groupObject->addSubDeviceWithSubList({lone}, "c001", "", "", outcome.done(), outcome.failure());
  // There is no wait here: the refusal has to be delivered before addSubDeviceWithSubList returns.
  ASSERT_EQ(outcome.failures(), 1);
  EXPECT_EQ(outcome.error()->domain, "com.vanyx.mesh.group");
  EXPECT_EQ(outcome.error()->code, -1);
  EXPECT_EQ(outcome.error()->message, "empty node list or no gateway");
}

TEST_F(MeshGroupRoadTest, ARawGroupAddressGoesToTheManager) {
  member("m1", "0101", "", Value::object(), true);
  group({"m1"});
  Outcome outcome;
  // The address in the params wins over the group's own: the cached group is at c001, but the send
  // must go to c002.
  groupObject->publishDpsWithParams(Value{{"localId", "c002"}, {"dps", {{"1", true}}}, {"pcc", "0101"}}, outcome.done(),
                                    outcome.failure());
  ASSERT_EQ(publishedCalls().size(), 1u);
  EXPECT_EQ(publishedCalls()[0].destination, "c002");
  // The member holds no DPs at all, so the three entries come from its schema and not from its
  // current values.
  EXPECT_EQ(publishedCalls()[0].schemaSize, 3u);
  EXPECT_TRUE(publishedCalls()[0].unacknowledged);
  EXPECT_EQ(outcome.calls(), 0);
  // Completing the send reaches the caller within this call, which is why the success is checked
  // next without a wait.
  publishedCalls()[0].complete();
  EXPECT_EQ(outcome.successes(), 1);
}

// The MQTT channel is down in this fixture: one node's DPs go to the cloud, and a second after the cloud's
// success the DPs the record already has take the commanded values.
TEST_F(MeshGroupRoadTest, WithoutMqttOneNodesDpsGoThroughTheCloud) {
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  // A precondition for the rest of the test: with a connected channel the DPs would have another
  // road than the cloud.
  ASSERT_FALSE(channel.isConnected());
  for (const auto& [devId, nodeId] : std::vector<std::pair<std::string, std::string>>{{"v-dec", "10"}, {"v-0a", "0a"}}) {
    // Vendor mesh records (capability bit 11) of the mesh.
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"meshId", WorldMesh::kMeshId}, {"capability", 1 << 11}});
    model->setNodeId(nodeId);
    model->setHomeId(WorldMesh::kHomeId);
    model->setDps(Value{{"1", false}, {"2", 5}});
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  }
  testbed::waitForCoreCacheWrites();
  // The manual clock is in place before the publish, so the one-second delay is measured on it and
  // passes only when the test advances it.
  ManualClock clock;
  testbed::NotificationLog log({kNotificationDeviceDpsUpdate});
  Outcome outcome;
  // DP 1 is in the record and DP 9 is not. Both must reach the cloud, but only 1 may change the
  // cached record.
  pusblishMeshDps(channel, Value{{"1", true}, {"9", 3}}, "0a", WorldMesh::kMeshId, "0101", "2.2", false, 5,
                  outcome.done(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 1);
  const auto calls = callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  // Found by the vendor node id: the gateways' "0a" is the record holding decimal 10, not the one holding the
  // text "0a" (no record's id in decimal).
  EXPECT_EQ(calls[0].postData, (Value{{"gwId", WorldMesh::kMeshId}, {"devId", "v-dec"}, {"dps", R"({"1":true,"9":3})"},
                                      {"pcc", "0101"}}));
  auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("v-dec");
  testbed::drainMainQueue();
  // The cloud has already confirmed, but the second has not passed, so the old value must still
  // stand after the main queue is drained.
  EXPECT_EQ(record->dps(), (Value{{"1", false}, {"2", 5}}));
  clock.advance(std::chrono::seconds(1));
  // Advancing the clock makes the delayed update due; draining then lets its work on the main
  // queue finish before the record is read.
  testbed::drainMainQueue();
  EXPECT_EQ(record->dps(), (Value{{"1", true}, {"2", 5}}));
  ASSERT_EQ(log.posted().size(), 1u);
  EXPECT_EQ(log.posted()[0].object, (Value{{"gwId", "v-dec"}, {"devId", "v-dec"}, {"dps", {{"1", true}}}}));

  // A group, every node or a node no device holds: 1501 and no cloud call.
  for (const auto& [nodeId, multi] : std::vector<std::pair<std::string, bool>>{{"8001", true}, {"", false}, {"0b", false}}) {
    SCOPED_TRACE(nodeId);
    Outcome refused;
    pusblishMeshDps(channel, Value{{"1", true}}, nodeId, WorldMesh::kMeshId, "0101", "2.2", multi, 5, refused.done(),
                    refused.failure());
    ASSERT_EQ(refused.failures(), 1);
    EXPECT_EQ(refused.error()->code, 1501);
  }
  EXPECT_EQ(callsTo("vanyx.m.device.dp.publish").size(), 1u);
}

// Both callbacks write into one list with a tag, so a test can check which of them ran and in what
// order.
class RoadGroupDelegate : public VanyxSmartBleMeshGroupDelegate {
 public:
  void meshGroupAddResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override { calls.emplace_back("add", codes); }
  void meshGroupRemoveResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override {
    calls.emplace_back("remove", codes);
  }
  std::vector<std::pair<std::string, Value>> calls;  // answers arrive on the posting thread (the test's)
};

TEST_F(MeshGroupRoadTest, CreatedGroupsKeepTheirLocalIdInDecimalAndOnlyTheirOwnAnswersCount) {
  struct Row {
    const char* meshId;
    uint64_t type;
    int64_t homeId;
  };
  // The test cloud numbers new groups upward from kFirstGroupId, so the second row expects the
  // next id.
  int64_t expectedId = WorldMesh::kFirstGroupId;
  // The first mesh is in the cache, which yields a SIG group with that mesh's home. "vendor-mesh"
  // is not cached, so its group falls back to the vendor type and home id 0.
  for (const auto& row : std::vector<Row>{{WorldMesh::kMeshId, kVanyxGroupTypeSigMesh, WorldMesh::kHomeId},
                                          {"vendor-mesh", kVanyxGroupTypeVendorMesh, 0}}) {
    SCOPED_TRACE(row.meshId);
    Outcome outcome;
    G::createMeshGroupWithGroupName("Lights", row.meshId, "8001", "0101",
                                    [s = outcome.success()](int64_t id) { s(Value(id)); }, outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.successes(), 1);
    EXPECT_EQ(outcome.value(), expectedId);
    // The call log grows over the rows, so the latest entry is the one that belongs to this row.
    EXPECT_EQ(callsTo("vanyx.m.device.group.add").back().postData.value("groupType", 0),
              static_cast<int64_t>(row.type));
    testbed::waitForCoreCacheWrites();
    auto cached = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(expectedId);
    ASSERT_TRUE(cached);
    // The address goes in as hexadecimal "8001" and is cached as decimal: 8 * 4096 + 1 = 32769.
    EXPECT_EQ(cached->localId(), "32769");
    EXPECT_EQ(cached->type(), row.type);
    EXPECT_EQ(cached->pcc(), "0101");
    EXPECT_EQ(cached->meshId(), row.meshId);
    EXPECT_EQ(cached->homeId(), row.homeId);
    ++expectedId;
  }
  Outcome address;
  G::getBleMeshGroupAddressFromCluondWithMeshId(WorldMesh::kMeshId, [s = address.success()](uint32_t v) { s(Value(v)); },
                                                address.failure());
  ASSERT_TRUE(address.wait());
  EXPECT_EQ(address.value(), 0x8001);

  // The gateways' answers: only this group's address (8001 as stored, "32769") with a non-empty result list.
  auto group = G::meshGroupWithGroupId(WorldMesh::kFirstGroupId);
  auto recorder = std::make_shared<RoadGroupDelegate>();
  group->setDelegate(recorder);
  auto& center = NotificationCenter::defaultCenter();
  // The four answers differ in one point each: another group's address, an empty result list, then
  // action false, which counts as an add, and action true, which counts as a remove. Only the last
  // two may reach the delegate.
  center.post(kNotificationZigbeeLocalGroup, Value{{"gid", "8002"}, {"action", false}, {"rets", {0}}});
  center.post(kNotificationZigbeeLocalGroup, Value{{"gid", "8001"}, {"action", false}, {"rets", Value::array()}});
  center.post(kNotificationZigbeeLocalGroup, Value{{"gid", "8001"}, {"action", false}, {"rets", {0}}});
  center.post(kNotificationZigbeeLocalGroup, Value{{"gid", "8001"}, {"action", true}, {"rets", {3}}});
  EXPECT_EQ(recorder->calls, (std::vector<std::pair<std::string, Value>>{{"add", Value::array({0})},
                                                                         {"remove", Value::array({3})}}));
}

// Candidate lists exist only for standard groups of at most 100 members: without them a gateway whose
// members' schemas all lack a DP gets no send; with them the best of its members is sent to anyway.
TEST_F(MeshGroupRoadTest, AHundredAndOneMembersBuildNoCandidateLists) {
  const std::string onlyDpFive = R"([{"id":5,"code":"other","mode":"rw","type":"obj","property":{"type":"bool"}}])";
  gateway("gw-a", true);
  gateway("gw-b", true);
  // The only member behind gw-b, and its schema knows DP 5 alone, so it cannot cover the DP 1 that
  // is published below.
  member("b1", "0201", "gw-b", {{"5", false}}, false, true, kVanyxDeviceTypeSIGMesh, Value::object(), onlyDpFive);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back(fmt::format("a{:03d}", i));
    // The node ids run from 0300 to 0363, all behind gw-a. None of these members is on the mesh,
    // which leaves the gateways as the only road.
    member(ids.back(), fmt::format("{:04x}", 0x0300 + i), "gw-a", {{"1", false}}, false);
  }
  ids.insert(ids.begin() + 1, "b1");  // second, so the first member's schema checks the DPs
  struct Row {
    size_t members;
    size_t cloudRequests;
  };
  // With 101 members gw-b is left out, so one request goes out for gw-a. The first two ids are
  // a000 and b1, a list small enough for candidates, so both gateways get a request.
  for (const auto& row : std::vector<Row>{{101, 1}, {2, 2}}) {
    SCOPED_TRACE(row.members);
    group(std::vector<std::string>(ids.begin(), ids.begin() + static_cast<long>(row.members)), /*standard=*/true);
    fixture.cloud().clearCalls();
    auto outcome = publish({{"1", true}});
    ASSERT_TRUE(outcome.wait());
    // Leaving out gw-b does not turn the publish into a failure, and two gateway requests still
    // add up to a single success.
    EXPECT_EQ(outcome.successes(), 1);
    EXPECT_EQ(callsTo("s.m.dev.group.dp.publish").size(), row.cloudRequests);
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
