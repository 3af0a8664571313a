// Vendor mesh nodes 5, 10, 31 and 200 as the test cloud's device records name them (capability bit 11, the
// node id in hex), fetched through the SDK's record mapping, which keeps them in decimal; nodes 16 and 49 (hex
// 10 and 31) sit on the same mesh with no record of their own. A DP publish reaches each node and no other,
// each node's report and online state land on its own record, a firmware update goes to its node, the
// gateways' hex lists and reports find each record, the local address book counts exactly the ids in use,
// and a node paired fresh as node 10 is reached through its new record. Nodes 1 to 9 read the same in both
// radixes, so only nodes like these show a reader that takes a record's id in the gateways' radix.
#include "mesh/vendor/vendor_mesh_cloud_fixture.h"

#include <map>
#include <set>

#include "device/firmware_upgrade_model.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/mesh_online_status.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/vendor/smart_ble_mesh_device.h"
#include "testbed/support/notification_log.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr uint8_t kRecordedNodes[] = {5, 10, 31, 200};
constexpr uint8_t kBystanders[] = {16, 49};  // 10 and 31 read as hex
constexpr const char* kGatewayId = "vgw";
constexpr const char* kReconnectEvent = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";

std::string devIdOf(uint8_t node) { return fmt::format("vd-{}", node); }

// How often each block of one call ran, and the error of a failure. Shared with the blocks, so that a block
// the SDK keeps longer than the test body never reaches a destroyed outcome.
struct Outcome : std::enable_shared_from_this<Outcome> {
  int successes = 0;
  int failures = 0;
  std::optional<VanyxError> error;
  VanyxSuccessHandler success() {
    return [self = shared_from_this()] { ++self->successes; };
  }
  VanyxFailureError failure() {
    return [self = shared_from_this()](const VanyxError& e) {
      ++self->failures;
      self->error = e;
    };
  }
  bool done() const { return successes + failures > 0; }
  std::string reason() const { return error ? error->failureReason() : std::string(); }
};
std::shared_ptr<Outcome> newOutcome() { return std::make_shared<Outcome>(); }

class VendorMeshNodeIdsTest : public VendorMeshManagerCloudTest {
 protected:
  void SetUp() override {
    VanyxSmartBLEMeshDevice::installDeviceModelHooks();
    // Node 200's product differs, so that what is found by its address shows whose record it is.
    for (const char* product : {"pk-vlight", "pk-vbulb"})
      world.addProductRecord(product, lightProduct());
    for (uint8_t node : kRecordedNodes)
      world.addSubDevice(kMeshId, Value{{"devId", devIdOf(node)},
                                        {"name", fmt::format("Light {}", node)},
                                        {"productId", node == 200 ? "pk-vbulb" : "pk-vlight"},
                                        {"productVer", "1.0.0"},
                                        {"nodeId", fmt::format("{:02x}", node)},
                                        {"meshId", kMeshId},
                                        {"ownerId", kHomeId},
                                        {"dps", {{"1", false}, {"3", 0}, {"101", 0}, {"102", 0}, {"103", 0}}}});
  }
  void TearDown() override { VanyxSmartDeviceModel::hooks().isLoginMesh = nullptr; }

  // A vendor mesh light's product record: capability bit 11 makes its devices vendor mesh devices; the schema
  // lists the DPs its records keep.
  static Value lightProduct() {
    Value schema = Value::array();
    schema.push_back(Value{{"id", 1}, {"code", "switch"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}});
    for (int id : {3, 101, 102, 103})
      schema.push_back(Value{{"id", id}, {"code", fmt::format("v{}", id)}, {"mode", "rw"}, {"type", "obj"},
                             {"property", {{"type", "value"}, {"min", 0}, {"max", 255}, {"scale", 0}, {"step", 1}}}});
    return Value{{"name", "Mesh lamp"}, {"productVer", "1.0.0"}, {"category", "dj"},
                 {"capability", kVendorMeshCapability}, {"pcc", "1001"}, {"schemaInfo", {{"schema", schema.dump()}}}};
  }

