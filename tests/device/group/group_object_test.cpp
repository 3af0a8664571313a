// The group object against the test cloud: delegate calls from the group notifications, the carrier choice
// of Zigbee commands, the publish failures, the cloud road with its refresh, candidate lists by group kind
// and the icon chain.
#include "device/device_test_support.h"
#include "device/group/group_channels.h"
#include "device/group/group_notifications.h"
#include "device/group/group_test_support.h"
#include "device/group/smart_group.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "mqtt/messaging/message_notifications.h"

namespace vanyx {
namespace {

// Runs group objects against the test cloud with MQTT reported down and the LAN channel emptied,
// so a publish either takes the cloud road or fails before it. A test caches group and member
// records, adds matching ones to `world` where the cloud has to answer, acts on the group object,
// and then reads the recorded cloud calls, the delegate's calls or the cache. Cache and LAN
// channel are shared by the process, so the channel is saved in SetUp and put back in TearDown.
class GroupObjectTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    vanyxDeviceChannels().mqttConnectState = [] { return 0; };
    savedLan = vanyxGroupLanChannel();
    // Without its functions the LAN channel offers no gateway session. The copy must be taken
    // before this line, or TearDown would restore the empty one.
    vanyxGroupLanChannel() = {};
  }
  void TearDown() override {
    vanyxGroupLanChannel() = savedLan;
    DeviceTest::TearDown();
  }
  // Waits for the outcome and requires exactly one callback, so a publish that reports twice fails
  // here. The probe is returned so that the caller can look at the error and the thread.
  VoidProbe publish(VanyxSmartGroup& group, const Value& dps) {
    VoidProbe probe;
    group.publishDps(dps, probe.done(), probe.failure());
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    return probe;
  }

  // The home world first: both answer the relation entity list, and the group world's answer is wanted.
  testbed::WorldHomes homes{cloud()};
  testbed::WorldGroups world{cloud()};
  VanyxGroupLanChannel savedLan;
};

// An empty id and an id that is not in the cache both give null; no object is made that would fill
// in later.
TEST_F(GroupObjectTest, AGroupObjectNeedsACachedGroup) {
  grouptest::cacheGroup(grouptest::groupJson(101, 0));
  EXPECT_FALSE(VanyxSmartGroup::groupWithGroupId(""));
  EXPECT_FALSE(VanyxSmartGroup::groupWithGroupId("999"));
  auto group = VanyxSmartGroup::groupWithGroupId("101");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->groupModel()->name(), "Group 101");
}

// Ids may come as number or text: 102 and "102" both name this group, "103" does not.
TEST_F(GroupObjectTest, NotificationsReachTheDelegateOnMainWhenTheIdsMatchAsText) {
  grouptest::cacheGroup(grouptest::groupJson(102, 2));
  auto group = VanyxSmartGroup::groupWithGroupId("102");
  auto delegate = std::make_shared<grouptest::RecordingGroupDelegate>();
  group->setDelegate(delegate);
  // The calls are compared below without a wait, so delivery has to be complete when the post
  // returns.
  auto post = [](std::string_view name, Value object) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(name, std::move(object));
  };
  post(kNotificationGroupDpsUpdate, {{"groupId", 102}, {"dps", {{"1", true}}}});
  post(kNotificationGroupDpsUpdate, {{"groupId", "103"}, {"dps", {{"1", true}}}});
  post(kNotificationGroupUpdate, {{"groupId", "102"}});
  post(kNotificationGroupDpCodesUpdate, {{"groupId", "102"}, {"dpCodes", {{"switch", true}}}});
  // These messages are matched by "gid" against the group's local id, 7, and not against its id
  // 102. Action 1 reaches the delegate as "removeCodes" and action 0 as "add", each with the
  // result codes from "rets".
  post(kNotificationZigbeeLocalGroup, {{"gid", 7}, {"action", 1}, {"rets", {0}}});
  post(kNotificationZigbeeLocalGroup, {{"gid", "7"}, {"action", 0}, {"rets", {1}}});
  post(kNotificationZigbeeLocalGroup, {{"gid", "8"}, {"action", 0}, {"rets", {2}}});
  post(kNotificationGroupRemoved, {{"groupId", "102"}, {"homeId", 5}});
  // Eight notifications are posted and six arrive, in posting order; the ones for group "103" and
  // gid "8" are dropped.
  const std::vector<std::pair<std::string, Value>> expected = {
      {"dps", {{"1", true}}},  {"info", "102"}, {"dpCodes", {{"switch", true}}},
      {"removeCodes", {0}},    {"add", {1}},    {"remove", "102"}};
  EXPECT_EQ(delegate->calls(), expected);
  EXPECT_TRUE(delegate->allOnMain());

  // Once the record is gone only the removal can still be told.
  VanyxCoreCacheService::sharedInstance().removeGroupWithGroupId(102);
  // The removal is queued, so it has to finish first; otherwise the update below could still find
  // the record.
  grouptest::settleGroupCache();
  post(kNotificationGroupUpdate, {{"groupId", "102"}});
  const size_t afterRemoval = delegate->calls().size();  // the cache's removal is announced too
  post(kNotificationGroupRemoved, {{"groupId", "102"}});
  auto all = delegate->calls();
  // Exactly one more call than before: the removal is told from the id in the notification, with
  // no record to look up.
  ASSERT_EQ(all.size(), afterRemoval + 1);
  EXPECT_EQ(all.back(), (std::pair<std::string, Value>{"remove", "102"}));
  // Covers everything after the first six calls, so an update told for the removed group would
  // show here.
  for (size_t i = expected.size(); i < all.size(); ++i) EXPECT_NE(all[i].first, "info");
}

