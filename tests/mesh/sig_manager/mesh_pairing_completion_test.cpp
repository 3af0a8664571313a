// The manager's pairing completion against the test cloud on the manual clock: the values a node is
// registered with, the run's tally and the order the app hears of its devices (a join error failing only
// its device), the recovered-node shortcut, the wait of up to 10 s for the new nodes to come online, node
// addresses no node of the mesh holds, the automatic group address of special product types, and sign-out
// during a run.
#include "mesh/sig_manager/mesh_manager_support.h"

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/user_default.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_users.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

// A quick activator that takes its list and does nothing: the test plays the front's reports itself.
class IdleQuickActivator : public VanyxSmartSIGMeshActivatorProtocol {
 public:
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override {
    if (!list.empty()) devices = list;
  }
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) override {
    if (device) devices.push_back(std::move(device));
  }
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override { return devices; }
  void startActivator() override { running = true; }
  void stopActivator() override { running = false; }
  std::shared_ptr<MeshStateManager> meshState() const override { return state; }
  void setMeshState(std::shared_ptr<MeshStateManager> s) override { state = std::move(s); }
  bool isRunning() const override { return running; }
  void setIsRunning(bool r) override { running = r; }
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override { return front.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> d) override { front = std::move(d); }

  std::vector<VanyxSIGMeshDeviceInfoPtr> devices;
  std::shared_ptr<MeshStateManager> state;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> front;
  bool running = false;
};

class CompletionDelegate : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void sigMeshManagerDidActiveSubDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                        const std::optional<std::string>& devId,
                                        const std::optional<VanyxError>& error) override {
    add(fmt::format("active {} {} {}", device.mac, devId.value_or("-"), error ? error->code : 0));
  }
  void sigMeshManagerDidFailToActiveDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                           const VanyxError& error) override {
    add(fmt::format("failed {} {}", device.mac, error.code));
  }
  void didFinishToActiveDevList() override { add("finish"); }
  void didFinishToActiveDevList(VanyxSmartSIGMeshManager&) override { add("finish:"); }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  bool heard(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class MeshPairingCompletionTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    savedFactories = vanyxsdk_sigMeshActivatorFactories();
    auto factories = savedFactories;
    factories.quickActivator = [this] { return quick; };
    vanyxsdk_setSIGMeshActivatorFactories(factories);
    cacheHomeMesh();
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0x6001), WorldMesh::kMeshId);
    manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
    manager->setSigMesh(VanyxSmartBleMesh::bleMeshWithMeshId(WorldMesh::kMeshId, WorldMesh::kHomeId));
    manager->setDelegate(delegate);
  }
  void TearDown() override {
    manager->stopActiveDevice();
    testbed::drainMainQueue();
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(WorldMesh::kMeshId);
    vanyxsdk_setSIGMeshActivatorFactories(savedFactories);
    manager.reset();
    MeshManagerCloudTest::TearDown();
    clock.reset();
  }

  static VanyxSIGMeshDeviceInfoPtr info(const std::string& mac, const std::string& nodeId, std::string type = "0010") {
    auto d = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    d->mac = mac;
    d->nodeId = nodeId;
    d->activatorType = 1;
    d->type = std::move(type);
    d->productId = "meshprod";
    return d;
  }
  void finished(const VanyxSIGMeshDeviceInfoPtr& device) {
    manager->activatorDidFinishProxyedDevice(*manager->sigActivator(), device, "00112233445566778899aabbccddeeff",
                                             "1.0", "3412", "07d0", "02", false, Value::object());
  }
  // Real cloud answers: waits for `n` delegate lines, then lets the main queue settle.
  bool waitLines(size_t n) {
    const bool ok = testbed::waitUntil([&] { return delegate->count() >= n; });
    testbed::drainMainQueue();
    return ok;
  }
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.5) {
      clock->advanceSeconds(0.5);
      testbed::drainMainQueue();
    }
  }

  std::optional<ManualClock> clock;
  std::shared_ptr<IdleQuickActivator> quick = std::make_shared<IdleQuickActivator>();
  VanyxSmartSIGMeshActivatorFactories savedFactories;
  std::shared_ptr<CompletionDelegate> delegate = std::make_shared<CompletionDelegate>();
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
};

