// Beacon groups under gateways, with a signed-in user on the test broker, the LAN and the test cloud, on
// the manual clock: additions and removals through a simulated gateway that answers protocol 202 with
// protocol 203 ("rets" 0, 1, 2, empty, or silence and the time-out), the local fallback after every failure
// but the group limit, answers from another gateway ignored, two pending additions completed in order,
// group DPs by the first member's road (LAN type 13, MQTT protocol 5) and whole-group removal over
// gateways and adverts.
#include <gtest/gtest.h>

#include <thread>

#include "beacon/beacon_group_support.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/beacon_module.h"
#include "beacon/public/smart_beacon_manager.h"
#include "cloud_api/core_credential_holder.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/clock.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "platform/net/network_interfaces.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_gateway.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/account/account_test_support.h"
#include "beacon/beacon_gateway_fixture.h"

namespace vanyx {
namespace {

// Exercises group membership and group DPs for beacons behind a gateway, from the manager's call
// down to the message the simulated gateway receives. The fixture caches one group; the tests then
// cache sub-devices under gateways, call the manager, and compare the blocks that ran with the
// commands the gateways recorded. Two kinds of time run side by side: the network peers work in
// real time, while the request time-out stands on a manual clock that the tests advance. Cache
// writes finish later than the calls that ask for them, so the helpers wait for them before
// anything reads the cache.
constexpr int64_t kGroupGwHome = 92;
const std::string kGroupMqttGw = "gw-group-mq";
const std::string kGroupOtherGw = "gw-group-other";
const std::string kGroupLanGw = "gw-group-lan";
// The cache and the calls use the decimal id 811, while the gateway sees the group's local id
// widened to four hex digits: 2c goes out as 002c.
constexpr int64_t kGroupGwGroup = 811;  // version 1 group, address 2c

// Adds a cached group, a 30 second request limit and a manual clock to the gateway fixture, with
// helpers that fill the cache and read what the gateways received.
class BeaconGroupGatewayTest : public BeaconGatewayFixture {
 protected:
  BeaconGroupGatewayTest() : BeaconGatewayFixture(kGroupGwHome) {}

  // A fatal failure in the base SetUp only returns from that function, so it is tested here before
  // the manager and the cache are used. TearDown copes with the early return, since resetting an
  // empty optional does nothing.
  void SetUp() override {
    BeaconGatewayFixture::SetUp();
    if (HasFatalFailure()) return;
    // The limit is counted in manual seconds, which is why the tests step the clock by 29, 1.5 or
    // 31.
    VanyxSmartBeaconManager::setGatewayGroupRequestTimeout(30);
    clock.emplace(std::chrono::system_clock::now());
    auto group = std::make_shared<VanyxSmartGroupModel>();
    group->setGroupId(std::to_string(kGroupGwGroup));
    group->setLocalId("2c");
    group->setGroupKey("GroupKey00000811");
    group->setGroupType(4);
    group->setHomeId(kGroupGwHome);
    VanyxCoreCacheService::sharedInstance().addGroupModel(group);
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    // The manager goes before the manual clock its timers stand on.
    beacon.reset();
    VanyxSmartBeaconManager::resetForTesting();
    clock.reset();
    BeaconGatewayFixture::TearDown();
  }

