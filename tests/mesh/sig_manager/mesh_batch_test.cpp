// The manager's batch DP work against simulated nodes on the manual clock: actions go out with their own
// pauses, a device's exact report confirms its action, unconfirmed ones go again in the next pass and then
// fail (as do those a new batch replaces), and the query list runs only once the publish has ended; queries
// skip DPs reported since activation (and, unforced, those reported already), split for nodes without the
// new query opcode, wait for a proxy while the mesh is not logged in, and are paced by their gateway's waits.
#include "mesh/sig_manager/mesh_publish_node_fixture.h"

#include <atomic>
#include <mutex>

#include "foundation/dispatch.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "testbed/support/clock_step.h"

namespace vanyx::mesh_test {
namespace {

class MeshBatchTest : public MeshPublishNodeTest {
 public:
  MeshBatchTest() { VanyxSmartSIGMeshDevice::registerDeviceClass(); }
  ~MeshBatchTest() override { manager_->batchDpQueue()->sync([] {}); }

  // Lets the batch queue run what the clock made due, then the radio and the main queue.
  void step(double seconds) {
    const double unit = 0.05;
    for (double t = 0; t < seconds - 1e-9;) {
      const double moved = testbed::nextClockStep(clock_, unit, seconds - t);
      clock_.advanceSeconds(moved);
      t += moved;
      for (int i = 0; i < 3; ++i) {
        manager_->batchDpQueue()->sync([] {});
        settle();
        testbed::waitForCoreCacheWrites();
      }
    }
  }
  // The proxy with the manager taking its status messages, as it does for its own proxy.
  void connectManager() {
    connect();
    proxyNode->setReponseHandler(manager_);
  }
  // Lets the batch queue take what was just handed to it before the clock moves.
  void flush() { manager_->batchDpQueue()->sync([] {}); }
  // The sets a node took: Generic OnOff (acknowledged or not), or vendor writes (plain or TID).
  static size_t onOffSets(const SimulatedMeshNode& n) { return count(n, 0x8202) + count(n, 0x8203); }
  static size_t vendorWrites(const SimulatedMeshNode& n) {
    return count(n, 0xC9D007) + count(n, 0xCAD007) + count(n, 0xC8D007);
  }
  struct Tally {
    std::atomic<int> successes{0};
    std::vector<std::string> failures;
    std::mutex mutex;
  };
  std::shared_ptr<VanyxSIGMeshDpActionModel> action(const VanyxDeviceModelPtr& model, const Value& dp, int64_t delay,
                                                    const std::shared_ptr<Tally>& tally) {
    auto a = std::make_shared<VanyxSIGMeshDpActionModel>();
    a->deviceModel = model;
    a->dp = dp;
    a->setDelayMills(delay);
    a->success = [tally] { ++tally->successes; };
    a->failure = [tally](const VanyxError& e) {
      std::lock_guard lock(tally->mutex);
      tally->failures.push_back(e.message + "/" + std::to_string(e.code) + "/" + e.domain);
    };
    return a;
  }
  std::vector<std::string> failures(const std::shared_ptr<Tally>& t) {
    std::lock_guard lock(t->mutex);
    return t->failures;
  }
  static Value dpsTime(const std::map<std::string, int64_t>& times) {
    Value out = Value::object();
    for (const auto& [id, ms] : times) out[id] = ms;
    return out;
  }
};

TEST_F(MeshBatchTest, ActionsArePacedConfirmedExactlyRetriedAndThenFail) {
  connectManager();
  auto vendor = std::make_shared<Tally>(), sw = std::make_shared<Tally>(), lampTally = std::make_shared<Tally>();
  // The vendor node reports exactly its DP back; the switch reports its first DP only; the lamp reports its
  // two DPs in two statuses: neither of the last two is its action's dictionary.
  manager_->batchPublishDps({action(vendorModel, Value{{"1", true}}, 200, vendor),
                             action(switchModel, Value{{"1", true}, {"2", false}}, 300, sw),
                             action(lampModel, Value{{"1", true}, {"3", 1000}}, 400, lampTally)},
                            1);
  flush();
  // A query asked meanwhile waits for the publish to end.
  vendorModel->setActiveTime(1700000000.0);
  vendorModel->setDpsTime(dpsTime({{"2", 1690000000000}}));
  manager_->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0020", {"2"}, 0}}, false);
  step(0.05);
  EXPECT_EQ(vendorWrites(*vendorOnly), 1u);
  EXPECT_EQ(onOffSets(*threeWay), 0u);
  step(0.2);  // 0.25 s: the switch's first set (its second follows the first's answer)
  EXPECT_EQ(onOffSets(*threeWay), 1u);
  EXPECT_EQ(onOffSets(*lamp), 0u);
  step(0.3);  // 0.55 s
  EXPECT_EQ(onOffSets(*lamp), 1u);
  EXPECT_EQ(vendor->successes, 1);
  EXPECT_EQ(manager_->pendingBatchQueries().size(), 1u) << "the pump refuses while actions wait";
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 0u);
  step(4.9);  // 5.45 s: the second pass not yet
  EXPECT_EQ(onOffSets(*threeWay), 2u);
  step(0.1);  // 5.55 s: the unconfirmed ones go again, the confirmed one does not
  EXPECT_EQ(onOffSets(*threeWay), 3u);
  EXPECT_EQ(vendorWrites(*vendorOnly), 1u);
  step(0.3);  // 5.85 s
  EXPECT_EQ(onOffSets(*lamp), 2u);
  step(4.9);  // 10.75 s
  EXPECT_TRUE(failures(sw).empty());
  step(0.1);  // 10.85 s: 5 s after the second pass's last send
  EXPECT_EQ(failures(sw), std::vector<std::string>{"execute failure/4294967295/com.vanyx.www"});
  EXPECT_EQ(failures(lampTally), std::vector<std::string>{"execute failure/4294967295/com.vanyx.www"});
  EXPECT_TRUE(failures(vendor).empty());
  EXPECT_EQ(sw->successes + lampTally->successes, 0);
  EXPECT_TRUE(manager_->batchDpActions().empty());
  // Then the pump: the query went to the vendor node.
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 1u);
  EXPECT_TRUE(manager_->pendingBatchQueries().empty());
  step(6);
  EXPECT_EQ(failures(sw).size(), 1u) << "each action fails once";
}

