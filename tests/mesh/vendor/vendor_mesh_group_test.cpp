// The mesh group object against the test cloud: creation (the local id kept in decimal, the group kind from
// the mesh record), the member calls mirrored into the cached group, the member list read from the devices'
// business type, dismissal, group addresses from the local book of the current mesh and from the cloud,
// and the calls that fail without sending (a missing argument, the rename).
#include <gtest/gtest.h>

#include <future>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "mesh/mesh_module.h"
#include "mesh/vendor/smart_ble_mesh_group.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "testbed/cloud/world_vendor_mesh.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr const char* kGroupMeshId = "vmesh-groups";
constexpr int64_t kGroupHomeId = 7311;

class VendorMeshGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    vanyxsdk_installUserBleMeshStore();
    auto record = VanyxSmartBleMeshModel::modelWithJSON(Value{{"meshId", kGroupMeshId}, {"code", "grp"}});
    record->setHomeId(kGroupHomeId);
    cache().updateMeshModel(record);
    setMeshModel(VanyxSmartUser::sharedInstance(), record);
    for (const char* id : {"vd-1", "vd-2", "vd-3"}) {
      auto device = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", id}, {"meshId", kGroupMeshId}});
      device->setHomeId(kGroupHomeId);
      cache().addDeviceModel(device);
    }
    written();
  }
  void TearDown() override {
    setMeshModel(VanyxSmartUser::sharedInstance(), nullptr);
    testbed::drainMainQueue();
  }
  static VanyxCoreCacheService& cache() { return VanyxCoreCacheService::sharedInstance(); }
  static void written() {
    std::promise<void> done;
    cache().afterQueuedWrites([&] { done.set_value(); });
    done.get_future().wait();
  }
  // The group's cached members, in order.
  static std::vector<std::string> cachedMembers(int64_t groupId) {
    written();
    std::vector<std::string> ids;
    for (const auto& device : cache().getDeviceListWithGroupId(groupId)) ids.push_back(device->devId());
    return ids;
  }
  // Runs a member call; "ok" or the error's code.
  static std::string outcome(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& call) {
    std::promise<std::string> done;
    call([&] { done.set_value("ok"); }, [&](const VanyxError& e) { done.set_value(std::to_string(e.code)); });
    return done.get_future().get();
  }
  int64_t create(const std::string& localId) {
    std::promise<int64_t> created;
    VanyxSmartBleMeshGroup::createMeshGroupWithGroupName(
        "Lights", kGroupMeshId, localId, "1001", [&](int64_t id) { created.set_value(id); },
        [&](const VanyxError&) { created.set_value(-1); });
    return created.get_future().get();
  }

  testbed::SdkFixture fixture;
  testbed::WorldVendorMesh world{fixture.cloud()};
};