TEST(MeshRegistrationValuesTest, NodeIdMeshCategoryAndLocalId) {
  struct Row {
    std::string type;
    Bytes category;
    uint64_t activatorType;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"1015", {}, 0, "1510"},
      {"C015", {}, 0, "1500"},  // the high byte's top two bits cleared
      {"", {0x10, 0x15}, 1, "1510"},
      {"", {0xC1, 0x02}, 2, "c102"},  // beacon mesh: the raw bytes
      {"", {}, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type + vanyxsdk_hexString(row.category));
    VanyxSmartSIGMeshDiscoverDeviceInfo device;
    device.type = row.type;
    device.meshCategroy = row.category;
    device.activatorType = row.activatorType;
    EXPECT_EQ(VanyxSmartSIGMeshManager::registrationMeshCategory(device), row.expected);
  }
  VanyxSmartSIGMeshDiscoverDeviceInfo device;
  EXPECT_EQ(VanyxSmartSIGMeshManager::registrationLocalId(device), "");
  device.extendInfo = Value{{"localId", 0}};
  EXPECT_EQ(VanyxSmartSIGMeshManager::registrationLocalId(device), "");
  device.extendInfo = Value{{"localId", 5}};
  EXPECT_EQ(VanyxSmartSIGMeshManager::registrationLocalId(device), "0005");
  // An empty node id registers the node under the mesh state's unicast address.
  EXPECT_EQ(VanyxSmartSIGMeshManager::registrationNodeId(device, Bytes{0x01, 0x28}), "0128");
  device.nodeId = "0200";
  EXPECT_EQ(VanyxSmartSIGMeshManager::registrationNodeId(device, Bytes{0x01, 0x28}), "0200");
}

TEST_F(MeshPairingCompletionTest, ARunReportsEachDeviceInOrderAndEndsAfterTheOnlineWait) {
  const auto a = info("dc2300000001", "0100"), b = info("dc2300000002", "0108"), c = info("dc2300000003", "0110");
  manager->startActive({a, b, c});
  ASSERT_TRUE(manager->isActiving());
  world.failJoinOf("0108");

  finished(a);
  ASSERT_TRUE(waitLines(1));
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"active dc2300000001 sig-0100 0"}));
  // The cloud refuses the second: it leaves the tally, the run goes on.
  finished(b);
  ASSERT_TRUE(waitLines(1));
  const auto refused = delegate->take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("active dc2300000002 - ", 0), 0u) << refused[0];
  EXPECT_EQ(manager->activeDeviceList(),
            (std::map<std::string, std::string>{{"dc2300000001", "0100"}, {"dc2300000003", ""}}));

  finished(c);
  ASSERT_TRUE(testbed::waitUntil([&] { return manager->activeDeviceList()["dc2300000003"] == "0110"; }));
  testbed::drainMainQueue();
  // The last device ends the run only once its nodes came online or 10 s passed.
  EXPECT_TRUE(delegate->take().empty());
  EXPECT_TRUE(manager->isActiving());
  auto first = manager->getDeviceModelFromNodeId("0100");
  ASSERT_TRUE(first);
  VanyxMeshDeviceCacheService::updateMeshSubDevice(first, true);
  testbed::waitForCoreCacheWrites();
  advance(9.5);
  EXPECT_TRUE(delegate->take().empty()) << "0110 is still offline";
  advance(0.5);
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"finish", "finish:", "active dc2300000003 sig-0110 0"}));
  EXPECT_FALSE(manager->isActiving());
  // Every device reached the cloud (the refused one included), each with its node id.
  const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(joins[0].postData.value("nodeId", ""), "0100");
  EXPECT_EQ(joins[2].postData.value("nodeId", ""), "0110");
}

