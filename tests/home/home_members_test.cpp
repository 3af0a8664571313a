// Members and invitations against the test cloud: what each request carries (role rules, optional keys,
// rights lists as JSON text), what the blocks receive, member pictures uploaded first, and invitation codes
// checked before any call.
#include <gtest/gtest.h>

#include "home/api/smart_home_invitation.h"
#include "home/api/smart_home_member.h"
#include "home_cloud_fixture.h"

namespace vanyx::hometest {
namespace {

class HomeMembersTest : public HomeCloudTest {
 protected:
  // Answers every call of `api` with `result` (the member and invitation APIs are per-test peers).
  void answer(const std::string& api, const std::string& version, Value result) {
    fixture.cloud().on(api, version, [result](const testbed::CloudCall&) { return testbed::CloudReply::ok(result); });
  }
  VanyxSmartHomeMember members;
  VanyxSmartHomeInvitation invitations;
};

TEST_F(HomeMembersTest, AMemberUpdateSendsOnlyWhatTheRoleRulesAllow) {
  answer("m.wenra.group.member.update", "4.0", true);
  struct Case {
    std::optional<std::string> name;
    int64_t role;
    Value sent;
  };
  const std::vector<Case> cases = {
      {std::nullopt, VanyxHomeRoleUnset, {{"memberId", 31}}},  // a fresh request sends the member only
      {"Ann", 0, {{"memberId", 31}, {"name", "Ann"}, {"role", 0}}},
      {std::nullopt, 2, {{"memberId", 31}, {"role", 2}}},
      {std::nullopt, 3, {{"memberId", 31}}},
      {std::nullopt, -2, {{"memberId", 31}}},
      {"Bo", -1, {{"memberId", 31}, {"name", "Bo"}, {"role", -1}, {"customRoleId", 77}}},
  };
  for (const auto& c : cases) {
    VanyxSmartHomeMemberRequestModel request;
    EXPECT_EQ(request.role(), VanyxHomeRoleUnset);
    request.setMemberId(31);
    request.setRoleId(77);
    request.setName(c.name);
    if (c.role != VanyxHomeRoleUnset) request.setRole(c.role);
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
      members.updateHomeMemberInfoWithMemberRequestModel(request, [ok](const Value&) { ok(); }, fail);
    }));
    EXPECT_EQ(lastPost("m.wenra.group.member.update"), c.sent) << c.role;
  }
}

TEST_F(HomeMembersTest, PicturesAreUploadedFirstAndTheCallGetsTheStoredFileName) {
  answer("m.wenra.group.member.update", "4.0", true);
  answer("m.wenra.group.member.add", "7.0", 4242);
  const Bytes png{0x89, 'P', 'N', 'G'};
  VanyxSmartHomeMemberRequestModel update;
  update.setMemberId(31);
  update.setHeadPic(png);
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    members.updateHomeMemberInfoWithMemberRequestModel(update, [ok](const Value&) { ok(); }, fail);
  }));
  auto sign = fixture.cloud().callsTo("vanyx.m.storage.upload.sign");
  ASSERT_EQ(sign.size(), 1u);
  const std::string fileName = sign[0].postData["uploadFileName"].get<std::string>();
  EXPECT_EQ(sign[0].postData["biz"], "memberavatar");
  EXPECT_EQ(fileName.size(), 36u + 4u) << "a UUID and .png";
  EXPECT_EQ(lastPost("m.wenra.group.member.update")["headPic"], fileName);
  ASSERT_EQ(fixture.cloud().storedUploads().size(), 1u);

  // The home's add: the file name comes back with the new member's id as text.
  VanyxSmartHomeAddMemberRequestModel add;
  add.setName("Cy");
  add.setAccount("cy@example.org");
  add.setRole(1);
  add.setHeadPic(png);
  Value added;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    home->addHomeMemberWithAddMemeberRequestModel(add, [&, ok](const Value& v) { added = v; ok(); }, fail);
  }));
  const std::string second = fixture.cloud().callsTo("vanyx.m.storage.upload.sign").back().postData["uploadFileName"];
  EXPECT_EQ(added, (Value{{"headPic", second}, {"memberId", "4242"}}));
  EXPECT_EQ(lastPost("m.wenra.group.member.add"),
            (Value{{"groupId", kCloudHome}, {"name", "Cy"}, {"userAccount", "cy@example.org"}, {"role", 1},
                   {"autoAccept", false}, {"headPic", second}}));

  // A storage refusal ends the update before the member call.
  fixture.cloud().clearCalls();
  fixture.cloud().setStorageStatus(403);
  EXPECT_FALSE(run([&](auto ok, auto fail) {
                 members.updateHomeMemberInfoWithMemberRequestModel(update, [ok](const Value&) { ok(); }, fail);
               }).succeeded);
  EXPECT_TRUE(fixture.cloud().callsTo("m.wenra.group.member.update").empty());
}

