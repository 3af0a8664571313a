// The group cloud service against the test cloud's group world: what each call sends, and what it changes in
// the caches once the cloud accepts.
#include "device/device_test_support.h"
#include "device/group/device_group_service.h"
#include "device/group/group_test_support.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"

namespace vanyx {
namespace {

// A completion of any signature that tells the probe it succeeded.
auto groupCallSucceeded(VoidProbe& probe) {
  return [done = probe.done()](auto&&...) { done(); };
}

class GroupServiceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    world.addGroup(grouptest::groupJson(101, 0), {"a"});
    world.addGroup(grouptest::groupJson(102, 2), {"z1"});
    world.addGroup(grouptest::groupJson(103, 6));
    world.addDevice(Value{{"devId", "a"}, {"productId", "gp1"}, {"dps", {{"1", false}}}});
    world.addDevice(Value{{"devId", "b"}, {"productId", "gp1"}, {"devOnline", true}, {"gwOnline", false}});
    world.addProduct(grouptest::groupProductJson("gp2"));
    grouptest::cacheGroup(grouptest::groupJson(101, 0), {"a"});
    grouptest::cacheGroup(grouptest::groupJson(102, 2), {"z1"});
    grouptest::cacheGroup(grouptest::groupJson(103, 6));
    grouptest::cacheGroupProduct(grouptest::groupProductJson("gp1"));
  }

  // Runs one call and answers the cloud's record of it.
  testbed::CloudCall run(const std::string& api, const std::function<void(VanyxDeviceGroupService&, VoidProbe&)>& call) {
    cloud().clearCalls();
    VoidProbe probe;
    call(service, probe);
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(probe.error()) << api << ": " << probe.error()->message;
    grouptest::settleGroupCache();
    auto calls = cloud().callsTo(api);
    EXPECT_EQ(calls.size(), 1u) << api;
    return calls.empty() ? testbed::CloudCall{} : calls.back();
  }

  // The home world first: both answer the relation entity list, and the group world's answer is wanted.
  testbed::WorldHomes homes{cloud()};
  testbed::WorldGroups world{cloud()};
  VanyxDeviceGroupService service;
};

