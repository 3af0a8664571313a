/*
 * Keeps the home side's homes, rooms and id relations, and answers reads by joining those
 * relations with the device, group and mesh records held by the core cache. Both caches share one
 * serial queue: writes are queued on it and return at once, reads wait on it, so a read sees the
 * writes queued before it. The list updates reach the core cache's stores directly and file the
 * ids themselves. The add calls for devices and groups go through the core cache, which reports
 * back through the delegate methods, and those file the ids.
 */
#include "home/cache/home_cache_service.h"

#include <algorithm>
#include <set>
#include <mutex>

#include <fmt/format.h>

#include "foundation/never_destroyed.h"
#include "foundation/model_mapper.h"
#include "foundation/safe_id.h"
#include "foundation/value_convert.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "home/cache/core_cache_store_access.h"
#include "home/cache/group_record.h"
#include "home/cache/home_topics.h"
#include "home/cache/share_cache.h"
#include "home/api/device_model_home.h"

namespace vanyx {

namespace {

void appendIfAbsent(VanyxIdList& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

bool removeFrom(VanyxIdList& list, const std::string& id) {
  auto before = list.size();
  std::erase(list, id);
  return list.size() != before;
}

// Stores a freshly built record: when the core cache holds another record of the id, that shared record
// takes the fresh values (so every holder of it sees them) and stays the one cached.
void storeDevice(VanyxCoreCacheStoreAccess& stores, const std::unordered_map<std::string, VanyxDeviceModelPtr>& before,
                 const VanyxDeviceModelPtr& fresh) {
  // `before` has to be a copy taken ahead of the removal of the home's old devices. Looked up in
  // the live store, the old record would already be gone, and code still holding it would miss the
  // fresh values.
  auto it = before.find(fresh->devId());
  if (it != before.end() && it->second != fresh) {
    VanyxSmartDeviceModel::modelSchema().copy(*fresh, *it->second);
    stores.putDevice(it->second);
  } else {
    stores.putDevice(fresh);
  }
}

}  // namespace

// Text form under which homes, rooms and groups are filed, for example 42 becomes "42". Writers
// and readers must both use it, or lookups miss.
std::string vanyxsdk_homeKey(int64_t id) { return fmt::format("{}", id); }

VanyxHomeCacheService& VanyxHomeCacheService::sharedInstance() { return *sharedPtr(); }

std::shared_ptr<VanyxHomeCacheService> VanyxHomeCacheService::sharedPtr() {
  static NeverDestroyed<std::shared_ptr<VanyxHomeCacheService>> instance([] {
    std::shared_ptr<VanyxHomeCacheService> service(new VanyxHomeCacheService());
    auto& core = VanyxCoreCacheService::sharedInstance();
    core.setDelegate(service);
    // The core cache runs its own cache work on this queue too. addDeviceModel and addGroupModel
    // rely on that to queue a follow-up that runs after the core's write.
    core.setCacheHandlerQueue(service->serialQueue_);
    return service;
  }());
  return *instance;
}

VanyxHomeCacheService::VanyxHomeCacheService()
    : serialQueue_(DispatchQueue::create(kVPHomeDeviceServiceQueueName)),
      delayedCalls_(std::make_unique<DelayedCalls>()) {}

VanyxHomeCacheService::~VanyxHomeCacheService() = default;

std::shared_ptr<VanyxHomeService> VanyxHomeCacheService::homeService() {
  // A mutex of its own guards the lazy creation, so callers need not go through the queue.
  std::lock_guard lock(serviceMutex_);
  if (!homeService_) homeService_ = std::make_shared<VanyxHomeService>();
  return homeService_;
}

// Returns without waiting for the task, so tasks must own what they use; callers move or copy
// their arguments into the lambda.
void VanyxHomeCacheService::runOnQueue(std::function<void()> task) const { serialQueue_->async(std::move(task)); }

// Blocks the caller until the tasks queued earlier and the read itself are done, which is why the
// readers below may capture locals by reference. The result starts value-initialised and is filled
// on the queue.
template <class T>
T VanyxHomeCacheService::readOnQueue(const std::function<T()>& read) const {
  T result{};
  serialQueue_->sync([&] { result = read(); });
  return result;
}

// ---- reads ----

std::vector<VanyxHomeModelPtr> VanyxHomeCacheService::getHomeList() const {
  auto list = readOnQueue<std::vector<VanyxHomeModelPtr>>([this] {
    std::vector<VanyxHomeModelPtr> homes;
    for (const auto& [key, home] : homeData_) homes.push_back(home);
    return homes;
  });
  // Sorting works on the copied list off the queue; homes with equal display order keep the order
  // in which the map gave them.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->displayOrder() < b->displayOrder(); });
  return list;
}

VanyxHomeModelPtr VanyxHomeCacheService::getHomeInfoWithHomeId(int64_t homeId) const {
  return readOnQueue<VanyxHomeModelPtr>([&] {
    auto it = homeData_.find(vanyxsdk_homeKey(homeId));
    return it == homeData_.end() ? nullptr : it->second;
  });
}

std::vector<VanyxRoomModelPtr> VanyxHomeCacheService::getRoomListWithHomeId(int64_t homeId) const {
  auto list = readOnQueue<std::vector<VanyxRoomModelPtr>>([&] {
    std::vector<VanyxRoomModelPtr> rooms;
    auto it = homeRoomRelation_.find(vanyxsdk_homeKey(homeId));
    if (it == homeRoomRelation_.end()) return rooms;
    for (const auto& key : it->second) {
      if (auto room = roomData_.find(key); room != roomData_.end()) rooms.push_back(room->second);
    }
    return rooms;
  });
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a->displayOrder() < b->displayOrder(); });
  return list;
}

