// Device type derivation under both rule sets: without a channel plan (first matching capability bit wins,
// only bit 0 counts as own link) and with one (every rule applies in order, bits 0 and 1 count).
#include <gtest/gtest.h>

#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"

namespace vanyx {
namespace {

uint64_t bits(std::initializer_list<int> set) {
  uint64_t v = 0;
  for (int b : set) v |= uint64_t{1} << b;
  return v;
}

struct Case {
  const char* what;
  Value json;
  uint64_t type;
  std::string parentId = "";
  std::string gatewayMeshId = "";
  std::string nodeId = "";
  int64_t ability = 0;
};

void check(const Case& c) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(c.json);
  ASSERT_TRUE(m) << c.what;
  EXPECT_EQ(m->deviceType(), c.type) << c.what;
  EXPECT_EQ(m->parentId(), c.parentId) << c.what;
  EXPECT_EQ(m->gatewayMeshId(), c.gatewayMeshId) << c.what;
  EXPECT_EQ(m->nodeId(), c.nodeId) << c.what;
  EXPECT_EQ(m->ability(), c.ability) << c.what;
}

Value plan(const std::string& node) { return {{"communicationNode", node}, {"communicationModes", Value::array()}}; }

TEST(DeviceTypeDerivation, WithoutChannelPlan) {
  const Case cases[] = {
      {"BLE without node", {{"devId", "d"}, {"capability", bits({10})}}, 1, "", "", "", 5},
      {"BLE with node", {{"devId", "d"}, {"capability", bits({10})}, {"nodeId", "01"}}, 1, "", "", "01", 0},
      {"SIG mesh gateway moves its parent",
       {{"devId", "d"}, {"capability", bits({0, 15})}, {"parentId", "mesh1"}}, 11, "", "mesh1"},
      {"SIG mesh node pads two-character node ids",
       {{"devId", "d"}, {"capability", bits({15})}, {"nodeId", "1a"}, {"parentId", "gw"}}, 12, "gw", "", "001a"},
      {"only bit 0 is own link", {{"devId", "d"}, {"capability", bits({1, 13})}}, 8},
      {"infrared gateway", {{"devId", "d"}, {"capability", bits({0, 13})}}, 7},
      {"bit 20 wins over everything", {{"devId", "d"}, {"capability", bits({0, 20, 12, 10})}}, 14},
      {"bit 17 sub-device", {{"devId", "d"}, {"capability", bits({17, 12})}}, 5},
      {"bit 14 gateway", {{"devId", "d"}, {"capability", bits({0, 14})}}, 9},
      {"Zigbee gateway", {{"devId", "d"}, {"capability", bits({0, 12})}}, 4},
      {"vendor mesh node id from hex", {{"devId", "d"}, {"capability", bits({11})}, {"nodeId", "0a"}}, 6, "", "", "10"},
      {"vendor mesh node id stays two digits", {{"devId", "d"}, {"capability", bits({11})}, {"nodeId", "5"}}, 6, "", "", "05"},
      {"bit 3", {{"devId", "d"}, {"capability", bits({3, 2, 0})}}, 3},
      {"bit 2", {{"devId", "d"}, {"capability", bits({2, 0})}}, 2},
      {"Wi-Fi", {{"devId", "d"}, {"capability", 1}}, 0},
      {"no bit keeps the mapped type", {{"devId", "d"}, {"capability", 0}, {"deviceType", 9}}, 9},
      {"meshId becomes the parent", {{"devId", "d"}, {"capability", bits({12})}, {"meshId", "gw7"}}, 5, "gw7"},
  };
  for (const auto& c : cases) check(c);
}

TEST(DeviceTypeDerivation, WithChannelPlan) {
  const Case cases[] = {
      {"bits 1 and 13 give an infrared gateway",
       {{"devId", "d"}, {"capability", bits({1, 13})}, {"communication", plan("d")}}, 7},
      {"Thread gateway is not overridden by bit 12",
       {{"devId", "d"}, {"capability", bits({12, 25})}, {"communication", plan("d")}}, 15},
      {"Thread device", {{"devId", "d"}, {"capability", bits({12, 25})}, {"communication", plan("gw")}}, 16},
      {"base attribute 9 makes a vendor mesh device",
       {{"devId", "d"}, {"capability", bits({0, 20})}, {"baseAttribute", bits({9})}, {"nodeId", "0a"},
        {"meshId", "m1"}, {"communication", plan("d")}},
       6, "m1", "", "10"},
      {"later rules override earlier ones",
       {{"devId", "d"}, {"capability", bits({3, 13, 10, 21})}, {"nodeId", "x"}, {"communication", plan("gw")}},
       13, "", "", "x", 5},
      {"protocol attribute bit 2 gives a sub-device",
       {{"devId", "d"}, {"protocolAttribute", bits({2})}, {"communication", plan("gw")}}, 10},
      {"protocol attribute bit 11 with own link", {{"devId", "d"}, {"capability", bits({1})},
                                                   {"protocolAttribute", bits({11})}, {"communication", plan("d")}},
       4},
      {"SIG mesh gateway from the plan",
       {{"devId", "d"}, {"capability", bits({15})}, {"deviceTopo", {{"parentDevId", "mesh9"}}},
        {"communication", plan("d")}},
       11, "", "mesh9"},
      {"SIG mesh node takes the mesh as parent",
       {{"devId", "d"}, {"capability", bits({15})}, {"deviceTopo", {{"meshId", "mesh9"}, {"nodeId", "0b"}}},
        {"communication", plan("gw")}},
       12, "mesh9", "", "000b"},
      {"beacon", {{"devId", "d"}, {"capability", bits({21})}, {"communication", plan("d")}}, 13, "", "", "", 5},
      {"bit 16", {{"devId", "d"}, {"capability", bits({16})}, {"communication", plan("d")}}, 17},
  };
  for (const auto& c : cases) check(c);
}

// A record mapped again (a cached record refreshed from a dictionary) rewrites only a node id that the new
// dictionary brings; the decimal id it holds already is no hex text.
TEST(DeviceTypeDerivation, AVendorMeshRecordMappedAgainKeepsItsNode) {
  const struct {
    const char* what;
    Value json;
  } records[] = {
      {"from the capability", {{"devId", "d"}, {"capability", bits({11})}, {"nodeId", "0a"}}},
      {"from the plan",
       {{"devId", "d"}, {"baseAttribute", bits({9})}, {"nodeId", "0a"}, {"meshId", "m1"}, {"communication", plan("d")}}},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.what);
    auto m = VanyxSmartDeviceModel::modelWithJSON(r.json);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->nodeId(), "10");
    m->modelSetWithJSON(Value{{"devId", "d"}, {"name", "Porch"}});
    EXPECT_EQ(m->nodeId(), "10");
    m->modelSetWithJSON(Value{{"devId", "d"}, {"deviceTopo", {{"nodeId", "c8"}}}});
    EXPECT_EQ(m->nodeId(), "200");
  }
}

