// Group membership through the manager against simulated nodes on the manual clock: every element of a
// three-way switch subscribed (and unsubscribed) on the node itself, the refused requests (before any
// message), an element that never answers ending at its 12 s bound, the cloud binding, and the one recovery
// of a full subscription list: the node's groups, the deletable ones without the blocks of group-owning
// devices, one group deleted and the add retried; a second full list reports 3. The group implementation
// here plays the cloud's side of the recovery and the binding, as a host's own implementation would.
#include "mesh/sig_manager/mesh_publish_node_fixture.h"

#include <mutex>

#include "foundation/dispatch.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "testbed/support/clock_step.h"

namespace vanyx::mesh_test {
namespace {

class GroupReports : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void sigMeshManagerDidHandleGroupWithGroupAddress(VanyxSmartSIGMeshManager&, const std::string& group,
                                                    const std::string& nodeId,
                                                    const std::optional<VanyxError>& error) override {
    record("old", group, nodeId, error);
  }
  void newSigMeshManagerDidHandleGroupWithGroupAddress(VanyxSmartSIGMeshManager&, const std::string& group,
                                                       const std::string& nodeId,
                                                       const std::optional<VanyxError>& error) override {
    record("new", group, nodeId, error);
  }
  void sigMeshManagerQueryGroupList(VanyxSmartSIGMeshManager&, const std::vector<std::string>& groups,
                                    const VanyxDeviceModelPtr&, const std::optional<std::string>& error) override {
    std::lock_guard lock(mutex);
    lists.push_back(groups);
    listErrors.push_back(error.value_or(""));
  }
  // "old|new group node code message" per report.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(reports, {});
  }
  std::mutex mutex;
  std::vector<std::string> reports;
  std::vector<std::vector<std::string>> lists;
  std::vector<std::string> listErrors;

 private:
  void record(const char* kind, const std::string& group, const std::string& nodeId,
              const std::optional<VanyxError>& error) {
    std::lock_guard lock(mutex);
    reports.push_back(std::string(kind) + " " + group + " " + nodeId + " " +
                      (error ? std::to_string(error->code) + " " + error->message : "ok"));
  }
};

