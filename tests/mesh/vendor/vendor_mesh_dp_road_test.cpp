// DPs over the local vendor mesh link, against simulated nodes of each product family on the virtual radio:
// the hub's commands change each node's state (asserted on the node) and the nodes' reports come back as
// the devices' cached DPs; online-state reports, groups, the kick-out, and the light's scene follow-up.
#include "mesh/vendor/vendor_mesh_manager_fixture.h"

#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"
#include "testbed/support/notification_log.h"

namespace vanyx::vendor_mesh_test {
namespace {

using Mode = SimulatedVendorMeshNode::FamilyState::Mode;

Value lightDps() {
  return {{"1", false}, {"3", 0}, {"101", 0}, {"102", 0}, {"103", 0}, {"104", 0}, {"105", 0}, {"109", "white"},
          {"111", ""}};
}
Value numbered(int from, int to, Value value) {
  Value out = Value::object();
  for (int id = from; id <= to; ++id) out[std::to_string(id)] = value;
  return out;
}

class VendorMeshDpRoadTest : public VendorMeshManagerTest {
 protected:
  void SetUp() override {
    cacheDevice("v-light", 1, "1001", "", lightDps());
    cacheDevice("v-switch", 2, "0302", "", numbered(42, 44, 0));
    Value actuator = numbered(131, 138, 0);
    actuator["121"] = 0;
    cacheDevice("v-actuator", 3, "0010", "", actuator);
    cacheDevice("v-sensor", 4, "0004", "", numbered(131, 137, 0));
    light = addMeshNode(0xA1000001, 1, 0x1001, true);
    electrician = addMeshNode(0xA1000002, 2, 0x0302, true);
    actuator_ = addMeshNode(0xA1000003, 3, 0x0010, true);
    sensor = addMeshNode(0xA1000004, 4, 0x0004, true);
    startLoginScan();
    run(2.0);
    ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  }
  static Value cachedDps(const std::string& devId) {
    cacheSettled();
    auto device = cache().getDeviceInfoWithDevId(devId);
    return device ? device->dps() : Value();
  }
  static void send(const std::string& node, const std::string& pcc, const Value& dps, bool isGroup = false) {
    VanyxBLEMeshDPSHub::sharedInstance().sendCommandWithNodeId(node, pcc, dps, isGroup);
  }