  // A beacon sub-device of the gateway, cloud-online, without a MAC (the phone's adverts refuse it at once).
  static void cacheSub(const std::string& devId, const std::string& gwId, const std::string& nodeId) {
    // parentId ties the sub-device to its gateway, and nodeId is the name the gateway gets for it
    // in cids or cid. An empty nodeId is accepted here and makes a device that its gateway cannot
    // address.
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"productId", "beacon-pid"}, {"parentId", gwId}, {"nodeId", nodeId}});
    model->setDeviceType(kVanyxDeviceTypeBeacon);
    model->setCapability(uint64_t{1} << 21);
    model->setHomeId(kGroupGwHome);
    model->setIsOnline(true);
    // DP 1 bool: what the group DP checks read.
    auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
    property->setType("bool");
    auto schema = std::make_shared<VanyxSmartSchemaModel>();
    schema->setDpId("1");
    schema->setType("obj");
    schema->setCode("switch");
    schema->setProperty(property);
    model->setSchemaArray({std::shared_ptr<const VanyxSmartSchemaModel>(schema)});
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
  }
  // The order of the ids matters, because a group command takes its road from the first member.
  // The wait makes the list visible before the test calls the manager.
  static void setMembers(std::vector<std::string> ids) {
    VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(std::move(ids), kGroupGwGroup, false);
    testbed::waitForCoreCacheWrites();
  }
  // Waits for pending writes first, so a removal that has just reported success is already seen.
  // The group must be in the cache, as SetUp leaves it.
  static std::vector<std::string> members() {
    testbed::waitForCoreCacheWrites();
    std::vector<std::string> ids;
    for (const auto& d : VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(kGroupGwGroup)->deviceList())
      ids.push_back(d->devId());
    return ids;
  }
  // Keeps the order of arrival, so back() is the newest command and a size taken earlier tells how
  // many came since.
  static std::vector<Value> commandsOf(const testbed::SimulatedMqttDevice& device, int64_t protocol) {
    std::vector<Value> out;
    for (const auto& c : device.commands())
      if (c.protocol == protocol) out.push_back(c.data);
    return out;
  }
  // The blocks are delivered through the main queue, so the wait has to drain it. It ends at the
  // first block; a test that wants to prove there is no second one settles the peers and reads
  // total() again.
  bool answered(GroupCalls& calls) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return calls.total() > 0;
    }, std::chrono::seconds(20));
  }
  // Real time for the peers; the manual clock stays where it is.
  void settlePeers() {
    // Something that must not happen gives no condition to poll, so this is a fixed pause. No
    // request can time out during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testbed::drainMainQueue();
  }

  // Optional, so that it can start after the base fixture is set up and end in TearDown before the
  // base fixture goes.
  std::optional<ManualClock> clock;
};

using Answer = testbed::SimulatedGateway::GroupAnswer;

