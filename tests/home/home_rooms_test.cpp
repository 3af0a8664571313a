// Rooms against the test cloud: each edit reaches the cloud's world, the home cache, both home objects'
// delegates, and a fresh home build; the relation lists and room pictures go out as the cloud expects them;
// failed calls change nothing.
#include <gtest/gtest.h>

#include "home/api/room_service.h"
#include "home/api/smart_room.h"
#include "home_cloud_fixture.h"

namespace vanyx::hometest {
namespace {

using Lines = std::vector<std::string>;

class HomeRoomsTest : public HomeCloudTest {
 protected:
  std::shared_ptr<VanyxSmartRoom> room(int64_t roomId) {
    auto object = VanyxSmartRoom::roomWithRoomId(roomId, kCloudHome);
    EXPECT_TRUE(object) << roomId;
    return object;
  }
  static std::vector<std::string> kinds(const Value& bizs) {
    std::vector<std::string> out;
    for (const auto& item : Value::parse(bizs.get<std::string>())) {
      out.push_back(item["id"].get<std::string>() + ":" + item["type"].dump());
    }
    return out;
  }
};

TEST_F(HomeRoomsTest, EveryRoomEditReachesCloudCacheBothHomesAndAFreshBuild) {
  auto second = VanyxSmartHome::homeWithHomeId(kCloudHome);
  second->setDelegate(other);

  // Create.
  VanyxRoomModelPtr study;
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    home->addHomeRoomWithNameCompletion("Study", [&, ok](const VanyxRoomModelPtr& r) { study = r; ok(); }, fail);
  }));
  ASSERT_TRUE(study);
  const int64_t id = study->roomId();
  const std::string sid = std::to_string(id);
  EXPECT_EQ(lastPost("vanyx.m.room.add"),
            (Value{{"name", "Study"}, {"gid", "4200"}, {"background", ""}, {"roomTagIds", "[]"}}));
  ASSERT_TRUE(cache.getRoomInfoWithHomeId(kCloudHome, id));
  EXPECT_EQ(delegate->take(), (Lines{"roomInfo", "added " + sid}));
  EXPECT_EQ(other->take(), (Lines{"added " + sid}));
  expectFreshBuildAgrees();

  // Rename: the record changes for every reader, the rename notice (not the relation one) goes out.
  auto studyRoom = room(id);
  auto twin = room(id);
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { studyRoom->updateRoomName("Office", ok, fail); }));
  EXPECT_EQ(twin->roomModel()->name(), "Office");
  EXPECT_EQ(delegate->take(), (Lines{"rename " + sid + " Office"}));
  EXPECT_EQ(other->take(), (Lines{"rename " + sid + " Office"}));
  expectFreshBuildAgrees();

  // Place a device and a group.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { studyRoom->addDeviceWithDeviceId("light2", ok, fail); }));
  EXPECT_EQ(ids(studyRoom->deviceList()), (std::vector<std::string>{"light2"}));
  EXPECT_EQ(core.getDeviceInfoWithDevId("light2")->roomId(), id);
  EXPECT_EQ(lastPost("vanyx.m.device.relation.save"),
            (Value{{"parentId", id}, {"parentType", 4}, {"bizId", "light2"}, {"bizType", 6}}));
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { studyRoom->addGroupWithGroupId("9001", ok, fail); }));
  EXPECT_EQ(groupIds(studyRoom->groupList()), (std::vector<std::string>{"9001"}));
  EXPECT_EQ(delegate->take(), (Lines{"relation " + sid, "relation " + sid}));
  EXPECT_EQ(other->take(), (Lines{"relation " + sid, "relation " + sid}));
  expectFreshBuildAgrees();

  // Batch save: the room holds exactly the known items given; an unknown id is dropped before the call.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    studyRoom->saveBatchRoomRelationWithDeviceGroupList({"light1", "ghost", "9001"}, ok, fail);
  }));
  auto saved = lastPost("vanyx.m.device.relations.selected.save");
  EXPECT_EQ(kinds(saved["bizs"]), (std::vector<std::string>{"light1:6", "9001:5"}));
  EXPECT_EQ(saved["onlyParent"], true);
  EXPECT_EQ(ids(studyRoom->deviceList()), (std::vector<std::string>{"light1"}));
  EXPECT_TRUE(cache.getDeviceListWithRoomId(kKitchen).empty()) << "light1 left the kitchen";
  EXPECT_EQ(core.getDeviceInfoWithDevId("light2")->roomId(), 0);
  EXPECT_EQ(delegate->take(), (Lines{"relation " + sid}));
  expectFreshBuildAgrees();

  // Sort: the cache takes the cloud's order, and no notice goes out.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { studyRoom->sortDeviceRelationWithList({"9001", "light1"}, ok, fail); }));
  EXPECT_EQ(core.getGroupInfoWithGroupId(9001)->displayOrder(), 1);
  EXPECT_EQ(core.getDeviceInfoWithDevId("light1")->displayOrder(), 2);
  EXPECT_TRUE(delegate->take().empty());
  EXPECT_TRUE(other->take().empty());
  expectFreshBuildAgrees();
  EXPECT_EQ(core.getDeviceInfoWithDevId("light1")->displayOrder(), 2) << "the world kept the order";

  // Dismiss.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->removeHomeRoomWithRoomId(id, ok, fail); }));
  EXPECT_FALSE(cache.getRoomInfoWithHomeId(kCloudHome, id));
  EXPECT_FALSE(VanyxSmartRoom::roomWithRoomId(id, kCloudHome));
  EXPECT_EQ(delegate->take(), (Lines{"roomInfo", "removed " + sid}));
  EXPECT_EQ(other->take(), (Lines{"removed " + sid}));
  expectFreshBuildAgrees();
}

