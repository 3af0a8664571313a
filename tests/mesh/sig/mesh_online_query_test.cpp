// The node online queries against simulated mesh nodes behind a simulated proxy, on the manual clock: the
// query each node gets (Generic OnOff Get or the vendor query by its category extension), the report and
// answer timers, offline marking in the device cache, the stop on disconnect, the batch query of offline
// nodes, and the network layer's notices.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_module.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

using testbed::SimulatedMeshNode;
using testbed::SimulatedMeshProxy;

// Each device key is used twice, in the phone's node list and in the simulated node of the same
// address. The two uses must stay equal, or the two sides would hold different keys for one node.
const Bytes kOnlineDevKeyB = H("11111111111111111111111111111111");
const Bytes kOnlineDevKeyC = H("22222222222222222222222222222222");
// The tests pass these addresses to the online manager as four-digit hex text: 0x0010 is "0010"
// and 0x0020 is "0020".
constexpr uint16_t kOnlineNodeB = 0x0010;
constexpr uint16_t kOnlineNodeC = 0x0020;

// Plays the manager's status handling: every status of a node is that node's report.
class ReportForwarder : public ProvisionedMeshNodeDelegate, public ProvisionedMeshNodeResponseHandler {
 public:
  explicit ReportForwarder(std::shared_ptr<VanyxSmartSIGMeshManager> manager) : manager_(std::move(manager)) {}
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes&, const Bytes& src) override { report(src); }
  void proxyNodeReceivedCustomVendorStatus(ProvisionedMeshNode&, const Bytes&, const Bytes& src) override { report(src); }
  void nodeProxyed(ProvisionedMeshNode&) override { proxied = true; }
  bool proxied = false;

 private:
  void report(const Bytes& src) {
    // The source address becomes the same text form the pending lists use, so a status from 0x0010
    // clears the entry "0010".
    if (auto m = manager_.lock()) m->onlineManager()->removeFromOperateRecordListWhenNodeReport(vanyxsdk_hexString(src));
  }
  // Held weakly, so that the forwarder does not keep the manager alive; a status that arrives
  // after the manager has gone is dropped.
  std::weak_ptr<VanyxSmartSIGMeshManager> manager_;
};