// One sub-device is added five times, once per kind of answer. The error's domain shows which road
// had the last word: the group domain means the gateway's answer was final, the beacon domain
// means the advert was tried and refused.
TEST_F(BeaconGroupGatewayTest, AdditionsThroughTheGatewayByAnswerWithTheLocalFallback) {
  auto device = mqttGateway(kGroupMqttGw);
  testbed::SimulatedGateway gateway(*device);
  cacheSub("gsub1", kGroupMqttGw, "n1");
  struct Case {
    const char* what;
    Answer answer;
    bool success;
    std::string domain;  // of the failure: the group domain from the gateway, the beacon domain after the fallback
    // -2 marks a failure after the fallback, where only the domain is compared and not the code.
    int64_t code;
  };
  const Case cases[] = {
      {"rets 0", {Answer::code, 0}, true, "", 0},
      {"rets empty", {Answer::empty, 0}, true, "", 0},
      {"rets 1: the limit, not retried", {Answer::code, 1}, false, "com.vanyx.beacon.group", 205501},
      {"rets 2: retried by advert", {Answer::code, 2}, false, "VanyxBeaconErrorDomain", -2},
      {"silence: the time-out, then advert", {Answer::silent, 0}, false, "VanyxBeaconErrorDomain", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gateway.setGroupAnswer(c.answer);
    // The gateway keeps its requests across the cases, so each case counts from here.
    const size_t asked = gateway.groupRequests().size();
    GroupCalls calls;
    beacon->addDeviceToGroupWithDevId("gsub1", std::to_string(kGroupGwGroup), calls.withData(), calls.failure());
    if (c.answer.kind == Answer::silent) {
      // The clock may move only after the gateway has the request; the time-out then measures a
      // request that was delivered and left unanswered.
      ASSERT_TRUE(testbed::waitUntil([&] { return gateway.groupRequests().size() > asked; }));
      settlePeers();
      EXPECT_EQ(calls.total(), 0) << "still waiting";
      // After 29 of the 30 seconds nothing may have run yet; the next 1.5 make 30.5 and end the
      // request.
      clock->advanceSeconds(29);
      settlePeers();
      EXPECT_EQ(calls.total(), 0);
      clock->advanceSeconds(1.5);
    }
    ASSERT_TRUE(answered(calls));
    // A second block, say one from the gateway's road and one from the fallback, would arrive in
    // this pause.
    settlePeers();
    EXPECT_EQ(calls.total(), 1);
    EXPECT_TRUE(calls.allOnMain);
    const auto requests = gateway.groupRequests();
    // One request more, also after rets 2 and silence: the fallback goes by advert and does not
    // ask the gateway again.
    ASSERT_EQ(requests.size(), asked + 1);
    // Action 0 is an addition. cids holds the node id n1, not the device id gsub1.
    EXPECT_EQ(requests.back(), (Value{{"action", 0}, {"gid", "002c"}, {"cids", Value::array({"n1"})}}));
    EXPECT_EQ(calls.successes == 1, c.success);
    if (!c.success) {
      ASSERT_TRUE(calls.error);
      EXPECT_EQ(calls.error->domain, c.domain) << calls.error->message;
      if (c.code != -2) { EXPECT_EQ(calls.error->code, c.code); }
    }
    // The pending entry is gone whether the request ended by an answer or by the time-out.
    EXPECT_TRUE(beacon->addGatewayDeviceDelegates().empty());
  }
}

// addGatewayDevice takes the gateway's road alone, so a time-out reaches the caller as its own
// error and no advert follows.
TEST_F(BeaconGroupGatewayTest, OnlyTheAskedGatewayAnswersAndTwoPendingAdditionsEndInOrder) {
  auto device = mqttGateway(kGroupMqttGw);
  auto other = mqttGateway(kGroupOtherGw);
  testbed::SimulatedGateway gateway(*device);
  cacheSub("gsub1", kGroupMqttGw, "n1");
  // Another gateway answers for the node: the request keeps waiting.
  gateway.setAnswerFrom(other.get());
  GroupCalls ignored;
  beacon->addGatewayDevice("gsub1", std::to_string(kGroupGwGroup), ignored.withData(), ignored.failure());
  // The asked gateway must have the request first; only then does the silence that follows show
  // that an answer was ignored.
  ASSERT_TRUE(testbed::waitUntil([&] { return commandsOf(*device, 202).size() == 1; }));
  settlePeers();
  settlePeers();
  EXPECT_EQ(ignored.total(), 0);
  // Still one pending entry: the foreign answer neither completed the request nor removed it.
  EXPECT_EQ(beacon->addGatewayDeviceDelegates().size(), 1u);
  clock->advanceSeconds(31);
  ASSERT_TRUE(answered(ignored));
  ASSERT_TRUE(ignored.error);
  EXPECT_EQ(ignored.error->message, "gateway group request timeout");

  // Two pending additions of the same device: the answers complete them oldest first.
  gateway.setAnswerFrom(nullptr);
  gateway.setGroupAnswer({Answer::silent, 0});
  std::mutex orderMutex;
  std::vector<std::string> order;
  // Both requests write to one list, since the order between them is what is tested.
  auto note = [&](const std::string& what) {
    std::lock_guard lock(orderMutex);
    order.push_back(what);
  };
  beacon->addGatewayDevice("gsub1", std::to_string(kGroupGwGroup), [&](const Value&) { note("first ok"); },
                           [&](const VanyxError& e) { note("first " + std::to_string(e.code)); });
  // Half a second of manual time separates the two requests, so there is no doubt which one is
  // older.
  clock->advanceSeconds(0.5);
  beacon->addGatewayDevice("gsub1", std::to_string(kGroupGwGroup), [&](const Value&) { note("second ok"); },
                           [&](const VanyxError& e) { note("second " + std::to_string(e.code)); });
  // Three in all: the request that timed out above and the two pending ones.
  ASSERT_TRUE(testbed::waitUntil([&] { return commandsOf(*device, 202).size() == 3; }));
  // The simulated gateway is silent now, so the test publishes the answers itself. Each would fit
  // either request; this one, rets 1, must go to the older and fail it with 205501.
  device->publishReport(203, Value{{"action", 0}, {"gid", "002c"}, {"cids", Value::array({"n1"})}, {"rets", Value::array({1})}});
  // The unpadded address is accepted as well: 2c matches a request sent for 002c.
  device->publishReport(203, Value{{"action", 0}, {"gid", "2c"}, {"cids", Value::array({"n1"})}, {"rets", Value::array({0})}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    // Draining comes before the lock, because a block that runs here locks the same mutex in note.
    testbed::drainMainQueue();
    std::lock_guard lock(orderMutex);
    return order.size() == 2;
  }));
  std::lock_guard lock(orderMutex);
  EXPECT_EQ(order, (std::vector<std::string>{"first 205501", "second ok"}));
}