TEST_F(MeshPairingCompletionTest, NodesOnlineEndTheRunEarlyAndALastFailureIsReportedAfterTheEnd) {
  const auto a = info("dc2300000001", "0100"), b = info("dc2300000002", "0108");
  manager->startActive({a, b});
  finished(a);
  ASSERT_TRUE(waitLines(1));
  delegate->take();
  auto node = manager->getDeviceModelFromNodeId("0100");
  ASSERT_TRUE(node);
  VanyxMeshDeviceCacheService::updateMeshSubDevice(node, true);
  testbed::waitForCoreCacheWrites();
  // The front gives up on the second without an error of its own.
  manager->activatorDidFailedToActiveDevice(*manager->sigActivator(), b, VanyxError("", 0, ""));
  testbed::drainMainQueue();
  EXPECT_TRUE(delegate->take().empty());
  advance(0.5);
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"finish", "finish:", "failed dc2300000002 204703"}));
  EXPECT_FALSE(manager->isActiving());
}

TEST_F(MeshPairingCompletionTest, ARecoveredNodeIsReportedWithItsCachedIdWithoutJoining) {
  cacheDevice(world.addNode(0x0130, Bytes(16, 0x11)));
  auto a = info("dc2300000130", "0130");
  a->extendInfo = Value{{"kQuickRecoverSuccess", true}};
  auto b = info("dc2300000002", "0108");
  manager->startActive({a, b});
  fixture.cloud().clearCalls();
  finished(a);
  testbed::drainMainQueue();
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"active dc2300000130 sig-0130 0"}));
  EXPECT_TRUE(callsTo("vanyx.m.device.ble.mesh.join").empty());
}

TEST_F(MeshPairingCompletionTest, SignOutEndsTheRunOnceBeforeItAnswersAndRegistersNothingAfterIt) {
  constexpr const char* kJoin = "vanyx.m.device.ble.mesh.join";
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldUsers::User user;
  user.email = "mesh@example.org";
  user.password = "pw";
  user.uid = "eu1600000000000meshuid";
  user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
  users.addUser(user);
  enum class At { registrationHeld, beforeDeviceFinished, onlineWait };
  struct Case {
    const char* what;
    At at;
    std::vector<std::string> heard;  // before sign-out's answer, in order
    size_t joins;                    // registrations that reached the cloud
  };
  const Case cases[] = {
      {"registration held", At::registrationHeld,
       {"failed dc2300000001 1530", "failed dc2300000002 1530", "finish", "finish:", "signed out"}, 1},
      {"device finishes after sign-out", At::beforeDeviceFinished,
       {"failed dc2300000001 1530", "failed dc2300000002 1530", "finish", "finish:", "signed out"}, 0},
      {"last device waiting for the nodes", At::onlineWait,
       {"finish", "finish:", "active dc2300000001 sig-0100 0", "signed out"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto signedIn = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [signedIn] { *signedIn = 1; },
                                                  [signedIn](const VanyxError&) { *signedIn = 2; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return signedIn->load() != 0;
    }));
    ASSERT_EQ(signedIn->load(), 1);
    testbed::drainMainQueue();
    cacheHomeMesh();  // the signed-in user's home
    manager->stopActiveDevice();
    manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
    manager->setSigMesh(VanyxSmartBleMesh::bleMeshWithMeshId(WorldMesh::kMeshId, WorldMesh::kHomeId));
    manager->setDelegate(delegate);
    fixture.cloud().clearCalls();
    delegate->take();

    const auto a = info("dc2300000001", "0100"), b = info("dc2300000002", "0108");
    manager->startActive(c.at == At::onlineWait ? std::vector<VanyxSIGMeshDeviceInfoPtr>{a}
                                                : std::vector<VanyxSIGMeshDeviceInfoPtr>{a, b});
    if (c.at == At::registrationHeld) {
      fixture.cloud().hold(kJoin);
      finished(a);
      ASSERT_TRUE(waitForCall(kJoin));
    }
    if (c.at == At::onlineWait) {
      finished(a);
      ASSERT_TRUE(testbed::waitUntil([&] { return manager->activeDeviceList()["dc2300000001"] == "0100"; }));
      testbed::drainMainQueue();
      ASSERT_TRUE(delegate->take().empty()) << "the last device waits for its node";
    }
    auto lines = delegate;
    VanyxSmartUser::sharedInstance().loginOut([lines] { lines->add("signed out"); },
                                              [lines](const VanyxError& e) { lines->add("sign-out failed " + std::to_string(e.code)); });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return delegate->heard("signed out");
    }));
    EXPECT_EQ(delegate->take(), c.heard);
    EXPECT_FALSE(manager->isActiving());

    // What comes after: the held answer, the device finishing, the online wait's end.
    fixture.cloud().releaseHeld();
    if (c.at == At::beforeDeviceFinished) finished(a);
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    advance(11);
    testbed::drainMainQueue();
    EXPECT_TRUE(delegate->take().empty()) << "nothing is reported after sign-out answered";
    EXPECT_EQ(callsTo(kJoin).size(), c.joins);
  }
}