  // Fetches each recorded node's device record from the cloud into the cache, as a join does.
  void fetchRecords() {
    for (uint8_t node : kRecordedNodes) {
      auto outcome = newOutcome();
      currentMesh()->getSubDeviceFromCloudWithDeviceId(
          devIdOf(node), [outcome](const std::shared_ptr<VanyxSmartDeviceModel>&) { ++outcome->successes; },
          outcome->failure());
      ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
      ASSERT_EQ(outcome->successes, 1) << outcome->reason();
    }
    cacheSettled();
  }
  // The recorded nodes and the bystanders on the air, each a light that serves its DPs.
  void meshNodes() {
    for (uint8_t node : kRecordedNodes) airNodes[node] = addMeshNode(0xA1000000u + node, node, 0x1001, true);
    for (uint8_t node : kBystanders) airNodes[node] = addMeshNode(0xA1000000u + node, node, 0x1001, true);
  }
  void logIn() {
    startLoginScan();
    run(2.0);
    ASSERT_TRUE(onMain([] { return manager().isLogin(); }));
  }
  std::shared_ptr<SimulatedVendorMeshNode> connectedNode() const {
    for (const auto& [id, node] : airNodes)
      if (node->hasSession()) return node;
    return nullptr;
  }
  static std::shared_ptr<VanyxSmartBleMesh> currentMesh() { return vanyx::mesh(VanyxSmartUser::sharedInstance()); }
  static std::shared_ptr<VanyxSmartDevice> device(uint8_t node) {
    return VanyxSmartBLEMeshDevice::deviceWithDeviceId(devIdOf(node));
  }
  static std::shared_ptr<VanyxSmartDeviceModel> deviceRecord(uint8_t node) {
    return cache().getDeviceInfoWithDevId(devIdOf(node));
  }
  static Value dp(uint8_t node, const char* id) {
    cacheSettled();
    auto model = deviceRecord(node);
    return model ? model->dps().value(id, Value()) : Value();
  }

  std::map<uint8_t, std::shared_ptr<SimulatedVendorMeshNode>> airNodes;
};

TEST_F(VendorMeshNodeIdsTest, TheCloudsRecordsHoldDecimalIdsAndTheAddressBookCountsThem) {
  fetchRecords();
  for (uint8_t node : kRecordedNodes) {
    SCOPED_TRACE(node);
    auto model = deviceRecord(node);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->deviceType(), 6u);
    EXPECT_EQ(model->nodeId(), fmt::format("{:02}", node));
    EXPECT_EQ(model->homeId(), kHomeId);
  }

  // The book holds the four ids in use and hands out every other id once, never one of them.
  startLoginScan();
  run(0.5);
  mainQueue()->sync([] { manager().stopScan(); });
  auto used = manager().currentMeshAddressArray();
  EXPECT_EQ(std::set<int64_t>(used.begin(), used.end()), (std::set<int64_t>{5, 10, 31, 200}));
  std::set<int64_t> handedOut;
  for (int i = 0; i < 251; ++i) handedOut.insert(manager().getMeshAddressFromLocal());
  EXPECT_EQ(handedOut.size(), 251u);
  for (uint8_t node : kRecordedNodes) EXPECT_EQ(handedOut.count(node), 0u) << node;
  EXPECT_EQ(handedOut.count(-1), 0u);
  EXPECT_EQ(manager().getMeshAddressFromLocal(), -1);
}

