// The manager's proxy and relay switches against the test cloud on the manual clock: the node's confirmed
// state (the vendor 07 00 status, the Config Relay Status) is stored in the cloud and mirrored into the
// cache before the caller hears, and announced; every request completes once (an unknown device, a second
// request for the node, no answer within 5 s and a late answer after it); a failed gateway send falls back
// to the mesh; a gateway's answer counts only for its own stored message id.
#include "mesh/sig_manager/mesh_manager_support.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mqtt/messaging/message_notifications.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

class SwitchReports : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void didProxyAndRelayStatusUpdated(const std::string& devId) override {
    std::lock_guard lock(mutex);
    updated.push_back(devId);
  }
  std::mutex mutex;
  std::vector<std::string> updated;
};

class MeshSwitchesTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    cacheHomeMesh();
    manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
    manager->setDelegate(reports);
    node = cacheDevice(world.addNode(0x0010, Bytes(16, 0x11)));
    announced = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxBeaconMeshProxyAndRelayStatusUpdated), [this](const Notification&) { ++posts; });
  }
  void TearDown() override {
    announced.reset();
    manager.reset();
    MeshManagerCloudTest::TearDown();
    clock.reset();
  }
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.1) {
      clock->advanceSeconds(0.1);
      testbed::drainMainQueue();
    }
  }
  void proxyAnswer(const char* payload) {
    manager->proxyNodeReceivedCustomVendorStatus(*link, H(payload), Bytes{0x00, 0x10});
  }
  void relayAnswer(const char* payload) {
    manager->proxyNodeReceivedCustomOpCode(*link, H("8028"), H(payload), Bytes{0x00, 0x10});
  }
  // Waits for the meta save's answer to reach the caller (real cloud time), then lets the main queue run.
  bool waitFor(const Outcome& outcome) { return outcome.wait(); }
  VanyxDeviceModelPtr cached() { return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(node->devId()); }

  std::optional<ManualClock> clock;
  std::shared_ptr<SwitchReports> reports = std::make_shared<SwitchReports>();
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
  VanyxDeviceModelPtr node;
  std::shared_ptr<ProvisionedMeshNode> link = ProvisionedMeshNode::initWithBLEPeripheral(nullptr, nullptr, nullptr, {});
  ObserverToken announced;
  std::atomic<int> posts{0};
};