// The cloud's side: which groups of a node may go, which base addresses devices own, the bindings.
class CloudGroups : public VanyxSmartSIGMeshGroupProcotol {
 public:
  void createMeshGroupWithGroupName(const std::string&, const std::string&, const std::string&, const std::string&,
                                    bool, VanyxSuccessID, VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void addDeviceWithGroupId(int64_t, const std::string&, const std::string&, VanyxSuccessID,
                            VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void editDeviceWithGroupId(int64_t, const std::vector<std::string>&, const std::string&, VanyxSuccessID,
                             VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void removeDeviceWithGroupId(int64_t, const std::string&, const std::string&, VanyxSuccessID,
                               VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void getDeviveListInfoWithGroupId(int64_t, const std::string&, VanyxSuccessID, VanyxFailureError f) override {
    f(VanyxError("t", 1, ""));
  }
  void getBleMeshGroupAddressFromCluondWithMeshId(const std::string&, std::function<void(uint32_t)>,
                                                  VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void batchUpdateDeviceDpsToCloud(const std::string&, const Value&, const std::string&, VanyxSuccessID,
                                   VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void saveGroupRelation(const std::string&, const std::string&, const std::string&, VanyxSuccessID,
                         VanyxFailureError f) override { f(VanyxError("t", 1, "")); }
  void registerGroupRelation(const std::string&, const std::string&, const std::string&, VanyxSuccessID,
                             VanyxFailureError f) override { f(VanyxError("t", 1, "")); }

  void getSIGMeshBindRelation(int64_t type, const std::string& devId, const std::string& devIds,
                              const std::string& categoryCode, int64_t action, bool, const std::string&,
                              VanyxSuccessID success, VanyxFailureError failure) override {
    {
      std::lock_guard lock(mutex);
      bindings.push_back(std::to_string(type) + " " + devId + " " + devIds + " " + categoryCode + " " +
                         std::to_string(action));
    }
    if (bindFails) failure(VanyxError("com.vanyx.www", 1501, "bind refused"));
    else success(Value(true));
  }
  void compareSIGMeshGroup(const std::string&, const Value& localIds, int64_t, const std::string&,
                           VanyxSuccessID success, VanyxFailureError) override {
    {
      std::lock_guard lock(mutex);
      compared.push_back(localIds);
    }
    // Every group of the node may go, in the node's order (after `first`, when set).
    Value list = Value::array();
    if (!first.empty()) list.push_back(first);
    for (const auto& id : localIds) list.push_back(id);
    success(list);
  }
  void getCanDeleteGroupList(const Value& devIds, const std::string&, VanyxSuccessID success,
                             VanyxFailureError) override {
    Value answer = Value::object();
    for (const auto& id : devIds)
      if (owned.count(id.get<std::string>())) answer[id.get<std::string>()] = {{"local_group_id", owned[id.get<std::string>()]}};
    success(answer);
  }

  std::mutex mutex;
  std::vector<std::string> bindings;
  std::vector<Value> compared;
  std::map<std::string, std::string> owned;  // device id -> its base group address
  bool bindFails = false;
  std::string first;
};

class MeshGroupMembershipTest : public MeshPublishNodeTest {
 public:
  MeshGroupMembershipTest() {
    manager_->setDelegate(reports);
    VanyxSmartSIGMeshConfig::sharedInstance().setGroupImpl(cloud);
  }
  ~MeshGroupMembershipTest() override {
    manager_->serialQueue()->sync([] {});
    VanyxSmartSIGMeshConfig::sharedInstance().setGroupImpl(nullptr);
  }
  void connectManager() {
    connect();
    proxyNode->setReponseHandler(manager_);
  }
  // Lets the group queue, the radio and the main queue run what the clock made due.
  void step(double seconds) {
    const double unit = 0.05;
    for (double t = 0; t < seconds - 1e-9;) {
      const double moved = testbed::nextClockStep(clock_, unit, seconds - t);
      clock_.advanceSeconds(moved);
      t += moved;
      for (int i = 0; i < 3; ++i) {
        manager_->serialQueue()->sync([] {});
        settle();
      }
    }
  }
  std::vector<std::pair<uint16_t, uint16_t>> subscribed(const SimulatedMeshNode& n) {
    auto list = n.subscriptions();
    std::sort(list.begin(), list.end());
    return list;
  }

  std::shared_ptr<GroupReports> reports = std::make_shared<GroupReports>();
  std::shared_ptr<CloudGroups> cloud = std::make_shared<CloudGroups>();
};

TEST_F(MeshGroupMembershipTest, EveryElementOfASwitchJoinsItsOwnAddressAndLeavesAgain) {
  connectManager();
  manager_->addDeviceToGroupWithDevId(switchModel->devId(), 0xC010);
  step(3);
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(subscribed(*threeWay), (Pairs{{0x0010, 0xC010}, {0x0011, 0xC011}, {0x0012, 0xC012}}));
  // The vendor model of the primary element is subscribed too, so its group list holds the group.
  const auto models = threeWay->modelSubscriptions();
  EXPECT_NE(std::find(models.begin(), models.end(), SimulatedMeshNode::Subscription{0x0010, 0xC010, 0x07D00004}),
            models.end());
  EXPECT_EQ(reports->take(), std::vector<std::string>{"old c010 0010 ok"});
  manager_->deleteDeviceToGroupWithDevId(switchModel->devId(), 0xC010);
  step(3);
  EXPECT_TRUE(subscribed(*threeWay).empty());
  EXPECT_EQ(reports->take(), std::vector<std::string>{"old c010 0010 ok"});
  // The node's own group list, outside a recovery, goes to the delegate.
  manager_->addDeviceToGroupWithDevId(vendorModel->devId(), 0xC020);
  step(2);
  reports->take();
  manager_->queryGroupListWithDevid(vendorModel->devId());
  manager_->queryGroupListWithDevid("nobody");
  step(1);
  std::lock_guard lock(reports->mutex);
  ASSERT_EQ(reports->lists.size(), 2u);
  // The two answers reach the main queue in either order: the unknown device's at once, the node's later.
  std::map<std::string, std::vector<std::string>> byError;
  for (size_t i = 0; i < reports->lists.size(); ++i) byError[reports->listErrors[i]] = reports->lists[i];
  EXPECT_EQ(byError, (std::map<std::string, std::vector<std::string>>{{"", {"c020"}}, {"Cannot find Device", {}}}));
}

TEST_F(MeshGroupMembershipTest, RefusedRequestsSendNothing) {
  auto shortCode = cacheNode(0x0030, "101", "0000", kLampSchema);
  struct Row {
    const char* name;
    bool connected;
    std::string devId;
    uint32_t group;
    bool full;  // the full path (checks 1-3 report as new), else the plain one
    std::string report;
  };
  const std::vector<Row> rows = {
      {"no proxy", false, "dev-0010", 0xC010, true, "new c010 0010 -1 device is not connected in ble list!"},
      {"unknown device", true, "nobody", 0xC010, false, "old c010  -1 invaild devId"},
      {"below the group range", true, "dev-0010", 0xBFFF, false,
       "old bfff 0010 -1 group address start from 0xC000, invaild group address 49151"},
      {"a fixed group address", true, "dev-0010", 0xFFFD, true,
       "new fffd 0010 -1 group address start from 0xC000, invaild group address 65533"},
      {"a short product code", true, "dev-0030", 0xC010, true, "old c010 0030 -1 invaild device pcc 101"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.connected && !proxyNode) connectManager();
    const size_t before = threeWay->opcodesReceived().size();
    if (row.full) manager_->handleDeviceToGroupWithDevId(row.devId, row.group, true, "remote-1", "wxkg");
    else manager_->addDeviceToGroupWithDevId(row.devId, row.group);
    step(0.5);
    EXPECT_EQ(reports->take(), std::vector<std::string>{row.report});
    EXPECT_EQ(threeWay->opcodesReceived().size(), before);
  }
  std::lock_guard lock(cloud->mutex);
  EXPECT_TRUE(cloud->bindings.empty());
}

TEST_F(MeshGroupMembershipTest, AnElementThatNeverAnswersEndsAtItsBoundAndBindingsFollowSuccess) {
  connectManager();
  // A delete whose status never comes: the subscription manager sets no timer of its own for it.
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0x801C};
  vendorOnly->setFaults(silent);
  manager_->deleteDeviceToGroupWithDevId(vendorModel->devId(), 0xC020);
  step(11.8);
  EXPECT_TRUE(reports->take().empty());
  bool queueFree = false;
  manager_->serialQueue()->async([&] { queueFree = true; });
  manager_->serialQueue()->sync([] {});
  EXPECT_TRUE(queueFree) << "the queue is never held by a waiting element";
  step(0.4);
  EXPECT_EQ(reports->take(), std::vector<std::string>{"old c020 0020 -2 modelsubscription timeout"});
  // The same on the full path with a main device: the report names this request's node and group.
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC021, false, "remote-1", "wxkg");
  step(12.2);
  EXPECT_EQ(reports->take(), std::vector<std::string>{"new c021 0020 -2 modelsubscription timeout"});
  vendorOnly->setFaults({});

  // With a main device, a success is bound in the cloud (action 0 add, 1 delete) and reported as new.
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC020, true, "remote-1", "wxkg");
  step(2);
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC020, false, "remote-1", "wxkg");
  step(2);
  cloud->bindFails = true;
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC020, true, "remote-1", "wxkg");
  step(2);
  EXPECT_EQ(reports->take(), (std::vector<std::string>{"new c020 0020 ok", "new c020 0020 ok",
                                                       "new c020 0020 1501 bind refused"}));
  std::lock_guard lock(cloud->mutex);
  EXPECT_EQ(cloud->bindings, (std::vector<std::string>{"1 remote-1 dev-0020 wxkg 0", "1 remote-1 dev-0020 wxkg 1",
                                                       "1 remote-1 dev-0020 wxkg 0"}));
}

TEST_F(MeshGroupMembershipTest, AFullListIsRecoveredOnceKeepingOwnedBlocksAndTheGroupBeingAdded) {
  connectManager();
  // A group-owning device of the mesh owns the block c010-c017.
  auto owner = cacheNode(0x0040, "5100", "0000", kSwitchSchema);
  cloud->owned[owner->devId()] = "c010";
  vendorOnly->setSubscriptionCapacity(2);
  // Two requests at once: the second's elements wait for the first's (they share the subscription manager).
  manager_->addDeviceToGroupWithDevId(vendorModel->devId(), 0xC012);
  manager_->addDeviceToGroupWithDevId(vendorModel->devId(), 0xC030);
  step(3);
  EXPECT_EQ(reports->take(), (std::vector<std::string>{"old c012 0020 ok", "old c030 0020 ok"}));
  EXPECT_EQ(vendorOnly->modelSubscriptions().size(), 12u) << "both groups on each of the element's six models";
  // Full: the node holds c012 (an owned block) and c030; the cloud names the group being added first. c030
  // goes (unbound), c040 joins and is bound.
  cloud->first = "c040";
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC040, true, "remote-1", "wxkg");
  step(4);
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(subscribed(*vendorOnly), (Pairs{{0x0020, 0xC012}, {0x0020, 0xC040}}));
  EXPECT_EQ(reports->take(), std::vector<std::string>{"new c040 0020 ok"});
  {
    std::lock_guard lock(cloud->mutex);
    ASSERT_EQ(cloud->compared.size(), 1u);
    EXPECT_EQ(cloud->compared[0], (Value{"c012", "c030"}));
    EXPECT_EQ(cloud->bindings, (std::vector<std::string>{"1 remote-1 dev-0020 wxkg 1", "1 remote-1 dev-0020 wxkg 0"}));
  }