TEST_F(VendorMeshNodeIdsTest, OnlineStatePublishAndReportsReachEachNodeAndItsOwnRecord) {
  fetchRecords();
  meshNodes();
  logIn();
  auto via = connectedNode();
  ASSERT_TRUE(via);

  // The connected node's online-state reports name each node by its byte: each record goes mesh-online.
  for (const auto& [id, node] : airNodes)
    if (node != via) via->reportOnline(id, true, 0);
  run(0.5);
  for (uint8_t node : kRecordedNodes) EXPECT_TRUE(deviceRecord(node)->isMeshBleOnline()) << node;

  // A colour to each node through its device object: the node itself obeys, no bystander does.
  for (uint8_t node : kRecordedNodes) {
    SCOPED_TRACE(node);
    auto outcome = newOutcome();
    device(node)->publishDps(Value{{"101", node}, {"102", 0}, {"103", 1}}, 0, outcome->success(), outcome->failure());
    run(1.0);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_EQ(airNodes[node]->familyState().r, node);
    EXPECT_EQ(dp(node, "101"), node);
  }
  for (uint8_t bystander : kBystanders) EXPECT_TRUE(airNodes[bystander]->obeyed().empty()) << bystander;

  // Each node's own report lands on its record; a bystander's report lands on none.
  for (const auto& [id, node] : airNodes) {
    auto state = node->familyState();
    state.r = static_cast<uint8_t>(id + 1);
    node->setFamilyState(state);
    node->report();
  }
  run(0.5);
  for (uint8_t node : kRecordedNodes) EXPECT_EQ(dp(node, "101"), node + 1) << node;
}

TEST_F(VendorMeshNodeIdsTest, TheGatewaysHexListsAndReportsFindEachRecord) {
  fetchRecords();
  // A vendor mesh gateway on Wi-Fi, online, through which the mesh is reached while the phone is not on it.
  auto gateway = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", kGatewayId}, {"capability", kVendorMeshCapability | 1}, {"meshId", kMeshId},
            {"moduleMap", {{"wifi", {{"isOnline", true}, {"pv", "2.2"}}}}}});
  gateway->setHomeId(kHomeId);
  cache().addDeviceModel(gateway);
  record->setLocalKey("0123456789abcdef");  // the mesh's own record, through whose key the gateway is reached
  cacheSettled();
  ASSERT_TRUE(gateway->isOnline());

  // The home's relations list every node online through the gateway.
  Value nodes = Value::array();
  for (uint8_t node : kRecordedNodes) nodes.push_back(Value{{"nodeId", fmt::format("{:02x}", node)}, {"isOnline", true}});
  VanyxMeshOnlineStatus::sharedInstance().updateMeshOnlineStatus(Value{{kGatewayId, nodes}}, kHomeId);
  for (uint8_t node : kRecordedNodes) EXPECT_TRUE(deviceRecord(node)->isOnline()) << node;

  // The gateway's lists take node 31 offline, then its report of node 200 lands on that record.
  auto& funnel = VanyxDeviceCacheService::sharedInstance();
  funnel.updateSubDeviceOnlineInfo(Value{{"devId", kGatewayId}, {"online", {"05", "0a", "c8"}}, {"offline", {"1f"}}},
                                   kHomeId);
  for (uint8_t node : kRecordedNodes) EXPECT_EQ(deviceRecord(node)->isOnline(), node != 31) << node;
  funnel.updateSubDeviceDpsList(Value::array({Value{{"cid", "c8"}, {"dps", {{"101", 77}}}}}), kHomeId);
  EXPECT_EQ(dp(200, "101"), 77);
  EXPECT_EQ(dp(10, "101"), 0);

  // Not on the mesh and without a broker, a publish goes through the cloud under the node's own device id.
  std::vector<std::string> published;
  std::mutex publishedMutex;
  fixture.cloud().on("vanyx.m.device.dp.publish", "1.0", [&](const testbed::CloudCall& call) {
    std::lock_guard lock(publishedMutex);
    published.push_back(call.postData.value("devId", ""));
    return testbed::CloudReply::ok(true);
  });
  for (uint8_t node : kRecordedNodes) {
    SCOPED_TRACE(node);
    auto outcome = newOutcome();
    device(node)->publishDps(Value{{"101", 9}}, 0, outcome->success(), outcome->failure());
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->successes, 1) << outcome->reason();
  }
  std::lock_guard lock(publishedMutex);
  EXPECT_EQ(published, (std::vector<std::string>{"vd-5", "vd-10", "vd-31", "vd-200"}));
}

