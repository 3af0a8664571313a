// Groups made in a home against the test cloud: each creation kind makes its calls, puts the group (and its
// members) into the caches before the app gets the group object, and announces it; a faulty or partial
// cloud answer; the DP-code groups' member save and candidate lists; the group record read by id text.
#include <future>

#include <gtest/gtest.h>

#include "device_model/device_errors.h"
#include "home/groups/smart_group_dp_code.h"
#include "home/groups/smart_group_home.h"
#include "home_cloud_fixture.h"
#include "testbed/cloud/world_home_groups.h"

namespace vanyx::hometest {
namespace {

// How a creation ended: the group object's id, or the error.
struct Created {
  // Empty after an error, and also when the success block was handed a null group.
  std::string groupId;
  std::optional<VanyxError> error;
  bool objectHadRecord = false;  // the object given to the app found its record at once
};

using Creation = std::function<void(VanyxSmartGroupSuccess, VanyxFailureError)>;

// Runs creations and compares the traces they leave: the API calls in the cloud, the cached
// records and the recorded notifications. Calls and notes can still hold entries from an earlier
// step, so they are cleared before a step that is measured by them.
class HomeGroupsTest : public HomeCloudTest {
 protected:
  // The base class starts the SDK and builds the home, so the product added afterwards exists in
  // the cloud but not yet in the caches. The first creation that uses it has to fetch it.
  void SetUp() override {
    HomeCloudTest::SetUp();
    world.addProduct(testbed::WorldHomes::sampleProduct("prodGroup"));
  }

  Created create(const Creation& start) {
    // Held by both blocks, so a block that arrives after the timeout below still has a live
    // promise. A second block would make set_value throw std::future_error, since a promise takes
    // one value.
    auto done = std::make_shared<std::promise<Created>>();
    start(
        [done](const std::shared_ptr<VanyxSmartGroup>& group) {
          Created c;
          if (group) {
            c.groupId = group->groupId();
            // Read inside the block, before settle(): later on, a record cached too late would
            // look the same as one cached in time.
            c.objectHadRecord = group->groupModel() != nullptr;
          }
          done->set_value(c);
        },
        [done](const VanyxError& e) { done->set_value({"", e, false}); });
    auto future = done->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no block ran";
      return {};
    }
    settle();
    return future.get();
  }

  // The group and product API names the cloud saw since the last clear, in order (the home build's own
  // background fetches may still arrive).
  std::vector<std::string> apiCalls() {
    std::vector<std::string> out;
    for (const auto& call : fixture.cloud().calls()) {
      // Names are converted first, so that they compare equal to the ones a test writes down. The
      // product list has to be let through by its full name because it does not contain "group".
      const std::string name = testbed::sdkApiName(call.apiName);
      if (name.find("group") != std::string::npos || name == "vanyx.m.device.ref.info.list") out.push_back(name);
    }
    return out;
  }