TEST(DeviceTypeDerivation, PlanSetsProtocolVersionWifiRecordAndOnlineFlag) {
  auto m = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "d"},
       {"capability", 1},
       {"isOnline", true},
       {"cloudOnline", false},
       {"gatewayVerCAD", "1.0.3"},
       {"moduleMap", {{"wifi", {{"pv", "2.1"}, {"isOnline", true}}}}},
       {"communication",
        {{"communicationNode", "d"}, {"communicationModes", {{{"type", 3}, {"pv", 1.5}}, {{"type", 1}, {"pv", 2.3}}}}}}});
  ASSERT_TRUE(m);
  // The Wi-Fi module gave 2.1; the type 1 mode of the device's own link then sets 2.3.
  EXPECT_DOUBLE_EQ(m->pv(), 2.3);
  EXPECT_FALSE(m->storedIsOnline());
  auto wifi = m->moduleMap()->wifi();
  EXPECT_EQ(wifi->pv(), "2.3");
  EXPECT_EQ(wifi->cadv(), "1.0.3");
  EXPECT_FALSE(wifi->isOnline());

  // Types 3, 2 and 6 fill in a protocol version only while it is 0.
  auto sub = VanyxSmartDeviceModel::modelWithDictionary(
      {{"devId", "s"},
       {"capability", bits({12})},
       {"communication",
        {{"communicationNode", "gw"},
         {"communicationModes", {{{"type", 1}, {"pv", 2.2}}, {{"type", 6}, {"pv", 1.1}}, {{"type", 2}, {"pv", 9}}}}}}});
  EXPECT_DOUBLE_EQ(sub->pv(), 1.1);
  EXPECT_FALSE(sub->moduleMap());
}