// The home's newest records are two SIG mesh nodes whose ids, "0005" and "0010", read as vendor nodes 5 and 10
// in decimal, and a vendor mesh record of node 5 on another mesh. A publish to vendor nodes 5 and 10 goes, on
// the cloud road (off the mesh, no broker) and on the local road, to this mesh's own nodes and records only.
TEST_F(VendorMeshNodeIdsTest, RecordsOfOtherKindsAndMeshesWithLikeIdsNeverTakeANodesPublish) {
  fetchRecords();
  // A vendor mesh gateway on Wi-Fi, online, through which the mesh is reached while the phone is not on it.
  auto gateway = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", kGatewayId}, {"capability", kVendorMeshCapability | 1}, {"meshId", kMeshId},
            {"moduleMap", {{"wifi", {{"isOnline", true}, {"pv", "2.2"}}}}}});
  gateway->setHomeId(kHomeId);
  cache().addDeviceModel(gateway);
  record->setLocalKey("0123456789abcdef");  // the mesh's own record, through whose key the gateway is reached
  const double newest = 4.0e9;  // past every recorded node's activation: first in the home's list
  auto sigNode = [&](const char* devId, const char* node, double activeTime) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"capability", 1 << 15}, {"nodeId", node}, {"meshId", "sigmesh-home-1"}});
    model->setHomeId(kHomeId);
    model->setActiveTime(activeTime);
    cache().addDeviceModel(model);
    return model;
  };
  auto sig5 = sigNode("sig-5", "05", newest);
  auto sig10 = sigNode("sig-10", "10", newest + 1);
  auto elsewhere = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "other-5"},
                                                              {"capability", kVendorMeshCapability},
                                                              {"nodeId", "05"},
                                                              {"meshId", "vmesh-home-2"}});
  elsewhere->setHomeId(kHomeId);
  elsewhere->setActiveTime(newest + 2);
  cache().addDeviceModel(elsewhere);
  cacheSettled();
  ASSERT_EQ(sig5->deviceType(), 12u);
  ASSERT_EQ(sig5->nodeId(), "0005");
  ASSERT_EQ(sig10->nodeId(), "0010");
  ASSERT_EQ(elsewhere->deviceType(), 6u);
  ASSERT_EQ(cache().getDeviceListWithHomeId(kHomeId).front()->devId(), "other-5");

  std::vector<std::string> published;
  std::mutex publishedMutex;
  fixture.cloud().on("vanyx.m.device.dp.publish", "1.0", [&](const testbed::CloudCall& call) {
    std::lock_guard lock(publishedMutex);
    published.push_back(call.postData.value("devId", ""));
    return testbed::CloudReply::ok(true);
  });
  const uint8_t targets[] = {5, 10};
  for (uint8_t node : targets) {
    SCOPED_TRACE(fmt::format("cloud road, node {}", node));
    auto outcome = newOutcome();
    device(node)->publishDps(Value{{"101", node}, {"102", 0}, {"103", 1}}, 0, outcome->success(), outcome->failure());
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    EXPECT_EQ(outcome->successes, 1) << outcome->reason();
  }
  {
    std::lock_guard lock(publishedMutex);
    EXPECT_EQ(published, (std::vector<std::string>{"vd-5", "vd-10"}));
  }

  meshNodes();
  logIn();
  auto via = connectedNode();
  ASSERT_TRUE(via);
  for (const auto& [id, node] : airNodes)
    if (node != via) via->reportOnline(id, true, 0);
  run(0.5);
  for (uint8_t node : targets) {
    SCOPED_TRACE(fmt::format("local road, node {}", node));
    ASSERT_TRUE(deviceRecord(node)->isMeshBleOnline());
    auto outcome = newOutcome();
    device(node)->publishDps(Value{{"101", node + 1}, {"102", 0}, {"103", 1}}, 0, outcome->success(),
                             outcome->failure());
    run(1.0);
    EXPECT_EQ(outcome->successes, 1) << outcome->reason();
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_EQ(airNodes[node]->familyState().r, node + 1);
  }
  std::lock_guard lock(publishedMutex);
  EXPECT_EQ(published.size(), 2u) << "the local road asked the cloud";
}