TEST_F(MeshBatchTest, AllConfirmedWithNoRetryEndsAfterTheWaitAndOfflineActionsFailAtOnce) {
  connectManager();
  auto tally = std::make_shared<Tally>();
  manager_->batchPublishDps({action(vendorModel, Value{{"1", true}}, 100, tally)}, 0);
  flush();
  vendorModel->setActiveTime(1700000000.0);
  vendorModel->setDpsTime(dpsTime({{"2", 1690000000000}}));
  manager_->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0020", {"2"}, 0}}, false);
  flush();
  step(0.3);
  EXPECT_EQ(tally->successes, 1);
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 0u) << "the pump waits for the publish's end, 5 s after the send";
  step(4.8);
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 1u);
  EXPECT_TRUE(failures(tally).empty());

  // Not logged in and no gateway online in the cloud: the action fails at once and no pass runs.
  manager_->setIsLogin(false);
  const size_t writes = vendorWrites(*vendorOnly);
  manager_->batchPublishDps({action(vendorModel, Value{{"1", false}}, 100, tally)}, 3);
  step(0.1);
  EXPECT_EQ(failures(tally), std::vector<std::string>{"mesh network offline/4294967295/com.vanyx.www"});
  step(6);
  EXPECT_EQ(vendorWrites(*vendorOnly), writes);
  EXPECT_EQ(failures(tally).size(), 1u);

  // A new batch ends the waiting actions of the last one (once), rather than leaving them unanswered.
  manager_->setIsLogin(true);
  auto replaced = std::make_shared<Tally>(), next = std::make_shared<Tally>();
  manager_->batchPublishDps({action(switchModel, Value{{"1", true}, {"2", true}}, 100, replaced)}, 2);
  flush();
  step(0.5);
  EXPECT_TRUE(failures(replaced).empty());
  manager_->batchPublishDps({action(vendorModel, Value{{"1", false}}, 100, next)}, 0);
  flush();
  step(0.1);
  EXPECT_EQ(failures(replaced), std::vector<std::string>{"execute failure/4294967295/com.vanyx.www"});
  step(12);
  EXPECT_EQ(failures(replaced).size(), 1u);
  EXPECT_EQ(replaced->successes, 0);
  EXPECT_EQ(next->successes, 1);
}

