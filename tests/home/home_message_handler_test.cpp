// Home-level cloud messages end to end: a signed-in user whose MQTT channel is connected to the real broker,
// two built homes, and the cloud publishing home messages on the broker. Devices join and leave a home, a
// group is created, a home is dropped or renamed, devices join a room; the same messages from a topic that
// does not speak for their home change nothing. A Zigbee group's member edits reach a simulated gateway.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "device/group/smart_group.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "home/api/smart_home.h"
#include "home/build/home_message_handler_service.h"
#include "home/cache/home_cache_service.h"
#include "home/groups/smart_group_home.h"
#include "home/home_notifications.h"
#include "home_test_support.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/codec/response_message_model.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/cloud_publisher.h"
#include "testbed/cloud/world_home_groups.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::hometest {
namespace {

constexpr int64_t kLakeHome = 5400;
constexpr int64_t kCabinHome = 5401;
constexpr int64_t kDenRoom = 540;

// Records every home delegate call as a line.
class HomeInfoRecorder : public VanyxSmartHomeDelegate {
 public:
  void homeDidUpdateInfo(VanyxSmartHome& home) override {
    std::lock_guard l(m_);
    events_.push_back("info " + std::to_string(home.homeId()));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

// Records the Zigbee gateway's verdicts that reach a group's delegate.
class ZigbeeVerdicts : public VanyxSmartGroupDelegate {
 public:
  void addResponseCode(VanyxSmartGroup&, const Value& rets) override { add("add " + rets.dump()); }
  void removeResponseCode(VanyxSmartGroup&, const Value& rets) override { add("remove " + rets.dump()); }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard l(m_);
    lines_.push_back(std::move(line));
  }
  std::mutex m_;
  std::vector<std::string> lines_;
};

class HomeMessageHandlerTest : public AccountTest {
 protected:
  static constexpr const char* kPartner = "p1000000";

  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"cloud", "cloud-password"}, {"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    homes.installProductBatch(fixture.cloud());
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    homes.addHome({{"gid", kLakeHome}, {"name", "Lake house"}, {"role", 1}});
    homes.addHome({{"gid", kCabinHome}, {"name", "Cabin"}, {"role", 1}});
    homes.addRoom(kLakeHome, {{"id", kDenRoom}, {"name", "Den"}, {"displayOrder", 0}});
    homes.addDevice(kLakeHome, testbed::WorldHomes::sampleDevice("lake1", "prodLight"));
    homes.addDevice(kCabinHome, testbed::WorldHomes::sampleDevice("cabin1", "prodLight"));
    homes.setMeshes(kLakeHome, {{"sigmesh", {{{"meshId", "sigmesh1"}, {"localKey", "mk"}, {"pv", "2.2"}}}}});

    channel().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    for (int64_t id : {kLakeHome, kCabinHome}) build(id);
    for (const char* topic : {"m/ug/5400", "m/ug/5401"}) ASSERT_TRUE(subscribed(topic)) << topic;
    publisher = std::make_unique<testbed::CloudPublisher>(*broker, "cloud", "cloud-password");
    fixture.cloud().clearCalls();
  }
  void TearDown() override {
    settle();
    signOut();
    stopUserBrokerDns();
  }

  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }
  static std::string userTopic() { return std::string(kPartner) + "/mb/" + kUid; }

  void build(int64_t homeId) {
    auto home = VanyxSmartHome::homeWithHomeId(homeId);
    std::promise<bool> built;
    home->getHomeDataWithSuccess([&](const VanyxHomeModelPtr&) { built.set_value(true); },
                                 [&](const VanyxError&) { built.set_value(false); });
    ASSERT_TRUE(built.get_future().get());
    settle();
  }
  bool subscribed(const std::string& topic) {
    return testbed::waitUntil([&] { return channel().hasSubscribedTopic(topic); }, std::chrono::seconds(20));
  }
  // The handler runs on main after the recording delegate saw the message.
  void settle() { hometest::settleHomeCaches(); }
  size_t messageCount() { return delegate->locked([](channeltest::RecordingDelegate& d) { return d.messages.size(); }); }
  // Waits until the channel handed `count` messages to its delegates (the handler among them) and their
  // effects settled.
  void waitForMessages(size_t count) {
    ASSERT_TRUE(delegate->waitFor([&](channeltest::RecordingDelegate& d) { return d.messages.size() >= count; }));
    settle();
  }
  // Publishes as the cloud does and waits until the message was handed over.
  void publishAndDeliver(const std::string& topic, int64_t protocol, const std::string& type, const Value& data) {
    const size_t before = messageCount();
    publisher->publish(topic, protocol, type, data);
    waitForMessages(before + 1);
  }
  // Files a device record under a home, as a home build would.
  void cacheDevice(const Value& json, int64_t homeId) {
    cache.addDeviceModel(VanyxSmartDeviceModel::modelWithJSON(json), homeId);
    settle();
  }
  static Value deviceWith(const std::string& devId, Value extra) {
    Value json = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    json.update(extra);
    return json;
  }
  std::vector<std::string> subListCallsFor() {
    std::vector<std::string> out;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.device.sub.list")) out.push_back(call.postData.value("meshId", ""));
    return out;
  }

  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldHomeGroups groups{fixture.cloud(), homes};
  std::unique_ptr<testbed::TestBroker> broker;
  std::unique_ptr<testbed::CloudPublisher> publisher;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  VanyxHomeCacheService& cache = VanyxHomeCacheService::sharedInstance();
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
};