// Puts three simulated nodes, A, B and C, behind one simulated proxy on a virtual radio. A test
// fills the device cache with cacheNode(), calls connect(), drives the online manager and moves
// time with advance(). Results are read from the opcodes each node received, the manager's pending
// lists and the cached devices' online flags.
class MeshOnlineQueryTest : public MeshWorldTest {
 public:
  MeshOnlineQueryTest() {
    resetDeviceModelModule();
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    state_->setUnicastAddr(addr(kNode));
    state_->setKeyIndex(H("0000"));
    // Both sides must agree here: these address and key pairs repeat what meshNode() gets below.
    state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey), MeshNodeEntry(addr(kOnlineNodeB), kOnlineDevKeyB),
                                 MeshNodeEntry(addr(kOnlineNodeC), kOnlineDevKeyC)});
    a = meshNode(kNode, kWorldDevKey);
    b = meshNode(kOnlineNodeB, kOnlineDevKeyB);
    c = meshNode(kOnlineNodeC, kOnlineDevKeyC);
    proxy = SimulatedMeshProxy::create(*air, {a, b, c}, kWorldNetKey, 1);
    online = manager_->onlineManager();
  }
  // Timers stop first, then the manager's and the fixture's references to the proxy node go. The
  // settle that follows skips the node's task queue, as node is null by then, and drains leftover
  // work while the virtual radio is still installed.
  ~MeshOnlineQueryTest() override {
    online->invalidteAllTimer();
    manager_->setProxyNode(nullptr);
    node.reset();
    settle();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
    resetDeviceModelModule();
  }

  // Builds a node with one element: two standard models, of which 0x1000 is the Generic OnOff
  // Server, and one vendor model. Both kinds of query therefore have a model to reach.
  static std::shared_ptr<SimulatedMeshNode> meshNode(uint16_t address, const Bytes& devKey) {
    auto config = coreConfig(address);
    config.deviceKey = devKey;
    return std::make_shared<SimulatedMeshNode>(config, std::vector<SimulatedMeshNode::Element>{{{0x0000, 0x1000}, {0x07D00004}}});
  }

  // A type-12 device of the mesh at a node address; `ext` is its mesh category extension.
  VanyxDeviceModelPtr cacheNode(uint16_t address, bool meshOnline = true, std::string ext = "0000") {
    const std::string nodeId = vanyxsdk_hexString(addr(address));
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "dev-" + nodeId}, {"name", "node " + nodeId},
                                                           {"meshId", "mesh-1"}, {"nodeId", nodeId},
                                                           {"meta", {{"meshCategoryExt", ext}}}});
    model->setDeviceType(12);
    model->setIsMeshBleOnline(meshOnline);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    // Hands back the cache's device, not the model built above, because the tests read the online
    // flag from what the cache gives out. The wait before it lets the write finish first.
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-" + nodeId);
  }

  // Work in one place can queue work in another: a radio packet leads to a node task, which can
  // post to the main queue. One pass may thus leave something behind, so the round is repeated.
  // Before connect() there is no node and its queue is skipped.
  void settle() {
    for (int round = 0; round < 10; ++round) {
      testbed::settleAir(*air);
      if (node) node->taskQueue()->sync([] {});
      testbed::drainMainQueue();
    }
  }
  // Moves the clock in small steps and settles after each, so that a timer's effects are worked
  // off near its due time and not after the whole span. The sum uses the distance really moved,
  // which nextClockStep() decides. The 1e-9 keeps rounding in that sum from adding one more tiny
  // step. Zero seconds does nothing, not even a settle.
  void advance(double seconds, double step = 0.05) {
    for (double t = 0; t < seconds - 1e-9;) {
      const double moved = testbed::nextClockStep(clock_, step, seconds - t);
      clock_.advanceSeconds(moved);
      t += moved;
      settle();
    }
  }

  // Connects the proxy as the mesh's logged-in proxy node.
  void connect() {
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    settle();
    auto peripheral = blescantest::discoveredThroughScan(agent, proxy->identifier(), [&] {
      advance(0.3, 0.1);
      agent->stopDiscovering();
      settle();
    });
    ASSERT_TRUE(peripheral);
    node = ProvisionedMeshNode::initWithBLEPeripheral(peripheral, Bytes{}, agent, state_, forwarder);
    // The flag, the response handler and the manager are set before start(), so they are in place
    // when the first notices of the connection arrive.
    node->isProxyed = true;
    node->setReponseHandler(forwarder);
    node->setMeshManager(manager_);
    node->start();
    advance(0.5);
    ASSERT_TRUE(forwarder->proxied);
    // The manager gets the node and the login only after the node has reported itself proxied. The
    // login matters to the tests: a batch query is refused without it.
    manager_->setProxyNode(node);
    manager_->setIsLogin(true);
  }

  // Counts from the node's creation and is never reset, so a test that sends in several rounds has
  // to compare with an earlier count.
  static size_t count(const SimulatedMeshNode& n, uint32_t opcode) {
    const auto ops = n.opcodesReceived();
    return static_cast<size_t>(std::count(ops.begin(), ops.end(), opcode));
  }

  // These initialisers run before the constructor's body, which already needs the radio, and after
  // the base class, which supplies manager_ for the forwarder.
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<ReportForwarder> forwarder = std::make_shared<ReportForwarder>(manager_);
  std::shared_ptr<SimulatedMeshNode> a, b, c;
  std::shared_ptr<SimulatedMeshProxy> proxy;
  std::shared_ptr<ProvisionedMeshNode> node;
  std::shared_ptr<VanyxSIGMeshNodeOnlineManager> online;
};

constexpr uint32_t kOnlineOnOffGet = 0x8201;
// A three-byte vendor opcode: CC, then the company id 07D0 with its low byte first. It is the same
// company id as in the vendor model 0x07D00004 of meshNode().
constexpr uint32_t kOnlineVendorQuery = 0xCCD007;