  testbed::WorldHomeGroups groups{fixture.cloud(), world};
  // Starts recording before SetUp runs, so the home build may already have left entries in it.
  NoteRecorder notes{{"KNotificationCreateGroup", "kNotificationGroupUpdate"}};
};

TEST_F(HomeGroupsTest, EachCreationKindCachesTheGroupBeforeTheAppGetsItsObject) {
  struct Case {
    const char* kind;
    Creation start;
    std::vector<std::string> calls;  // the group product is fetched by the first case only
    Value post;
    std::vector<std::string> members;
    bool relationNotice;  // a member relation is recorded and announced
  };
  // The order of the rows matters: "wifi" fetches prodGroup and leaves it cached, so the later
  // rows expect their creation call alone. The posts do not contain the home id, which travels in
  // the query.
  const std::vector<Case> cases = {
      {"wifi",
       [](auto ok, auto fail) {
         VanyxSmartGroupHome::createGroupWithName("Lamps", "prodGroup", kCloudHome, std::vector<std::string>{"light1", "light2"}, ok, fail);
       },
       {"s.m.dev.group.add", "vanyx.m.device.ref.info.list"},
       {{"name", "Lamps"}, {"productId", "prodGroup"}, {"devIds", {"light1", "light2"}}},
       {"light1", "light2"},
       true},
      {"zigbee",
       [](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithNameGwId("Zig", kCloudHome, "gw1", "prodGroup", ok, fail); },
       {"vanyx.m.device.group.add.zigbee"},
       {{"name", "Zig"}, {"parentId", "gw1"}, {"parentType", 3}, {"productId", "prodGroup"}},
       {},
       false},
      {"thread with nothing given",
       [](auto ok, auto fail) {
         // Missing values are posted as empty texts and an empty array, not left out. Members are
         // still recorded, as a relation of zero devices, and so the update notice comes as well.
         VanyxSmartGroupHome::createThreadGroupWithName(std::nullopt, std::nullopt, kCloudHome, std::nullopt, std::nullopt, ok, fail);
       },
       {"vanyx.m.device.group.save.thread"},
       {{"name", ""}, {"productId", ""}, {"devIds", Value::array()}, {"parentId", ""}},
       {},
       true},
      {"dp-code by product",
       [](auto ok, auto fail) {
         VanyxSmartGroupDpCode::createDpCodeGroupWithNameProductId("Std", kCloudHome, "prodGroup", std::vector<std::string>{"light1"}, ok, fail);
       },
       {"vanyx.m.device.group.standard.add"},
       {{"name", "Std"}, {"devIds", {"light1"}}, {"productId", "prodGroup"}},
       {"light1"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fixture.cloud().clearCalls();
    notes.take();
    const Created created = create(c.start);
    ASSERT_FALSE(created.error) << created.error->message;
    EXPECT_TRUE(created.objectHadRecord);
    EXPECT_EQ(apiCalls(), c.calls);
    auto creation = fixture.cloud().callsTo(c.calls.front());
    ASSERT_FALSE(creation.empty());
    EXPECT_EQ(creation.back().postData, c.post);
    EXPECT_EQ(creation.back().query.at("gid"), std::to_string(kCloudHome));

    auto record = core.getGroupInfoWithGroupId(std::stoll(created.groupId));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->homeId(), kCloudHome);
    const auto inHome = groupIds(cache.getGroupListWithHomeId(kCloudHome));
    EXPECT_NE(std::find(inHome.begin(), inHome.end(), created.groupId), inHome.end());
    // The order is fixed: the group is announced first and its members second, so a listener has
    // heard of the group when the update arrives.
    std::vector<std::string> expected = {"KNotificationCreateGroup {\"groupId\":\"" + created.groupId + "\"}"};
    if (c.relationNotice) {
      EXPECT_EQ(record->deviceNum(), static_cast<int64_t>(c.members.size()));
      EXPECT_EQ(ids(core.getDeviceListWithGroupId(std::stoll(created.groupId))), c.members);
      expected.push_back("kNotificationGroupUpdate {\"groupId\":\"" + created.groupId + "\"}");
    }
    EXPECT_EQ(notes.take(), expected);
  }
  // A later home build agrees with what the creations cached.
  const size_t cached = cache.getGroupListWithHomeId(kCloudHome).size();
  build();
  // The build reads the groups back from the cloud, so a group cached twice, or one with no
  // counterpart there, would change the count.
  EXPECT_EQ(cache.getGroupListWithHomeId(kCloudHome).size(), cached);
}

TEST_F(HomeGroupsTest, PartialAndFaultyCreationAnswers) {
  // Cached up front, so that the calls listed below contain no product fetch.
  core.updateGroupProductList(Value::array({testbed::WorldHomes::sampleProduct("prodGroup")}));
  settle();

  // With the product cached and the home order answered, a Wi-Fi group costs one call.
  fixture.cloud().clearCalls();
  auto one = create([](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithName("A", "prodGroup", kCloudHome, std::nullopt, ok, fail); });
  ASSERT_FALSE(one.error);
  EXPECT_EQ(apiCalls(), (std::vector<std::string>{"s.m.dev.group.add"}));

  // Without the home order the group is read again, and keeps the id of the creation answer.
  groups.setCreateAnswersWithoutHomeOrder(true);
  fixture.cloud().clearCalls();
  auto reread = create([](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithName("B", "prodGroup", kCloudHome, std::nullopt, ok, fail); });
  ASSERT_FALSE(reread.error);
  EXPECT_EQ(apiCalls(), (std::vector<std::string>{"s.m.dev.group.add", "vanyx.m.device.group.get"}));
  // A non-zero order can come from the second answer alone, as the creation answer carried none.
  EXPECT_NE(core.getGroupInfoWithGroupId(std::stoll(reread.groupId))->homeDisplayOrder(), 0);
  // When the read fails, the creation still succeeds with the first answer.
  groups.failApi("vanyx.m.device.group.get");
  auto unread = create([](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithName("C", "prodGroup", kCloudHome, std::nullopt, ok, fail); });
  ASSERT_FALSE(unread.error);
  EXPECT_TRUE(unread.objectHadRecord);
  groups.restoreApi("vanyx.m.device.group.get");

  // A group whose product cannot be fetched exists in the cloud: it is cached and reported as created.
  world.failApi("vanyx.m.device.ref.info.list");
  auto orphan = create([](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithNameGwId("Z", kCloudHome, "gw1", "prodNew", ok, fail); });
  ASSERT_FALSE(orphan.error) << orphan.error->message;
  EXPECT_TRUE(orphan.objectHadRecord);
  // Calls were last cleared before group "B", so a count of one also shows that "B" and "C" found
  // prodGroup in the cache; prodNew is asked for once and not retried.
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.ref.info.list").size(), 1u);
  world.restoreApi("vanyx.m.device.ref.info.list");

  // An answer without group id: 3004, nothing cached, no notice.
  groups.setCreateAnswersWithoutId(true);
  // Taken after the successful creations, as both the answers without id and the refused call have
  // to leave this number as it is.
  const size_t before = core.getAllGroupList().size();
  notes.take();
  // One plain creation and one DP-code creation: a missing id must be caught on both paths and
  // give the same error.
  for (const Creation& start : std::vector<Creation>{
           [](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithName("E", "prodGroup", kCloudHome, std::nullopt, ok, fail); },
           [](auto ok, auto fail) { VanyxSmartGroupDpCode::createDpCodeGroupWithNameCategoryCode("F", kCloudHome, "dj", std::nullopt, ok, fail); }}) {
    auto failed = create(start);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain, kVanyxDeviceCoreKitErrorDomain);
    EXPECT_EQ(failed.error->code, 3004);
  }
  EXPECT_EQ(core.getAllGroupList().size(), before);
  EXPECT_TRUE(notes.take().empty());

  // A failed creation call reaches the app unchanged.
  groups.setCreateAnswersWithoutId(false);
  groups.failApi("s.m.dev.group.add", "GROUP_LIMIT");
  // Ids are answered again by now, so an error here comes from the refused call and not from a
  // missing id.
  auto refused = create([](auto ok, auto fail) { VanyxSmartGroupHome::createGroupWithName("G", "prodGroup", kCloudHome, std::nullopt, ok, fail); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(core.getAllGroupList().size(), before);
}

TEST_F(HomeGroupsTest, CandidateListsSendOnlyTheKeysGiven) {
  groups.addCandidate(kCloudHome, {{"devId", "light1"}, {"productId", "prodLight"}, {"gwId", "light1"}, {"gwName", "Lamp"},
                                   {"devOnline", true}, {"gwOnline", true}});
  struct Case {
    const char* api;
    std::function<void(VanyxGroupDevListSuccess, VanyxFailureError)> start;
    Value post;
  };
  // Absent values are treated in different ways: a nullopt product or mesh is left out, giving {};
  // a nullopt category is sent as an empty text; and the list by home alone posts no data at all,
  // which is a null Value and not {}. The thread list sends its second argument as meshId.
  const std::vector<Case> cases = {
      {"s.m.dev.group.add.dev.list", [](auto ok, auto fail) { VanyxSmartGroupHome::getDevList("prodLight", kCloudHome, ok, fail); },
       {{"productId", "prodLight"}}},
      {"s.m.dev.group.add.dev.list", [](auto ok, auto fail) { VanyxSmartGroupHome::getDevListWithProductId(std::nullopt, std::nullopt, kCloudHome, ok, fail); },
       Value::object()},
      {"s.m.dev.group.add.thread.dev.list",
       [](auto ok, auto fail) { VanyxSmartGroupHome::getThreadDevListWithProductId("prodLight", "gw1", kCloudHome, ok, fail); },
       {{"productId", "prodLight"}, {"meshId", "gw1"}}},
      {"vanyx.m.device.group.standard.dev.list", [](auto ok, auto fail) { VanyxSmartGroupDpCode::getDpCodeDevListWithHomeId(kCloudHome, ok, fail); },
       Value()},
      {"vanyx.m.device.group.standard.dev.list",
       [](auto ok, auto fail) { VanyxSmartGroupDpCode::getDpCodeDevListWithHomeIdCategoryCode(kCloudHome, std::nullopt, ok, fail); },
       {{"categoryCode", ""}}},
  };
  for (const auto& c : cases) {
    // Several rows share an API name, so the post data is what identifies a failing row.
    SCOPED_TRACE(c.post.dump());
    fixture.cloud().clearCalls();
    std::promise<VanyxGroupDevList> listed;
    c.start([&](const VanyxGroupDevList& list) { listed.set_value(list); },
            [&](const VanyxError& e) {
              // The empty list set next releases the get() below, and the size check then ends the
              // test.
              ADD_FAILURE() << e.message;
              listed.set_value({});
            });
    auto list = listed.get_future().get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name(), "Lamp");
    EXPECT_TRUE(list[0]->online());
    auto calls = fixture.cloud().callsTo(c.api);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].postData, c.post);
    EXPECT_EQ(calls[0].query.at("gid"), std::to_string(kCloudHome));
  }
}