TEST_F(HomeMessageHandlerTest, DevicesJoinAHomeAndGatewaysBringTheirSubDevices) {
  NoteRecorder notes{{std::string(kNotificationDidAddAssistAccessory)}};
  homes.addDevice(kLakeHome, deviceWith("cap8192", {{"capability", 8192}}));
  homes.addDevice(kLakeHome, deviceWith("zgw9", {{"capability", 16385}, {"meta", {{"accessType", 1}}}}));
  homes.addDevice(kLakeHome, deviceWith("zsub1", {{"parentId", "zgw9"}, {"capability", 0}}));

  publishAndDeliver("m/ug/5400", 0, "add", {{"devId", "cap8192"}});
  publishAndDeliver("m/ug/5400", 0, "add", {{"devId", "zgw9"}});
  ASSERT_TRUE(testbed::waitUntil([&] {
    auto gateway = core.getDeviceInfoWithDevId("zgw9");
    return gateway && core.getDeviceInfoWithDevId("cap8192") && core.getDeviceInfoWithDevId("zsub1");
  }));
  settle();
  auto gateway = core.getDeviceInfoWithDevId("zgw9");
  EXPECT_EQ(gateway->deviceType(), 9u);
  EXPECT_EQ(gateway->homeId(), kLakeHome);
  EXPECT_EQ(core.getDeviceInfoWithDevId("cap8192")->homeId(), kLakeHome);
  const auto inHome = ids(cache.getDeviceListWithHomeId(kLakeHome));
  EXPECT_NE(std::find(inHome.begin(), inHome.end(), "zgw9"), inHome.end());
  // Only the gateway's sub-devices are fetched: capability 8192 alone is no sub-device host.
  EXPECT_EQ(subListCallsFor(), (std::vector<std::string>{"zgw9"}));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.get").size(), 2u);
  auto accessory = notes.take();
  ASSERT_EQ(accessory.size(), 1u);
  EXPECT_NE(accessory[0].find("zgw9"), std::string::npos);
}

TEST_F(HomeMessageHandlerTest, ANewHotspotCameraRebuildsItsHome) {
  // A home id below 1 rebuilds nothing.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDidAddIPCAPDevice, Value{{"homeId", 0}});
  settle();
  EXPECT_TRUE(fixture.cloud().callsTo("m.wenra.location.get").empty());

  Value camera = testbed::WorldHomes::sampleProduct("prodCam");
  camera["category"] = "sp";
  camera["schemaInfo"]["schema"] = R"([{"mode":"rw","code":"ipc_ap_mode","property":{"type":"bool"},"id":101,"type":"obj"}])";
  homes.addProduct(camera);
  homes.addDevice(kLakeHome, deviceWith("cam1", {{"productId", "prodCam"}}));
  publishAndDeliver("m/ug/5400", 0, "add", {{"devId", "cam1"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return !fixture.cloud().callsTo("m.wenra.location.get").empty(); }));
  EXPECT_EQ(fixture.cloud().callsTo("m.wenra.location.get").front().postData.value("gid", Value()), Value(kLakeHome));
  ASSERT_TRUE(testbed::waitUntil([&] { return core.getDeviceInfoWithDevId("cam1") != nullptr; }));
}