TEST_F(MeshOnlineQueryTest, TheQueryFollowsTheCategoryExtension) {
  cacheNode(kNode, true, "0000");
  cacheNode(kOnlineNodeB, true, "08");  // bit 3: the newer query opcode
  connect();
  online->queryNodeStatus("0005");
  online->queryNodeStatus("0010");
  online->queryNodeStatus("0020");  // no device of the mesh has it: OnOff Get
  // Well short of the 2 s answer timer, so an empty pending list below means that answers came,
  // not that timers ran out.
  advance(0.5);
  EXPECT_EQ(count(*a, kOnlineOnOffGet), 1u);
  EXPECT_EQ(count(*a, kOnlineVendorQuery), 0u);
  EXPECT_EQ(count(*b, kOnlineVendorQuery), 1u);
  EXPECT_EQ(count(*b, kOnlineOnOffGet), 0u);
  EXPECT_EQ(count(*c, kOnlineOnOffGet), 1u);
  // Every node answered: no answer timer is left.
  EXPECT_TRUE(online->pendingQueries().empty());
}

// One row per timing rule: what happens to node B (silent or not) from an acknowledged command at 0 s.
TEST_F(MeshOnlineQueryTest, TimingOfReportsQueriesAndOfflineMarking) {
  struct Row {
    const char* name;
    bool silent;
    std::function<void(MeshOnlineQueryTest&)> script;  // runs over 6 s of the clock
    // OnOff Gets that reach B during this row alone, followed by whether B's device ends up marked
    // offline.
    size_t queries;
    bool offline;
  };
  auto at = [](double t, std::function<void(MeshOnlineQueryTest&)> f) {
    return std::make_pair(t, std::move(f));
  };
  using Step = std::pair<double, std::function<void(MeshOnlineQueryTest&)>>;
  // Joins the steps into one script. Times count from the row's start and must ascend, since only
  // the differences are waited: steps at 0 and 3 wait 0, act, wait 3, act, then wait 3 more to
  // reach 6. The steps are captured by value because the script outlives this call.
  auto run = [](std::vector<Step> steps) {
    return [steps](MeshOnlineQueryTest& t) {
      double now = 0;
      for (const auto& [when, action] : steps) {
        t.advance(when - now);
        now = when;
        action(t);
      }
      t.advance(6 - now);
    };
  };
  auto command = [](bool unacknowledged) {
    return [unacknowledged](MeshOnlineQueryTest& t) { t.online->addToOperateRecordListWithNodeId("0010", unacknowledged); };
  };
  // Reports straight to the online manager, so a row can have a report even while the simulated
  // node is silent.
  auto report = [](MeshOnlineQueryTest& t) { t.online->removeFromOperateRecordListWhenNodeReport("0010"); };
  // With no report, a command at 0 s gives a query at 2 s and the offline mark at 4 s. With a
  // second command at 1 s these move to 3 s and 5 s, still inside the 6 s each row runs.
  const std::vector<Row> rows = {
      {"report within 2 s", true, run({at(0, command(false)), at(1, report)}), 0, false},
      {"no report, no answer", true, run({at(0, command(false))}), 1, true},
      {"no report, the node answers the query", false, run({at(0, command(false))}), 1, false},
      {"report after the query, before its timer", true, run({at(0, command(false)), at(3, report)}), 1, false},
      {"unacknowledged command", true, run({at(0, command(true))}), 0, false},
      {"two commands 1 s apart: one query", true, run({at(0, command(false)), at(1, command(false))}), 1, true},
      {"disconnect stops every timer", true,
       run({at(0, command(false)), at(1, [](MeshOnlineQueryTest& t) { t.online->invalidteAllTimer(); })}), 0, false},
      {"a short node id names the same node", true,
       run({at(0, [](MeshOnlineQueryTest& t) { t.online->addToOperateRecordListWithNodeId("10", false); }),
            at(1, [](MeshOnlineQueryTest& t) { t.online->removeFromOperateRecordListWhenNodeReport("0010"); })}),
       0, false},
  };
  cacheNode(kNode);
  auto device = cacheNode(kOnlineNodeB);
  connect();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one connection, one device and one node, so the online flag, the faults and
    // the starting count are set afresh for each.
    device->setIsMeshBleOnline(true);
    SimulatedMeshNode::Faults faults;
    faults.silentFor = {kOnlineOnOffGet};
    b->setFaults(row.silent ? faults : SimulatedMeshNode::Faults{});
    const size_t before = count(*b, kOnlineOnOffGet);
    row.script(*this);
    EXPECT_EQ(count(*b, kOnlineOnOffGet) - before, row.queries);
    EXPECT_EQ(device->storedIsMeshBleOnline(), !row.offline);
    // Both lists must be empty at the end also because an entry left over would run on into the
    // next row.
    EXPECT_TRUE(online->pendingReports().empty());
    EXPECT_TRUE(online->pendingQueries().empty());
  }
}