// carrierIndex gets the group, the members and the DPs as arguments, so the cases need neither
// cache nor cloud. A small standard group looks for the first member holding all requested DPs,
// then for the one holding most of them. Other groups, and a standard one of 21 members, look for
// the first member with as many DPs as the group record. In both ways the first member is the
// fallback.
TEST_F(GroupObjectTest, TheCarrierOfAZigbeeCommandFollowsTheGroupsKindAndSize) {
  // Only the DP ids and their number count for the choice, so every value is simply true.
  auto member = [](const std::string& id, std::vector<int> dps) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(id);
    Value values = Value::object();
    for (int dp : dps) values[std::to_string(dp)] = true;
    model->setDps(values);
    return model;
  };
  // For a command with DPs 3 and 4, m0 holds none of them while m1 and m2 hold one each; the
  // earlier one wins, index 1. For DP 4 alone all hold none, so the choice is index 0.
  const std::vector<std::shared_ptr<VanyxSmartDeviceModel>> three = {member("m0", {1, 2}), member("m1", {1, 2, 3}),
                                                                      member("m2", {1, 3})};
  // Only n5 has three DPs, as many as the group record in its case, so index 5 is expected.
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> many;
  for (int i = 0; i < 21; ++i) many.push_back(member("n" + std::to_string(i), i == 5 ? std::vector<int>{1, 2, 3} : std::vector<int>{1}));

  struct Case {
    const char* label;
    bool standard;
    Value groupDps;
    const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>* members;
    Value dps;
    size_t carrier;
  };
  const Value three3{{"1", 1}, {"2", 1}, {"3", 1}};
  // The count rule compares numbers, not ids: a group record with DPs 1 and 3 picks m0, which has
  // two DPs, although they are 1 and 2. A record with four DPs matches no member and falls back to
  // index 0.
  const Case cases[] = {
      {"standard: first member with every DP", true, Value::object(), &three, three3, 1},
      {"standard: none has DP 4, first of the best", true, Value::object(), &three, {{"4", 1}}, 0},
      {"standard: most DPs wins when none has all", true, Value::object(), &three, {{"3", 1}, {"4", 1}}, 1},
      {"standard: empty DPs choose the first", true, Value::object(), &three, Value::object(), 0},
      {"standard of 21 members: the group's DP count", true, three3, &many, three3, 5},
      {"not standard: the group's DP count", false, {{"1", 1}, {"3", 1}}, &three, three3, 0},
      {"not standard: no member matches, the first", false, {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}, &three, three3, 0},
      {"not standard: three DPs", false, three3, &three, {{"1", 1}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VanyxSmartGroupModel group;
    group.setStandard(c.standard);
    group.setDps(c.groupDps);
    EXPECT_EQ(VanyxSmartGroup::carrierIndex(group, *c.members, c.dps), c.carrier);
  }
}

// Each group is prepared to stop at a different check. The product "nopid" is not cached here, so
// groups 102 to 104 get past the schema check that refuses DP 9 for group 101.
TEST_F(GroupObjectTest, PublishFailuresArriveOnMainAndNothingIsSent) {
  grouptest::cacheGroupProduct(grouptest::groupProductJson("gp1"));
  grouptest::cacheGroup(grouptest::groupJson(101, 0));                   // Wi-Fi group with a schema
  grouptest::cacheGroup(grouptest::groupJson(102, 2, "nopid"));          // Zigbee group without members
  grouptest::cacheGroup(grouptest::groupJson(103, 2, "nopid"), {"z0"});  // member without node id
  Value noLocalId = grouptest::groupJson(104, 2, "nopid");
  noLocalId["localId"] = "";
  grouptest::cacheGroup(noLocalId, {"z1"});
  grouptest::cacheZigbeeMember("z0", "", Value{{"1", true}});
  grouptest::cacheZigbeeMember("z1", "node1", Value{{"1", true}});
  struct Case {
    const char* groupId;
    Value dps;
    int64_t code;
  };
  // A missing dictionary, a carrier without node id and a group without local id share one error
  // code, so callers cannot tell these apart by the code.
  const Case cases[] = {
      {"101", Value{{"9", true}}, VanyxDeviceCoreErrorDpIllegal},   // not in the group's schema
      {"101", Value(), VanyxDeviceCoreErrorGroupNoDps},             // no DP dictionary at all
      {"102", Value{{"1", true}}, VanyxDeviceCoreErrorGroupNoMembers},
      {"103", Value{{"1", true}}, VanyxDeviceCoreErrorGroupNoDps},  // the carrier has no node id
      {"104", Value{{"1", true}}, VanyxDeviceCoreErrorGroupNoDps},  // the group has no local id
  };
  for (const auto& c : cases) {
    // Group 101 appears twice, so the trace names the DPs as well.
    SCOPED_TRACE(std::string(c.groupId) + " " + c.dps.dump());
    auto probe = publish(*VanyxSmartGroup::groupWithGroupId(c.groupId), c.dps);
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->domain, kVanyxDeviceCoreKitErrorDomain);
    EXPECT_EQ(probe.error()->code, c.code);
    EXPECT_TRUE(probe.state->allOnMain);
  }
  EXPECT_TRUE(cloud().callsTo("s.m.dev.group.dp.publish").empty());
}