TEST_F(HomeMembersTest, MemberAddsWithoutAPictureReportAnEmptyFileName) {
  answer("m.wenra.group.member.add", "7.0", 51);
  answer("vanyx.m.group.member.add", "3.0", 52);
  answer("vanyx.m.group.member.add", "3.2", 53);
  VanyxSmartHomeAddMemberRequestModel add;
  add.setRole(-1);
  add.setRoleId(0);
  add.setAutoAccept(true);
  struct Case {
    const char* api;
    std::function<void(VanyxSuccessDict, VanyxFailureError)> start;
    Value sent;
    const char* memberId;
  };
  const std::vector<Case> cases = {
      {"m.wenra.group.member.add",
       [&](auto ok, auto fail) { home->addHomeMemberWithAddMemeberRequestModel(add, ok, fail); },
       {{"groupId", kCloudHome}, {"role", -1}, {"autoAccept", true}},  // no texts, no custom role id 0
       "51"},
      {"vanyx.m.group.member.add",
       [&](auto ok, auto fail) { home->addHomeMemberWithName("Di", std::nullopt, "49", "di@example.org", true, ok, fail); },
       {{"groupId", kCloudHome}, {"name", "Di"}, {"countryCode", "49"}, {"userAccount", "di@example.org"}, {"admin", true}},
       "52"},
      {"vanyx.m.group.member.add",
       [&](auto ok, auto fail) { home->addHomeMemberWithNameRole("Ed", std::nullopt, "49", "ed@example.org", 2, ok, fail); },
       {{"groupId", kCloudHome}, {"name", "Ed"}, {"countryCode", "49"}, {"userAccount", "ed@example.org"}, {"role", 2}},
       "53"},
  };
  for (const auto& c : cases) {
    Value received;
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) { c.start([&, ok](const Value& v) { received = v; ok(); }, fail); }));
    EXPECT_EQ(lastPost(c.api), c.sent);
    EXPECT_EQ(received, (Value{{"headPic", ""}, {"memberId", c.memberId}}));
  }
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.storage.upload.sign").empty());
}