VanyxRoomModelPtr VanyxHomeCacheService::getRoomInfoWithHomeId(int64_t /*homeId*/, int64_t roomId) const {
  return readOnQueue<VanyxRoomModelPtr>([&] {
    auto it = roomData_.find(vanyxsdk_homeKey(roomId));
    return it == roomData_.end() ? nullptr : it->second;
  });
}

std::vector<VanyxDeviceModelPtr> VanyxHomeCacheService::getDeviceListWithHomeId(int64_t homeId) const {
  auto& core = coreCacheService();
  auto list = readOnQueue<std::vector<VanyxDeviceModelPtr>>([&] {
    std::vector<VanyxDeviceModelPtr> devices;
    auto it = homeDeviceRelation_.find(vanyxsdk_homeKey(homeId));
    if (it == homeDeviceRelation_.end()) return devices;
    for (const auto& id : it->second) {
      auto model = core.getDeviceInfoWithDevId(id);
      // Local devices are left out here; getLocalDeviceListWithHomeId returns those.
      if (model && !vanyxsdk_isLocalDevice(*model)) devices.push_back(model);
    }
    return devices;
  });
  std::vector<std::pair<double, VanyxDeviceModelPtr>> keyed;
  // The time is read once per device before sorting. The records are shared and could change while
  // the sort runs off the queue, and a comparison that changes its answer midway breaks
  // std::stable_sort. The pointer is moved inside emplace_back, after the time has been read.
  for (auto& m : list) keyed.emplace_back(m->activeTime(), std::move(m));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  list.clear();
  for (auto& [t, m] : keyed) list.push_back(std::move(m));
  return list;
}

std::vector<VanyxDeviceModelPtr> VanyxHomeCacheService::getLocalDeviceListWithHomeId(int64_t homeId) const {
  auto& core = coreCacheService();
  return readOnQueue<std::vector<VanyxDeviceModelPtr>>([&] {
    std::vector<VanyxDeviceModelPtr> devices;
    auto it = homeLocalDeviceRelation_.find(vanyxsdk_homeKey(homeId));
    if (it == homeLocalDeviceRelation_.end()) return devices;
    for (const auto& id : it->second) {
      auto model = core.getDeviceInfoWithDevId(id);
      if (model && vanyxsdk_isLocalDevice(*model)) devices.push_back(model);
    }
    return devices;
  });
}

std::vector<VanyxGroupModelPtr> VanyxHomeCacheService::getGroupListWithHomeId(int64_t homeId) const {
  VanyxCoreCacheStoreAccess stores(coreCacheService());
  auto list = readOnQueue<std::vector<VanyxGroupModelPtr>>([&] {
    std::vector<VanyxGroupModelPtr> groups;
    auto it = homeGroupRelation_.find(vanyxsdk_homeKey(homeId));
    if (it == homeGroupRelation_.end()) return groups;
    // One copy of the group map serves the whole loop, so the core cache's lock is taken once and
    // not per id.
    auto data = stores.groupData();
    for (const auto& id : it->second) {
      if (auto g = data.find(id); g != data.end()) groups.push_back(g->second);
    }
    return groups;
  });
  std::vector<std::pair<int64_t, VanyxGroupModelPtr>> keyed;
  // Times are read once ahead of the sort, for the same reason as in getDeviceListWithHomeId; the
  // latest group comes first.
  for (auto& g : list) keyed.emplace_back(g->time(), std::move(g));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  list.clear();
  for (auto& [t, g] : keyed) list.push_back(std::move(g));
  return list;
}