TEST_F(HomeRoomsTest, RelationListsAndRoomTagsGoOutAsTheCloudReadsThem) {
  // An id that is a cached device and, read as a number, a cached group travels as the device.
  cache.addDeviceModel(device("777"), kCloudHome);
  cache.addGroupModel(group("777"), kCloudHome);
  settle();
  EXPECT_EQ(VanyxRoomService::relationList({"777", "9001", "ghost", "light1"}),
            (Value{{{"id", "777"}, {"type", 6}}, {{"id", "9001"}, {"type", 5}}, {{"id", "light1"}, {"type", 6}}}));

  // Increase sends its ids unfiltered (the relation list still drops unknown ones); an empty list asks nothing.
  auto kitchen = room(kKitchen);
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { kitchen->increaseRoomRelationWithDeviceGroupList({"9001", "ghost"}, ok, fail); }));
  EXPECT_EQ(kinds(lastPost("m.wenra.group.room.relation.save")["bizs"]), (std::vector<std::string>{"9001:5"}));
  EXPECT_EQ(groupIds(kitchen->groupList()), (std::vector<std::string>{"9001"}));
  EXPECT_EQ(ids(kitchen->deviceList()), (std::vector<std::string>{"light1"}));
  // And out again, by its id as text.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { kitchen->removeGroupWithGroupId("9001", ok, fail); }));
  EXPECT_EQ(lastPost("vanyx.m.device.relation.delete"), (Value{{"parentId", kKitchen}, {"parentType", 4}, {"bizId", "9001"}, {"bizType", 5}}));
  EXPECT_TRUE(kitchen->groupList().empty());
  EXPECT_EQ(core.getGroupInfoWithGroupId(9001)->roomId(), 0);
  fixture.cloud().clearCalls();
  EXPECT_TRUE(succeeds([&](auto ok, auto fail) { kitchen->increaseRoomRelationWithDeviceGroupList({}, ok, fail); }));
  EXPECT_TRUE(fixture.cloud().calls().empty());

  // A batch save of nothing known still asks the cloud, with an empty list.
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { kitchen->saveBatchRoomRelationWithDeviceGroupList({"ghost"}, ok, fail); }));
  EXPECT_EQ(lastPost("vanyx.m.device.relations.selected.save")["bizs"], "[]");

  // Room tags: the tag id as decimal text in a one-element list, none for tag 0.
  struct TagCase {
    int64_t tag;
    const char* sent;
  };
  for (const auto& c : {TagCase{0, "[]"}, TagCase{12, R"(["12"])"}}) {
    ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->addHomeRoomWithName("Tagged", c.tag, ok, fail); }));
    EXPECT_EQ(lastPost("vanyx.m.room.add")["roomTagIds"], c.sent) << c.tag;
  }
}