// After the cloud accepts the publish, the group record and its members are fetched again, because
// with MQTT down no report would bring the new values.
TEST_F(GroupObjectTest, ACloudPublishWithoutMqttRefreshesTheGroupAndItsMembers) {
  grouptest::cacheGroupProduct(grouptest::groupProductJson("gp1"));
  grouptest::cacheGroup(grouptest::groupJson(102, 2), {"z1", "z2"});
  grouptest::cacheZigbeeMember("z1", "node1", Value{{"1", false}});
  grouptest::cacheZigbeeMember("z2", "node2", Value{{"1", false}, {"2", 10}});
  world.addGroup(grouptest::groupJson(102, 2), {"z1", "z2"});
  world.addDevice(Value{{"devId", "z1"}, {"productId", "gp1"}, {"dps", {{"1", false}}}});
  // This device is keyed by "id" where the one above uses "devId"; both have to be matched to
  // their cached members. Its level of 40 differs from the cached 10, so the refresh is visible.
  world.addDevice(Value{{"id", "z2"}, {"productId", "gp1"}, {"dps", {{"2", 40}}}});
  auto group = VanyxSmartGroup::groupWithGroupId("102");
  auto delegate = std::make_shared<grouptest::RecordingGroupDelegate>();
  group->setDelegate(delegate);

  auto probe = publish(*group, Value{{"1", true}});
  EXPECT_FALSE(probe.error());
  // The refresh goes on after the success callback. The reads below do not wait again, so they
  // rely on the delegate being told once the new values are stored.
  ASSERT_TRUE(testbed::waitUntil([&] { return !delegate->calls().empty(); }));
  EXPECT_EQ(delegate->calls(), (std::vector<std::pair<std::string, Value>>{{"dps", {{"1", true}}}}));
  EXPECT_TRUE(delegate->allOnMain());
  EXPECT_EQ(world.publishedDps("102"), (std::vector<Value>{{{"1", true}}}));
  ASSERT_EQ(cloud().callsTo("vanyx.m.device.group.get").size(), 1u);
  auto batch = cloud().callsTo("vanyx.m.device.batch.get");
  // Both members are asked for in a single batch call, not one call per device.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].postData, (Value{{"devIds", {"z1", "z2"}}}));
  // The members took the cloud's DPs (the publish reached them there), merged over their own.
  auto& cache = VanyxCoreCacheService::sharedInstance();
  // z1 goes from false to true. z2 gets true for DP 1 and 40 in place of 10 for DP 2.
  EXPECT_EQ(cache.getDeviceInfoWithDevId("z1")->dps(), (Value{{"1", true}}));
  EXPECT_EQ(cache.getDeviceInfoWithDevId("z2")->dps(), (Value{{"1", true}, {"2", 40}}));
  EXPECT_EQ(cache.getGroupInfoWithGroupId(102)->dps().value("1", Value()), true);
}