TEST_F(VendorMeshGroupTest, CreateMembersListAndDismiss) {
  const int64_t groupId = create("8001");
  ASSERT_GT(groupId, 0);
  const auto adds = fixture.cloud().callsTo("vanyx.m.device.group.add");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].postData.value("groupType", Value()), 1);  // no application key: a vendor mesh group
  EXPECT_EQ(adds[0].postData.value("parentId", Value()), kGroupMeshId);
  written();
  auto model = cache().getGroupInfoWithGroupId(groupId);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->localId(), "32769");
  EXPECT_EQ(model->meshId(), kGroupMeshId);
  EXPECT_EQ(model->homeId(), kGroupHomeId);

  auto group = VanyxSmartBleMeshGroup::meshGroupWithGroupId(groupId);
  struct Step {
    const char* name;
    std::function<void(VanyxSuccessHandler, VanyxFailureError)> call;
    std::string outcome;
    std::vector<std::string> cached;  // the cached members afterwards
    std::vector<std::string> cloud;   // the cloud's members afterwards
  };
  const std::vector<Step> steps = {
      {"add", [&](auto s, auto f) { group->addDeviceWithDeviceId("vd-1", s, f); }, "ok", {"vd-1"}, {"vd-1"}},
      {"add again", [&](auto s, auto f) { group->addDeviceWithDeviceId("vd-1", s, f); }, "ok", {"vd-1"}, {"vd-1"}},
      {"add another", [&](auto s, auto f) { group->addDeviceWithDeviceId("vd-2", s, f); }, "ok", {"vd-1", "vd-2"},
       {"vd-1", "vd-2"}},
      {"remove a non-member", [&](auto s, auto f) { group->removeDeviceWithDeviceId("vd-3", s, f); }, "ok",
       {"vd-1", "vd-2"}, {"vd-1", "vd-2"}},
      {"remove", [&](auto s, auto f) { group->removeDeviceWithDeviceId("vd-1", s, f); }, "ok", {"vd-2"}, {"vd-2"}},
      {"no device id", [&](auto s, auto f) { group->addDeviceWithDeviceId("", s, f); }, "1501", {"vd-2"}, {"vd-2"}},
      {"replace", [&](auto s, auto f) { group->editDeviceWithDeviceList({"vd-3", "vd-1"}, s, f); }, "ok",
       {"vd-3", "vd-1"}, {"vd-3", "vd-1"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(outcome(step.call), step.outcome);
    EXPECT_EQ(cachedMembers(groupId), step.cached);
    EXPECT_EQ(world.groupMembers().at(groupId), step.cloud);
  }
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.relation.add").size(), 3u);  // not for the missing id

  std::promise<std::vector<std::string>> listed;
  group->getDeviveListInfoWithSuccess(
      [&](const auto& devices) {
        std::vector<std::string> ids;
        for (const auto& d : devices) ids.push_back(d->devId());
        listed.set_value(ids);
      },
      [&](const VanyxError&) { listed.set_value({"failed"}); });
  EXPECT_EQ(listed.get_future().get(), (std::vector<std::string>{"vd-3", "vd-1"}));

  // The rename has no cloud call: it fails once and sends nothing.
  const size_t callsBefore = fixture.cloud().calls().size();
  EXPECT_EQ(outcome([&](auto s, auto f) { group->updateMeshGroupName("Lamps", s, f); }), "1501");
  EXPECT_EQ(fixture.cloud().calls().size(), callsBefore);

  EXPECT_EQ(outcome([&](auto s, auto f) { group->removeMeshGroupWithSuccess(s, f); }), "ok");
  const auto dismissed = fixture.cloud().callsTo("vanyx.m.device.group.dismiss");
  ASSERT_EQ(dismissed.size(), 1u);
  EXPECT_EQ(dismissed[0].postData, (Value{{"groupId", groupId}}));
  written();
  EXPECT_FALSE(cache().getGroupInfoWithGroupId(groupId));
  // A dismissal the cloud refuses leaves the caches alone and fails.
  EXPECT_NE(outcome([&](auto s, auto f) { group->removeMeshGroupWithSuccess(s, f); }), "ok");
}

TEST_F(VendorMeshGroupTest, AMissingArgumentSendsNoCreation) {
  for (const auto& localId : {std::string(""), std::string("8002")}) {
    std::promise<std::string> done;
    VanyxSmartBleMeshGroup::createMeshGroupWithGroupName(
        "Lights", kGroupMeshId, localId, localId.empty() ? "1001" : "", [&](int64_t) { done.set_value("ok"); },
        [&](const VanyxError& e) { done.set_value(std::to_string(e.code)); });
    EXPECT_EQ(done.get_future().get(), "1501");
  }
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.device.group.add").empty());
}

TEST_F(VendorMeshGroupTest, GroupAddressesFromTheLocalBookAndTheCloud) {
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupAddress(), 0x8001);
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupAddress(), 0x8002);
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupCount(), 2);
  VanyxSmartBleMeshGroup::meshGroupWithGroupId(1)->deleteBleMeshGroupAddress(0x8001);
  written();
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupCount(), 1);
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupAddress(), 0x8001);

  std::promise<uint32_t> allocated;
  VanyxSmartBleMeshGroup::getBleMeshGroupAddressFromCluondWithMeshId(
      kGroupMeshId, [&](uint32_t address) { allocated.set_value(address); },
      [&](const VanyxError&) { allocated.set_value(0); });
  EXPECT_EQ(allocated.get_future().get(), 0x8001u);
  const auto calls = fixture.cloud().callsTo("vanyx.m.device.ble.mesh.local.id.alloc");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].version, "2.0");
  EXPECT_EQ(calls[0].postData, (Value{{"meshId", kGroupMeshId}, {"type", "0"}}));

  // Without a current mesh the book hands out nothing.
  setMeshModel(VanyxSmartUser::sharedInstance(), nullptr);
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupAddress(), std::nullopt);
  EXPECT_EQ(VanyxSmartBleMeshGroup::getBleMeshGroupCount(), 0);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