TEST_F(HomeRoomsTest, RoomObjectsExistOnlyForCachedRoomsAndOutliveNothing) {
  EXPECT_FALSE(VanyxSmartRoom::roomWithRoomId(0, kCloudHome));
  EXPECT_FALSE(VanyxSmartRoom::roomWithRoomId(999, kCloudHome));
  // A room object released before the answer: its blocks still run once and the cache follows.
  auto outcome = run([&](auto ok, auto fail) { room(kHall)->addDeviceWithDeviceId("light2", ok, fail); });
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(ids(cache.getDeviceListWithRoomId(kHall)), (std::vector<std::string>{"light2"}));
}

TEST_F(HomeRoomsTest, APlacementWhoseOrderRefreshFailsIsStillApplied) {
  world.failApi("m.wenra.my.group.device.sort.list");
  auto hall = room(kHall);
  EXPECT_TRUE(run([&](auto ok, auto fail) { hall->addDeviceWithDeviceId("light2", ok, fail); }).succeeded);
  EXPECT_EQ(ids(hall->deviceList()), (std::vector<std::string>{"light2"}));
  EXPECT_EQ(delegate->take(), (Lines{"relation 502"}));
  world.restoreApi("m.wenra.my.group.device.sort.list");
  expectFreshBuildAgrees();
}

TEST_F(HomeRoomsTest, TheRoomListReplacesTheCachedRoomsAndTellsEveryHome) {
  auto second = VanyxSmartHome::homeWithHomeId(kCloudHome);
  second->setDelegate(other);
  world.addRoom(kCloudHome, {{"id", 503}, {"name", "Attic"}, {"displayOrder", 2}});
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { home->getRoomListWithSuccess(ok, fail); }));
  EXPECT_EQ(lastPost("vanyx.m.room.list"), (Value{{"gid", kCloudHome}}));
  ASSERT_EQ(home->roomList().size(), 3u);
  EXPECT_EQ(home->roomList()[2]->name(), "Attic");
  EXPECT_EQ(delegate->take(), (Lines{"roomInfo", "info"}));
  EXPECT_EQ(other->take(), (Lines{"info"}));
}

TEST_F(HomeRoomsTest, RoomSortKeepsOnlyCachedRoomsInAnswerOrder) {
  // The cloud knows a room the cache has not seen yet.
  world.addRoom(kCloudHome, {{"id", 503}, {"name", "Attic"}, {"displayOrder", 2}});
  auto rooms = home->roomList();
  auto zero = std::make_shared<VanyxSmartRoomModel>();  // room id 0 is left out of the request
  auto attic = std::make_shared<VanyxSmartRoomModel>();
  attic->setRoomId(503);
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) {
    home->sortRoomList({cache.getRoomInfoWithHomeId(kCloudHome, kHall), zero, attic, nullptr,
                        cache.getRoomInfoWithHomeId(kCloudHome, kKitchen)},
                       ok, fail);
  }));
  EXPECT_EQ(lastPost("vanyx.m.room.sort"), (Value{{"ids", {kHall, 503, kKitchen}}}));
  auto sorted = home->roomList();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0]->roomId(), kHall);
  EXPECT_EQ(sorted[1]->roomId(), kKitchen);
  EXPECT_EQ(sorted[1]->displayOrder(), 2);
  EXPECT_EQ(delegate->take(), (Lines{"roomInfo"}));
}

