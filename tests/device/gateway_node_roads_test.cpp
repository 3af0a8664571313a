// One gateway and four of its sub-devices, vendor mesh nodes 5, 10, 31 and 200, on every road on which the
// gateway names one of them: a DP command over MQTT and over the LAN, the LAN sub-device query, the DP
// query, the reports that answer them, and the online and offline lists of both links. The gateway speaks
// hexadecimal ("05", "0a", "1f", "c8") while each record keeps its node in decimal ("05", "10", "31",
// "200"); nodes 1 to 9 read alike in both, so only the others show a road that sends or compares a record's
// own text, which the gateway takes for another node (its "10" is node 16).
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_module_model.h"
#include "foundation/anti_replay_service.h"
#include "foundation/clock.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/net/network_interfaces.h"
#include "testbed/broker/test_broker.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_gateway.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

// The cached record, the MQTT simulator and the LAN simulator all use this id, so both links lead
// to one gateway. The sub-devices carry it too, as parent id and as communication node.
constexpr const char* kNodeRoadsGateway = "vmgw1";
// Given to the cached record and to both simulators; change it in one place only and the two ends
// of a link no longer share a key.
constexpr const char* kNodeRoadsLocalKey = "0123456789abcdef";
constexpr int64_t kNodeRoadsHome = 7100;
const std::string kNodeRoadsBroadcastKey = "broadcast-key-16";

// `number` also makes the device id and the DP values, so a report stored in the wrong record
// shows up as a wrong number. Both spellings are written out, which keeps the expected names
// independent of the conversion under test.
struct RoadNode {
  int number;
  const char* record;   // the record's id
  const char* gateway;  // the gateway's name for it
};
// 31 is 1 * 16 + 15, hence "1f", and 200 is 12 * 16 + 8, hence "c8"; one-digit results are padded
// to two characters. The order matters: the command and query loops walk this table and compare
// their results by position.
constexpr RoadNode kRoadNodes[] = {{5, "05", "05"}, {10, "10", "0a"}, {31, "31", "1f"}, {200, "200", "c8"}};

std::string subDevId(const RoadNode& node) { return "vmnode" + std::to_string(node.number); }

// In table order, so it equals what a command loop collects when each node is named rightly: "05",
// "0a", "1f", "c8".
std::vector<std::string> gatewayNames() {
  std::vector<std::string> names;
  for (const auto& node : kRoadNodes) names.emplace_back(node.gateway);
  return names;
}

Value gatewayNameList() {
  Value list = Value::array();
  for (const auto& node : kRoadNodes) list.push_back(node.gateway);
  return list;
}

