// The manager's per-room device and group lists: a room's records from the home cache, kept when the last
// catalogue fetch offered them for that purpose. Local data only; answered at once.
#include <algorithm>

#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "home/api/smart_room.h"
#include "scene/smart_scene_manager.h"

namespace vanyx {

namespace {

bool roomListOffers(const std::vector<std::string>& offered, const std::string& id) {
  return std::find(offered.begin(), offered.end(), id) != offered.end();
}

}  // namespace

VanyxSceneDeviceList VanyxSmartSceneManager::roomDevicesOffered(int64_t roomId, const IdArray& array) {
  std::vector<std::string> offered;
  {
    std::lock_guard lock(mutex_);
    offered = array.ids;
  }
  // The home cache finds a room by its id alone.
  auto room = VanyxSmartRoom::roomWithRoomId(roomId, 0);
  if (!room) return {};
  auto devices = room->deviceList();
  // Stable, so devices of equal display order keep the room's own order.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return a->displayOrder() < b->displayOrder();
  });
  VanyxSceneDeviceList kept;
  for (auto& device : devices) {
    if (device && roomListOffers(offered, device->devId())) kept.push_back(std::move(device));
  }
  return kept;
}

VanyxSceneDeviceList VanyxSmartSceneManager::getConditionDeviceListWithRoomId(int64_t roomId) {
  return roomDevicesOffered(roomId, conditionData_);
}

VanyxSceneDeviceList VanyxSmartSceneManager::statusConditionDeviceListWithRoomId(int64_t roomId) {
  return roomDevicesOffered(roomId, statusConditionData_);
}

VanyxSceneDeviceList VanyxSmartSceneManager::getActionDeviceListWithRoomId(int64_t roomId) {
  return roomDevicesOffered(roomId, actionData_);
}

VanyxSceneGroupList VanyxSmartSceneManager::getActionGroupListWithRoomId(int64_t roomId) {
  const std::vector<std::string> offered = groupData();
  auto room = VanyxSmartRoom::roomWithRoomId(roomId, 0);
  if (!room) return {};
  VanyxSceneGroupList kept;
  for (auto& group : room->groupList()) {
    if (group && roomListOffers(offered, group->groupId())) kept.push_back(std::move(group));
  }
  return kept;
}

}  // namespace vanyx