TEST_F(HomeMembersTest, RightsListsGoOutAsPrettyPrintedTextAndMembersAreRead) {
  answer("vanyx.m.auth.room.save", "1.0", true);
  answer("vanyx.m.auth.rule.save", "1.0", true);
  answer("m.wenra.group.member.get", "3.0",
         Value::array({{{"id", 31}, {"name", "Ann"}, {"role", -1}, {"gid", kCloudHome}, {"username", "ann@x"},
                        {"admin", true}, {"dealStatus", 2},
                        {"customRole", {{"roleId", 77}, {"roleName", "Guest"}, {"resourceList", {{{"resType", 1}, {"resId", "r1"}}}}}}},
                       "not a member"}));
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    members.saveAuthRoomListWithHomeId(kCloudHome, 31, Value::array({501, 502}), [ok](const Value&) { ok(); }, fail);
  }));
  auto rooms = lastPost("vanyx.m.auth.room.save");
  ASSERT_TRUE(rooms["rooms"].is_string()) << "JSON text, not a JSON list";
  EXPECT_NE(rooms["rooms"].get<std::string>().find('\n'), std::string::npos) << "pretty-printed";
  EXPECT_EQ(Value::parse(rooms["rooms"].get<std::string>()), Value::array({501, 502}));
  EXPECT_EQ(rooms["ownerId"], kCloudHome);
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    members.saveAuthSceneListWithHomeId(kCloudHome, 31, Value::array({"s1"}), [ok](const Value&) { ok(); }, fail);
  }));
  EXPECT_EQ(Value::parse(lastPost("vanyx.m.auth.rule.save")["ruleIds"].get<std::string>()), Value::array({"s1"}));

  std::vector<VanyxHomeMemberPtr> list;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    home->getHomeMemberListWithSuccess([&, ok](const auto& l) { list = l; ok(); }, fail);
  }));
  EXPECT_EQ(lastPost("m.wenra.group.member.get"), (Value{{"groupId", kCloudHome}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->memberId(), 31);
  EXPECT_EQ(list[0]->userName(), "ann@x");
  EXPECT_EQ(list[0]->homeId(), kCloudHome);
  EXPECT_TRUE(list[0]->isAdmin());
  ASSERT_TRUE(list[0]->customRoleModel());
  EXPECT_EQ(list[0]->customRoleModel()->roleName(), "Guest");
  ASSERT_EQ(list[0]->customRoleModel()->resourceList().size(), 1u);
  EXPECT_EQ(list[0]->customRoleModel()->resourceList()[0]->resId(), "r1");
}

TEST_F(HomeMembersTest, InvitationsCarryTheirFieldsAndAnEmptyCodeFailsAtOnce) {
  answer("m.wenra.group.invitation.code.add", "2.0", {{"invitationCode", "AB12"}, {"invitationMsgContent", "join"}});
  answer("vanyx.m.group.invitation.cancel", "1.0", false);  // plain true for the app whatever the cloud says
  answer("m.wenra.group.invitation.list", "2.0",
         Value::array({{{"invitationId", 8}, {"invitationCode", "AB12"}, {"validTime", 48}, {"role", 1}}}));
  VanyxSmartHomeInvitationCreateRequestModel create;
  create.setHomeID(kCloudHome);
  create.setRole(1);
  VanyxInvitationResultPtr created;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    invitations.createInvitationWithCreateRequestModel(create, [&, ok](const auto& r) { created = r; ok(); }, fail);
  }));
  EXPECT_EQ(lastPost("m.wenra.group.invitation.code.add"),
            (Value{{"groupId", kCloudHome}, {"isMsgContent", false}, {"role", 1}, {"customRoleId", 0}}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->invitationCode(), "AB12");
  bool cancelled = false;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    invitations.cancelInvitationWithInvitationID(8, [&, ok](bool yes) { cancelled = yes; ok(); }, fail);
  }));
  EXPECT_TRUE(cancelled);
  std::vector<VanyxInvitationRecordPtr> records;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    invitations.fetchInvitationRecordListWithHomeID(kCloudHome, [&, ok](const auto& r) { records = r; ok(); }, fail);
  }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->invitationID(), 8);

  fixture.cloud().clearCalls();
  auto info = run([&](auto ok, auto fail) {
    invitations.fetchInvitationHomeInfoWithInvitationCode("", [ok](const VanyxHomeModelPtr&) { ok(); }, fail);
  });
  auto join = run([&](auto ok, auto fail) { invitations.joinHomeWithInvitationCode("", [ok](bool) { ok(); }, fail); });
  for (const auto& outcome : {info, join}) {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 1501);
  }
  EXPECT_TRUE(fixture.cloud().calls().empty());
}

}  // namespace
}  // namespace vanyx::hometest