TEST_F(MeshBatchTest, QueriesSkipWhatTheCacheHoldsAndSplitForOldNodes) {
  // Not connected, the nodes not heard on the mesh: the entries stay in the list for the next proxy login.
  NotificationCenter::defaultCenter().post(kNotificationMeshDeviceDpsChange,
                                           Value{{"devId", vendorModel->devId()}, {"dps", {{"1", true}}}});
  testbed::drainMainQueue();
  testbed::waitForCoreCacheWrites();
  for (const auto& id : {vendorModel->devId(), switchModel->devId()}) {
    // The record the cache holds now (a report stores a new one).
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id);
    model->setIsMeshBleOnline(false);
    model->setActiveTime(1700000000.0);
    model->setDpsTime(dpsTime({{"1", 1690000000000}, {"2", 1690000000000}, {"3", 1690000000000},
                               {"20", 1710000000000}}));
  }
  struct Row {
    const char* name;
    bool force;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  };
  const std::vector<Row> rows = {
      {"unforced: the reported DP and the one reported after activation are left out", false,
       {{"0020", {"2"}}, {"0010", {"1"}}, {"0010", {"2"}}, {"0010", {"3"}}}},
      {"forced: the reported DP is asked again", true,
       {{"0020", {"1", "2"}}, {"0010", {"1"}}, {"0010", {"2"}}, {"0010", {"3"}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    manager_->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0020", {"1", "2", "20", "77"}, 100},
                             VanyxSIGMeshQueryDpsModel{"0010", {"1", "2", "3", "20"}, 100}},
                            row.force);
    step(0.05);
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& q : manager_->pendingBatchQueries()) {
      got.emplace_back(q.nodeId, q.dpIds);
      EXPECT_EQ(q.delayMills, q.nodeId == "0010" ? 0 : 100);
    }
    EXPECT_EQ(got, row.entries);
  }
  // A proxy logs in: the kept entries go out over the mesh, the one-DP entries with no wait.
  auto config = std::make_shared<VanyxSIGMeshConfigModel>();
  config->onlineProfile = 2;  // the login leaves the devices' records alone
  manager_->setConfig(config);
  connectManager();
  for (const auto& id : {vendorModel->devId(), switchModel->devId()})
    VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id)->setIsMeshBleOnline(true);
  manager_->nodeProxyed(*proxyNode);
  step(0.1);
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 1u);
  step(0.2);
  EXPECT_TRUE(manager_->pendingBatchQueries().empty()) << "the one-DP entries leave with no wait";
  step(1);
  EXPECT_EQ(count(*threeWay, 0x8201), 3u);
}

TEST_F(MeshBatchTest, GatewayQueriesWaitPerDpAndOfflineDevicesAreDroppedWhenLoggedIn) {
  connectManager();
  auto gateway = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "gw-q"}, {"name", "gateway"}});
  gateway->setIsOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(gateway);
  testbed::waitForCoreCacheWrites();
  auto behind = [&](uint16_t address, const std::string& parent) {
    auto model = cacheNode(address, "1020", "08", kVendorSchema);
    model->setParentId(parent);
    model->setIsMeshBleOnline(false);
    model->setActiveTime(1700000000.0);
    model->setDpsTime(dpsTime({{"1", 1690000000000}, {"2", 1690000000000}, {"20", 1690000000000},
                               {"21", 1690000000000}}));
    return model;
  };
  behind(0x0040, "gw-q");
  behind(0x0041, "gw-q");
  behind(0x0042, "");  // no way to it: dropped while logged in
  struct Row {
    int64_t delay;
    double wait;
  };
  for (const Row row : {Row{100, 2.0}, Row{1000, 4.0}}) {
    SCOPED_TRACE(row.delay);
    manager_->batchQueryDps({VanyxSIGMeshQueryDpsModel{"0040", {"1", "2", "20", "21"}, row.delay},
                             VanyxSIGMeshQueryDpsModel{"0042", {"1"}, row.delay},
                             VanyxSIGMeshQueryDpsModel{"0041", {"1"}, row.delay}},
                            true);
    step(0.05);
    // The first entry went to the gateway; the next waits 4 DPs x max(delay, 0.5 s).
    ASSERT_EQ(manager_->pendingBatchQueries().size(), 2u);
    step(row.wait - 0.15);
    EXPECT_EQ(manager_->pendingBatchQueries().size(), 2u);
    step(0.15);
    EXPECT_TRUE(manager_->pendingBatchQueries().empty()) << "the offline device is dropped, the next one sent";
    step(row.delay / 1000.0 + 0.5);
  }
}


}  // namespace
}  // namespace vanyx::mesh_test
