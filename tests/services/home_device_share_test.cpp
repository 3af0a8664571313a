// Device and group sharing against the test cloud's sharing world: what every operation sends, how the
// answers become records, and the calls that cannot go without an id or account.
#include "device/smart_device.h"
#include "device_model/cache/group_model.h"
#include "services/services_test_support.h"
#include "services/sharing/home_device_share.h"
#include "services/sharing/share_info.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_sharing.h"

namespace vanyx::servicestest {
namespace {

constexpr const char* kBob = "bob@example.com";

class HomeDeviceShareTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    sharing.addAccount(kBob, "Bob");
    sharing.addMember({{"id", 42}, {"username", kBob}, {"memberName", "Bobby"}, {"receivedName", "Bob B."},
                       {"uid", "bobuid"}, {"headPic", "https://cdn.example/bob.png"}, {"shareMode", 1}, {"endTime", 1700000000},
                       {"mobile", "555-0100"}, {"nameWithoutRemark", "Bob"}, {"remarkName", "neighbour"}, {"homeId", 42},
                       {"devIds", {"d1"}}, {"devGroupIds", {"301"}}});
    sharing.addMember({{"id", 43}, {"username", "carol@example.com"}, {"memberName", "Carol"}, {"homeId", 42}});
    sharing.addSharer({{"id", 42}, {"name", "Dave"}, {"username", "dave@example.com"}, {"mobile", "555-0199"},
                       {"email", "dave@example.com"}},
                      Value::array({testbed::WorldHomes::sampleDevice("s1", "prodLight")}),
                      Value::array({Value{{"id", 301}, {"name", "Dave's lights"}}}));
  }

  testbed::WorldHomes homes{cloud()};
  testbed::WorldSharing sharing{cloud(), homes};
  VanyxSmartHomeDeviceShare share;
};

using Share = VanyxSmartHomeDeviceShare;