std::vector<VanyxDeviceModelPtr> VanyxHomeCacheService::getDeviceListWithRoomId(int64_t roomId) const {
  auto& core = coreCacheService();
  return readOnQueue<std::vector<VanyxDeviceModelPtr>>([&] {
    std::vector<VanyxDeviceModelPtr> devices;
    auto it = roomDeviceRelation_.find(vanyxsdk_homeKey(roomId));
    if (it == roomDeviceRelation_.end()) return devices;
    // The order of the room's list is the order of the result; applyRoomEntries and
    // updateDeviceOrGroupOrder set it. Local and other devices are both returned.
    for (const auto& id : it->second) {
      if (auto model = core.getDeviceInfoWithDevId(id)) devices.push_back(model);
    }
    return devices;
  });
}

std::vector<VanyxGroupModelPtr> VanyxHomeCacheService::getGroupListWithRoomId(int64_t roomId) const {
  VanyxCoreCacheStoreAccess stores(coreCacheService());
  return readOnQueue<std::vector<VanyxGroupModelPtr>>([&] {
    std::vector<VanyxGroupModelPtr> groups;
    auto it = roomGroupRelation_.find(vanyxsdk_homeKey(roomId));
    if (it == roomGroupRelation_.end()) return groups;
    auto data = stores.groupData();
    for (const auto& id : it->second) {
      if (auto g = data.find(id); g != data.end()) groups.push_back(g->second);
    }
    return groups;
  });
}

std::optional<std::vector<VanyxOtaModelPtr>> VanyxHomeCacheService::getHomeDeviceOTARelationWithHomeId(
    int64_t homeId) const {
  return readOnQueue<std::optional<std::vector<VanyxOtaModelPtr>>>(
      [&]() -> std::optional<std::vector<VanyxOtaModelPtr>> {
        auto it = homedDviceOtaRelation_.find(vanyxsdk_homeKey(homeId));
        // No value means that no OTA list is filed for the home, while an empty list means one was
        // filed without entries.
        if (it == homedDviceOtaRelation_.end()) return std::nullopt;
        return it->second;
      });
}

std::unordered_map<std::string, Value> VanyxHomeCacheService::getGroupProductData() const {
  VanyxCoreCacheStoreAccess stores(coreCacheService());
  return readOnQueue<std::unordered_map<std::string, Value>>([&] { return stores.groupProductData(); });
}

bool VanyxHomeCacheService::hasHomeCache(int64_t homeId) const {
  // Tests for the key, not for devices: updateDeviceList files an empty list for a home with no
  // devices, and such a home counts as cached.
  return readOnQueue<bool>([&] { return homeDeviceRelation_.count(vanyxsdk_homeKey(homeId)) > 0; });
}

VanyxMeshModelPtr VanyxHomeCacheService::getMeshModelWithHomeId(int64_t homeId, int64_t meshType) const {
  VanyxCoreCacheStoreAccess stores(coreCacheService());
  return readOnQueue<VanyxMeshModelPtr>([&]() -> VanyxMeshModelPtr {
    for (const auto& [id, mesh] : stores.meshData()) {
      if (mesh->homeId() == homeId && mesh->meshType() == meshType) return mesh;
    }
    return nullptr;
  });
}

VanyxMeshModelPtr VanyxHomeCacheService::getMeshModelWithHomeId(int64_t homeId, bool isSigMesh) const {
  // A typed mesh, 2 for SIG and 1 otherwise, takes precedence. The cast picks the int64_t
  // overload; a plain int would convert equally well to int64_t and bool, which is ambiguous.
  if (auto typed = getMeshModelWithHomeId(homeId, static_cast<int64_t>(isSigMesh ? 2 : 1))) return typed;
  VanyxCoreCacheStoreAccess stores(coreCacheService());
  return readOnQueue<VanyxMeshModelPtr>([&]() -> VanyxMeshModelPtr {
    for (const auto& [id, mesh] : stores.meshData()) {
      // A mesh of type 0 is told apart by its app key: with one it counts as SIG, without one as
      // the other kind. For isSigMesh true and a key present, empty() is false, false differs from
      // true, and the mesh matches.
      if (mesh->homeId() == homeId && mesh->meshType() == 0 && mesh->appKey().empty() != isSigMesh) return mesh;
    }
    return nullptr;
  });
}