TEST_F(GroupServiceTest, EveryCallSendsItsNameVersionAndData) {
  struct Row {
    const char* api;
    std::function<void(VanyxDeviceGroupService&, VoidProbe&)> call;
    const char* version;
    Value post;
    std::optional<std::string> gid;  // the "gid" query parameter, when the call sends one
  };
  const std::vector<Row> rows = {
      {"vanyx.m.device.group.common.add",
       [](auto& s, VoidProbe& p) { s.addDevGroup("Lamps", "gp1", 0, {"a", "b"}, "", groupCallSucceeded(p), p.failure()); },
       "1.0",
       {{"name", "Lamps"}, {"productId", "gp1"}, {"groupType", 0}, {"options", {{"productVer", "1.0.0"}, {"devIds", {"a", "b"}}}}},
       ""},
      {"vanyx.m.device.group.common.add",
       [](auto& s, VoidProbe& p) { s.addDevGroup(std::nullopt, std::nullopt, 5, {}, "2.0.0", groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupType", 0}, {"options", {{"productVer", "2.0.0"}, {"devIds", Value::array()}}}}, "5"},
      {"vanyx.m.device.ref.info.list",
       [](auto& s, VoidProbe& p) { s.getGroupProductInfoWithProductId("gp2", groupCallSucceeded(p), p.failure()); }, "6.1",
       {{"productIds", {"gp2"}}, {"zigbeeGroup", true}}, std::nullopt},
      {"s.m.dev.group.add.dev.list",
       [](auto& s, VoidProbe& p) { s.getGroupAddDevList("101", "gp1", groupCallSucceeded(p), p.failure()); }, "2.0",
       {{"groupId", "101"}, {"productId", "gp1"}}, std::nullopt},
      {"s.m.dev.group.add.dev.list",
       [](auto& s, VoidProbe& p) { s.getGroupAddDevList(std::nullopt, std::nullopt, groupCallSucceeded(p), p.failure()); },
       "2.0", Value::object(), std::nullopt},
      {"s.m.dev.group.add.thread.dev.list",
       [](auto& s, VoidProbe& p) { s.getThreadGroupAddDevList("gw1", "103", "gp1", groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupId", "103"}, {"productId", "gp1"}, {"meshId", "gw1"}}, std::nullopt},
      {"s.m.dev.group.add.dev.list",
       [](auto& s, VoidProbe& p) {
         s.getZigbeeGroupAddDevListWithGroupId("102", "gw1", 5, "gp1", groupCallSucceeded(p), p.failure());
       },
       "3.0", {{"groupId", "102"}, {"productId", "gp1"}, {"meshId", "gw1"}}, "5"},
      {"vanyx.m.device.relation.entity.list",
       [](auto& s, VoidProbe& p) { s.fetchMeshDeviveListInfoWithGroupId("104", groupCallSucceeded(p), p.failure()); }, "1.0",
       {{"parentId", "104"}, {"parentType", 5}}, std::nullopt},
      {"s.m.dev.group.update",
       [](auto& s, VoidProbe& p) { s.updateGroupNameToCloud("101", "Hall", groupCallSucceeded(p), p.failure()); }, "1.0",
       {{"groupId", "101"}, {"name", "Hall"}}, std::nullopt},
      {"s.m.dev.group.relations.save",
       [](auto& s, VoidProbe& p) { s.saveGroupRelations("101", "n", "gp1", {"a", "b"}, Value(), groupCallSucceeded(p), p.failure()); },
       "2.0", {{"groupId", "101"}, {"devIds", {"a", "b"}}}, std::nullopt},
      {"s.m.dev.group.relations.save",
       [](auto& s, VoidProbe& p) { s.saveGroupRelations("102", "n", "gp1", {"z1"}, Value(), groupCallSucceeded(p), p.failure()); },
       "3.0", {{"groupId", "102"}, {"devIds", {"z1"}}}, std::nullopt},
      {"s.m.dev.group.relations.save",
       [](auto& s, VoidProbe& p) { s.saveGroupRelations("103", "n", "gp1", {"t1"}, Value(), groupCallSucceeded(p), p.failure()); },
       "3.0", {{"groupId", "103"}, {"devIds", {"t1"}}}, std::nullopt},
      {"s.m.dev.group.dp.publish",
       [](auto& s, VoidProbe& p) { s.batchUpdateDeviceDpsToCloud("101", Value{{"1", true}}, groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupId", "101"}, {"dps", R"({"1":true})"}}, std::nullopt},
      {"vanyx.m.device.group.get",
       [](auto& s, VoidProbe& p) { s.getGroupInfoWithGroupId("101", groupCallSucceeded(p), p.failure()); }, "1.1",
       {{"id", "101"}}, std::nullopt},
      {"vanyx.m.device.group.icon.update",
       [](auto& s, VoidProbe& p) { s.updateGroupIcon("https://img.example/p/i.png", "101", groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupId", "101"}, {"icon", "p/i.png"}}, std::nullopt},
      {"vanyx.m.device.group.icon.update",
       [](auto& s, VoidProbe& p) { s.updateGroupIcon("/p/i.png", "101", groupCallSucceeded(p), p.failure()); }, "1.0",
       {{"groupId", "101"}, {"icon", "p/i.png"}}, std::nullopt},
      {"vanyx.m.device.group.icon.update",
       [](auto& s, VoidProbe& p) { s.updateGroupIcon("DEVICE_GROUP_ICON/k.png", "101", groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupId", "101"}, {"icon", "DEVICE_GROUP_ICON/k.png"}}, std::nullopt},
      {"vanyx.m.storage.upload.sign",
       [](auto& s, VoidProbe& p) { s.uploadSign("1.5.png", "DEVICE_GROUP_ICON", "image", groupCallSucceeded(p), p.failure()); },
       "3.0", {{"uploadFileName", "1.5.png"}, {"type", "image"}, {"method", "PUT"}, {"biz", "DEVICE_GROUP_ICON"}},
       std::nullopt},
      {"s.m.dev.group.dismiss", [](auto& s, VoidProbe& p) { s.dismissGroup("101", groupCallSucceeded(p), p.failure()); },
       "1.0", {{"groupId", "101"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.api) + " " + row.post.dump());
    auto call = run(row.api, row.call);
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.version, row.version);
    EXPECT_EQ(call.postData, row.post);
    auto gid = call.query.find("gid");
    if (row.gid) {
      ASSERT_NE(gid, call.query.end());
      EXPECT_EQ(gid->second, *row.gid);
    } else {
      EXPECT_EQ(gid, call.query.end());
    }
  }
}

TEST_F(GroupServiceTest, CachesChangeOnlyAfterTheCloudAccepts) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  NotificationLog log({kNotificationGroupUpdate});

  // Rename: the record's name, then one update notice.
  run("s.m.dev.group.update", [](auto& s, VoidProbe& p) { s.updateGroupNameToCloud("101", "Hall", groupCallSucceeded(p), p.failure()); });
  EXPECT_EQ(cache.getGroupInfoWithGroupId(101)->name(), "Hall");
  EXPECT_EQ(log.take(), (std::vector<std::pair<std::string, Value>>{{"kNotificationGroupUpdate", {{"groupId", "101"}}}}));

  // Member saves: announced for Wi-Fi and Thread groups, silent for a Zigbee group (its gateway answers).
  for (auto [groupId, notified] : {std::pair{"101", true}, {"102", false}, {"103", true}}) {
    SCOPED_TRACE(groupId);
    run("s.m.dev.group.relations.save", [id = std::string(groupId)](auto& s, VoidProbe& p) {
      s.saveGroupRelations(id, "", "", {"a", "b"}, Value(), groupCallSucceeded(p), p.failure());
    });
    EXPECT_EQ(cache.getDeviceListWithGroupId(std::stoll(groupId)).size(), 0u);  // no cached device records
    EXPECT_EQ(cache.getGroupInfoWithGroupId(std::stoll(groupId))->deviceNum(), 2);
    EXPECT_EQ(log.take().size(), notified ? 1u : 0u);
  }

  // A refused call leaves everything as it was.
  world.failApi("s.m.dev.group.update");
  VoidProbe refused;
  service.updateGroupNameToCloud("101", "Porch", refused.done(), refused.failure());
  ASSERT_TRUE(refused.wait());
  ASSERT_TRUE(refused.error());
  grouptest::settleGroupCache();
  EXPECT_EQ(cache.getGroupInfoWithGroupId(101)->name(), "Hall");
  EXPECT_TRUE(log.take().empty());

  // Group product: stored in the group product cache.
  run("vanyx.m.device.ref.info.list",
      [](auto& s, VoidProbe& p) { s.getGroupProductInfoWithProductId("gp2", groupCallSucceeded(p), p.failure()); });
  EXPECT_EQ(cache.getGroupProductWithProductId("gp2", "1.0.0").value("id", Value()), "gp2");

  // Dismissal: the group leaves the cache.
  run("s.m.dev.group.dismiss", [](auto& s, VoidProbe& p) { s.dismissGroup("101", groupCallSucceeded(p), p.failure()); });
  EXPECT_FALSE(cache.getGroupInfoWithGroupId(101));
}

TEST_F(GroupServiceTest, CandidateListsMapTheCloudsAnswer) {
  OutcomeProbe<VanyxGroupDevList> wifi;
  service.getGroupAddDevList("101", "gp1", wifi.success(), wifi.failure());
  ASSERT_TRUE(wifi.wait());
  ASSERT_TRUE(wifi.result());
  const auto list = *wifi.result();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->devId(), "a");
  EXPECT_TRUE(list[0]->checked());
  EXPECT_TRUE(list[0]->online());
  EXPECT_EQ(list[1]->devId(), "b");
  EXPECT_FALSE(list[1]->checked());
  EXPECT_FALSE(list[1]->online());  // its gateway is offline

  // A mesh group's answer: of a dictionary with an id, one with an empty id and a bare number, one member.
  world.setMeshEntries("104", Value::array({Value{{"id", "a1"}, {"name", "x"}}, Value{{"id", ""}}, 7}));
  OutcomeProbe<VanyxGroupDevList> mesh;
  service.fetchMeshDeviveListInfoWithGroupId("104", mesh.success(), mesh.failure());
  ASSERT_TRUE(mesh.wait());
  ASSERT_TRUE(mesh.result());
  ASSERT_EQ(mesh.result()->size(), 1u);
  EXPECT_EQ((*mesh.result())[0]->devId(), "a1");
  EXPECT_TRUE((*mesh.result())[0]->checked());

  // No list at all: an empty one.
  OutcomeProbe<VanyxGroupDevList> none;
  service.fetchMeshDeviveListInfoWithGroupId("105", none.success(), none.failure());
  ASSERT_TRUE(none.wait());
  ASSERT_TRUE(none.result());
  EXPECT_TRUE(none.result()->empty());
}

TEST_F(GroupServiceTest, CreationCachesTheGroupItsMembersAndAMissingProduct) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  struct Case {
    const char* productId;
    bool productFetched;
  };
  for (auto c : {Case{"gp1", false}, Case{"gp2", true}}) {
    SCOPED_TRACE(c.productId);
    cloud().clearCalls();
    OutcomeProbe<std::string> created;
    service.addDevGroup("New", c.productId, 5, {"a", "b"}, "1.0.0", created.success(), created.failure());
    ASSERT_TRUE(created.wait());
    ASSERT_TRUE(created.result()) << created.error()->message;
    const int64_t id = std::stoll(*created.result());
    auto group = cache.getGroupInfoWithGroupId(id);  // cached before success ran
    ASSERT_TRUE(group);
    EXPECT_EQ(group->homeId(), 5);
    EXPECT_EQ(group->productId(), c.productId);
    EXPECT_EQ(world.members(*created.result()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cloud().callsTo("vanyx.m.device.ref.info.list").size(), c.productFetched ? 1u : 0u);
    EXPECT_FALSE(cache.getGroupProductWithProductId(c.productId, "1.0.0").empty());
  }

  // Through the group object: success gets the object of the new group.
  VanyxSmartGroupAddParams params;
  params.name = "Hall lamps";
  params.productId = "gp1";
  params.homeId = 5;
  params.devIdList = {"a"};
  OutcomeProbe<std::shared_ptr<VanyxSmartGroup>> made;
  VanyxSmartGroup::createGroupWithParams(params, made.success(), made.failure());
  ASSERT_TRUE(made.wait());
  ASSERT_TRUE(made.result() && *made.result());
  EXPECT_EQ((*made.result())->groupModel()->name(), "Hall lamps");
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.group.common.add").back().postData["options"]["productVer"], "1.0.0");

  // The product fetch fails: the group exists in the cloud, so it is cached and its id answered.
  cloud().on("vanyx.m.api.batch.invoke", "1.0", [](const testbed::CloudCall&) {
    return testbed::CloudReply::fail("SERVICE_BUSY", "busy");
  });
  OutcomeProbe<std::string> unfetched;
  service.addDevGroup("New", "gp9", 5, {"a"}, "1.0.0", unfetched.success(), unfetched.failure());
  ASSERT_TRUE(unfetched.wait());
  ASSERT_TRUE(unfetched.result());
  EXPECT_TRUE(cache.getGroupInfoWithGroupId(std::stoll(*unfetched.result())));

  // An answer without a group id: 3004, nothing cached.
  world.setCreateAnswersWithoutId(true);
  const size_t before = cache.getAllGroupList().size();
  OutcomeProbe<std::string> noId;
  service.addDevGroup("New", "gp1", 5, {"a"}, "1.0.0", noId.success(), noId.failure());
  ASSERT_TRUE(noId.wait());
  ASSERT_TRUE(noId.error());
  EXPECT_EQ(noId.error()->domain, kVanyxDeviceCoreKitErrorDomain);
  EXPECT_EQ(noId.error()->code, VanyxDeviceCoreErrorGroupNoId);
  grouptest::settleGroupCache();
  EXPECT_EQ(cache.getAllGroupList().size(), before);
}

}  // namespace
}  // namespace vanyx