// The cached member list follows the gateway's answer: a confirmed removal drops the member. No
// answer is set for the first removal, and the simulated gateway then confirms it.
TEST_F(BeaconGroupGatewayTest, RemovalsThroughTheGatewayAreNotRetriedByAdvert) {
  auto device = mqttGateway(kGroupMqttGw);
  testbed::SimulatedGateway gateway(*device);
  cacheSub("gsub1", kGroupMqttGw, "n1");
  cacheSub("gsub2", kGroupMqttGw, "n2");
  // Two members, so the check after the first removal also shows that the other one stays.
  setMembers({"gsub1", "gsub2"});
  GroupCalls removed;
  beacon->deleteDeviceFromGroupWithDevId("gsub1", std::to_string(kGroupGwGroup), removed.withData(), removed.failure());
  ASSERT_TRUE(answered(removed));
  settlePeers();
  EXPECT_EQ(removed.total(), 1);
  EXPECT_EQ(removed.successes, 1);
  EXPECT_EQ(commandsOf(*device, 202).back(), (Value{{"action", 1}, {"gid", "002c"}, {"cids", Value::array({"n1"})}}));
  EXPECT_EQ(members(), std::vector<std::string>{"gsub2"});

  // The rets 2 that sends an addition on to the advert is final for a removal.
  gateway.setGroupAnswer({Answer::code, 2});
  GroupCalls refused;
  beacon->deleteDeviceFromGroupWithDevId("gsub2", std::to_string(kGroupGwGroup), refused.withData(), refused.failure());
  ASSERT_TRUE(answered(refused));
  settlePeers();
  EXPECT_EQ(refused.total(), 1);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "vanyxbeacon group edit device failure");
}