VanyxIdList VanyxHomeCacheService::homeDeviceIds(int64_t homeId) const {
  return readOnQueue<VanyxIdList>([&] {
    auto it = homeDeviceRelation_.find(vanyxsdk_homeKey(homeId));
    return it == homeDeviceRelation_.end() ? VanyxIdList{} : it->second.ids();
  });
}

VanyxIdList VanyxHomeCacheService::roomDeviceIds(int64_t roomId) const {
  return readOnQueue<VanyxIdList>([&] {
    auto it = roomDeviceRelation_.find(vanyxsdk_homeKey(roomId));
    return it == roomDeviceRelation_.end() ? VanyxIdList{} : it->second;
  });
}

VanyxIdList VanyxHomeCacheService::roomGroupIds(int64_t roomId) const {
  return readOnQueue<VanyxIdList>([&] {
    auto it = roomGroupRelation_.find(vanyxsdk_homeKey(roomId));
    return it == roomGroupRelation_.end() ? VanyxIdList{} : it->second;
  });
}

std::optional<VanyxIdList> VanyxHomeCacheService::homeRoomIds(int64_t homeId) const {
  return readOnQueue<std::optional<VanyxIdList>>([&]() -> std::optional<VanyxIdList> {
    auto it = homeRoomRelation_.find(vanyxsdk_homeKey(homeId));
    // No value means the home has no room list on file, which differs from a home listed with zero
    // rooms. updateRelations erases the entry when its home nodes are empty.
    if (it == homeRoomRelation_.end()) return std::nullopt;
    return it->second;
  });
}

// ---- writes ----

void VanyxHomeCacheService::updateHomesList(std::vector<VanyxHomeModelPtr> homes) {
  runOnQueue([this, homes = std::move(homes)] {
    homeData_.clear();
    for (const auto& home : homes) {
      if (home) homeData_[vanyxsdk_homeKey(home->homeId())] = home;
    }
  });
}

void VanyxHomeCacheService::addHomeInfo(VanyxHomeModelPtr home) {
  if (!home) return;
  runOnQueue([this, home = std::move(home)] {
    const std::string key = vanyxsdk_homeKey(home->homeId());
    // A home already cached is left untouched and posts nothing, so the notification marks a real
    // addition; updateHomeInfo is the call that overwrites.
    if (homeData_.count(key)) return;
    homeData_[key] = home;
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationHomeAdded, Value{{"homeId", key}});
  });
}

void VanyxHomeCacheService::updateHomeInfo(VanyxHomeModelPtr home) {
  if (!home) return;
  runOnQueue([this, home = std::move(home)] { homeData_[vanyxsdk_homeKey(home->homeId())] = home; });
}

void VanyxHomeCacheService::updateRoomList(std::vector<VanyxRoomModelPtr> rooms, int64_t homeId) {
  runOnQueue([this, rooms = std::move(rooms), homeId] {
    const std::string homeKey = vanyxsdk_homeKey(homeId);
    // The home's old rooms go before the new ones are stored. The other way round, a room present
    // in both lists would be erased again.
    if (auto it = homeRoomRelation_.find(homeKey); it != homeRoomRelation_.end()) {
      for (const auto& key : it->second) roomData_.erase(key);
    }
    VanyxIdList keys;
    for (const auto& room : rooms) {
      if (!room) continue;
      const std::string key = vanyxsdk_homeKey(room->roomId());
      roomData_[key] = room;
      keys.push_back(key);
    }
    homeRoomRelation_[homeKey] = std::move(keys);
  });
}

void VanyxHomeCacheService::updateRoomModel(VanyxRoomModelPtr room, int64_t homeId) {
  if (!room) return;
  runOnQueue([this, room = std::move(room), homeId] {
    const std::string key = vanyxsdk_homeKey(room->roomId());
    appendIfAbsent(homeRoomRelation_[vanyxsdk_homeKey(homeId)], key);
    roomData_[key] = room;
  });
}

void VanyxHomeCacheService::updateDeviceList(std::vector<VanyxDeviceModelPtr> devices, int64_t homeId) {
  runOnQueue([this, devices = std::move(devices), homeId] {
    VanyxCoreCacheStoreAccess stores(coreCacheService());
    const std::string homeKey = vanyxsdk_homeKey(homeId);
    // This copy must precede removeDevices, since storeDevice finds the old shared records in it.
    // With a and b filed and fresh records for b and c, a leaves the store, b's old record takes
    // the fresh values, and c is stored as given.
    const auto before = stores.deviceData();
    if (auto it = homeDeviceRelation_.find(homeKey); it != homeDeviceRelation_.end()) stores.removeDevices(it->second);
    VanyxIdList ids;
    for (const auto& model : devices) {
      if (!model || model->devId().empty()) continue;  // a record without an id cannot be filed
      // Set before storeDevice, which may copy this record's values into the older one.
      model->setHomeId(homeId);
      storeDevice(stores, before, model);
      ids.push_back(model->devId());
    }
    // Filed even when empty, which is what lets hasHomeCache report a home without devices.
    homeDeviceRelation_[homeKey] = std::move(ids);
  });
}