TEST_F(MeshPairingCompletionTest, NodeAddressesAreNeverOnesTheMeshHolds) {
  struct Result {
    std::vector<int64_t> ids;
    std::optional<VanyxError> error;
    bool called = false;
  };
  auto ask = [&](int64_t count) {
    auto result = std::make_shared<Result>();
    auto mutex = std::make_shared<std::mutex>();
    manager->registCustomCodeForFetchNodeIdsNumber(count, [result, mutex](const std::vector<int64_t>& ids,
                                                                          const std::optional<VanyxError>& error) {
      std::lock_guard lock(*mutex);
      result->ids = ids;
      result->error = error;
      result->called = true;
    });
    EXPECT_TRUE(testbed::waitUntil([&] {
      std::lock_guard lock(*mutex);
      return result->called;
    }));
    std::lock_guard lock(*mutex);
    return *result;
  };
  const auto none = ask(0);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->domain, "number is invalid");
  EXPECT_EQ(none.error->code, 0);

  manager->setNodeIds({Bytes{0x07, 0x00}});
  world.handOutAddressNext(0x0700);
  fixture.cloud().clearCalls();
  const auto one = ask(1);
  EXPECT_FALSE(one.error);
  ASSERT_EQ(one.ids.size(), 1u);
  EXPECT_NE(one.ids[0], 0x0700);
  EXPECT_EQ(callsTo("vanyx.m.device.sig.mesh.node.alloc.batch").size(), 2u) << "asked again once";

  const auto three = ask(3);
  EXPECT_FALSE(three.error);
  EXPECT_EQ(three.ids.size(), 3u);

  // A cloud that always hands out a held address: five requests, then the request fails.
  world.answerApi("vanyx.m.device.sig.mesh.node.alloc.batch", Value::array({0x0700}));
  fixture.cloud().clearCalls();
  const auto stuck = ask(1);
  ASSERT_TRUE(stuck.error);
  EXPECT_EQ(stuck.error->domain, kVanyxMeshKitErrorDomain);
  EXPECT_EQ(stuck.error->code, kVanyxMeshKitErrorResponseInvalid);
  EXPECT_EQ(callsTo("vanyx.m.device.sig.mesh.node.alloc.batch").size(), 5u);
  world.restoreApi("vanyx.m.device.sig.mesh.node.alloc.batch");
}

