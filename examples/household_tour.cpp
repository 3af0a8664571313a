/*
 * Prints the rooms and members of one home, stopping with false at the first list that cannot be
 * fetched. The two lists arrive differently: the room request only signals success and the rooms
 * are then read from the home object, while the members are handed to the callback.
 */
#include "household_tour.h"

#include <string>
#include <vector>

#include <vanyxsdk/home/api/smart_home.h>

#include "example_support.h"

namespace vanyx::example {

bool tourHousehold(int64_t homeId) {
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  if (!home) {
    say("no home object for home " + std::to_string(homeId));
    return false;
  }
  auto failure = await("listing the home's rooms", [&](auto ok, auto fail) { home->getRoomListWithSuccess(ok, fail); });
  if (!failure.empty()) {
    say("the room list failed: " + failure);
    return false;
  }
  const auto rooms = home->roomList();
  say("the home has " + std::to_string(rooms.size()) + " room(s)");
  for (const auto& room : rooms) say("  room " + room->name() + " [" + std::to_string(room->roomId()) + "]");

  std::vector<VanyxHomeMemberPtr> members;
  failure = await("listing the home's members", [&](auto ok, auto fail) {
    home->getHomeMemberListWithSuccess(
        [&members, ok](const std::vector<VanyxHomeMemberPtr>& list) {
          // Copied out before ok() wakes the waiting thread, so members is complete when it is
          // printed. An empty list is printed as 0 members and still counts as success.
          members = list;
          ok();
        },
        fail);
  });
  if (!failure.empty()) {
    say("the member list failed: " + failure);
    return false;
  }
  say("the home has " + std::to_string(members.size()) + " member(s)");
  for (const auto& member : members) {
    say("  member " + member->name() + " (" + member->userName() + ")" + (member->isAdmin() ? ", administrator" : ""));
  }
  return true;
}

}  // namespace vanyx::example