void VanyxHomeCacheService::updateLocalDeviceList(std::vector<VanyxDeviceModelPtr> devices, int64_t homeId) {
  runOnQueue([this, devices = std::move(devices), homeId] {
    VanyxCoreCacheStoreAccess stores(coreCacheService());
    const std::string homeKey = vanyxsdk_homeKey(homeId);
    const auto before = stores.deviceData();
    if (auto it = homeLocalDeviceRelation_.find(homeKey); it != homeLocalDeviceRelation_.end()) {
      stores.removeDevices(it->second);
    }
    VanyxIdList ids;
    for (const auto& model : devices) {
      if (!model || model->devId().empty()) continue;
      model->setHomeId(homeId);
      storeDevice(stores, before, model);
      ids.push_back(model->devId());
    }
    homeLocalDeviceRelation_[homeKey] = std::move(ids);
  });
}

void VanyxHomeCacheService::updateGroupList(std::vector<VanyxGroupModelPtr> groups, int64_t homeId) {
  runOnQueue([this, groups = std::move(groups), homeId] {
    VanyxCoreCacheStoreAccess stores(coreCacheService());
    const std::string homeKey = vanyxsdk_homeKey(homeId);
    // Old groups leave the store before the new ones enter, so a group in both lists survives.
    // Unlike with devices, the given record itself is handed to the store, with no values copied
    // into an earlier one.
    if (auto it = homeGroupRelation_.find(homeKey); it != homeGroupRelation_.end()) stores.removeGroups(it->second);
    VanyxIdList ids;
    for (const auto& group : groups) {
      if (!group || group->groupId().empty()) continue;
      group->setHomeId(homeId);
      stores.putGroup(group);
      ids.push_back(group->groupId());
    }
    homeGroupRelation_[homeKey] = std::move(ids);
  });
}

void VanyxHomeCacheService::updateHomeDeviceOTARelationWithHomeId(int64_t homeId, std::vector<VanyxOtaModelPtr> otaList) {
  coreCacheService().updateDeviceOtaInfoWithList(otaList);
  runOnQueue([this, homeId, otaList = std::move(otaList)] { homedDviceOtaRelation_[vanyxsdk_homeKey(homeId)] = otaList; });
}

void VanyxHomeCacheService::updateHomeDeviceOTARelationWithHomeId(
    int64_t homeId, std::vector<VanyxOtaModelPtr> otaList,
    std::function<void(const std::vector<VanyxOtaModelPtr>&)> completion) {
  runOnQueue([this, homeId, otaList, completion = std::move(completion)] {
    homedDviceOtaRelation_[vanyxsdk_homeKey(homeId)] = otaList;
    // The home's list is filed before the core cache reports back, so the completion can find it.
    // The completion may be empty, hence the check inside.
    coreCacheService().updateDeviceOtaInfoWithList(otaList, [completion](const std::vector<VanyxOtaModelPtr>& list) {
      if (completion) completion(list);
    });
  });
}