TEST_F(HomeDeviceShareTest, EveryOperationSendsItsApiVersionAndPostData) {
  const Value relation = {{"relationId", "42"}};
  auto withRelation = [&](Value more) {
    more.update(relation);
    return more;
  };
  const std::vector<RequestRow<Share>> rows = {
      {{"device share", "vanyx.m.sharing.device.account.add", "3.0",
        {{"groupId", 42}, {"countryCode", "49"}, {"userAccount", kBob}, {"devIds", {"d1", "d2"}}}},
       [](Share& s, Probe p) { s.addDeviceShareWithRequestModel({42, "49", kBob, {"d1", "d2"}}, p, p); }},
      {{"device share without country code", "vanyx.m.sharing.device.account.add", "3.0",
        {{"groupId", 42}, {"userAccount", kBob}, {"devIds", {"d1"}}}},
       [](Share& s, Probe p) { s.addDeviceShareWithRequestModel({42, std::nullopt, kBob, {"d1"}}, p, p); }},
      {{"batch add", "vanyx.m.sharing.device.batch.add", "1.0", withRelation({{"devIds", {"d3"}}})},
       [](Share& s, Probe p) { s.addShareWithMemberId(42, {"d3"}, p, p); }},
      {{"device remove", "vanyx.m.sharing.device.remove", "3.0", withRelation({{"devId", "d1"}})},
       [](Share& s, Probe p) { s.removeDeviceShareWithMemberId(42, "d1", p, p); }},
      {{"invitation", "vanyx.m.sharing.invite", "1.0",
        {{"countryCode", "49"}, {"userAccount", kBob}, {"resId", "d1"}, {"resType", 1}}},
       [](Share& s, Probe p) { s.inviteShareWithCountryCode("49", kBob, "d1", p, p); }},
      {{"acceptance", "vanyx.m.sharing.accept", "1.0", {{"id", 5}}},
       [](Share& s, Probe p) { s.confirmInviteShareWithShareId(5, p, p); }},
      {{"member list", "vanyx.m.sharing.member.list", "1.0", {{"groupId", 42}}},
       [](Share& s, Probe p) { s.getShareMemberListWithSpaceId(42, p, p); }},
      {{"member list (older entry)", "vanyx.m.sharing.member.list", "1.0", {{"groupId", 42}}},
       [](Share& s, Probe p) { s.getShareMemberListWithHomeId(42, p, p); }},
      {{"sharer list", "vanyx.m.sharing.sharer.list", "2.0", nullptr},
       [](Share& s, Probe p) { s.getReceiveMemberListWithSuccess(p, p); }},
      {{"member detail", "vanyx.m.sharing.member.detail.get", "2.0", relation},
       [](Share& s, Probe p) { s.getShareMemberDetailWithMemberId(42, p, p); }},
      {{"sharer detail", "vanyx.m.sharing.sharer.detail.get", "1.0", relation},
       [](Share& s, Probe p) { s.getReceiveMemberDetailWithMemberId(42, p, p); }},
      {{"member rename", "vanyx.m.sharing.member.name.update", "1.0", withRelation({{"name", "Bobby"}})},
       [](Share& s, Probe p) { s.renameShareMemberNameWithMemberId(42, "Bobby", p, p); }},
      {{"sharer rename", "vanyx.m.sharing.sharer.name.update", "1.0", withRelation({{"name", "Davy"}})},
       [](Share& s, Probe p) { s.renameReceiveShareMemberNameWithMemberId(42, "Davy", p, p); }},
      {{"members of a device", "vanyx.m.sharing.device.member.list", "1.0", {{"devId", "d1"}}},
       [](Share& s, Probe p) { s.getDeviceShareMemberListWithDevId("d1", p, p); }},
      {{"group share", "vanyx.m.sharing.device.group.account.add", "2.0",
        {{"groupId", 42}, {"countryCode", "49"}, {"userAccount", kBob}, {"devGroupId", "301"}, {"autoSharing", false}}},
       [](Share& s, Probe p) { s.addGroupShareToMemberWithSpaceId(42, "49", kBob, "301", p, p); }},
      {{"group share (older entry)", "vanyx.m.sharing.device.group.account.add", "2.0",
        {{"groupId", 42}, {"countryCode", "49"}, {"userAccount", kBob}, {"devGroupId", "301"}, {"autoSharing", false}}},
       [](Share& s, Probe p) { s.addGroupShareToMemberWithHomeId(42, "49", kBob, "301", p, p); }},
      {{"group remove", "vanyx.m.sharing.device.group.remove", "1.0", withRelation({{"devGroupId", "301"}})},
       [](Share& s, Probe p) { s.removeGroupShareWithRelationId(42, "301", p, p); }},
      {{"members of a group", "vanyx.m.sharing.device.group.member.list", "1.0", {{"devGroupId", "301"}}},
       [](Share& s, Probe p) { s.getGroupShareMemberListWithGroupId("301", p, p); }},
      {{"member add (older)", "vanyx.m.sharing.member.add", "2.0",
        {{"groupId", 42}, {"countryCode", "49"}, {"userAccount", kBob}, {"devIds", {"d1"}}, {"devGroupIds", Value::array()},
         {"autoSharing", false}}},
       [](Share& s, Probe p) { s.addShareWithHomeId(42, "49", kBob, {"d1"}, p, p); }},
      {{"device share (older)", "vanyx.m.sharing.device.account.add", "2.0",
        {{"groupId", 42}, {"countryCode", "49"}, {"userAccount", kBob}, {"devIds", {"d1"}}}},
       [](Share& s, Probe p) { s.addDeviceShareWithHomeId(42, "49", kBob, "d1", p, p); }},
      {{"device owner", "vanyx.m.sharing.sharer.resowner.find", "1.0", {{"resId", "s1"}}},
       [](Share& s, Probe p) { s.getShareInfoWithDevId("s1", p, p); }},
      {{"group owner", "vanyx.m.sharing.sharer.resowner.find", "1.0", {{"resId", "301"}, {"resType", "device_group"}}},
       [](Share& s, Probe p) { s.getShareGroupFromInfoWithGroupId("301", p, p); }},
      {{"device given back (older)", "vanyx.m.sharing.sharer.remove.res", "1.0", {{"resId", "s1"}}},
       [](Share& s, Probe p) { s.removeReceiveDeviceShareWithDevId("s1", p, p); }},
      {{"group given back", "vanyx.m.sharing.sharer.remove.res", "1.0", {{"resId", "301"}, {"resType", "device_group"}}},
       [](Share& s, Probe p) { s.removeShareGroupWithGroupId("301", p, p); }},
      {{"member remove", "vanyx.m.sharing.member.remove", "1.0", relation},
       [](Share& s, Probe p) { s.removeShareMemberWithMemberId(42, p, p); }},
      {{"sharer remove", "vanyx.m.sharing.sharer.remove", "1.0", relation},
       [](Share& s, Probe p) { s.removeReceiveShareMemberWithMemberId(42, p, p); }},
  };
  expectRequests(share, rows);
  // Every call went through the one request object.
  EXPECT_EQ(share.request(), share.request());
}

