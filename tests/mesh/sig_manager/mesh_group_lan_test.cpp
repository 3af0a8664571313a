// A SIG mesh group's gateway on the local network: the SDK's LAN service (on free loopback ports) holds a
// session with a simulated gateway, which receives the group DPs as LAN command type 13; when it refuses
// them, the send falls back to the cloud (the MQTT channel being down) and still completes once.
#include "mesh/sig_manager/mesh_manager_support.h"

#include <chrono>
#include <thread>

#include "device_model/cache/group_model.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/vendor/smart_ble_mesh_group.h"
#include "platform/net/network_interfaces.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

const std::string kMeshLanBroadcastKey = "broadcast-key-16";

class MeshGroupLanTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    testbed::useOneLoopbackInterface("eth-test", "127.0.0.5");
    testbed::keepLanServiceOnLoopback(service(), tcpPort);
    service().registWithUniversal(true, "uid-1", std::string("zigbee-key-16byt"), kMeshLanBroadcastKey,
                                  std::string("send-key-16bytes"));

    testbed::SimulatedLanDeviceOptions o;
    o.devId = "gw-lan";
    o.version = "3.3";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    o.broadcastKey = Bytes(kMeshLanBroadcastKey.begin(), kMeshLanBroadcastKey.end());
    o.gateway = true;
    lanGateway = std::make_unique<testbed::SimulatedLanDevice>(o);
    ASSERT_TRUE(lanGateway->start());
    auto gw = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "gw-lan"}, {"localKey", o.localKey}});
    gw->setPv(2.2);
    gw->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(gw);
    for (const char* node : {"0101", "0102"}) {
      auto m = VanyxSmartDeviceModel::modelWithJSON(
          Value{{"devId", std::string("m") + node}, {"meshId", WorldMesh::kMeshId}, {"nodeId", node},
                {"schema", R"([{"id":1,"code":"switch_led","mode":"rw","type":"obj","property":{"type":"bool"}}])"}});
      m->setDeviceType(kVanyxDeviceTypeSIGMesh);
      m->setParentId("gw-lan");
      m->setDps(Value{{"1", false}});
      m->setIsOnline(true);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(m);
    }
    auto group = VanyxSmartGroupModel::modelWithJSON(
        Value{{"id", 9001}, {"localId", "c001"}, {"meshId", WorldMesh::kMeshId}, {"category", "0101"}});
    group->setType(kVanyxGroupTypeSigMesh);
    VanyxCoreCacheService::sharedInstance().addGroupModel(group);
    testbed::waitForCoreCacheWrites();
    VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList({"m0101", "m0102"}, 9001, false);
    testbed::waitForCoreCacheWrites();
    ASSERT_TRUE(discover());
  }
  void TearDown() override {
    service().stop();
    lanGateway.reset();
    vanyxsdk_setInterfaceLister({});
    MeshManagerCloudTest::TearDown();
  }
  static VanyxSocketService& service() { return VanyxSocketService::sharedInstance(); }
  // Broadcasts the gateway until its session is open (a broadcast may reach a server still starting).
  bool discover() {
    const uint16_t port = VanyxSmartSocketChannel::sharedInstance().boundUdpPort(service().settings().discoveryPorts[0]);
    auto next = std::chrono::steady_clock::now();
    return testbed::waitUntil([&] {
      if (std::chrono::steady_clock::now() >= next) {
        lanGateway->sendDiscovery(0, "127.0.0.1", port);
        next += std::chrono::milliseconds(100);
      }
      return service().gatewayList().contains("gw-lan");
    });
  }
  std::vector<Value> groupCommands() const {
    std::vector<Value> out;
    for (const auto& [type, body] : lanGateway->receivedRequests())
      if (type == 13) out.push_back(body);
    return out;
  }

  testbed::HeldTcpPort tcpPort;
  std::unique_ptr<testbed::SimulatedLanDevice> lanGateway;
};

TEST_F(MeshGroupLanTest, TheGatewayOnTheLanGetsTypeThirteenAndOffTheLanTheCloudTakesOver) {
  auto group = VanyxSmartBleMeshGroup::meshGroupWithGroupId(9001);
  Outcome outcome;
  group->publishDps(Value{{"1", true}}, outcome.done(), outcome.failure());
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.successes(), 1);
  EXPECT_EQ(outcome.failures(), 0);
  // The success means the frame was written to the socket: the gateway reads it a moment later.
  ASSERT_TRUE(testbed::waitUntil([&] { return !groupCommands().empty(); }));
  const auto commands = groupCommands();
  ASSERT_EQ(commands.size(), 1u);
  const Value command = commands[0].contains("data") ? commands[0]["data"] : commands[0];
  EXPECT_EQ(command.value("cid", Value()), "0101");
  EXPECT_EQ(command.value("ctype", Value()), 2);
  EXPECT_EQ(command.value("mbid", Value()), "c001");
  EXPECT_EQ(command.value("dps", Value()), (Value{{"1", true}}));
  EXPECT_TRUE(callsTo("s.m.dev.group.dp.publish").empty());

  // With the LAN service stopped the gateway is off the list: the same DPs go to the cloud (MQTT is down).
  service().stop();
  ASSERT_TRUE(testbed::waitUntil([] { return !service().gatewayList().contains("gw-lan"); }));
  Outcome fallback;
  group->publishDps(Value{{"1", false}}, fallback.done(), fallback.failure());
  ASSERT_TRUE(fallback.wait());
  EXPECT_EQ(fallback.successes(), 1);
  EXPECT_EQ(fallback.failures(), 0);
  ASSERT_EQ(callsTo("s.m.dev.group.dp.publish").size(), 1u);
  EXPECT_EQ(callsTo("s.m.dev.group.dp.publish")[0].postData, (Value{{"groupId", "9001"}, {"dps", R"({"1":false})"}}));
  EXPECT_EQ(groupCommands().size(), 1u);
}

}  // namespace
}  // namespace vanyx::mesh_test