void VanyxHomeCacheService::updateRelations(Value relations, int64_t homeId) {
  if (!relations.is_object()) return;
  runOnQueue([this, relations = std::move(relations), homeId] {
    VanyxCoreCacheStoreAccess stores(coreCacheService());
    // The group member lists are cleared up front, without regard to home, so they end up empty
    // when the relations bring no groups.
    stores.clearGroupDeviceRelation();
    // Collects the ids under node.children[kind]; a missing or mistyped level yields an empty
    // list. For kind "6", a node whose children hold "6" with one entry of id 7 gives ["7"].
    auto childIds = [](const Value& node, const char* kind) {
      VanyxIdList ids;
      if (!node.is_object()) return ids;
      auto found = node.find("children");
      const Value* children = found != node.end() && found->is_object() ? &*found : nullptr;
      if (!children) return ids;
      auto it = children->find(kind);
      if (it == children->end() || !it->is_array()) return ids;
      for (const auto& child : *it) {
        if (child.is_object() && child.contains("id")) ids.push_back(vanyxsdk_toString(child["id"]));
      }
      return ids;
    };
    for (const auto& [kindText, nodes] : relations.items()) {
      // Keys are node kinds as text. Kind 2 carries the home with its rooms under "4", kind 5
      // groups with their devices under "6", and kind 3 meshes with their groups under "5"; other
      // kinds are ignored.
      const int64_t kind = vanyxsdk_toInt(Value(kindText));
      if (!nodes.is_array()) continue;
      if (kind == 2) {
        const std::string homeKey = vanyxsdk_homeKey(homeId);
        homeRoomRelation_.erase(homeKey);
        // Just the first node is read, as the call is about one home. With no node the entry stays
        // erased, and homeRoomIds then gives no value.
        if (!nodes.empty()) homeRoomRelation_[homeKey] = childIds(nodes[0], "4");
      } else if (kind == 5) {
        stores.clearGroupDeviceRelation();
        for (const auto& node : nodes) {
          if (!node.is_object() || !node.contains("id")) continue;
          stores.setGroupDeviceRelation(vanyxsdk_toString(node["id"]), childIds(node, "6"));
        }
      } else if (kind == 3) {
        auto groups = stores.groupData();
        for (const auto& node : nodes) {
          if (!node.is_object() || !node.contains("id")) continue;
          std::vector<int64_t> addresses;
          auto found = node.find("children");
          const Value* children = found != node.end() && found->is_object() ? &*found : nullptr;
          const Value* groupNodes = nullptr;
          if (children) {
            auto it = children->find("5");
            if (it != children->end() && it->is_array()) groupNodes = &*it;
          }
          // A mesh without group children runs zero rounds and still reaches
          // setMeshGroupAddresses, with an empty list.
          for (const Value& child : groupNodes ? *groupNodes : Value::array()) {
            if (!child.is_object()) continue;
            // The local id is read as hexadecimal text: "c001" becomes 49153.
            const auto address = static_cast<int64_t>(vanyxsdk_scanHexUInt32(vanyxsdk_toString(child.value("localId", Value()))));
            auto g = groups.find(vanyxsdk_toString(child.value("id", Value())));
            if (g != groups.end() && g->second->type() == 2) continue;  // a Zigbee group has no mesh address
            if (g != groups.end()) {
              g->second->setLocalId(fmt::format("{:04d}", address));
              g->second->setMeshId(vanyxsdk_toString(child.value("meshId", Value())));
            }
            // The address counts even when the group is not cached, unlike the local and mesh ids,
            // which need a record to be written to.
            addresses.push_back(address);
          }
          stores.setMeshGroupAddresses(vanyxsdk_toString(node["id"]), std::move(addresses));
        }
      }
    }
  });
}

void VanyxHomeCacheService::updateDeviceGroupRelationWithDeviceList(std::vector<std::string> devIds, int64_t groupId,
                                                                    bool shouldNotify) {
  runOnQueue([this, devIds = std::move(devIds), groupId, shouldNotify] {
    VanyxCoreCacheStoreAccess(coreCacheService()).setGroupDeviceRelation(vanyxsdk_homeKey(groupId), devIds);
    if (shouldNotify) {
      vanyxsdk_dispatch_async_on_main_thread([groupId] { VanyxHomeUtils::groupUpdate(vanyxsdk_homeKey(groupId)); });
    }
  });
}

