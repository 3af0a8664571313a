// A Zigbee group command through a simulated gateway on the local network (127.0.0.N), served by the real
// LAN device service: the gateway's open session wins over every other road, MQTT down or not.
#include "device/device_test_support.h"
#include "device/group/group_channels.h"
#include "device/group/group_test_support.h"
#include "foundation/anti_replay_service.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

const std::string kGroupLanBroadcastKey = "broadcast-key-16";

class GroupLanTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxAntiReplayService::sharedInstance().resetForTesting();
    // The hooks the modules installed go back after the test: later suites read them.
    savedLanHooks = VanyxSocketService::hooks();
    VanyxSocketService::hooks().mqttConnectState = [] { return 0; };
    // The announcement goes to loopback only.
    testbed::useOneLoopbackInterface("eth-test", "127.0.0.5");
    testbed::keepLanServiceOnLoopback(*service, tcpPort);
    service->registWithUniversal(true, "uid-1", std::string("zigbee-key-16byt"), kGroupLanBroadcastKey,
                                 std::string("send-key-16bytes"));
    vanyxDeviceChannels().mqttConnectState = [] { return 0; };  // MQTT down
    savedLan = vanyxGroupLanChannel();
    vanyxGroupLanChannel().hasGatewaySession = [this](const std::string& id) {
      return service->gatewayList().contains(id);
    };
    vanyxGroupLanChannel().tcpRequest = [this](const std::string& id, uint32_t type, const Value& body,
                                               VanyxSuccessDict ok, VanyxFailureError fail) {
      service->tcpRequest(id, type, body, std::move(ok), std::move(fail));
    };
  }
  void TearDown() override {
    service->stop();
    testbed::drainMainQueue();
    VanyxSocketService::hooks() = savedLanHooks;
    vanyxsdk_setInterfaceLister({});
    vanyxGroupLanChannel() = savedLan;
    DeviceTest::TearDown();
  }

  testbed::HeldTcpPort tcpPort;
  std::shared_ptr<VanyxSmartSocketChannel> channel = VanyxSmartSocketChannel::create();
  std::shared_ptr<VanyxSocketService> service = VanyxSocketService::create(channel);
  VanyxGroupLanChannel savedLan;
  VanyxSocketServiceHooks savedLanHooks;
  testbed::WorldGroups world{cloud()};
};

TEST_F(GroupLanTest, AZigbeeGroupWithAGatewayOnTheLanSendsTypeThirteenEvenWithMqttDown) {
  testbed::SimulatedLanDeviceOptions o;
  o.devId = "gw1";
  o.version = "3.3";
  o.host = "127.0.0.3";
  o.port = tcpPort;
  o.gateway = true;
  o.broadcastKey = Bytes(kGroupLanBroadcastKey.begin(), kGroupLanBroadcastKey.end());
  testbed::SimulatedLanDevice gateway(o);
  ASSERT_TRUE(gateway.start());
  cacheDevice(wifiDeviceJson("gw1"))->setLocalKey(o.localKey);
  gateway.sendDiscovery(0, "127.0.0.1", channel->boundUdpPort(service->settings().discoveryPorts[0]));
  ASSERT_TRUE(testbed::waitUntil([&] { return service->hasTcp("gw1"); }, std::chrono::seconds(10)));

  grouptest::cacheGroup(grouptest::groupJson(102, 2), {"z1", "z2"});
  grouptest::cacheZigbeeMember("z1", "node1", Value{{"1", false}});
  grouptest::cacheZigbeeMember("z2", "node2", Value{{"1", false}, {"2", 3}});

  VoidProbe probe;
  VanyxSmartGroup::groupWithGroupId("102")->publishDps(Value{{"1", true}, {"2", 50}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error()) << probe.error()->message;
  ASSERT_TRUE(testbed::waitUntil([&] { return !gateway.lastCommandBody().is_null(); }, std::chrono::seconds(10)));
  // Not a standard group: the carrier is the first member with as many DPs as the group record (none: the
  // first).
  EXPECT_EQ(gateway.lastCommandBody(), (Value{{"cid", "node1"}, {"ctype", 2}, {"dps", {{"1", true}, {"2", 50}}}, {"mbid", "7"}}));
  auto requests = gateway.receivedRequests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.first == 13; }));
  EXPECT_TRUE(cloud().callsTo("s.m.dev.group.dp.publish").empty());
}

}  // namespace
}  // namespace vanyx