TEST_F(MeshPairingCompletionTest, SpecialNodesGetTheirGroupAddressWithoutBlocking) {
  auto device = info("dc2300000200", "0200", "1050");
  manager->meshState()->setUnicastAddr(Bytes{0x02, 0x00});
  auto node = ProvisionedMeshNode::initWithDevInfo(device, Bytes(16, 0x22), nullptr, manager->meshState(), {});
  struct Outcome2 {
    std::mutex mutex;
    int calls = 0;
    std::optional<VanyxError> error;
  };
  auto run = [&](const std::string& type, const Bytes& product) {
    auto outcome = std::make_shared<Outcome2>();
    manager->registCustomCodeWhenProxyedCompletionForSpecialNode(node, product, type,
                                                                 [outcome](const std::optional<VanyxError>& e) {
                                                                   std::lock_guard lock(outcome->mutex);
                                                                   ++outcome->calls;
                                                                   outcome->error = e;
                                                                 });
    return outcome;
  };
  auto calls = [](const std::shared_ptr<Outcome2>& o) {
    std::lock_guard lock(o->mutex);
    return o->calls;
  };
  // Types of another length, and types without the tag or the publish flag, complete at once.
  for (const auto& [type, product] : std::vector<std::pair<std::string, Bytes>>{
           {"105", {0x04, 0x00}}, {"10500", {0x04, 0x00}}, {"1010", {0x00, 0x01}}}) {
    SCOPED_TRACE(type);
    auto o = run(type, product);
    EXPECT_EQ(calls(o), 1);
    EXPECT_FALSE(o->error);
  }
  fixture.cloud().clearCalls();

  // Tag 05 without the flag: subscribed, success a second later whatever the node says.
  auto subscribed = run("1050", {0x00, 0x01});
  const Value expected{{"05", "c001"}, {"localId", WorldMesh::kFirstGroupLocalId}};
  EXPECT_TRUE(testbed::waitUntil([&] {
    Value seen;
    mainQueue()->sync([&] { seen = node->extendInfo; });
    return seen == expected;
  }));
  advance(0.5);
  EXPECT_EQ(calls(subscribed), 0);
  advance(0.5);
  EXPECT_EQ(calls(subscribed), 1);
  EXPECT_FALSE(subscribed->error);

  // The publish flag: the node's 86 01 00 answer completes it; its silence fails it at 2 s with 719;
  // a refusal fails it at once.
  auto awaited = [&] { ASSERT_TRUE(testbed::waitUntil([&] { return manager->pendingGroupAddressWaits() == 1; })); };
  auto acknowledged = run("1010", {0x04, 0x00});
  awaited();
  manager->aNodeHandleAddGroupData(*node, Bytes{0x01, 0x08, 0x86, 0x01, 0x00});  // another node: not counted
  manager->aNodeHandleAddGroupData(*node, Bytes{0x02, 0x00, 0x86, 0x01, 0x00});
  testbed::drainMainQueue();
  EXPECT_EQ(calls(acknowledged), 1);
  EXPECT_FALSE(acknowledged->error);
  advance(2.5);
  EXPECT_EQ(calls(acknowledged), 1);

  auto silent = run("1010", {0x04, 0x00});
  awaited();
  advance(1.5);
  EXPECT_EQ(calls(silent), 0);
  advance(0.5);
  ASSERT_EQ(calls(silent), 1);
  ASSERT_TRUE(silent->error);
  EXPECT_EQ(silent->error->domain, "com.vanyx.proxy");
  EXPECT_EQ(silent->error->code, 719);

  auto refused = run("1010", {0x04, 0x00});
  awaited();
  manager->aNodeHandleAddGroupData(*node, Bytes{0x02, 0x00, 0x86, 0x01, 0x01});
  testbed::drainMainQueue();
  ASSERT_EQ(calls(refused), 1);
  EXPECT_EQ(refused->error->code, 719);

  // No group address from the cloud: 718.
  world.failApi("vanyx.m.device.ble.mesh.local.id.alloc");
  auto unallocated = run("1050", {0x00, 0x00});
  EXPECT_TRUE(testbed::waitUntil([&] { return calls(unallocated) == 1; }));
  EXPECT_EQ(unallocated->error->code, 718);
  world.restoreApi("vanyx.m.device.ble.mesh.local.id.alloc");
}

}  // namespace
}  // namespace vanyx::mesh_test