TEST_F(MeshOnlineQueryTest, TheQueryComesTwoSecondsAfterTheLastCommandAndTheMarkTwoSecondsLater) {
  auto device = cacheNode(kOnlineNodeB);
  connect();
  SimulatedMeshNode::Faults silent;
  silent.silent = true;
  b->setFaults(silent);
  online->addToOperateRecordListWithNodeId("0010", false);
  advance(1.0);
  online->addToOperateRecordListWithNodeId("0010", false);
  // Now at 2.9 s. Counted from the first command the query would have gone out at 2 s; counted
  // from the second it is due at 3 s.
  advance(1.9);
  EXPECT_EQ(count(*b, kOnlineOnOffGet), 0u) << "the second command moved the report wait";
  advance(0.3);
  EXPECT_EQ(count(*b, kOnlineOnOffGet), 1u);
  EXPECT_EQ(online->pendingQueries(), std::vector<std::string>{"0010"});
  // Now at 4.9 s, just before the mark due at about 5 s; the next advance passes it.
  advance(1.7);
  EXPECT_TRUE(device->storedIsMeshBleOnline());
  advance(0.3);
  EXPECT_FALSE(device->storedIsMeshBleOnline());
}

TEST_F(MeshOnlineQueryTest, ANodeNoDeviceHasLeavesNoEntryAndChangesNoDevice) {
  auto device = cacheNode(kOnlineNodeB);
  connect();
  SimulatedMeshNode::Faults silent;
  silent.silent = true;
  c->setFaults(silent);
  online->addToOperateRecordListWithNodeId("0020", false);
  // Covers the 2 s report wait and the 2 s answer wait. The query is sent although no cached
  // device has this node id; when its timer ends the entry goes, and B, the one cached device,
  // stays online.
  advance(5);
  EXPECT_EQ(count(*c, kOnlineOnOffGet), 1u);
  EXPECT_TRUE(online->pendingQueries().empty());
  EXPECT_TRUE(device->storedIsMeshBleOnline());
}

TEST_F(MeshOnlineQueryTest, ASegmentAcknowledgementIsTheNodesReport) {
  cacheNode(kOnlineNodeB);
  connect();
  SimulatedMeshNode::Faults silent;
  // Neither opcode gets a status back, so the segment acknowledgement is left as the thing that
  // can count as a report.
  silent.silentFor = {kOnlineVendorQuery, kOnlineOnOffGet};
  b->setFaults(silent);
  online->addToOperateRecordListWithNodeId("0010", false);
  // A vendor message long enough to be segmented: the node's lower transport acknowledges it.
  node->createSessionWithDestinationAddress(addr(kOnlineNodeB),
                                            VanyxSIGMeshCommondModel::initWithOpCode(kOnlineVendorQuery, Bytes(20, 0x5A), false));
  // The 20 parameter bytes, 3 opcode bytes and a MIC of at least 4 make 27 or more, above the 15
  // that fit in an unsegmented message. One second is inside the 2 s report wait, so the entry was
  // removed by the acknowledgement and not by its timer.
  advance(1.0);
  EXPECT_TRUE(online->pendingReports().empty());
  // Now at 4 s, well past the time when a query would have gone out.
  advance(3);
  EXPECT_EQ(count(*b, kOnlineOnOffGet), 0u);
}