TEST_F(HomeGroupsTest, DpCodeMemberSaveRecordsAndAnnouncesTheNewMembers) {
  auto made = create([](auto ok, auto fail) {
    VanyxSmartGroupDpCode::createDpCodeGroupWithName("Std", kCloudHome, std::vector<std::string>{"light1"}, ok, fail);
  });
  ASSERT_FALSE(made.error);
  auto group = VanyxSmartGroup::groupWithGroupId(made.groupId);
  ASSERT_TRUE(group);
  notes.take();
  EXPECT_TRUE(succeeds([&](auto ok, auto fail) {
    // The whole membership is passed, light1 included, and not just the addition: the cloud ends
    // with exactly this list, and deviceNum is 2 where the creation had one member.
    VanyxSmartGroupDpCode::updateDpCodeGroupRelationsWithDevList(*group, std::vector<std::string>{"light1", "light2"}, ok, fail);
  }));
  EXPECT_EQ(groups.members(made.groupId), (std::vector<std::string>{"light1", "light2"}));
  EXPECT_EQ(group->groupModel()->deviceNum(), 2);
  EXPECT_EQ(notes.take(), (std::vector<std::string>{"kNotificationGroupUpdate {\"groupId\":\"" + made.groupId + "\"}"}));

  // The group's own list names the group and its product, and marks its members.
  groups.addCandidate(kCloudHome, {{"devId", "light2"}, {"productId", ""}});
  std::promise<VanyxGroupDevList> listed;
  VanyxSmartGroupDpCode::getDpCodeDevListWithSuccess(
      *group, [&](const VanyxGroupDevList& list) { listed.set_value(list); }, [&](const VanyxError&) { listed.set_value({}); });
  auto list = listed.get_future().get();
  ASSERT_EQ(list.size(), 1u);
  // light2 became a member through the save above, which is why it comes back marked.
  EXPECT_TRUE(list[0]->checked());
  // The group was created by name without a product id, so the request carries its product as an
  // empty text.
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.group.standard.dev.list").back().postData,
            (Value{{"groupId", made.groupId}, {"productId", ""}}));
}

TEST_F(HomeGroupsTest, GroupModelWithGroupIdReadsExactDecimalIds) {
  // std::stoll would read "9001ab", " 9001" and "+9001" all as 9001, so these rows need a lookup
  // that demands digits throughout. The empty id has no digits, and 424242 is well formed but not
  // cached, while 9001 was cached by the fixture's build. Both entry points must agree on each
  // row.
  const struct {
    const char* id;
    bool found;
  } cases[] = {{"9001", true}, {"", false}, {"9001ab", false}, {" 9001", false}, {"+9001", false}, {"424242", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxSmartGroupModelHome::groupModelWithGroupID(c.id) != nullptr, c.found) << c.id;
    EXPECT_EQ(VanyxSmartGroup::groupWithGroupId(c.id) != nullptr, c.found) << c.id;
  }
}

}  // namespace
}  // namespace vanyx::hometest