TEST_F(HomeRoomsTest, FailedCloudCallsLeaveCacheAndDelegatesAlone) {
  auto kitchen = room(kKitchen);
  struct FailCase {
    const char* api;
    std::function<void(VanyxSuccessHandler, VanyxFailureError)> start;
  };
  const std::vector<FailCase> cases = {
      {"vanyx.m.room.add", [&](auto ok, auto fail) { home->addHomeRoomWithName("Nope", ok, fail); }},
      {"vanyx.m.room.list", [&](auto ok, auto fail) { home->getRoomListWithSuccess(ok, fail); }},
      {"vanyx.m.room.dismiss", [&](auto ok, auto fail) { home->removeHomeRoomWithRoomId(kKitchen, ok, fail); }},
      {"vanyx.m.room.sort", [&](auto ok, auto fail) { home->sortRoomList(home->roomList(), ok, fail); }},
      {"vanyx.m.room.update", [&](auto ok, auto fail) { kitchen->updateRoomName("Nope", ok, fail); }},
      {"vanyx.m.device.relation.save", [&](auto ok, auto fail) { kitchen->addDeviceWithDeviceId("light2", ok, fail); }},
      {"vanyx.m.device.relation.save", [&](auto ok, auto fail) { kitchen->addGroupWithGroupId("9001", ok, fail); }},
      {"vanyx.m.device.relation.delete", [&](auto ok, auto fail) { kitchen->removeDeviceWithDeviceId("light1", ok, fail); }},
      {"vanyx.m.device.relations.selected.save",
       [&](auto ok, auto fail) { kitchen->saveBatchRoomRelationWithDeviceGroupList({"light2"}, ok, fail); }},
      {"vanyx.m.device.relation.sort", [&](auto ok, auto fail) { kitchen->sortDeviceRelationWithList({"light1"}, ok, fail); }},
      {"m.wenra.group.room.relation.save",
       [&](auto ok, auto fail) { kitchen->increaseRoomRelationWithDeviceGroupList({"light2"}, ok, fail); }},
  };
  const auto before = cachedRooms();
  for (const auto& c : cases) {
    world.failApi(c.api);
    auto outcome = run(c.start);
    world.restoreApi(c.api);
    EXPECT_FALSE(outcome.succeeded) << c.api;
    ASSERT_TRUE(outcome.error) << c.api;
    EXPECT_EQ(outcome.error->failureReason(), "SERVICE_BUSY") << c.api;
    EXPECT_EQ(cachedRooms(), before) << c.api;
    EXPECT_TRUE(delegate->take().empty()) << c.api;
  }
}

TEST_F(HomeRoomsTest, ARoomPictureIsPutWithExactlyTheSignedHeadersThenSet) {
  auto kitchen = room(kKitchen);
  const std::string png = "\x89PNG room";
  ASSERT_TRUE(succeeds([&](auto ok, auto fail) { kitchen->updateIcon(Bytes(png.begin(), png.end()), ok, fail); }));
  auto sign = fixture.cloud().callsTo("vanyx.m.storage.upload.sign");
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_EQ(sign[0].version, "3.0");
  const std::string fileName = sign[0].postData["uploadFileName"].get<std::string>();
  EXPECT_EQ(fileName.substr(fileName.size() - 4), ".png");
  EXPECT_EQ(sign[0].postData["biz"], "room");
  auto stored = fixture.cloud().storedUploads();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body, png);
  std::map<std::string, std::string> signedHeaders;
  for (const auto& [name, value] : stored[0].headers) {
    const bool transport = name == "host" || name == "content-length" || name.rfind("remote_", 0) == 0 ||
                           name.rfind("local_", 0) == 0;
    if (!transport) signedHeaders[name] = value;
  }
  EXPECT_EQ(signedHeaders, (std::map<std::string, std::string>{{"content-type", "image/png"}, {"x-vanyx-sign", "sig1"}}));
  // The cloud key became the room's picture, and the refreshed home detail brought it into the cache.
  EXPECT_EQ(lastPost("vanyx.m.room.background.update"), (Value{{"roomId", kKitchen}, {"background", "room/" + fileName}}));
  EXPECT_EQ(cache.getRoomInfoWithHomeId(kCloudHome, kKitchen)->iconUrl(), "room/" + fileName);
}

TEST_F(HomeRoomsTest, ARefusedOrPlainHttpUploadLeavesThePictureUnchanged) {
  auto kitchen = room(kKitchen);
  const Bytes png{1, 2, 3};
  fixture.cloud().setStorageStatus(403);
  EXPECT_FALSE(run([&](auto ok, auto fail) { kitchen->updateIcon(png, ok, fail); }).succeeded);
  fixture.cloud().setStorageStatus(200);
  world.setUploadSignAnswer({{"url", "http://127.0.0.1:1/storage/room/x.png"}, {"headers", Value::object()}, {"cloudKey", "room/x.png"}});
  auto refused = run([&](auto ok, auto fail) { kitchen->updateIcon(png, ok, fail); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, 1501);
  EXPECT_TRUE(fixture.cloud().callsTo("vanyx.m.room.background.update").empty());
  EXPECT_EQ(fixture.cloud().storedUploads().size(), 1u) << "only the refused upload reached the storage";
  EXPECT_TRUE(cache.getRoomInfoWithHomeId(kCloudHome, kKitchen)->iconUrl().empty());
}

}  // namespace
}  // namespace vanyx::hometest