TEST_F(MeshOnlineQueryTest, BatchQueryOfOfflineNodesIsPacedAndRefusedWhileRunningOrLoggedOut) {
  cacheNode(kNode, false);
  cacheNode(kOnlineNodeB, true);
  cacheNode(kOnlineNodeC, false);
  auto extra = cacheNode(0x0030, false);  // no simulated node: its query simply goes unanswered
  connect();
  online->queryOffLineNodeStatus();
  EXPECT_TRUE(online->queryOfflineIsRunning());
  // When each simulated node got its query, in steps of 50 ms; the batch runs in the mesh's list order.
  std::map<SimulatedMeshNode*, double> arrival;
  double finished = -1;
  for (int step = 1; step <= 50; ++step) {
    advance(0.05);
    // At 0.1 s the first batch is still running. Were this call accepted, A and C would get a
    // second query and the counts of one below would fail.
    if (step == 2) online->queryOffLineNodeStatus();  // refused: one is running
    for (auto* n : {a.get(), c.get()})
      if (!arrival.count(n) && count(*n, kOnlineOnOffGet) > 0) arrival[n] = step * 0.05;
    // Keeps the first step at which the batch is seen to have ended; -1 means not yet.
    if (finished < 0 && !online->queryOfflineIsRunning()) finished = step * 0.05;
  }
  ASSERT_EQ(arrival.size(), 2u);
  for (double t : {arrival[a.get()], arrival[c.get()]}) {
    // The nearest multiple of 0.6 s: an arrival at 0.65 gives slot 0.6 and passes, one at 0.3 is
    // 0.3 away from its slot and fails. The order of A and C is left open.
    const double slot = std::round(t / 0.6) * 0.6;
    EXPECT_NEAR(t, slot, 0.1) << "queries go out 0.6 s apart";
  }
  // Both could lie near the same slot, so the gap is checked too: 0.6 s less one 50 ms step. A gap
  // of 1.2 s, with the extra node between them, passes as well.
  EXPECT_GE(std::abs(arrival[a.get()] - arrival[c.get()]), 0.55);
  // Three nodes at 0.6 s each make 1.8 s.
  EXPECT_NEAR(finished, 1.8, 0.1) << "three offline nodes, then the finish";
  EXPECT_EQ(count(*a, kOnlineOnOffGet), 1u);
  EXPECT_EQ(count(*c, kOnlineOnOffGet), 1u);
  EXPECT_EQ(count(*b, kOnlineOnOffGet), 0u) << "B is online";
  EXPECT_FALSE(extra->storedIsMeshBleOnline()) << "the batch marks nothing";

  // Logged out: nothing is sent.
  manager_->setIsLogin(false);
  online->queryOffLineNodeStatus();
  EXPECT_FALSE(online->queryOfflineIsRunning());
  advance(2);
  // Still the one query each from the first batch.
  EXPECT_EQ(count(*a, kOnlineOnOffGet) + count(*c, kOnlineOnOffGet), 2u);

  // A disconnect stops a running batch before its next node.
  manager_->setIsLogin(true);
  online->queryOffLineNodeStatus();
  EXPECT_TRUE(online->queryOfflineIsRunning());
  advance(0.1);
  // Taken after 0.1 s, so a query that has already gone out is not held against the stop.
  const size_t sent = count(*a, kOnlineOnOffGet) + count(*c, kOnlineOnOffGet);
  online->invalidteAllTimer();
  EXPECT_FALSE(online->queryOfflineIsRunning());
  // Longer than the 1.8 s of a whole batch, so one that was still running would show up as further
  // queries.
  advance(2);
  EXPECT_EQ(count(*a, kOnlineOnOffGet) + count(*c, kOnlineOnOffGet), sent);
}

TEST_F(MeshOnlineQueryTest, BatchQueryWithoutOfflineNodesEndsAtOnce) {
  cacheNode(kNode, true);
  connect();
  online->queryOffLineNodeStatus();
  // Checked before the clock moves: with no offline node the batch is over when the call returns.
  EXPECT_FALSE(online->queryOfflineIsRunning());
  // Passes the first 0.6 s slot, so a query sent late would be counted.
  advance(1);
  EXPECT_EQ(count(*a, kOnlineOnOffGet), 0u);
}

}  // namespace
}  // namespace vanyx::mesh_test