  std::shared_ptr<SimulatedVendorMeshNode> light, electrician, actuator_, sensor;
};

TEST_F(VendorMeshDpRoadTest, EachFamilyObeysItsDpsAndReportsThemBack) {
  testbed::NotificationLog changes({"kNotificationMeshDeviceDpsChange"});
  send("01", "1001", Value{{"101", 255}, {"102", 0}, {"103", 16}});
  send("01", "1001", Value{{"3", 200}});
  send("02", "0302", Value{{"42", true}, {"44", true}});
  send("03", "0010", Value{{"121", 300}});
  auto readings = sensor->familyState();
  for (int i = 0; i < 7; ++i) readings.values[131 + i] = 10 + i;
  sensor->setFamilyState(readings);
  sensor->report();
  run(2.0);

  const auto lamp = light->familyState();
  EXPECT_EQ(lamp.r, 255);
  EXPECT_EQ(lamp.b, 16);
  EXPECT_EQ(lamp.brightness, 200);
  EXPECT_TRUE(lamp.on);
  EXPECT_EQ(lamp.mode, Mode::colour);
  const auto sw = electrician->familyState();
  EXPECT_EQ(sw.sub, (std::array<bool, 6>{true, false, true, false, false, false}));
  EXPECT_EQ(actuator_->familyState().values.at(121), 300);

  const Value lampDps = cachedDps("v-light");
  EXPECT_EQ(lampDps.value("101", Value()), 255);
  EXPECT_EQ(lampDps.value("103", Value()), 16);
  EXPECT_EQ(lampDps.value("3", Value()), 200);
  EXPECT_EQ(lampDps.value("1", Value()), true);
  EXPECT_EQ(lampDps.value("109", Value()), "colour");
  EXPECT_EQ(cachedDps("v-switch"), (Value{{"42", 1}, {"43", 0}, {"44", 1}}));
  EXPECT_EQ(cachedDps("v-actuator").value("121", Value()), 300);
  const Value sensed = cachedDps("v-sensor");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sensed.value(std::to_string(131 + i), Value()), 10 + i);
  EXPECT_GE(changes.count("kNotificationMeshDeviceDpsChange"), 4u);
}

TEST_F(VendorMeshDpRoadTest, OnlineStatesComeFromTheConnectedNode) {
  auto via = mesh->connected();
  ASSERT_TRUE(via);
  // Everything offline first, as after a drop.
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(kMeshId, 6);
  cacheSettled();
  auto state = electrician->familyState();
  state.sub = {true, false, true, false, false, false};
  electrician->setFamilyState(state);
  auto lamp = light->familyState();
  lamp.on = true;
  lamp.brightness = 0x40;
  light->setFamilyState(lamp);
  // The connected node's report of the light and the switch: node id, online, state byte.
  Bytes body(12, 0);
  body[2] = 1;
  body[3] = 1;
  body[4] = light->onlineStateByte();
  body[6] = 2;
  body[7] = 1;
  body[8] = electrician->onlineStateByte();
  via->sendNotification(0xDC, body);
  run(0.5);
  EXPECT_TRUE(cache().getDeviceInfoWithDevId("v-light")->isMeshBleOnline());
  EXPECT_TRUE(cache().getDeviceInfoWithDevId("v-switch")->isMeshBleOnline());
  EXPECT_EQ(cachedDps("v-switch"), (Value{{"42", true}, {"43", false}, {"44", true}}));
  EXPECT_EQ(cachedDps("v-light").value("3", Value()), 0x40);
  EXPECT_EQ(cachedDps("v-light").value("1", Value()), true);
  // A second entry naming no node updates the first device only; a first device without a product type
  // drops the whole report.
  Bytes frame(20, 0);
  frame[3] = 1;
  frame[7] = 0xDC;
  frame[10] = 0x03;
  frame[11] = 0x01;
  mainQueue()->sync([&] { VanyxBleMeshParseService::parseReceivedOnlineStateDataWithBytes(frame); });
  cacheSettled();
  EXPECT_TRUE(cache().getDeviceInfoWithDevId("v-actuator")->isMeshBleOnline());
  cacheDevice("v-odd", 5, "10", "", Value{{"1", false}}, false);
  frame[10] = 0x05;
  frame[14] = 0x04;
  frame[15] = 0x01;
  VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(kMeshId, 6);
  cacheSettled();
  mainQueue()->sync([&] { VanyxBleMeshParseService::parseReceivedOnlineStateDataWithBytes(frame); });
  cacheSettled();
  EXPECT_FALSE(cache().getDeviceInfoWithDevId("v-sensor")->isMeshBleOnline());
}

TEST_F(VendorMeshDpRoadTest, GroupsAndTheKickOut) {
  log->take();
  addDeviceAddress(manager(), 0x0200, "0302", 0x8001);
  run(1.0);
  EXPECT_EQ(electrician->groups(), (std::set<uint16_t>{0x8001}));
  getGroupAddressWithDeviceAddress(manager(), 0x0200, "0302");
  run(1.0);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"group answer 2 ok", "group 8001 node 2"}));

  // The group's address in decimal reaches every member.
  send("32769", "0302", Value{{"43", true}}, true);
  run(1.0);
  EXPECT_TRUE(electrician->familyState().sub[1]);

  kickoutLightWithAddress(manager(), 0x0200, "0302");
  run(1.0);
  const auto config = electrician->config();
  EXPECT_EQ(config.meshName, "idle_in_fog");
  EXPECT_EQ(config.nodeId, 0);
  EXPECT_TRUE(electrician->groups().empty());
}

TEST_F(VendorMeshDpRoadTest, ALightInSceneModeIsAskedForItsScene) {
  send("01", "1001", Value{{"111", "1aabbccddeeff001122"}});
  run(1.0);
  EXPECT_EQ(light->familyState().scenes.at(2).size(), 10u);
  send("01", "1001", Value{{"109", "scene_1"}});
  // The DB report names no mode; half a second later the node is asked and answers with its scene.
  run(0.3);
  EXPECT_EQ(cachedDps("v-light").value("109", Value()), "white");
  run(1.5);
  const Value dps = cachedDps("v-light");
  EXPECT_EQ(dps.value("109", Value()), "scene_1");
  EXPECT_EQ(dps.value("111", Value()), "1aabbccddeeff001122");
  const auto obeyed = light->obeyed();
  ASSERT_GE(obeyed.size(), 3u);
  // The query: opcode EA, the light's pcc, then 10 01 FF.
  EXPECT_EQ(vanyxsdk_hexString(Bytes(obeyed.back().begin() + 2, obeyed.back().begin() + 8)), "ea10011001ff");
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