// A vendor mesh record's id names a node only in the form records are written in; a SIG mesh record's four hex
// digits ("0005", "0010") read alike in decimal but name no vendor node. A record is a vendor node of a mesh
// only when it is a vendor mesh record of that mesh, and a gateway names it by its node in hex.
TEST(VendorMeshNodeIds, OnlyAVendorMeshRecordOfTheMeshInRecordFormIsANode) {
  const struct {
    const char* id;
    std::optional<uint32_t> node;
  } ids[] = {{"05", 5}, {"10", 10}, {"200", 200}, {"0005", {}}, {"0010", {}}, {"5", {}},
             {"005", {}}, {"256", {}}, {"00", {}}, {"0a", {}}, {"", {}}};
  for (const auto& row : ids) EXPECT_EQ(vanyxVendorMeshNodeOfRecordId(row.id), row.node) << row.id;

  auto record = [](uint64_t type, const char* node, const char* meshId) {
    auto m = std::make_shared<VanyxSmartDeviceModel>();
    m->setDeviceType(type);
    m->setNodeId(node);
    m->setMeshId(meshId);
    return m;
  };
  const auto vendor10 = record(6, "10", "m1");
  const auto sig10 = record(12, "0010", "m1");
  const auto sigInRecordForm = record(12, "10", "m1");  // a SIG mesh id that reads as a vendor record's
  const auto padded = record(6, "0010", "m1");
  const auto zigbee = record(5, "10", "");
  EXPECT_TRUE(vanyxVendorMeshRecordIsNode(*vendor10, "m1", 10));
  EXPECT_FALSE(vanyxVendorMeshRecordIsNode(*vendor10, "m2", 10));
  EXPECT_FALSE(vanyxVendorMeshRecordIsNode(*vendor10, "m1", 16));
  EXPECT_FALSE(vanyxVendorMeshRecordIsNode(*sig10, "m1", 10));
  EXPECT_FALSE(vanyxVendorMeshRecordIsNode(*sigInRecordForm, "m1", 10));
  EXPECT_FALSE(vanyxVendorMeshRecordIsNode(*padded, "m1", 10));

  EXPECT_EQ(VanyxGatewayNodeId::ofRecord(*vendor10).text(), "0a");
  EXPECT_EQ(VanyxGatewayNodeId::ofRecord(*padded).text(), "");
  EXPECT_EQ(VanyxGatewayNodeId::ofRecord(*zigbee).text(), "10");
  EXPECT_TRUE(VanyxGatewayNodeId::fromGateway("0a").names(*vendor10));
  EXPECT_TRUE(VanyxGatewayNodeId::fromGateway("0A").names(*vendor10));
  EXPECT_FALSE(VanyxGatewayNodeId::fromGateway("10").names(*vendor10));
  EXPECT_FALSE(VanyxGatewayNodeId::fromGateway("0a").names(*padded));
  EXPECT_TRUE(VanyxGatewayNodeId::fromGateway("10").names(*zigbee));
  EXPECT_FALSE(VanyxGatewayNodeId::fromGateway("").names(*record(5, "", "")));
}

}  // namespace
}  // namespace vanyx