  // Full again, and still full after the one deletion: the second full error is reported (3), no second
  // recovery.
  cloud->first.clear();
  vendorOnly->setSubscriptionCapacity(1);
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC050, true, "remote-1", "wxkg");
  step(4);
  EXPECT_EQ(subscribed(*vendorOnly), (Pairs{{0x0020, 0xC012}}));
  EXPECT_EQ(reports->take(), std::vector<std::string>{"new c050 0020 3 ModelSubsrciption Failed. Status code: 5"});
  std::lock_guard lock(cloud->mutex);
  EXPECT_EQ(cloud->compared.size(), 2u);
}

TEST_F(MeshGroupMembershipTest, ARecoveryWithNothingToDeleteOrWithoutAMainDeviceReportsThree) {
  connectManager();
  auto owner = cacheNode(0x0040, "5100", "0000", kSwitchSchema);
  cloud->owned[owner->devId()] = "c010";
  vendorOnly->setSubscriptionCapacity(1);
  manager_->addDeviceToGroupWithDevId(vendorModel->devId(), 0xC012);
  step(2);
  reports->take();
  // Only an owned group on the node: nothing may go.
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC040, true, "", "");
  step(1);
  EXPECT_EQ(reports->take(), std::vector<std::string>{"old c040 0020 3 "});
  EXPECT_EQ(subscribed(*vendorOnly), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0020, 0xC012}}));
  // Without a main device the deletion is a plain one: it is reported, and the add is not retried: the
  // handle timer reports it failed (3) after 3 s.
  cloud->owned.clear();
  manager_->handleDeviceToGroupWithDevId(vendorModel->devId(), 0xC040, true, "", "");
  step(1);
  EXPECT_EQ(reports->take(), std::vector<std::string>{"old c012 0020 ok"});
  step(3);
  EXPECT_EQ(reports->take(), std::vector<std::string>{"new c040 0020 3 "});
  EXPECT_TRUE(subscribed(*vendorOnly).empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
