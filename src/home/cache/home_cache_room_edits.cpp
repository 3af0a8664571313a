// Room membership and order edits of the home cache: they place devices and groups in rooms, take them out,
// remove rooms and apply the cloud's order of a home's devices and groups. All run on the shared queue.
#include <algorithm>

#include "foundation/value_convert.h"
#include "home/cache/core_cache_store_access.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"

namespace vanyx {

namespace {

// Keeps a list free of repeats; an id already present holds its place.
void appendRoomIdIfAbsent(VanyxIdList& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Lists that become empty stay in the map, so a room does not lose its entry when its last member
// leaves.
void removeEverywhere(std::map<std::string, VanyxIdList>& relation, const std::string& id) {
  for (auto& [key, ids] : relation) std::erase(ids, id);
}

// Room entries carry their kind under "type" (6 device, 5 group).
int64_t entryKind(const Value& entry, const char* key) {
  // A missing kind reads as 0, which matches neither member kind, so callers pass over the entry.
  return entry.is_object() && entry.contains(key) ? vanyxsdk_toInt(entry[key]) : 0;
}

std::string roomEntryText(const Value& entry, const char* key) {
  // Ids are brought to text here because the room lists and the group store are keyed by text.
  return entry.is_object() && entry.contains(key) ? vanyxsdk_toString(entry[key]) : std::string();
}

int64_t entryInt(const Value& entry, const char* key) {
  return entry.is_object() && entry.contains(key) ? vanyxsdk_toInt(entry[key]) : 0;
}

}  // namespace

void VanyxHomeCacheService::addRoomDeviceRelationWithDeviceId(std::string devId, int64_t homeId, int64_t roomId) {
  runOnQueue([this, devId = std::move(devId), homeId, roomId] {
    // The record is updated only if cached, but the id is filed in either case, so the relation
    // may exist before the record does.
    if (auto model = coreCacheService().getDeviceInfoWithDevId(devId)) {
      model->setHomeId(homeId);
      model->setRoomId(roomId);
    }
    // The id leaves the target room as well, so it ends up last there: adding a to [a, b, c] gives
    // [b, c, a]. Removing first also keeps a device in one room at most.
    removeEverywhere(roomDeviceRelation_, devId);
    appendRoomIdIfAbsent(roomDeviceRelation_[vanyxsdk_homeKey(roomId)], devId);
  });
}

void VanyxHomeCacheService::addRoomGroupRelationWithGroupId(int64_t groupId, int64_t homeId, int64_t roomId) {
  runOnQueue([this, groupId, homeId, roomId] {
    // The group lists hold ids as decimal text, so 12 is filed as "12".
    const std::string key = vanyxsdk_homeKey(groupId);
    if (auto group = coreCacheService().getGroupInfoWithGroupId(groupId)) {
      group->setHomeId(homeId);
      group->setRoomId(roomId);
    }
    removeEverywhere(roomGroupRelation_, key);
    appendRoomIdIfAbsent(roomGroupRelation_[vanyxsdk_homeKey(roomId)], key);
  });
}

void VanyxHomeCacheService::removeRoomDeviceRelationWithDevId(std::string devId, int64_t /*roomId*/) {
  runOnQueue([this, devId = std::move(devId)] {
    // The room argument is not used: the device leaves whichever room lists it, and room id 0
    // marks its record as having no room.
    if (auto model = coreCacheService().getDeviceInfoWithDevId(devId)) model->setRoomId(0);
    removeEverywhere(roomDeviceRelation_, devId);
  });
}

void VanyxHomeCacheService::removeRoomGroupRelationWithGroupId(int64_t groupId, int64_t /*roomId*/) {
  runOnQueue([this, groupId] {
    if (auto group = coreCacheService().getGroupInfoWithGroupId(groupId)) group->setRoomId(0);
    removeEverywhere(roomGroupRelation_, vanyxsdk_homeKey(groupId));
  });
}

void VanyxHomeCacheService::removeRoom(int64_t /*homeId*/, int64_t roomId) {
  runOnQueue([this, roomId] {
    const std::string key = vanyxsdk_homeKey(roomId);
    // The home argument is not needed, since the room key is taken out of the room list of
    // whichever home holds it.
    removeEverywhere(homeRoomRelation_, key);
    roomDeviceRelation_.erase(key);
    roomGroupRelation_.erase(key);
    roomData_.erase(key);
  });
}

void VanyxHomeCacheService::updateRoomRelationWithDeviceGroupList(Value entries, int64_t roomId) {
  runOnQueue([this, entries = std::move(entries), roomId] {
    auto& core = coreCacheService();
    VanyxCoreCacheStoreAccess stores(core);
    const std::string roomKey = vanyxsdk_homeKey(roomId);
    // Former members are reset to room 0 before the entries are applied, so that those still
    // listed get the room back. With a and b in room 7 and entries b and c, a ends at 0 while b
    // and c end at 7.
    for (const auto& id : roomDeviceRelation_[roomKey]) {
      if (auto model = core.getDeviceInfoWithDevId(id)) model->setRoomId(0);
    }
    auto groups = stores.groupData();
    for (const auto& id : roomGroupRelation_[roomKey]) {
      if (auto g = groups.find(id); g != groups.end()) g->second->setRoomId(0);
    }
    applyRoomEntries(entries, roomId, true);
  });
}

void VanyxHomeCacheService::updateRoomRelationWithDeviceGroupList(Value entries, int64_t roomId,
                                                                  std::function<void()> completion) {
  runOnQueue([this, entries = std::move(entries), roomId, completion = std::move(completion)] {
    // This form neither resets the former members' room ids nor takes the new ones out of other
    // rooms.
    applyRoomEntries(entries, roomId, false);
    // The completion is handed to the main queue after both lists are in place, so it can read the
    // new state.
    if (completion) mainQueue()->async(completion);
  });
}

// Sets the room's lists to the entries' ids in order; the records of cached members take the room and the
// entry's order. With `takeOutOfOtherRooms`, each member leaves every other room's list first.
void VanyxHomeCacheService::applyRoomEntries(const Value& entries, int64_t roomId, bool takeOutOfOtherRooms) {
  auto& core = coreCacheService();
  VanyxCoreCacheStoreAccess stores(core);
  auto groups = stores.groupData();
  VanyxIdList devices;
  VanyxIdList groupIds;
  // Anything but an array counts as no entries, which leaves the room with two empty lists.
  for (const Value& entry : entries.is_array() ? entries : Value::array()) {
    const int64_t kind = entryKind(entry, "type");
    const std::string id = roomEntryText(entry, "id");
    const int64_t order = entryInt(entry, "displayOrder");
    if (kind == 6) {
      if (takeOutOfOtherRooms) removeEverywhere(roomDeviceRelation_, id);
      if (auto model = core.getDeviceInfoWithDevId(id)) {
        model->setDisplayOrder(order);
        model->setRoomId(roomId);
      }
      // Ids are listed even when no record is cached; the room readers skip an id they cannot
      // resolve.
      devices.push_back(id);
    } else if (kind == 5) {
      if (takeOutOfOtherRooms) removeEverywhere(roomGroupRelation_, id);
      if (auto g = groups.find(id); g != groups.end()) {
        g->second->setDisplayOrder(order);
        g->second->setRoomId(roomId);
      }
      groupIds.push_back(id);
    }
  }
  const std::string roomKey = vanyxsdk_homeKey(roomId);
  // Both lists replace the old ones in one go, after the removals above, so those removals cannot
  // touch the new content.
  roomDeviceRelation_[roomKey] = std::move(devices);
  roomGroupRelation_[roomKey] = std::move(groupIds);
}

void VanyxHomeCacheService::increaseRoomRelationWithDeviceGroupList(Value entries, int64_t roomId) {
  runOnQueue([this, entries = std::move(entries), roomId] {
    auto& core = coreCacheService();
    VanyxCoreCacheStoreAccess stores(core);
    auto groups = stores.groupData();
    const std::string roomKey = vanyxsdk_homeKey(roomId);
    // Work goes on in copies because removeEverywhere changes the stored lists. With [a, b] in
    // this room and c in another, entries b and c give [a, b, c] here and take c out of the other
    // room.
    VanyxIdList devices = roomDeviceRelation_[roomKey];
    VanyxIdList groupIds = roomGroupRelation_[roomKey];
    for (const Value& entry : entries.is_array() ? entries : Value::array()) {
      const int64_t kind = entryKind(entry, "type");
      const std::string id = roomEntryText(entry, "id");
      const int64_t order = entryInt(entry, "displayOrder");
      if (kind == 6) {
        // A member already here keeps its place in the list but still takes the entry's order
        // below.
        if (std::find(devices.begin(), devices.end(), id) == devices.end()) {
          removeEverywhere(roomDeviceRelation_, id);
          devices.push_back(id);
        }
        if (auto model = core.getDeviceInfoWithDevId(id)) {
          model->setDisplayOrder(order);
          model->setRoomId(roomId);
        }
      } else if (kind == 5) {
        if (std::find(groupIds.begin(), groupIds.end(), id) == groupIds.end()) {
          removeEverywhere(roomGroupRelation_, id);
          groupIds.push_back(id);
        }
        if (auto g = groups.find(id); g != groups.end()) {
          g->second->setDisplayOrder(order);
          g->second->setRoomId(roomId);
        }
      }
    }
    roomDeviceRelation_[roomKey] = std::move(devices);
    roomGroupRelation_[roomKey] = std::move(groupIds);
  });
}

void VanyxHomeCacheService::updateDeviceOrGroupOrder(Value orders, int64_t homeId) {
  runOnQueue([this, orders = std::move(orders), homeId] {
    auto& core = coreCacheService();
    VanyxCoreCacheStoreAccess stores(core);
    auto groups = stores.groupData();
    // The lists of the home's rooms are dropped and refilled from the orders, so a room that no
    // entry names ends up without a list. The new lists follow the sequence of the entries, not
    // their display order values.
    if (auto it = homeRoomRelation_.find(vanyxsdk_homeKey(homeId)); it != homeRoomRelation_.end()) {
      for (const auto& roomKey : it->second) {
        roomGroupRelation_.erase(roomKey);
        roomDeviceRelation_.erase(roomKey);
      }
    }
    for (const Value& entry : orders.is_array() ? orders : Value::array()) {
      const int64_t kind = entryKind(entry, "bizType");
      if (kind != 5 && kind != 6) continue;
      const std::string id = roomEntryText(entry, "bizId");
      const int64_t displayOrder = entryInt(entry, "displayOrder");
      const int64_t homeDisplayOrder = entryInt(entry, "homeDisplayOrder");
      VanyxDeviceModelPtr device = kind == 6 ? core.getDeviceInfoWithDevId(id) : nullptr;
      VanyxGroupModelPtr group;
      if (kind == 5) {
        if (auto g = groups.find(id); g != groups.end()) group = g->second;
      }
      if (device) {
        device->setDisplayOrder(displayOrder);
        device->setHomeDisplayOrder(homeDisplayOrder);
        device->setHomeId(homeId);
      }
      if (group) {
        group->setDisplayOrder(displayOrder);
        group->setHomeDisplayOrder(homeDisplayOrder);
        group->setHomeId(homeId);
      }
      const int64_t roomId = entryInt(entry, "roomId");
      // Without a valid room the record keeps its room id and gets only the order and home values;
      // the id joins no list.
      if (roomId < 1) continue;
      // The room id may come as text or as a number: it is filed under its decimal text, as every reader
      // of the room lists expects.
      const std::string roomKey = vanyxsdk_homeKey(roomId);
      if (device) device->setRoomId(roomId);
      if (group) group->setRoomId(roomId);
      (kind == 6 ? roomDeviceRelation_ : roomGroupRelation_)[roomKey].push_back(id);
    }
  });
}

}  // namespace vanyx