TEST_F(HomeMessageHandlerTest, RemovedGatewaysTakeOrLeaveTheirSubDevices) {
  cacheDevice({{"devId", "sig11"}, {"productId", "p1"}, {"capability", 32769}}, kLakeHome);
  cacheDevice({{"devId", "meshChild"}, {"productId", "p1"}, {"parentId", "sig11"}}, kLakeHome);
  cacheDevice(deviceWith("host15", {{"capability", 33554433}}), kLakeHome);
  cacheDevice({{"devId", "ownAccessory"}, {"productId", "p1"}, {"parentId", "host15"}, {"accessType", 1}}, kLakeHome);
  cacheDevice({{"devId", "plainChild"}, {"productId", "p1"}, {"parentId", "host15"}}, kLakeHome);
  ASSERT_EQ(core.getDeviceInfoWithDevId("sig11")->deviceType(), 11u);
  ASSERT_EQ(core.getDeviceInfoWithDevId("host15")->deviceType(), 15u);

  publishAndDeliver("m/ug/5400", 0, "del", {{"devId", "sig11"}});
  publishAndDeliver("m/ug/5400", 0, "del", {{"devId", "host15"}});
  EXPECT_EQ(core.getDeviceInfoWithDevId("sig11"), nullptr);
  EXPECT_EQ(core.getDeviceInfoWithDevId("host15"), nullptr);
  auto meshChild = core.getDeviceInfoWithDevId("meshChild");
  ASSERT_NE(meshChild, nullptr);
  EXPECT_EQ(meshChild->parentId(), "sigmesh1");  // now reached through the home's SIG mesh
  EXPECT_NE(core.getDeviceInfoWithDevId("ownAccessory"), nullptr);
  EXPECT_EQ(core.getDeviceInfoWithDevId("plainChild"), nullptr);
  EXPECT_NE(core.getDeviceInfoWithDevId("lake1"), nullptr);
}

TEST_F(HomeMessageHandlerTest, HomesAreRenamedAndDroppedAndDevicesJoinRooms) {
  auto home = VanyxSmartHome::homeWithHomeId(kLakeHome);
  auto recorder = std::make_shared<HomeInfoRecorder>();
  home->setDelegate(recorder);
  NoteRecorder notes{{std::string(kNotificationRoomRelation), std::string(kNotificationDidUpdateHomeReleations)}};

  publishAndDeliver("m/ug/5400", 40, "update", {{"id", kLakeHome}, {"name", "Lake lodge"}});
  EXPECT_EQ(cache.getHomeInfoWithHomeId(kLakeHome)->name(), "Lake lodge");
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"info 5400"}));
  // A rename without a name changes nothing.
  publishAndDeliver("m/ug/5400", 40, "update", {{"id", kLakeHome}});
  EXPECT_TRUE(recorder->take().empty());

  const Value items = Value::array({Value{{"type", 6}, {"id", "lake1"}}, Value{{"type", 5}, {"id", "77"}}, Value{{"type", 9}, {"id", "x"}}});
  publishAndDeliver("m/ug/5400", 69, "", Value{{"eType", "DEVICE_JOIN_ROOM"}, {"eData", Value{{"id", kDenRoom}, {"items", items}}}});
  EXPECT_EQ(ids(cache.getDeviceListWithRoomId(kDenRoom)), (std::vector<std::string>{"lake1"}));
  EXPECT_EQ(notes.take().size(), 3u);

  publishAndDeliver(userTopic(), 39, "update", {{"id", kLakeHome}, {"type", "relationChange"}});
  EXPECT_EQ(notes.take(), (std::vector<std::string>{"kNotificationDidUpdateHomeReleations {\"homeId\":5400}"}));

  publishAndDeliver(userTopic(), 39, "del", {{"id", kCabinHome}});
  EXPECT_EQ(cache.getHomeInfoWithHomeId(kCabinHome), nullptr);
  EXPECT_EQ(core.getDeviceInfoWithDevId("cabin1"), nullptr);
  EXPECT_NE(cache.getHomeInfoWithHomeId(kLakeHome), nullptr);
}