void VanyxHomeCacheService::removeHome(int64_t homeId) {
  // Fetched before the task is queued, because the task drops the home from the cache and the
  // closing notification still carries its data.
  auto homeModel = VanyxSmartHomeModel::homeModelWithHomeID(homeId);
  runOnQueue([this, homeId, homeModel] {
    const std::string homeKey = vanyxsdk_homeKey(homeId);
    if (!homeData_.count(homeKey)) {
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSharedListUpdate, Value{{"homeId", homeId}});
      return;
    }
    auto& core = coreCacheService();
    VanyxCoreCacheStoreAccess stores(core);
    auto take = [&](const VanyxOrderedIdRelation& relation) {
      auto it = relation.find(homeKey);
      return it == relation.end() ? VanyxIdList{} : it->second.ids();
    };
    const VanyxIdList devices = take(homeDeviceRelation_);
    const VanyxIdList localDevices = take(homeLocalDeviceRelation_);
    const VanyxIdList groups = take(homeGroupRelation_);
    if (hooks_.unsubscribeToTopic) hooks_.unsubscribeToTopic("m/ug/" + homeKey);
    VanyxIdList removedDevices;
    for (const auto& id : devices) {
      auto model = core.getDeviceInfoWithDevId(id);
      // Shared devices stay in the store and keep their subscription, although the home's relation
      // to them goes.
      if (model && model->isShare()) continue;
      if (model) {
        // The captured pointer keeps the record alive for the main thread, which may get to it
        // after removeDevices has run.
        vanyxsdk_dispatch_async_on_main_thread([this, model] { _unsubscribeForDevice(*model); });
      }
      removedDevices.push_back(id);
    }
    for (const auto& id : localDevices) {
      auto model = core.getDeviceInfoWithDevId(id);
      if (model && model->isShare()) continue;
      // The id becomes part of a topic name, so it has to pass vanyxsdk_isSafeId first; an id that
      // fails is still removed from the store.
      if (hooks_.unsubscribeToTopic && vanyxsdk_isSafeId(id)) hooks_.unsubscribeToTopic("smart/mb/in/" + id);
      removedDevices.push_back(id);
    }
    VanyxIdList removedGroups;
    for (const auto& id : groups) {
      // The relation holds text while the core cache is asked by number, hence the conversion.
      // Shared groups are kept, like shared devices.
      auto cachedGroup = core.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(id)));
      if (cachedGroup && cachedGroup->isShare()) continue;
      if (hooks_.unsubscribeToTopic && vanyxsdk_isSafeId(id)) hooks_.unsubscribeToTopic("m/dg/" + id);
      removedGroups.push_back(id);
    }
    // Removal goes straight to the stores, so deviceDidRemove and groupDidRemove are not called;
    // the home's relations are erased by hand below.
    stores.removeDevices(removedDevices);
    stores.removeGroups(removedGroups);
    // Has to come before homeRoomRelation_ is erased, as that list names the rooms to drop.
    if (auto it = homeRoomRelation_.find(homeKey); it != homeRoomRelation_.end()) {
      for (const auto& key : it->second) roomData_.erase(key);
    }
    homeGroupRelation_.erase(homeKey);
    homeDeviceRelation_.erase(homeKey);
    homeLocalDeviceRelation_.erase(homeKey);
    homeRoomRelation_.erase(homeKey);
    homeData_.erase(homeKey);
    Value object = {{"homeId", homeId}};
    if (homeModel) object["homeModel"] = homeModel->modelToJSONObject();
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationHomeRemoved, std::move(object));
  });
}

void VanyxHomeCacheService::reset() {
  // The core cache is reset first; the home side's maps are cleared in a queued task, so they may
  // still be filled when this returns.
  coreCacheService().reset();
  runOnQueue([this] {
    homeData_.clear();
    roomData_.clear();
    homeRoomRelation_.clear();
    homeDeviceRelation_.clear();
    homeLocalDeviceRelation_.clear();
    homeGroupRelation_.clear();
    roomGroupRelation_.clear();
    roomDeviceRelation_.clear();
    homedDviceOtaRelation_.clear();
  });
}

// ---- records through the core cache ----

void VanyxHomeCacheService::addDeviceModel(VanyxDeviceModelPtr model, int64_t homeId, std::function<void()> stored) {
  if (!model) return;
  runOnQueue([this, model = std::move(model), homeId, stored = std::move(stored)]() mutable {
    // The home id must be set first: deviceDidAdd files the device under model->homeId().
    model->setHomeId(homeId);
    coreCacheService().addDeviceModel(model);
    // The core cache's write is queued on this same queue: this runs after it.
    if (stored) runOnQueue(std::move(stored));
  });
}

void VanyxHomeCacheService::addDeviceModelList(std::vector<VanyxDeviceModelPtr> models, int64_t homeId) {
  runOnQueue([this, models = std::move(models), homeId] {
    for (const auto& model : models) {
      if (model) model->setHomeId(homeId);
    }
    coreCacheService().addDeviceModelList(models);
  });
}

void VanyxHomeCacheService::addGroupModel(VanyxGroupModelPtr group, int64_t homeId,
                                          std::function<void(const VanyxGroupModelPtr&)> completion) {
  if (!group) return;
  runOnQueue([this, group = std::move(group), homeId, completion = std::move(completion)] {
    // groupDidAdd files the group by its home id, so this comes before the add.
    group->setHomeId(homeId);
    // Without a completion of its own the core cache tells this service (its delegate) about a new group.
    coreCacheService().addGroupModel(group);
    if (!completion) return;
    // The core cache's write is queued on this same queue: this runs after it.
    runOnQueue([this, group, completion] {
      // The completion gets the cached record when there is one and the given group otherwise, so
      // it is never handed null.
      auto stored = coreCacheService().getGroupInfoWithGroupId(group->groupIdValue());
      completion(stored ? stored : group);
    });
  });
}

// ---- core-cache delegate (on the queue) ----