// Two groups show the two roads: 101 sends the codes to the cloud as they are, while 102, standard
// and Zigbee, has to turn them into DP ids first.
TEST_F(GroupObjectTest, DpCodesGoToTheCloudUnlessAStandardZigbeeGroupConvertsThem) {
  grouptest::cacheGroup(grouptest::groupJson(101, 0));
  Value standard = grouptest::groupJson(102, 2);
  standard["standard"] = true;
  grouptest::cacheGroup(standard);
  cloud().on("vanyx.m.device.group.standard.dp.publish", "1.0",
             [](const testbed::CloudCall&) { return testbed::CloudReply::ok(true); });

  VoidProbe byCloud;
  VanyxSmartGroup::groupWithGroupId("101")->publishDpCodes(Value{{"switch_led", true}}, byCloud.done(), byCloud.failure());
  ASSERT_TRUE(byCloud.wait());
  EXPECT_FALSE(byCloud.error());
  auto calls = cloud().callsTo("vanyx.m.device.group.standard.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  // The codes travel as JSON text inside "dps", not as a nested object.
  EXPECT_EQ(calls[0].postData, (Value{{"dps", R"({"switch_led":true})"}, {"groupId", "101"}}));

  // A standard Zigbee group whose product has no standard schema: the code cannot be converted.
  VoidProbe refused;
  VanyxSmartGroup::groupWithGroupId("102")->publishDpCodes(Value{{"switch_led", true}}, refused.done(), refused.failure());
  ASSERT_TRUE(refused.wait());
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->code, VanyxDeviceCoreErrorDpIllegal);
  EXPECT_TRUE(refused.state->allOnMain);
  // Still the one call made for group 101, so the refusal came before any request to the cloud.
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.group.standard.dp.publish").size(), 1u);
}