TEST_F(HomeMessageHandlerTest, AGroupAddedToAHomeIsCachedWithItsProductAndMembers) {
  groups.addCandidate(kLakeHome, {{"devId", "lake1"}});
  struct Case {
    const char* name;
    std::string productId;
    bool productCached;
    bool productFetchFails;
  };
  const Case cases[] = {{"product cached", "prodLight", true, false},
                        {"product fetched", "prodLight", false, false},
                        {"product fetch fails", "prodMissing", false, true}};
  int64_t groupId = 7700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++groupId;
    core.updateGroupProductList(c.productCached ? Value::array({testbed::WorldHomes::sampleProduct("prodLight")}) : Value::array());
    if (!c.productCached && !c.productFetchFails) {
      // A fresh product id, so that no earlier case cached it.
      homes.addProduct(testbed::WorldHomes::sampleProduct("prodFresh"));
    }
    const std::string productId = c.productCached || c.productFetchFails ? c.productId : std::string("prodFresh");
    homes.addGroup(kLakeHome, {{"id", groupId}, {"name", "Group"}, {"productId", productId}, {"productVer", "1.0.0"}, {"homeId", kLakeHome}});
    groups.setMembers(std::to_string(groupId), {"lake1"});
    if (c.productFetchFails) homes.failApi("vanyx.m.device.ref.info.list");
    fixture.cloud().clearCalls();
    publishAndDeliver("m/ug/5400", 37, "add", {{"id", groupId}});
    ASSERT_TRUE(testbed::waitUntil([&] { return core.getDeviceListWithGroupId(groupId).size() == 1; }));
    auto record = core.getGroupInfoWithGroupId(groupId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->homeId(), kLakeHome);
    EXPECT_EQ(record->deviceNum(), 1);
    EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.group.get").size(), 1u);
    EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ref.info.list").empty(), c.productCached);
    const Value product = core.getGroupProductWithProductId(productId, std::string("1.0.0"));
    EXPECT_EQ(product.is_object() && !product.empty(), !c.productFetchFails);
    homes.restoreApi("vanyx.m.device.ref.info.list");
  }
}

TEST_F(HomeMessageHandlerTest, MessagesFromTopicsThatDoNotSpeakForTheirHomeChangeNothing) {
  NoteRecorder notes{{std::string(kNotificationHomeInfoUpdate), std::string(kNotificationRoomRelation)}};
  homes.addDevice(kLakeHome, deviceWith("intruder", Value::object()));
  struct Case {
    const char* what;
    std::string topic;
    int64_t protocol;
    std::string type;
    Value data;
  };
  const Value roomJoin{{"eType", "DEVICE_JOIN_ROOM"},
                       {"eData", Value{{"id", kDenRoom}, {"items", Value::array({Value{{"type", 6}, {"id", "lake1"}}})}}}};
  const std::vector<Case> cases = {
      {"device topic: add", "smart/mb/in/lake1", 0, "add", {{"devId", "intruder"}}},
      {"device topic: del", "smart/mb/in/lake1", 0, "del", {{"devId", "lake1"}}},
      {"device topic: drop home", "smart/mb/in/lake1", 39, "del", {{"id", kLakeHome}}},
      {"device topic: rename", "smart/mb/in/lake1", 40, "update", {{"id", kLakeHome}, {"name", "Mine"}}},
      {"group topic: room", "m/dg/7700", 69, "", roomJoin},
      {"other home: del", "m/ug/5401", 0, "del", {{"devId", "lake1"}}},
      {"other home: room", "m/ug/5401", 69, "", roomJoin},
      {"other home: drop home", "m/ug/5401", 39, "del", {{"id", kLakeHome}}},
      {"other home: rename", "m/ug/5401", 40, "update", {{"id", kLakeHome}, {"name", "Mine"}}},
      {"body id differs: drop", "m/ug/5400", 39, "del", {{"id", kCabinHome}}},
      {"body id differs: rename", "m/ug/5400", 40, "update", {{"id", kCabinHome}, {"name", "Mine"}}},
      {"body id not exact", "m/ug/5400", 40, "update", {{"id", "5400ab"}, {"name", "Mine"}}},
      {"not exact topic: add", "m/ug/5400ab", 0, "add", {{"devId", "intruder"}}},
      {"not exact topic: del", "m/ug/12ab", 0, "del", {{"devId", "lake1"}}},
      {"not the home's own topic text", "m/ug/05400", 0, "del", {{"devId", "lake1"}}},
      {"uncached home", "m/ug/9999", 0, "del", {{"devId", "lake1"}}},
  };
  auto& handler = VanyxHomeMessageHandlerService::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxSmartResponseMessageModel message;
    message.setProtocol(c.protocol);
    message.setType(c.type);
    message.setMessage(c.data);
    message.setDevId(vanyxsdk_toString(c.data.value("devId", Value(""))));
    // As the channel hands it over: on the main queue.
    vanyxsdk_dispatch_async_on_main_thread([&handler, message, topic = c.topic] { handler.handleMessage(message, topic); });
    settle();
    EXPECT_NE(core.getDeviceInfoWithDevId("lake1"), nullptr);
    EXPECT_EQ(core.getDeviceInfoWithDevId("intruder"), nullptr);
    EXPECT_NE(cache.getHomeInfoWithHomeId(kLakeHome), nullptr);
    EXPECT_EQ(cache.getHomeInfoWithHomeId(kLakeHome)->name(), "Lake house");
    EXPECT_TRUE(cache.getDeviceListWithRoomId(kDenRoom).empty());
    EXPECT_TRUE(notes.take().empty());
  }
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.get").empty());

  // A device publishing on its own topic through the broker is refused as well.
  testbed::SimulatedMqttDeviceOptions o;
  o.devId = "lake1";
  o.pv = 2.2;
  o.userName = "sim-gateway";
  o.password = "sim-password";
  testbed::SimulatedMqttDevice lake(*broker, o);
  ASSERT_TRUE(subscribed("smart/mb/in/lake1"));
  const size_t before = messageCount();
  lake.publishCloudMessage(0, "add", {{"devId", "intruder"}});
  lake.publishCloudMessage(39, "del", {{"id", kLakeHome}});
  waitForMessages(before + 2);
  EXPECT_EQ(core.getDeviceInfoWithDevId("intruder"), nullptr);
  EXPECT_NE(cache.getHomeInfoWithHomeId(kLakeHome), nullptr);
}