TEST_F(MeshSwitchesTest, ConfirmedStatesAreStoredAndMirroredBeforeTheCallerHearsAndAnnounced) {
  struct Row {
    const char* name;
    bool relay;
    std::function<void()> answer;
    const char* metas;
  };
  const std::vector<Row> rows = {
      {"proxy on", false, [&] { proxyAnswer("070001"); }, R"({"meshNodeProxyStatus":true})"},
      {"relay on", true, [&] { relayAnswer("0104"); }, R"({"meshNodeRelayStatus":true})"},
      {"relay off", true, [&] { relayAnswer("0004"); }, R"({"meshNodeRelayStatus":false})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fixture.cloud().clearCalls();
    const int before = posts;
    Outcome outcome;
    const bool on = std::string(row.metas).find("true") != std::string::npos;
    auto success = [&, on, relay = row.relay, s = outcome.done()] {
      // The cloud holds the state and the cache mirrors it before the caller is told.
      EXPECT_EQ(callsTo("vanyx.m.device.meta.save").size(), 1u);
      EXPECT_EQ(relay ? cached()->isRelayOpen() : cached()->isProxyOpen(), on);
      s();
    };
    if (row.relay) manager->switchRelayState(on, node->devId(), success, outcome.failure());
    else manager->switchProxyState(on, node->devId(), success, outcome.failure());
    relayAnswer("0105");  // not a relay state
    proxyAnswer("070002");  // not a proxy state
    row.answer();
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_EQ(outcome.successes(), 1);
    EXPECT_EQ(outcome.failures(), 0);
    const auto saves = callsTo("vanyx.m.device.meta.save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].postData.value("devId", ""), node->devId());
    EXPECT_EQ(saves[0].postData.value("metas", ""), row.metas);
    EXPECT_EQ(posts, before + 1) << "announced";
    // The timer ended with the record: nothing fails later.
    advance(6);
    EXPECT_EQ(outcome.calls(), 1);
  }
  std::lock_guard lock(reports->mutex);
  EXPECT_EQ(reports->updated, (std::vector<std::string>(3, node->devId())));
}

TEST_F(MeshSwitchesTest, EveryRequestCompletesOnce) {
  // An unknown device.
  Outcome unknown;
  manager->switchRelayState(true, "nobody", unknown.done(), unknown.failure());
  ASSERT_EQ(unknown.failures(), 1);
  EXPECT_EQ(unknown.error()->domain, "com.vanyx.mesh");
  EXPECT_EQ(unknown.error()->code, 204703);
  EXPECT_EQ(unknown.error()->failureReason(), "There is no device can set relay");

  // A second request for the node fails the first at once; the answer goes to the second.
  Outcome first, second;
  manager->switchRelayState(true, node->devId(), first.done(), first.failure());
  manager->switchRelayState(true, node->devId(), second.done(), second.failure());
  EXPECT_EQ(first.failures(), 1);
  EXPECT_EQ(first.error()->code, 204703);
  relayAnswer("0104");
  ASSERT_TRUE(waitFor(second));
  EXPECT_EQ(second.successes(), 1);
  EXPECT_EQ(first.calls(), 1);

  // No answer: one failure 5 s after the request, and a late answer reaches no one.
  Outcome silent;
  manager->switchProxyState(false, node->devId(), silent.done(), silent.failure());
  advance(4.9);
  EXPECT_EQ(silent.calls(), 0);
  advance(0.2);
  ASSERT_EQ(silent.failures(), 1);
  EXPECT_EQ(silent.error()->failureReason(), "Send Messgae time out!");
  fixture.cloud().clearCalls();
  proxyAnswer("070000");
  EXPECT_TRUE(waitForCall("vanyx.m.device.meta.save"));
  testbed::drainMainQueue();
  EXPECT_EQ(silent.calls(), 1);

  // The meta save fails: the caller gets the cloud's error.
  world.failApi("vanyx.m.device.meta.save");
  Outcome refused;
  manager->switchProxyState(true, node->devId(), refused.done(), refused.failure());
  proxyAnswer("070001");
  ASSERT_TRUE(waitFor(refused));
  EXPECT_EQ(refused.failures(), 1);
  EXPECT_EQ(refused.error()->failureReason(), "SERVICE_BUSY");
  world.restoreApi("vanyx.m.device.meta.save");
}

TEST_F(MeshSwitchesTest, TheGatewayRoadFallsBackToTheMeshAndAnswersCountOnlyFromTheirGateway) {
  // A gateway online in the cloud: the send fails (no MQTT link here), and the device, online on the mesh,
  // gets the request over the mesh with a fresh 5 s timer.
  auto gateway = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", "gw-1"}, {"name", "gateway"}, {"productId", "gwprod"}, {"isOnline", true}});
  gateway->setIsCloudOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(gateway);
  auto behind = world.addNode(0x0018, Bytes(16, 0x22));
  behind["parentId"] = "gw-1";
  auto device = cacheDevice(behind);
  ASSERT_TRUE(device);
  VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->devId())->setIsMeshBleOnline(true);
  Outcome fallback;
  manager->switchRelayState(true, device->devId(), fallback.done(), fallback.failure());
  EXPECT_TRUE(testbed::waitUntil([&] { return manager->proxyRelyaMessageInfo().empty(); }))
      << "the failed send leaves no request behind";
  testbed::drainMainQueue();
  manager->proxyNodeReceivedCustomOpCode(*link, H("8028"), H("0104"), Bytes{0x00, 0x18});
  ASSERT_TRUE(waitFor(fallback));
  EXPECT_EQ(fallback.successes(), 1);

  // A gateway's answer: a stored message id from another gateway, and an unknown id, change nothing; the
  // right gateway's "ret" 0 confirms the state.
  Outcome answered;
  manager->addCallBackInfoForNodeId("0018", answered.done(), answered.failure());
  auto task = std::make_shared<VanyxSmartMeshMessageTask>();
  task->msgId = 4711;
  task->nodeId = "0018";
  task->switchState = true;
  task->type = 0;
  task->gatewayId = "gw-1";
  manager->setProxyRelyaMessageInfo("4711", task);
  fixture.cloud().clearCalls();
  auto post = [](int64_t msgId, const char* from, int64_t ret) {
    Notification n;
    n.name = std::string(kNotificationAppExtendedProtocolMessage);
    n.object = Value{{"reqType", "mesh_dev_config"}, {"msgId", msgId}, {"ret", ret}};
    n.userInfo = Value{{"devId", from}};
    NotificationCenter::defaultCenter().post(n);
  };
  post(4711, "gw-other", 0);
  post(815, "gw-1", 0);
  testbed::drainMainQueue();
  EXPECT_EQ(manager->proxyRelyaMessageInfo().size(), 1u);
  post(4711, "gw-1", 0);
  ASSERT_TRUE(waitFor(answered));
  EXPECT_EQ(answered.successes(), 1);
  EXPECT_TRUE(manager->proxyRelyaMessageInfo().empty());
  const auto saves = callsTo("vanyx.m.device.meta.save");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].postData.value("metas", ""), R"({"meshNodeProxyStatus":true})");
  for (int i = 0; i < 200; ++i) {
    const uint32_t id = VanyxSmartSIGMeshManager::generateUnsignedInt();
    ASSERT_GE(id, 1u);
    ASSERT_LE(id, 100000u);
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
