#include <atomic>

#include <gtest/gtest.h>

#include "home/api/smart_home.h"
#include "home_test_support.h"

namespace vanyx {
namespace {

using hometest::device;
using hometest::group;

class RoomEditsTest : public hometest::HomeCacheTestBase {
 protected:
  void SetUp() override {
    cache.updateDeviceList({device("d1"), device("d2"), device("d3")}, 1);
    cache.updateGroupList({group("40")}, 1);
    cache.updateRoomList({VanyxSmartRoomModel::modelWithJSON({{"id", 100}, {"name", "A"}}),
                          VanyxSmartRoomModel::modelWithJSON({{"id", 200}, {"name", "B"}})},
                         1);
  }
  using Ids = std::vector<std::string>;
  static Value entry(int type, const std::string& id, Value order) { return {{"type", type}, {"id", id}, {"displayOrder", order}}; }
};

TEST_F(RoomEditsTest, PlacingOneDeviceMovesItBetweenRooms) {
  cache.addRoomDeviceRelationWithDeviceId("d1", 1, 100);
  cache.addRoomDeviceRelationWithDeviceId("d1", 1, 200);
  cache.addRoomDeviceRelationWithDeviceId("d1", 1, 200);
  EXPECT_EQ(cache.roomDeviceIds(100), Ids{});
  EXPECT_EQ(cache.roomDeviceIds(200), Ids{"d1"});
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->roomId(), 200);
  cache.addRoomGroupRelationWithGroupId(40, 1, 100);
  cache.removeRoomGroupRelationWithGroupId(40, 999);
  cache.removeRoomDeviceRelationWithDevId("d1", 999);
  EXPECT_EQ(cache.roomGroupIds(100), Ids{});
  EXPECT_EQ(cache.roomDeviceIds(200), Ids{});
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->roomId(), 0);
  EXPECT_EQ(core.getGroupInfoWithGroupId(40)->roomId(), 0);
}

TEST_F(RoomEditsTest, ReplacingMembersWithAndWithoutTakingThemOutOfOtherRooms) {
  cache.addRoomDeviceRelationWithDeviceId("d1", 1, 100);
  // The completion form leaves the device in its former room as well.
  std::atomic<bool> done{false};
  cache.updateRoomRelationWithDeviceGroupList({entry(6, "d1", 3), entry(4, "room", 0), entry(5, "40", "2")}, 200,
                                              [&] { done = true; });
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(cache.roomDeviceIds(100), Ids{"d1"});
  EXPECT_EQ(cache.roomDeviceIds(200), Ids{"d1"});
  EXPECT_EQ(cache.roomGroupIds(200), Ids{"40"});
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->displayOrder(), 3);
  EXPECT_EQ(core.getGroupInfoWithGroupId(40)->displayOrder(), 2);
  // The plain form takes members out of other rooms; an empty list empties the room and clears roomId.
  cache.updateRoomRelationWithDeviceGroupList({entry(6, "d1", 1), entry(6, "d2", 2)}, 100);
  EXPECT_EQ(cache.roomDeviceIds(200), Ids{});
  EXPECT_EQ(cache.roomDeviceIds(100), (Ids{"d1", "d2"}));
  cache.updateRoomRelationWithDeviceGroupList(Value::array(), 100);
  EXPECT_EQ(cache.roomDeviceIds(100), Ids{});
  EXPECT_EQ(core.getDeviceInfoWithDevId("d2")->roomId(), 0);
}

TEST_F(RoomEditsTest, AddingMembersKeepsOneEntryAndUpdatesOrder) {
  cache.increaseRoomRelationWithDeviceGroupList(Value::array({entry(6, "d1", 1)}), 100);
  cache.increaseRoomRelationWithDeviceGroupList({entry(6, "d1", 7), entry(6, "d2", 8)}, 100);
  EXPECT_EQ(cache.roomDeviceIds(100), (Ids{"d1", "d2"}));
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->displayOrder(), 7);
  cache.removeRoom(1, 100);
  EXPECT_TRUE(cache.getDeviceListWithRoomId(100).empty());
  EXPECT_EQ(core.getDeviceInfoWithDevId("d1")->roomId(), 100);  // records keep their room
  EXPECT_EQ(cache.getRoomListWithHomeId(1).size(), 1u);
}

TEST_F(RoomEditsTest, SortListOrdersRoomsAndNormalisesRoomIds) {
  cache.addRoomDeviceRelationWithDeviceId("d3", 1, 100);
  cache.updateDeviceOrGroupOrder(
      {{{"bizId", "d2"}, {"bizType", 6}, {"roomId", "200"}, {"displayOrder", 2}, {"homeDisplayOrder", "5"}},
       {{"bizId", "d1"}, {"bizType", 6}, {"roomId", 200}, {"displayOrder", 1}, {"homeDisplayOrder", 4}},
       {{"bizId", "d3"}, {"bizType", "6"}, {"roomId", 0}, {"displayOrder", 9}, {"homeDisplayOrder", 9}},
       {{"bizId", "40"}, {"bizType", 5}, {"roomId", 100}, {"displayOrder", 1}, {"homeDisplayOrder", 3}},
       {{"bizId", "x"}, {"bizType", 4}, {"roomId", 100}}},
      1);
  EXPECT_EQ(cache.roomDeviceIds(200), (Ids{"d2", "d1"}));  // in sort-list order, text and number alike
  EXPECT_EQ(cache.roomDeviceIds(100), Ids{});              // room lists of the home are rebuilt
  EXPECT_EQ(cache.roomGroupIds(100), Ids{"40"});
  auto d3 = core.getDeviceInfoWithDevId("d3");
  EXPECT_EQ(d3->homeDisplayOrder(), 9);
  EXPECT_EQ(d3->roomId(), 100);  // no room in the entry: it keeps the room it had
  EXPECT_EQ(core.getDeviceInfoWithDevId("d2")->homeDisplayOrder(), 5);
}

struct RoomDelegate : VanyxSmartHomeDelegate {
  std::mutex m;
  std::vector<std::string> calls;
  void homeRoomRelationUpdate(VanyxSmartHome&, const VanyxRoomModelPtr& room) override {
    std::lock_guard l(m);
    calls.push_back("relation " + (room ? room->name() : std::string("null")));
  }
  void homeRoomInfoUpdate(VanyxSmartHome&, const VanyxRoomModelPtr& room) override {
    std::lock_guard l(m);
    calls.push_back("info " + (room ? room->name() : std::string("null")));
  }
};

TEST_F(RoomEditsTest, RoomEditReachesTheHomeDelegate) {
  auto home = VanyxSmartHome::homeWithHomeId(1);
  auto other = VanyxSmartHome::homeWithHomeId(2);
  auto delegate = std::make_shared<RoomDelegate>();
  auto otherDelegate = std::make_shared<RoomDelegate>();
  home->setDelegate(delegate);
  home->setDelegate(delegate);  // observers are registered once
  other->setDelegate(otherDelegate);
  cache.addRoomDeviceRelationWithDeviceId("d1", 1, 200);
  // The room object posts its notice once the cache holds the edit.
  VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationRoomRelation", {{"homeId", 1}, {"roomId", 200}});
  VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationRoomRename", {{"homeId", "1"}, {"roomId", 555}});
  settle();
  EXPECT_EQ(cache.getDeviceListWithRoomId(200)[0]->devId(), "d1");
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"relation B", "info null"}));
  EXPECT_TRUE(otherDelegate->calls.empty());
}

}  // namespace
}  // namespace vanyx