void VanyxHomeCacheService::deviceDidAdd(const VanyxDeviceModelPtr& model) {
  if (!model) return;
  auto& relation = vanyxsdk_isLocalDevice(*model) ? homeLocalDeviceRelation_ : homeDeviceRelation_;
  // A device added again keeps its place in the home, yet gatewayAdded below is still called.
  relation[vanyxsdk_homeKey(model->homeId())].appendIfAbsent(model->devId());
  VanyxHomeUtils::gatewayAdded(model->devId());
}

void VanyxHomeCacheService::deviceListDidAdd(const std::vector<VanyxDeviceModelPtr>& models) {
  // Each id is filed under its own record's home (a list may mix homes).
  for (const auto& model : models) {
    if (model && !model->devId().empty()) homeDeviceRelation_[vanyxsdk_homeKey(model->homeId())].appendIfAbsent(model->devId());
  }
}

void VanyxHomeCacheService::deviceDidRemove(const std::string& devId) {
  // Every room's list is searched, because the callback names no room.
  for (auto& [room, ids] : roomDeviceRelation_) removeFrom(ids, devId);
  // Stays empty when homeDeviceRelation_ does not list the device; the last call below then
  // receives an empty home key.
  std::string homeKey;
  for (auto& [key, ids] : homeDeviceRelation_) {
    if (ids.remove(devId)) {
      homeKey = key;
      break;
    }
  }
  // A home that lists the device as local takes precedence in the report and ends the search;
  // otherwise the key found above is reported. With d1 filed as local in home 5, the call is
  // gatewayRemoved with d1 and "5".
  for (auto& [key, ids] : homeLocalDeviceRelation_) {
    if (ids.remove(devId)) {
      VanyxHomeUtils::gatewayRemoved(devId, key);
      return;
    }
  }
  VanyxHomeUtils::gatewayRemoved(devId, homeKey);
}

void VanyxHomeCacheService::groupDidAdd(const VanyxGroupModelPtr& group) {
  if (!group || group->groupId().empty()) return;
  homeGroupRelation_[vanyxsdk_homeKey(group->homeId())].appendIfAbsent(group->groupId());
  VanyxHomeUtils::groupAdded(group->groupId());
}

void VanyxHomeCacheService::groupDidRemove(int64_t groupId) {
  const std::string key = vanyxsdk_homeKey(groupId);
  for (auto& [room, ids] : roomGroupRelation_) removeFrom(ids, key);
  for (auto& [homeKey, ids] : homeGroupRelation_) {
    if (ids.remove(key)) {
      VanyxHomeUtils::groupRemoved(key, vanyxsdk_homeKey(vanyxsdk_toInt(Value(homeKey))));
      return;
    }
  }
  // Home key 0 stands for a group that no home listed.
  VanyxHomeUtils::groupRemoved(key, "0");
}

Value VanyxHomeCacheService::deviceDictsMergeRuleDevicesToDevices(const Value& bundle) {
  const Value devices = bundle.is_object() ? bundle.value("devices", Value()) : Value();
  const Value rules = bundle.is_object() ? bundle.value("ruleDevices", Value()) : Value();
  if (!rules.is_array() || rules.empty()) return devices;
  std::set<std::string> listed;
  if (devices.is_array()) {
    for (const auto& d : devices) {
      if (d.is_object() && d.contains("devId")) listed.insert(vanyxsdk_toString(d["devId"]));
    }
  }
  Value merged = Value::array();
  for (const auto& rule : rules) {
    std::string id = rule.is_object() && rule.contains("devId") ? vanyxsdk_toString(rule["devId"]) : std::string();
    // Rule devices come first, and one that is also a regular device is dropped in favour of the
    // latter: devices a, b and rule devices b, c give c, a, b.
    if (!listed.count(id)) merged.push_back(rule);
  }
  if (devices.is_array()) {
    for (const auto& d : devices) merged.push_back(d);
  }
  return merged;
}

void VanyxHomeCacheService::resetForTesting() {
  // Pending delayed calls are cancelled first, so that they do not fire into the cleared state.
  delayedCalls_->cancelAll();
  reset();
  // sync also waits for the clearing task that reset() queued, so that task has run before this
  // method goes on.
  serialQueue_->sync([this] {
    startLoadCache_ = false;
    loadCacheCompleted_ = false;
    loadCacheBlock_.clear();
  });
  {
    std::lock_guard lock(serviceMutex_);
    homeService_.reset();
  }
  VanyxCoreCacheShare::clear();
  snapshotWrites_ = 0;
}

}  // namespace vanyx