TEST_F(BeaconGroupGatewayTest, GroupDpsFollowTheFirstMembersGatewayOverLanMqttOrTheCloud) {
  auto device = mqttGateway(kGroupMqttGw);
  testbed::SimulatedGateway gateway(*device);
  auto lanGw = lanGateway(kGroupLanGw);
  cacheSub("gsub1", kGroupMqttGw, "n1");
  cacheSub("lsub1", kGroupLanGw, "l1");
  cacheSub("bare", kGroupMqttGw, "");
  const Value dps{{"1", true}};
  GroupDpsRecorder recorded;
  struct Case {
    const char* what;
    std::vector<std::string> members;
    std::string firstDevId;
    bool lan;
  };
  // The same two members in both orders, so the order alone decides between MQTT and the LAN.
  const Case cases[] = {
      {"first member under the MQTT gateway", {"gsub1", "lsub1"}, "gsub1", false},
      {"first member under the LAN gateway", {"lsub1", "gsub1"}, "lsub1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setMembers(c.members);
    const size_t mqttBefore = commandsOf(*device, 5).size();
    size_t lanBefore = 0;
    // The comparison adds 1 for a request of type 13 and 0 for any other. The LAN gateway keeps
    // its requests across the cases, hence a count before and after.
    for (const auto& [t, body] : lanGw->receivedRequests()) lanBefore += t == 13;
    GroupCalls sent;
    beacon->publishGroupDps(dps, c.firstDevId, std::to_string(kGroupGwGroup), sent.plain(), sent.failure());
    ASSERT_TRUE(answered(sent));
    settlePeers();
    EXPECT_EQ(sent.total(), 1);
    size_t lanAfter = 0;
    for (const auto& [t, body] : lanGw->receivedRequests()) lanAfter += t == 13;
    if (c.lan) {
      EXPECT_EQ(lanAfter, lanBefore + 1);
      EXPECT_EQ(commandsOf(*device, 5).size(), mqttBefore) << "one gateway only";
      EXPECT_EQ(lanGw->lastCommandDps(), dps);
    } else {
      ASSERT_EQ(commandsOf(*device, 5).size(), mqttBefore + 1);
      // cid is the first member's node id and mbid the padded group address, so one message serves
      // the group.
      EXPECT_EQ(commandsOf(*device, 5).back(),
                (Value{{"cid", "n1"}, {"ctype", 2}, {"dps", dps}, {"mbid", "002c"}}));
      EXPECT_EQ(lanAfter, lanBefore);
    }
    testbed::drainMainQueue();
    // One record per command, however many members the group has. The list is emptied afterwards
    // so that the next case counts only its own.
    EXPECT_EQ(recorded.of(std::to_string(kGroupGwGroup)).size(), 1u);
    recorded.updates.clear();
  }
  // A first member under an online gateway without a node id: refused, nothing sent.
  setMembers({"bare", "gsub1"});
  const size_t before = commandsOf(*device, 5).size();
  GroupCalls refused;
  // The call names gsub1, which has a node id, but bare stands first in the cached list; the
  // refusal shows that the list decides.
  beacon->publishGroupDps(dps, "gsub1", std::to_string(kGroupGwGroup), refused.plain(), refused.failure());
  ASSERT_TRUE(answered(refused));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "invaild device id");
  settlePeers();
  EXPECT_EQ(commandsOf(*device, 5).size(), before);
  EXPECT_TRUE(recorded.of(std::to_string(kGroupGwGroup)).empty()) << "nothing recorded for a refused command";

  // Neither the LAN nor MQTT: the cloud passes the command on.
  world.answerGroups();
  VanyxSmartMQTTChannel::sharedInstance().close();
  // The command must wait until the closing shows in the channel's state, or it could still take
  // the MQTT road.
  ASSERT_TRUE(testbed::waitUntil([] { return VanyxSmartMQTTChannel::sharedInstance().connectState() != 2; }));
  setMembers({"gsub1"});
  GroupCalls byCloud;
  beacon->publishGroupDps(dps, "gsub1", std::to_string(kGroupGwGroup), byCloud.plain(), byCloud.failure());
  ASSERT_TRUE(answered(byCloud));
  EXPECT_EQ(byCloud.successes, 1) << (byCloud.error ? byCloud.error->message : "");
  const auto calls = fixture.cloud().callsTo(testbed::WorldBeacons::kGroupDpPublishApi);
  ASSERT_EQ(calls.size(), 1u);
  // The cloud gets the decimal group id, and the DPs as a JSON string rather than an object.
  EXPECT_EQ(calls[0].postData, (Value{{"groupId", std::to_string(kGroupGwGroup)}, {"dps", R"({"1":true})"}}));
  // The count taken before the refusal still holds, so neither the refused command nor the cloud's
  // went to the gateway by MQTT.
  EXPECT_EQ(commandsOf(*device, 5).size(), before);
}