TEST_F(HomeMessageHandlerTest, TheMessageLogLineCarriesNoLocalKey) {
  VanyxLogSettings::setForwardingEnabled(true);
  std::mutex mutex;
  std::vector<std::string> logged;
  auto token = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxSmartLogNotification), [&](const Notification& n) {
    std::lock_guard lock(mutex);
    logged.push_back(n.object.dump() + n.userInfo.dump());
  });
  publishAndDeliver("m/ug/5400", 0, "update", {{"devId", "lake1"}, {"localKey", "k3y-0f-lake1"}});
  VanyxLogSettings::setForwardingEnabled(false);
  testbed::drainMainQueue();
  std::lock_guard lock(mutex);
  const auto line = std::find_if(logged.begin(), logged.end(), [](const std::string& l) {
    return l.find("VanyxHomeMessageHandlerService MQTT did Receive Topic:m/ug/5400") != std::string::npos;
  });
  ASSERT_NE(line, logged.end());
  EXPECT_EQ(line->find("k3y-0f-lake1"), std::string::npos) << *line;
  EXPECT_NE(line->find("lake1"), std::string::npos);
}

TEST_F(HomeMessageHandlerTest, ZigbeeMemberEditsReachTheGatewayAndItsAnswerTheGroupDelegate) {
  testbed::SimulatedMqttDeviceOptions o;
  o.devId = "zgw1";
  o.pv = 2.2;
  o.userName = "sim-gateway";
  o.password = "sim-password";
  testbed::SimulatedMqttDevice gateway(*broker, o);
  cacheDevice(deviceWith("zgw1", {{"capability", 16385}}), kLakeHome);
  ASSERT_TRUE(subscribed("smart/mb/in/zgw1"));

  std::promise<std::shared_ptr<VanyxSmartGroup>> created;
  VanyxSmartGroupHome::createGroupWithNameGwId(
      "Zig", kLakeHome, "zgw1", std::nullopt, [&](const std::shared_ptr<VanyxSmartGroup>& g) { created.set_value(g); },
      [&](const VanyxError& e) {
        ADD_FAILURE() << e.message;
        created.set_value(nullptr);
      });
  auto group = created.get_future().get();
  ASSERT_TRUE(group);
  const std::string localId = group->groupModel()->localId();
  auto verdicts = std::make_shared<ZigbeeVerdicts>();
  group->setDelegate(verdicts);

  std::promise<bool> sent;
  VanyxSmartGroupHome::addZigbeeDeviceWithNodeList(*group, {"node1", "node2"}, [&] { sent.set_value(true); },
                                                   [&](const VanyxError&) { sent.set_value(false); });
  ASSERT_TRUE(sent.get_future().get());
  ASSERT_TRUE(gateway.waitForCommands(1));
  const auto command = gateway.commands().front();
  EXPECT_EQ(command.protocol, 202);
  EXPECT_EQ(command.data, (Value{{"action", 0}, {"gid", localId}, {"cids", {"node1", "node2"}}}));

  gateway.publishReport(203, Value{{"gid", localId}, {"action", 0}, {"rets", {0, 1}}});
  ASSERT_TRUE(testbed::waitUntil([&] { return !verdicts->lines().empty(); }));
  EXPECT_EQ(verdicts->lines(), (std::vector<std::string>{"add [0,1]"}));
}

}  // namespace
}  // namespace vanyx::hometest