// Type 0 asks with the product the caller names. Types 2 and 6 ignore that and send the group's
// own product together with its gateway as mesh id. Types 1, 3 and 4 need no product and list the
// entities related to the group.
TEST_F(GroupObjectTest, CandidateListsFollowTheGroupsKind) {
  struct Case {
    uint64_t type;
    const char* api;
    const char* version;
    Value post;
  };
  const Case cases[] = {
      {0, "s.m.dev.group.add.dev.list", "2.0", {{"groupId", "100"}, {"productId", "asked"}}},
      {2, "s.m.dev.group.add.dev.list", "3.0", {{"groupId", "102"}, {"productId", "gp1"}, {"meshId", "gw1"}}},
      {6, "s.m.dev.group.add.thread.dev.list", "1.0", {{"groupId", "106"}, {"productId", "gp1"}, {"meshId", "gw1"}}},
      {1, "vanyx.m.device.relation.entity.list", "1.0", {{"parentId", "101"}, {"parentType", 5}}},
      {3, "vanyx.m.device.relation.entity.list", "1.0", {{"parentId", "103"}, {"parentType", 5}}},
      {4, "vanyx.m.device.relation.entity.list", "1.0", {{"parentId", "104"}, {"parentType", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The id follows from the type, so type 6 gives group 106; the ids in the expected bodies
    // above are written to match.
    const int64_t id = 100 + static_cast<int64_t>(c.type);
    grouptest::cacheGroup(grouptest::groupJson(id, c.type));
    world.addGroup(grouptest::groupJson(id, c.type));
    // Several cases use the same API, so earlier calls must go before exactly one is expected.
    cloud().clearCalls();
    OutcomeProbe<VanyxGroupDevList> probe;
    VanyxSmartGroup::groupWithGroupId(std::to_string(id))->getDevList("asked", probe.success(), probe.failure());
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.error()) << probe.error()->message;
    auto calls = cloud().callsTo(c.api);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, c.version);
    EXPECT_EQ(calls[0].postData, c.post);
  }
}

// The chain has three steps, each using the result of the one before: ask the cloud for a signed
// upload, store the image, then set the stored path as the group's icon.
TEST_F(GroupObjectTest, TheIconChainSignsUploadsWithTheSignedHeadersAndKeepsTheCloudsAddress) {
  grouptest::cacheGroup(grouptest::groupJson(101, 0));
  world.addGroup(grouptest::groupJson(101, 0));
  auto group = VanyxSmartGroup::groupWithGroupId("101");
  const Bytes png{0x89, 'P', 'N', 'G'};
  VoidProbe probe;
  group->updateIcon(png, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error()) << probe.error()->message;

  auto sign = cloud().callsTo("vanyx.m.storage.upload.sign");
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_EQ(sign[0].postData["biz"], "DEVICE_GROUP_ICON");
  EXPECT_EQ(sign[0].postData["type"], "image");
  // The name is chosen by the code under test, so it is read from the signing request and reused
  // in the expectations below.
  const std::string fileName = sign[0].postData["uploadFileName"].get<std::string>();
  EXPECT_TRUE(fileName.ends_with(".png"));
  auto uploads = cloud().storedUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, std::string(png.begin(), png.end()));
  std::map<std::string, std::string> signedHeaders;
  for (const auto& [name, value] : uploads[0].headers) {
    // Host and content length come with any HTTP request, and the remote_ and local_ entries
    // describe the connection. They are left out, so the comparison below shows exactly the
    // headers set for the upload and fails on one too many as well as on a missing one.
    const bool transport = name == "host" || name == "content-length" || name.rfind("remote_", 0) == 0 ||
                           name.rfind("local_", 0) == 0;
    if (!transport) signedHeaders[name] = value;
  }
  EXPECT_EQ(signedHeaders, (std::map<std::string, std::string>{{"content-type", "image/png"}, {"x-vanyx-sign", "sig1"}}));
  auto update = cloud().callsTo("vanyx.m.device.group.icon.update");
  ASSERT_EQ(update.size(), 1u);
  // The update sends only the path in the storage. The full address in the cached record comes
  // from the cloud's answer, as the host in front of it shows.
  EXPECT_EQ(update[0].postData, (Value{{"groupId", "101"}, {"icon", "DEVICE_GROUP_ICON/" + fileName}}));
  EXPECT_EQ(group->groupModel()->iconUrl(),
            std::string(testbed::WorldGroups::kIconHost) + "DEVICE_GROUP_ICON/" + fileName);

  // A refused upload ends the chain before the icon update.
  cloud().setStorageStatus(403);
  VoidProbe refused;
  group->updateIcon(png, refused.done(), refused.failure());
  ASSERT_TRUE(refused.wait());
  EXPECT_TRUE(refused.error());
  // The count stays at one, from the first upload, so a group never gets an icon path whose image
  // was not stored.
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.group.icon.update").size(), 1u);
}

}  // namespace
}  // namespace vanyx