// Members under one online gateway share a message: gsub1 and gsub2 need one, not two. With no
// gateway online the call still succeeds by advert, but the cached member stays.
TEST_F(BeaconGroupGatewayTest, AWholeGroupLeavesItsDevicesByEveryRoadItNeeds) {
  auto device = mqttGateway(kGroupMqttGw);
  testbed::SimulatedGateway gateway(*device);
  cacheGateway("gw-group-off", false);
  cacheSub("gsub1", kGroupMqttGw, "n1");
  cacheSub("gsub2", kGroupMqttGw, "n2");
  cacheSub("osub1", "gw-group-off", "o1");
  struct Case {
    const char* what;
    std::vector<std::string> members;
    size_t messages;  // to the online gateway
    bool advert;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"every gateway online", {"gsub1", "gsub2"}, 1, false, {}},
      // The offline gateway is told too (its message went out), and the advert reaches its member.
      {"mixed", {"gsub1", "osub1"}, 1, true, {}},
      {"every gateway offline", {"osub1"}, 0, true, {"osub1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setMembers(c.members);
    const size_t before = commandsOf(*device, 202).size();
    GroupCalls cleared;
    beacon->removeDeviceGroupWithGroupId(std::to_string(kGroupGwGroup), cleared.plain(), cleared.failure());
    // The advert of the local road ends on the manual clock.
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (cleared.total() > 0) return true;
      // Each poll adds 0.2 seconds, so a gateway has about 150 polls to answer before the 30
      // second limit could end its request.
      clock->advanceSeconds(0.2);
      return false;
    }, std::chrono::seconds(30)));
    settlePeers();
    EXPECT_EQ(cleared.total(), 1);
    EXPECT_EQ(cleared.successes, 1) << (cleared.error ? cleared.error->message : "");
    const auto sent = commandsOf(*device, 202);
    ASSERT_EQ(sent.size(), before + c.messages);
    // When no message is expected, back() would belong to an earlier case, so it is not looked at.
    if (c.messages) { EXPECT_EQ(sent.back()["action"], 1); }
    EXPECT_EQ(members(), c.left);
  }
}

// Covers two ends without an answer: a failed send completes the request and clears its pending
// entry, and an offline gateway leaves no entry behind.
TEST_F(BeaconGroupGatewayTest, AFailedSendEndsTheRequestAndNoGatewayMeansNoRequest) {
  // A gateway whose local key is unknown: nothing can be sent to it (3007).
  auto keyless = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "gw-group-nokey"}, {"pv", "2.2"}});
  keyless->setHomeId(kGroupGwHome);
  // The record must be online for the send to be tried at all; an offline gateway takes no
  // request, as the end of this test shows.
  keyless->setIsOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(keyless);
  testbed::waitForCoreCacheWrites();
  cacheSub("ksub1", "gw-group-nokey", "k1");
  setMembers({"ksub1"});
  GroupCalls removal;
  beacon->deleteDeviceFromGroupWithDevId("ksub1", std::to_string(kGroupGwGroup), removal.withData(), removal.failure());
  ASSERT_TRUE(answered(removal));
  settlePeers();
  EXPECT_EQ(removal.total(), 1);
  ASSERT_TRUE(removal.error);
  EXPECT_EQ(removal.error->code, 3007) << "the send's error, not retried by advert";
  EXPECT_TRUE(beacon->addGatewayDeviceDelegates().empty());
  // The member stays cached, because no gateway confirmed the removal.
  EXPECT_EQ(members(), std::vector<std::string>{"ksub1"});
  // A late answer finds no request.
  Notification late;
  // Built by hand in the form of a gateway's success: rets 0 for node k1, with the answering
  // gateway named in userInfo.
  late.object = Value{{"action", 1}, {"gid", "002c"}, {"cids", Value::array({"k1"})}, {"rets", Value::array({0})}};
  late.userInfo = Value{{"devId", "gw-group-nokey"}};
  // Had the failed send left its entry behind, this success would run the caller's blocks a second
  // time.
  beacon->beaconGroupUpdateDevice(late);
  settlePeers();
  EXPECT_EQ(removal.total(), 1);

  // A gateway whose record is offline takes no request at all.
  cacheGateway("gw-group-down", false);
  cacheSub("dsub1", "gw-group-down", "d1");
  GroupCalls none;
  beacon->addGatewayDevice("dsub1", std::to_string(kGroupGwGroup), none.withData(), none.failure());
  ASSERT_TRUE(answered(none));
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message, "empty node list or no gateway");
  EXPECT_TRUE(beacon->addGatewayDeviceDelegates().empty());
}

}  // namespace
}  // namespace vanyx