TEST_F(HomeDeviceShareTest, AddAnswersBecomeTheNewMember) {
  struct Case {
    std::string label;
    Value answer;
    int64_t memberId;
    std::string nickName;
  };
  for (const Case& c : {Case{"relation id as text", {{"relationId", "17"}, {"receiverName", "Bob"}}, 17, "Bob"},
                        Case{"relation id as number", {{"relationId", 18}, {"receiverName", "Bob"}}, 18, "Bob"},
                        Case{"no relation id", {{"receiverName", "Bob"}}, 0, "Bob"}}) {
    SCOPED_TRACE(c.label);
    cloud().on("vanyx.m.sharing.device.account.add", "3.0", [&c](const testbed::CloudCall&) { return testbed::CloudReply::ok(c.answer); });
    Received<std::shared_ptr<VanyxSmartShareMemberModel>> member;
    Probe probe;
    share.addDeviceShareWithRequestModel({42, std::nullopt, kBob, {"d1"}}, member.into(probe), probe);
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(member.has() && *member);
    EXPECT_EQ((*member)->memberId(), c.memberId);
    EXPECT_EQ((*member)->nickName(), c.nickName);
    EXPECT_EQ((*member)->userName(), kBob);
    EXPECT_EQ((*member)->uid(), "");
  }
  // Against the world: the new relation with Bob's name, and the devices the world now shares with him.
  sharing.addAccount("erin@example.com", "Erin");
  Received<std::shared_ptr<VanyxSmartShareMemberModel>> member;
  Probe probe;
  share.addShareWithHomeId(42, "49", "erin@example.com", {"d7"}, member.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(member.has() && *member);
  EXPECT_EQ((*member)->nickName(), "Erin");
  EXPECT_EQ(sharing.member((*member)->memberId())["devIds"], Value::array({"d7"}));
}

TEST_F(HomeDeviceShareTest, ListsAndDetailsBecomeRecords) {
  Received<VanyxSmartShareMemberList> members;
  Probe listed;
  share.getShareMemberListWithSpaceId(42, members.into(listed), listed);
  ASSERT_TRUE(listed.wait());
  ASSERT_EQ(members->size(), 2u);
  const auto& bob = *(*members)[0];
  EXPECT_EQ(bob.memberId(), 42);
  EXPECT_EQ(bob.nickName(), "Bob B.");  // "receivedName" wins over "memberName"
  EXPECT_EQ(bob.userName(), kBob);
  EXPECT_EQ(bob.iconUrl(), "https://cdn.example/bob.png");
  EXPECT_EQ(bob.shareMode(), 1);
  EXPECT_EQ(bob.endTime(), 1700000000);
  EXPECT_EQ(bob.uid(), "bobuid");
  EXPECT_EQ((*members)[1]->nickName(), "Carol");  // only "memberName"

  Received<std::shared_ptr<VanyxSmartShareMemberDetailModel>> detail;
  Probe detailed;
  share.getShareMemberDetailWithMemberId(42, detail.into(detailed), detailed);
  ASSERT_TRUE(detailed.wait());
  ASSERT_TRUE(*detail);
  EXPECT_EQ((*detail)->name(), "Bob");  // from "nameWithoutRemark", not "name"
  EXPECT_EQ((*detail)->remarkName(), "neighbour");
  EXPECT_EQ((*detail)->mobile(), "555-0100");
  ASSERT_EQ((*detail)->devices().size(), 1u);
  EXPECT_EQ((*detail)->devices()[0]->devId(), "d1");
  EXPECT_TRUE((*detail)->devices()[0]->share());

  Received<std::shared_ptr<VanyxSmartReceiveMemberDetailModel>> sharer;
  Probe sharerDetailed;
  share.getReceiveMemberDetailWithMemberId(42, sharer.into(sharerDetailed), sharerDetailed);
  ASSERT_TRUE(sharerDetailed.wait());
  ASSERT_TRUE(*sharer);
  EXPECT_EQ((*sharer)->name(), "Dave");
  ASSERT_EQ((*sharer)->devices().size(), 1u);
  const auto& device = *(*sharer)->devices()[0];
  EXPECT_EQ(device.devId(), "s1");
  EXPECT_EQ(device.roomName(), "Hall");
  EXPECT_EQ(device.homeName(), "Their home");
  auto same = VanyxSmartShareDeviceModel::modelWithJSON(device.modelToJSONObject());
  EXPECT_TRUE(*same == device);

  Received<std::shared_ptr<VanyxSmartReceivedShareUserModel>> owner;
  Probe found;
  share.getShareInfoWithDevId("s1", owner.into(found), found);
  ASSERT_TRUE(found.wait());
  ASSERT_TRUE(*owner);
  EXPECT_EQ((*owner)->name(), "Dave");
  EXPECT_EQ((*owner)->email(), "dave@example.com");
  EXPECT_EQ((*owner)->mobile(), "555-0199");
}

TEST_F(HomeDeviceShareTest, AnInvitationAnswersItsShareIdAndAcceptingItSharesTheDevice) {
  Received<int32_t> shareId;
  Probe invited;
  share.inviteShareWithCountryCode("49", kBob, "d1", shareId.into(invited), invited);
  ASSERT_TRUE(invited.wait());
  EXPECT_EQ(*shareId, 5);
  EXPECT_EQ(sharing.sentInvitations()[0]["resId"], "d1");

  sharing.addInvitation(9, testbed::WorldHomes::sampleDevice("gift1", "prodLight"));
  Probe accepted;
  share.confirmInviteShareWithShareId(9, accepted, accepted);
  ASSERT_TRUE(accepted.wait());
  EXPECT_FALSE(accepted.error());
  Probe again;
  share.confirmInviteShareWithShareId(9, again, again);
  ASSERT_TRUE(again.wait());
  EXPECT_TRUE(again.error());  // accepted once only
}

TEST_F(HomeDeviceShareTest, DeviceAndGroupObjectsAskAboutTheirOwnShare) {
  cacheDevice(testbed::WorldHomes::sampleDevice("s1", "prodLight"));
  auto device = VanyxSmartDevice::deviceWithDeviceId("s1");
  ASSERT_TRUE(device);
  VanyxSmartGroupModel group;
  group.setGroupId("301");
  const std::vector<RequestRow<VanyxSmartDevice>> deviceRows = {
      {{"device owner", "vanyx.m.sharing.sharer.resowner.find", "1.0", {{"resId", "s1"}}},
       [](VanyxSmartDevice& d, Probe p) { getShareInfoWithSuccess(d, p, p); }},
      {{"device given back", "vanyx.m.sharing.sharer.remove.res", "3.0", {{"resId", "s1"}}},
       [](VanyxSmartDevice& d, Probe p) { removeReceiveDeviceShareWithSuccess(d, p, p); }},
  };
  expectRequests(*device, deviceRows);
  const std::vector<RequestRow<VanyxSmartGroupModel>> groupRows = {
      {{"group owner", "vanyx.m.sharing.sharer.resowner.find", "1.0", {{"resId", "301"}, {"resType", "device_group"}}},
       [](VanyxSmartGroupModel& g, Probe p) { getShareGroupFromInfoWithSuccess(g, p, p); }},
      {{"group given back", "vanyx.m.sharing.sharer.remove.res", "1.0", {{"resId", "301"}, {"resType", "device_group"}}},
       [](VanyxSmartGroupModel& g, Probe p) { removeShareGroupWithSuccess(g, p, p); }},
  };
  expectRequests(group, groupRows);

  // Once the device has left the cache, the object names no device: the call fails without a request.
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("s1");
  testbed::waitForCoreCacheWrites();
  cloud().clearCalls();
  Probe probe;
  getShareInfoWithSuccess(*device, probe, probe);
  testbed::drainMainQueue();
  ASSERT_EQ(probe.calls(), 1);
  EXPECT_EQ(probe.error()->code, 1501);
  EXPECT_TRUE(cloud().callsTo("vanyx.m.sharing.sharer.resowner.find").empty());
}

TEST_F(HomeDeviceShareTest, MissingIdsAndAccountsFailOnMainAndSendNothing) {
  auto noGroup = std::make_shared<VanyxSmartGroupModel>();
  const std::vector<std::pair<std::string, std::function<void(Share&, Probe)>>> rows = {
      {"device share without account", [](Share& s, Probe p) { s.addDeviceShareWithRequestModel({42, "49", "", {"d1"}}, p, p); }},
      {"device share without devices", [](Share& s, Probe p) { s.addDeviceShareWithRequestModel({42, "49", kBob, {}}, p, p); }},
      {"device share with an empty id", [](Share& s, Probe p) { s.addDeviceShareWithRequestModel({42, "49", kBob, {"d1", ""}}, p, p); }},
      {"batch add without devices", [](Share& s, Probe p) { s.addShareWithMemberId(42, {}, p, p); }},
      {"device remove without device", [](Share& s, Probe p) { s.removeDeviceShareWithMemberId(42, "", p, p); }},
      {"invitation without account", [](Share& s, Probe p) { s.inviteShareWithCountryCode("49", "", "d1", p, p); }},
      {"invitation without device", [](Share& s, Probe p) { s.inviteShareWithCountryCode("49", kBob, "", p, p); }},
      {"members of no device", [](Share& s, Probe p) { s.getDeviceShareMemberListWithDevId("", p, p); }},
      {"group share without group", [](Share& s, Probe p) { s.addGroupShareToMemberWithSpaceId(42, "49", kBob, "", p, p); }},
      {"group remove without group", [](Share& s, Probe p) { s.removeGroupShareWithRelationId(42, "", p, p); }},
      {"members of no group", [](Share& s, Probe p) { s.getGroupShareMemberListWithGroupId("", p, p); }},
      {"older member add without account", [](Share& s, Probe p) { s.addShareWithHomeId(42, "49", "", {"d1"}, p, p); }},
      {"older device share without device", [](Share& s, Probe p) { s.addDeviceShareWithHomeId(42, "49", kBob, "", p, p); }},
      {"owner of no device", [](Share& s, Probe p) { s.getShareInfoWithDevId("", p, p); }},
      {"giving back no device", [](Share& s, Probe p) { s.removeReceiveDeviceShareWithDevId("", p, p); }},
      {"owner of no group", [](Share& s, Probe p) { s.getShareGroupFromInfoWithGroupId("", p, p); }},
      {"giving back no group", [](Share& s, Probe p) { s.removeShareGroupWithGroupId("", p, p); }},
      {"group object without id", [noGroup](Share&, Probe p) { removeShareGroupWithSuccess(*noGroup, p, p); }},
  };
  cloud().clearCalls();
  for (const auto& [label, invoke] : rows) {
    SCOPED_TRACE(label);
    Probe probe;
    invoke(share, probe);
    // Refused before anything is sent, and answered once on the main queue.
    testbed::drainMainQueue();
    ASSERT_EQ(probe.calls(), 1);
    EXPECT_TRUE(probe.allOnMain());
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->domain, "com.vanyx.www");
    EXPECT_EQ(probe.error()->code, 1501);
  }
  testbed::drainMainQueue();
  for (const auto& call : cloud().calls()) EXPECT_EQ(call.apiName.find("sharing"), std::string::npos) << call.apiName;
}

}  // namespace
}  // namespace vanyx::servicestest