// SetUp brings up the broker, the signed-in session and the gateway on MQTT, and caches the
// records last. The LAN side stays down until the test calls lanGateway(), so the MQTT half runs
// without a LAN session. The cache, the MQTT channel and the anti-replay service are shared by the
// whole process, which is why state is reset around the test.
class GatewayNodeRoadsTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    VanyxAntiReplayService::sharedInstance().resetForTesting();
    testbed::BrokerOptions options;
    // These must be the credentials the simulated gateway logs in with below.
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    // Needs the signed-in session, so it follows signIn(); only then can the channel reach the
    // state waited for on the next line.
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));

    testbed::SimulatedMqttDeviceOptions device;
    device.devId = kNodeRoadsGateway;
    // The same protocol version as in the cached records and their communication plan, so that
    // both ends agree on the message format.
    device.pv = 2.2;
    device.localKey = kNodeRoadsLocalKey;
    device.userName = "sim-device";
    device.password = "sim-password";
    mqttGateway = std::make_unique<testbed::SimulatedMqttDevice>(*broker, device);
    meshGateway = std::make_unique<testbed::SimulatedGateway>(*mqttGateway);
    cacheRecords();
    // Caching the gateway is what leads to this subscription, and it happens asynchronously. A
    // report published before it exists would not be delivered, and the later waits would time
    // out.
    ASSERT_TRUE(testbed::waitUntil([] {
      return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic(std::string("smart/mb/in/") + kNodeRoadsGateway);
    }));
  }
  // The service stops first, then the main queue is drained, so that callbacks it has already
  // queued run while the fixture still exists. The mesh gateway goes before the MQTT device it was
  // built on.
  void TearDown() override {
    service->stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
    meshGateway.reset();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  static VanyxCoreCacheService& cache() { return VanyxCoreCacheService::sharedInstance(); }
  // Needs cacheRecords() to have run: callers dereference the result without a check.
  static VanyxDeviceModelPtr record(const RoadNode& node) { return cache().getDeviceInfoWithDevId(subDevId(node)); }

  // The gateway (a gateway with a component version, which answers the DP query) and its four sub-devices.
  static void cacheRecords() {
    // The sub-devices get the same plan as the gateway, so their communication node is the gateway
    // and not themselves.
    const Value plan{{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                     {"communicationNode", kNodeRoadsGateway},
                     {"mqttTopicAttr", 1}};
    // Commands write DP 1 and reports carry DP 2, so a command cannot disturb the levels compared
    // later. The highest level used, 201, lies within the range of DP 2.
    const char* schema =
        R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
        R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":1000,"scale":0,"step":1}}])";
    auto gateway = VanyxSmartDeviceModel::modelWithJSON(Value{
        {"devId", kNodeRoadsGateway}, {"productId", "pidgw"}, {"localKey", kNodeRoadsLocalKey}, {"pv", "2.2"}, {"capability", 1},
        {"communication", plan}, {"schema", schema}});
    gateway->setPv(2.2);
    gateway->setDeviceType(4);
    gateway->setDevAttribute(uint64_t{1} << 1);  // answers DP queries
    gateway->setHomeId(kNodeRoadsHome);
    gateway->setIsOnline(true);
    auto wifi = std::make_shared<VanyxSmartDeviceWifiModel>();
    wifi->setCadv("1.0.2");
    auto modules = std::make_shared<VanyxSmartDeviceModuleModel>();
    modules->setWifi(wifi);
    gateway->setModuleMap(modules);
    cache().addDeviceModel(gateway);
    for (const auto& node : kRoadNodes) {
      auto sub = VanyxSmartDeviceModel::modelWithJSON(Value{
          {"devId", subDevId(node)}, {"productId", "pidnode"}, {"pv", "2.2"}, {"communication", plan}, {"schema", schema}});
      sub->setDeviceType(6);
      sub->setParentId(kNodeRoadsGateway);
      // The record holds the decimal text. Node 31 is stored as "31" while the test expects "1f"
      // on the wire, so the conversion has to take place on each road.
      sub->setNodeId(node.record);
      sub->setHomeId(kNodeRoadsHome);
      sub->setPv(2.2);
      sub->setIsOnline(true);
      cache().addDeviceModel(sub);
    }
    // The queue is serial, so an empty block run with sync returns only after the stores queued
    // before it.
    if (auto queue = cache().serialQueue()) queue->sync([] {});  // the queued stores
  }

  // The test's own LAN service on loopback, with the gateway as a LAN peer of it, connected.
  std::unique_ptr<testbed::SimulatedLanDevice> lanGateway() {
    // Interfaces and ports are set before the registration below, so the service works on loopback
    // from the start. TearDown clears the interface lister again.
    testbed::useOneLoopbackInterface("eth-test", "127.0.0.5");
    testbed::keepLanServiceOnLoopback(*service, tcpPort);
    service->registWithUniversal(true, "uid-1", std::string("zigbee-key-16byt"), kNodeRoadsBroadcastKey,
                                 std::string("send-key-16bytes"));
    testbed::SimulatedLanDeviceOptions o;
    o.devId = kNodeRoadsGateway;
    o.version = "3.4";
    o.localKey = kNodeRoadsLocalKey;
    o.host = "127.0.0.2";
    o.port = tcpPort;
    o.broadcastKey = Bytes(kNodeRoadsBroadcastKey.begin(), kNodeRoadsBroadcastKey.end());
    o.gateway = true;
    o.reportTimeBase = static_cast<int64_t>(Clock::wallSecondsSince1970());
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    // The announcement goes to the port the channel really bound for the first discovery port,
    // which need not be the nominal number.
    d->sendDiscovery(0, "127.0.0.1", channel->boundUdpPort(service->settings().discoveryPorts[0]));
    // ASSERT cannot be used in a function that returns a value, so a timeout is only recorded here
    // and the device is returned all the same.
    EXPECT_TRUE(testbed::waitUntil([&] { return service->hasTcp(kNodeRoadsGateway); }, std::chrono::seconds(10)));
    return d;
  }
  // Some bodies wrap the command in "protocol" and "data"; those are unwrapped, so callers can
  // read "cid" at the top level in either form.
  static std::vector<Value> lanRequests(const testbed::SimulatedLanDevice& d, uint32_t type) {
    std::vector<Value> out;
    for (auto& [t, body] : d.receivedRequests())
      if (t == type) out.push_back(body.contains("data") && body.contains("protocol") ? body["data"] : body);
    return out;
  }
  // Whether every node's record shows `state` through `read`, within a bounded wait.
  static bool allNodes(bool state, bool (VanyxSmartDeviceModel::*read)() const) {
    // Taking the getter as a member pointer lets one helper check both the MQTT flag and the LAN
    // flag. It polls until all four records agree, and gives false after three seconds.
    return testbed::waitUntil(
        [&] {
          for (const auto& node : kRoadNodes)
            if ((*record(node).*read)() != state) return false;
          return true;
        },
        std::chrono::seconds(3));
  }
  // Keyed by the gateway's names. A record without DP 2 gives null, so a report that has not
  // arrived makes the comparison fail instead of throwing.
  static Value levels() {
    Value out = Value::object();
    for (const auto& node : kRoadNodes) out[node.gateway] = record(node)->dps().value("2", Value());
    return out;
  }

  ManualClock clock{std::chrono::system_clock::now()};
  // Members are destroyed in reverse order, so the simulators declared below go before the broker
  // they were given.
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::unique_ptr<testbed::SimulatedMqttDevice> mqttGateway;
  std::unique_ptr<testbed::SimulatedGateway> meshGateway;
  uint16_t tcpPort = testbed::freeTcpPort();
  // Must stay above `service`, whose initializer uses it. The test keeps its own pointer to ask
  // for the bound UDP port.
  std::shared_ptr<VanyxSmartSocketChannel> channel = VanyxSmartSocketChannel::create();
  std::shared_ptr<VanyxSocketService> service = VanyxSocketService::create(channel);
};

// Each road gathers the names the gateway received and compares them as a whole. The comparisons
// are EXPECTs, so one wrong road does not hide the others; the waits that later reads depend on
// are ASSERTs.
TEST_F(GatewayNodeRoadsTest, EveryRoadNamesEachNodeAsTheGatewayDoes) {
  const std::vector<std::string> expected = gatewayNames();
  Value expectedLevels = Value::object();

  // MQTT: a DP command to each node, then a DP query of each, which the gateway answers with a report.
  std::vector<std::string> mqttCommands;
  for (const auto& node : kRoadNodes) {
    channeltest::Outcome sent;
    VanyxSmartDevice::deviceWithDeviceId(subDevId(node))->publishDps(Value{{"1", true}}, sent.success(), sent.failure());
    EXPECT_FALSE(sent.get()) << node.number;
    // Waiting for one command more than already collected makes back() on the next line this
    // node's command.
    ASSERT_TRUE(mqttGateway->waitForCommands(mqttCommands.size() + 1));
    mqttCommands.push_back(vanyxsdk_toString(mqttGateway->commands().back().data.value("cid", Value())));
  }
  EXPECT_EQ(mqttCommands, expected) << "MQTT DP command";

  std::vector<std::string> queries;
  for (const auto& node : kRoadNodes) {
    // Each node reports its own number as its level, so an answer filed under another node cannot
    // pass.
    meshGateway->setSubDeviceDps(node.gateway, Value{{"2", node.number}});
    expectedLevels[node.gateway] = node.number;
    // Success adds one and failure takes one away: 1 is a single success, -1 a failure, 0 no
    // answer.
    std::atomic<int> answered{0};
    VanyxSmartDevice::deviceWithDeviceId(subDevId(node))
        ->getInitiativeQueryDpsInfoWithDpsArray(
            Value::array({2}), [&answered](const Value&) { ++answered; }, [&answered](const VanyxError&) { --answered; });
    ASSERT_TRUE(testbed::waitUntil([&] { return meshGateway->dpQueries().size() == queries.size() + 1; }));
    EXPECT_EQ(answered.load(), 1) << node.number;
    const Value cids = meshGateway->dpQueries().back().value("cid", Value());
    // One name is expected per query. Any other shape is kept as its JSON text, so the failure
    // message shows what was sent.
    queries.push_back(cids.is_array() && cids.size() == 1 ? vanyxsdk_toString(cids[0]) : cids.dump());
  }
  EXPECT_EQ(queries, expected) << "DP query";
  EXPECT_TRUE(testbed::waitUntil([&] { return levels() == expectedLevels; }, std::chrono::seconds(5)))
      << "MQTT reports: " << levels().dump();

  // MQTT online and offline lists.
  for (const auto& node : kRoadNodes) record(node)->setIsOnline(false);
  // The loop above put every flag in the opposite state, so only this report can bring them to the
  // expected one. The offline list and the LAN lists work the same way.
  mqttGateway->publishReport(25, Value{{"online", gatewayNameList()}, {"offline", Value::array()}});
  EXPECT_TRUE(allNodes(true, &VanyxSmartDeviceModel::storedIsOnline)) << "MQTT online list";
  for (const auto& node : kRoadNodes) record(node)->setIsOnline(true);
  mqttGateway->publishReport(25, Value{{"online", Value::array()}, {"offline", gatewayNameList()}});
  EXPECT_TRUE(allNodes(false, &VanyxSmartDeviceModel::storedIsOnline)) << "MQTT offline list";

  // LAN: the session opens with one sub-device query per node; then a DP command to each node, a report of
  // each, and the online and offline lists.
  auto lan = lanGateway();
  ASSERT_TRUE(lan);
  ASSERT_TRUE(testbed::waitUntil([&] { return lanRequests(*lan, 16).size() >= std::size(kRoadNodes); }));
  // A set, because neither the order nor a repetition of these opening queries matters, unlike the
  // commands, which are compared in order.
  std::set<std::string> subQueries;
  for (const auto& body : lanRequests(*lan, 16)) subQueries.insert(vanyxsdk_toString(body.value("cid", Value())));
  EXPECT_EQ(subQueries, std::set<std::string>(expected.begin(), expected.end())) << "LAN sub-device query";

  std::vector<std::string> lanCommands;
  for (const auto& node : kRoadNodes) {
    // Goes to the LAN service directly rather than through the device object, which ties the
    // command to this link.
    service->deviceDpPublish(kNodeRoadsGateway, subDevId(node), Value{{"1", false}}, nullptr, nullptr);
    ASSERT_TRUE(testbed::waitUntil([&] { return lanRequests(*lan, 7).size() == lanCommands.size() + 1; }));
    lanCommands.push_back(vanyxsdk_toString(lanRequests(*lan, 7).back().value("cid", Value())));
  }
  EXPECT_EQ(lanCommands, expected) << "LAN DP command";

  for (const auto& node : kRoadNodes) {
    // One more than the MQTT level, so node 200 must now show 201. With the same numbers the wait
    // below would succeed on the values already stored.
    lan->sendReportWith(Value{{"cid", node.gateway}, {"dps", {{"2", node.number + 1}}}});
    expectedLevels[node.gateway] = node.number + 1;
  }
  EXPECT_TRUE(testbed::waitUntil([&] { return levels() == expectedLevels; }, std::chrono::seconds(5)))
      << "LAN reports: " << levels().dump();

  for (const auto& node : kRoadNodes) record(node)->setIsLocalOnline(false);
  lan->sendGatewayMessage(Value{{"reqType", "subdev_online_stat_report"}, {"data", {{"online", gatewayNameList()}}}});
  EXPECT_TRUE(allNodes(true, &VanyxSmartDeviceModel::storedIsLocalOnline)) << "LAN online list";
  for (const auto& node : kRoadNodes) record(node)->setIsLocalOnline(true);
  lan->sendGatewayMessage(Value{{"reqType", "subdev_online_stat_report"}, {"data", {{"offline", gatewayNameList()}}}});
  EXPECT_TRUE(allNodes(false, &VanyxSmartDeviceModel::storedIsLocalOnline)) << "LAN offline list";
}

}  // namespace
}  // namespace vanyx
