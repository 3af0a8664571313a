// The mesh group cloud services against the test cloud: every call of both services as a table (API,
// version, post data, what success receives), the SIG service's forwarding with creation always as a SIG
// mesh group, the group address read as hexadecimal with the mesh kind from the cached record, failures
// handed through unchanged, and the answers of the wrong kind failing once.
#include "mesh/sig_manager/mesh_manager_support.h"

#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_mesh_group_common_service.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/vendor/smart_ble_mesh.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

class MeshGroupServiceTest : public MeshManagerCloudTest {
 protected:
  std::shared_ptr<VanyxSmartMeshGroupCommonService> common = std::make_shared<VanyxSmartMeshGroupCommonService>();
  std::shared_ptr<VanyxSmartSIGMeshGroupService> sig = std::make_shared<VanyxSmartSIGMeshGroupService>();

  // Turns the outcome's general success handler into one that takes a 32-bit address, so address
  // calls fit the same table and are compared as plain numbers.
  static std::function<void(uint32_t)> address(const Outcome& o) {
    return [s = o.success()](uint32_t v) { s(Value(v)); };
  }
};

// The rows share one test cloud and build on each other, so their order matters. Group
// kFirstGroupId gets d-1, is listed with d-1, is replaced by d-2 and d-3, and loses d-2; the SIG
// service then lists d-3, and the check after the loop finds the same. A row moved or added in
// between can change later answers.
TEST_F(MeshGroupServiceTest, EveryCallSendsItsDataAndHandsOnItsAnswer) {
  struct Row {
    const char* what;
    const char* api;
    const char* version;
    Value post;
    // The row wires the outcome's handlers into its own call, so calls with different parameter
    // lists can run through one loop.
    std::function<void(const Outcome&)> invoke;
    Value answer;
  };
  // Builds the group record the cloud is expected to answer with. Its localId stays the
  // hexadecimal text that was sent, since the service hands the answer on unconverted.
  auto created = [](const char* name) {
    return Value{{"id", WorldMesh::kFirstGroupId}, {"name", name}, {"localId", "8001"}, {"meshId", "m-1"},
                 {"category", "0101"}};
  };
  // Just d-1, because the list row runs after the add and before the members are replaced.
  const Value members = Value::array({Value{{"devId", "d-1"}}});
  const std::vector<Row> rows = {
      {"create as a vendor mesh group", "vanyx.m.device.group.add", "3.1",
       {{"name", "Lights"}, {"localId", "8001"}, {"parentId", "m-1"}, {"parentType", 3}, {"category", "0101"},
        {"groupType", 1}},
       [&](const Outcome& o) {
         // The false flag selects the vendor kind, sent as groupType 1. The SIG service gets the
         // same flag further down and must send 3.
         common->createMeshGroupWithGroupName("Lights", "m-1", "8001", "0101", false, o.success(), o.failure());
       },
       created("Lights")},
      {"add a member", "vanyx.m.device.relation.add", "1.0",
       {{"parentId", WorldMesh::kFirstGroupId}, {"parentType", 5}, {"bizId", "d-1"}, {"bizType", 6}},
       [&](const Outcome& o) { common->addDeviceWithGroupId(WorldMesh::kFirstGroupId, "d-1", "m-1", o.success(), o.failure()); },
       true},
      {"list the members", "vanyx.m.device.relation.entity.list", "1.0",
       {{"parentId", WorldMesh::kFirstGroupId}, {"parentType", 5}},
       [&](const Outcome& o) { common->getDeviveListInfoWithGroupId(WorldMesh::kFirstGroupId, "m-1", o.success(), o.failure()); },
       members},
      {"replace the members", "vanyx.m.device.relations.selected.save", "1.0",
       {{"parentId", WorldMesh::kFirstGroupId}, {"parentType", 5}, {"bizIds", {"d-2", "d-3"}}, {"bizType", 6}},
       [&](const Outcome& o) {
         common->editDeviceWithGroupId(WorldMesh::kFirstGroupId, {"d-2", "d-3"}, "m-1", o.success(), o.failure());
       },
       true},
      {"remove a member", "vanyx.m.device.relation.delete", "1.0",
       {{"parentId", WorldMesh::kFirstGroupId}, {"parentType", 5}, {"bizId", "d-2"}, {"bizType", 6}},
       [&](const Outcome& o) { common->removeDeviceWithGroupId(WorldMesh::kFirstGroupId, "d-2", "m-1", o.success(), o.failure()); },
       true},
      {"allocate an address without a cached mesh", "vanyx.m.device.ble.mesh.local.id.alloc", "2.0",
       {{"meshId", "m-1"}, {"type", "0"}},
       [&](const Outcome& o) { common->getBleMeshGroupAddressFromCluondWithMeshId("m-1", address(o), o.failure()); },
       0x8001},
      {"allocate an address of the cached SIG mesh", "vanyx.m.device.ble.mesh.local.id.alloc", "2.0",
       {{"meshId", WorldMesh::kMeshId}, {"type", "1"}},
       [&](const Outcome& o) {
         // The mesh is cached inside this row, not before the table, because the row before it
         // needs the same lookup to find nothing and send type "0". The write must be through
         // before the call, or this row would send "0" too.
         cacheHomeMesh();
         testbed::waitForCoreCacheWrites();
         common->getBleMeshGroupAddressFromCluondWithMeshId(WorldMesh::kMeshId, address(o), o.failure());
       },
       0x8002},
      {"group DPs through the cloud", "s.m.dev.group.dp.publish", "1.0",
       {{"groupId", "9001"}, {"dps", R"({"1":true})"}},
       [&](const Outcome& o) {
         // The DPs are passed as an object and leave as a JSON string in the post data.
         common->batchUpdateDeviceDpsToCloud("9001", Value{{"1", true}}, "m-1", o.success(), o.failure());
       },
       true},
      {"SIG service creates a SIG mesh group even when told not to", "vanyx.m.device.group.add", "3.1",
       {{"name", "Sig"}, {"localId", "8001"}, {"parentId", "m-1"}, {"parentType", 3}, {"category", "0101"},
        {"groupType", 3}},
       [&](const Outcome& o) {
         sig->createMeshGroupWithGroupName("Sig", "m-1", "8001", "0101", false, o.success(), o.failure());
       },
       [&] {
         Value v = created("Sig");
         // The vendor group from the first row already took the first id, so the second group
         // created in this table gets the next one.
         v["id"] = WorldMesh::kFirstGroupId + 1;
         return v;
       }()},
      {"SIG service forwards a member list", "vanyx.m.device.relation.entity.list", "1.0",
       {{"parentId", WorldMesh::kFirstGroupId}, {"parentType", 5}},
       [&](const Outcome& o) { sig->getDeviveListInfoWithGroupId(WorldMesh::kFirstGroupId, "m-1", o.success(), o.failure()); },
       Value::array({Value{{"devId", "d-3"}}})},
      {"SIG service forwards the group DPs", "s.m.dev.group.dp.publish", "1.0",
       {{"groupId", "9001"}, {"dps", R"({"2":5})"}},
       [&](const Outcome& o) { sig->batchUpdateDeviceDpsToCloud("9001", Value{{"2", 5}}, "m-1", o.success(), o.failure()); },
       true},
      {"bind a remote control", "vanyx.m.remote.control.bind.save.relation", "1.0",
       {{"type", 2}, {"devId", "rc-1"}, {"categoryCode", "wxkg"}, {"devIds", {"d-1"}}, {"action", 0}, {"allUpdate", true}},
       [&](const Outcome& o) {
         // The single bound device "d-1" is sent as a one-element devIds list. With an empty id,
         // as in the next row, the key is left out altogether and not sent as an empty list.
         sig->getSIGMeshBindRelation(2, "rc-1", "d-1", "wxkg", 0, true, "m-1", o.success(), o.failure());
       },
       true},
      {"bind without a bound device sends no devIds", "vanyx.m.remote.control.bind.save.relation", "1.0",
       {{"type", 2}, {"devId", "rc-1"}, {"categoryCode", "wxkg"}, {"action", 1}, {"allUpdate", false}},
       [&](const Outcome& o) { sig->getSIGMeshBindRelation(2, "rc-1", "", "wxkg", 1, false, "m-1", o.success(), o.failure()); },
       true},
      {"store a local group id", "vanyx.m.sig.ir.local.id.relation.save", "1.0", {{"devId", "d-1"}, {"localId", "c001"}},
       [&](const Outcome& o) { sig->saveGroupRelation("d-1", "c001", "m-1", o.success(), o.failure()); }, true},
      {"register a local group id", "s.m.dev.property.save", "2.0",
       {{"bizType", 0}, {"devId", "d-2"}, {"code", "local_group_id"}, {"value", "c002"}},
       [&](const Outcome& o) { sig->registerGroupRelation("d-2", "c002", "m-1", o.success(), o.failure()); }, true},
      {"validate a device's local groups", "vanyx.m.device.local.group.validate", "1.0",
       {{"devId", "d-1"}, {"localIds", {"c001", "c003"}}, {"type", 1}},
       [&](const Outcome& o) {
         // The expected verdicts follow from the earlier rows: c001 was stored for d-1 two rows
         // before, so it is valid, while no row stored c003.
         sig->compareSIGMeshGroup("d-1", Value{"c001", "c003"}, 1, "m-1", o.success(), o.failure());
       },
       Value::array({Value{{"localId", "c001"}, {"valid", true}}, Value{{"localId", "c003"}, {"valid", false}}})},
      {"the deletable local groups", "vanyx.m.device.property.batch.get", "1.0",
       {{"devIds", {"d-1", "d-9"}}, {"code", "local_group_id"}},
       [&](const Outcome& o) { sig->getCanDeleteGroupList(Value{"d-1", "d-9"}, "m-1", o.success(), o.failure()); },
       Value{{"d-1", {{"local_group_id", "c001"}}}, {"d-9", {{"local_group_id", nullptr}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the log of calls is emptied here; groups and members stay in the test cloud, which the
    // later rows depend on. The count of one call below therefore belongs to this row.
    fixture.cloud().clearCalls();
    Outcome outcome;
    row.invoke(outcome);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 1);
    EXPECT_EQ(outcome.failures(), 0) << (outcome.error() ? outcome.error()->message : "");
    // Compared as a whole, so a null in the answer counts: in the last row d-9 has no local group
    // id and must be handed on with null instead of being dropped.
    EXPECT_EQ(outcome.value(), row.answer);
    const auto calls = callsTo(row.api);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, row.version);
    EXPECT_TRUE(calls[0].signatureValid);
    EXPECT_EQ(calls[0].postData, row.post);
  }
  EXPECT_EQ(world.groupMembers(WorldMesh::kFirstGroupId), std::vector<std::string>{"d-3"});
}

TEST_F(MeshGroupServiceTest, FailuresPassThroughAndWrongKindsFailOnce) {
  struct Row {
    const char* api;
    std::function<void(const Outcome&)> invoke;
  };
  // The order is used again below: the last two entries are the calls that check the kind of the
  // answer, one reading a list and one a dictionary, and the second loop picks them by position.
  // The empty DPs and lists must still be sent, as the failure expected here is the cloud's.
  const std::vector<Row> failing = {
      {"vanyx.m.device.ble.mesh.local.id.alloc",
       [&](const Outcome& o) { sig->getBleMeshGroupAddressFromCluondWithMeshId("m-1", address(o), o.failure()); }},
      {"s.m.dev.group.dp.publish",
       [&](const Outcome& o) { common->batchUpdateDeviceDpsToCloud("1", Value::object(), "m-1", o.success(), o.failure()); }},
      {"vanyx.m.device.local.group.validate",
       [&](const Outcome& o) { sig->compareSIGMeshGroup("d-1", Value::array(), 1, "m-1", o.success(), o.failure()); }},
      {"vanyx.m.device.property.batch.get",
       [&](const Outcome& o) { sig->getCanDeleteGroupList(Value::array(), "m-1", o.success(), o.failure()); }},
  };
  for (const auto& row : failing) {
    SCOPED_TRACE(row.api);
    world.failApi(row.api, "PERMISSION_DENIED");
    Outcome outcome;
    row.invoke(outcome);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 0);
    ASSERT_EQ(outcome.failures(), 1);
    EXPECT_EQ(outcome.error()->userInfo.value("NSLocalizedFailureReason", ""), "PERMISSION_DENIED") << outcome.error()->userInfo.dump();
    // The API answers normally again before the next step; the last two are given prepared answers
    // below, which a remaining failure would hide.
    world.restoreApi(row.api);
  }

  // A dictionary where a list is read, and a list where a dictionary is read.
  world.answerApi("vanyx.m.device.local.group.validate", Value{{"valid", true}});
  world.answerApi("vanyx.m.device.property.batch.get", Value::array({1}));
  // Skips the first two entries, the address and the group DP calls, for which no answer of the
  // wrong kind is set up.
  for (const auto& row : std::vector<Row>(failing.begin() + 2, failing.end())) {
    SCOPED_TRACE(row.api);
    Outcome outcome;
    row.invoke(outcome);
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 0);
    ASSERT_EQ(outcome.failures(), 1);
    // The cloud call itself succeeded here, so the error comes from the mesh kit with its own
    // domain and code and not from the cloud.
    EXPECT_EQ(outcome.error()->domain, "com.meshkit");
    EXPECT_EQ(outcome.error()->code, kVanyxMeshKitErrorResponseInvalid);
    EXPECT_EQ(outcome.error()->message, "mesh device response invalid");
  }
}

TEST_F(MeshGroupServiceTest, TheSharedMeshInstallsTheSIGGroupService) {
  // Called for its effect alone: creating the shared mesh is what puts the group service into the
  // config, so it has to come before the config is read.
  VanyxSmartBleMesh::sharedInstance();
  // The cast checks the concrete service type, and it also gives null, failing the test, when
  // nothing was installed.
  EXPECT_TRUE(std::dynamic_pointer_cast<VanyxSmartSIGMeshGroupService>(VanyxSmartSIGMeshConfig::sharedInstance().groupImpl()));
}

}  // namespace
}  // namespace vanyx::mesh_test