TEST_F(VendorMeshNodeIdsTest, AFirmwareUpdateGoesToItsNode) {
  fetchRecords();
  meshNodes();
  auto image = [](size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 5 + 3);
    return out;
  };
  struct Row {
    uint8_t node;
    bool linkDrops;  // mid-image: the update fails once, and the reconnect event names the node's product
  };
  for (const Row row : {Row{10, false}, Row{200, true}}) {
    SCOPED_TRACE(static_cast<int>(row.node));
    SimulatedVendorMeshNode::ImageIntake intake;
    if (row.linkDrops) intake.dropAtPacket = 2;
    airNodes[row.node]->setImageIntake(intake);
    auto prepared = newOutcome();
    device(row.node)->prepareForOTAWithSuccess(prepared->success(), prepared->failure());
    run(3.0);
    ASSERT_EQ(prepared->successes, 1) << prepared->reason();
    ASSERT_TRUE(airNodes[row.node]->hasSession()) << ::testing::PrintToString(pairing->take());

    testbed::NotificationLog events({kVanyxSmartAPMEventNotification});
    auto firmware = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
    firmware->setVersion("1.3");
    auto updated = newOutcome();
    const Bytes data = image(48);
    device(row.node)->sendOTAData(data, firmware, updated->success(), updated->failure());
    run(30.0);
    EXPECT_EQ(updated->successes, row.linkDrops ? 0 : 1);
    EXPECT_EQ(updated->failures, row.linkDrops ? 1 : 0);
    EXPECT_EQ(airNodes[row.node]->takenImage(), row.linkDrops ? Bytes() : data);
    std::vector<Value> products;
    for (const auto& n : events.posted())
      if (n.userInfo.value("event", Value()) == kReconnectEvent)
        products.push_back(n.userInfo.value("attributes", Value()).value("pid", Value()));
    EXPECT_EQ(products, row.linkDrops ? std::vector<Value>{"pk-vbulb"} : std::vector<Value>{});
  }
  for (uint8_t bystander : kBystanders) EXPECT_TRUE(airNodes[bystander]->firmwarePackets().empty()) << bystander;
}

TEST_F(VendorMeshNodeIdsTest, ANodePairedFreshAsNode10IsReachedThroughItsNewRecord) {
  world.setNodeAddresses(10, 1);
  world.addProductRecord("keyabcde", lightProduct());
  SimulatedVendorMeshNode::Config config;
  config.dpServer = true;
  auto fresh = addNode(0x11220010, config);
  airNodes[16] = addMeshNode(0xA1000016, 16, 0x1001, true);
  pairingScan(1);
  mainQueue()->sync([] { manager().activeMeshDeviceIncludeGateway(false); });
  ASSERT_TRUE(runUntil([&] { return logged("finished"); }));
  ASSERT_EQ(fresh->config().nodeId, 10) << ::testing::PrintToString(pairing->take());
  cacheSettled();
  auto model = cache().getDeviceInfoWithDevId("vdev0001");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->nodeId(), "10");

  logIn();
  for (const auto& node : {fresh, airNodes[16]})
    if (node->hasSession()) node->reportOnline(node == fresh ? 16 : 10, true, 0);
  run(0.5);
  ASSERT_TRUE(model->isMeshBleOnline());
  auto outcome = newOutcome();
  VanyxSmartBLEMeshDevice::deviceWithDeviceId("vdev0001")
      ->publishDps(Value{{"101", 10}, {"102", 0}, {"103", 1}}, 0, outcome->success(), outcome->failure());
  run(1.0);
  EXPECT_EQ(outcome->successes, 1);
  EXPECT_EQ(fresh->familyState().r, 10);
  EXPECT_TRUE(airNodes[16]->obeyed().empty());
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
