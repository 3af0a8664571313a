#include "home/cache/share_cache.h"

#include <algorithm>
#include <mutex>

#include "foundation/never_destroyed.h"
#include "home/cache/core_cache_store_access.h"
#include "home/cache/group_record.h"
#include "home/cache/home_topics.h"

namespace vanyx {

namespace {

struct ShareTable {
  std::mutex mutex;
  std::vector<std::string> devIds;
};

ShareTable& table() {
  static NeverDestroyed<ShareTable> instance;
  return *instance;
}

void runOnCacheQueue(VanyxCoreCacheService& core, std::function<void()> task) {
  if (auto queue = core.serialQueue()) {
    queue->async(std::move(task));
  } else {
    task();
  }
}

void unsubscribeDeviceTopic(VanyxCoreCacheService& core, const std::string& devId) {
  if (core.hooks().unsubscribeToTopic && vanyxsdk_isSafeId(devId)) {
    core.hooks().unsubscribeToTopic("smart/mb/in/" + devId);
  }
}

}  // namespace

std::vector<VanyxDeviceModelPtr> VanyxCoreCacheShare::getSharedDeviceList(const VanyxCoreCacheService& core) {
  std::vector<VanyxDeviceModelPtr> list;
  for (const auto& model : core.getAllDeviceList()) {
    if (model->isShare()) list.push_back(model);
  }
  return list;
}

std::vector<VanyxGroupModelPtr> VanyxCoreCacheShare::getSharedGroupList(const VanyxCoreCacheService& core) {
  std::vector<VanyxGroupModelPtr> list;
  for (const auto& group : core.getAllGroupList()) {
    if (group->isShare()) list.push_back(group);
  }
  return list;
}

std::vector<std::string> VanyxCoreCacheShare::getSpecialSharedDevIds() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.devIds;
}

void VanyxCoreCacheShare::updateSharedDeviceList(VanyxCoreCacheService& core, std::vector<VanyxDeviceModelPtr> devices) {
  runOnCacheQueue(core, [&core, devices = std::move(devices)] {
    VanyxCoreCacheStoreAccess stores(core);
    std::vector<std::string> previous;
    {
      auto& t = table();
      std::lock_guard lock(t.mutex);
      previous.swap(t.devIds);
    }
    for (const auto& id : previous) unsubscribeDeviceTopic(core, id);
    std::vector<std::string> dropped;
    for (const auto& model : core.getAllDeviceList()) {
      if (!model->isShare()) continue;
      if (model->homeId() == 0) {
        unsubscribeDeviceTopic(core, model->devId());
        dropped.push_back(model->devId());
      } else {
        model->setIsShare(false);
      }
    }
    stores.removeDevices(dropped);
    std::vector<std::string> special;
    for (const auto& model : devices) {
      if (!model || model->devId().empty()) continue;
      const std::string id = model->devId();
      auto cached = core.getDeviceInfoWithDevId(id);
      if (cached && cached->homeId() == 0) {
        model->setIsShare(true);
      } else {
        special.push_back(id);
      }
      if (core.hooks().subscribeToTopic && vanyxsdk_isSafeId(id)) {
        core.hooks().subscribeToTopic("smart/mb/in/" + id, vanyxsdk_topicDevInfo(id, model->localKey(), model->pv()));
      }
      stores.putDevice(model);
    }
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.devIds = std::move(special);
  });
}

void VanyxCoreCacheShare::updateSharedGroupList(VanyxCoreCacheService& core, std::vector<VanyxGroupModelPtr> groups) {
  runOnCacheQueue(core, [&core, groups = std::move(groups)] {
    VanyxCoreCacheStoreAccess stores(core);
    std::vector<std::string> dropped;
    for (const auto& group : core.getAllGroupList()) {
      if (group->homeId() == 0 && group->isShare()) {
        dropped.push_back(group->groupId());
      }
    }
    stores.removeGroups(dropped);
    auto cachedGroups = stores.groupData();
    for (const auto& group : groups) {
      if (!group || group->groupId().empty()) continue;
      auto it = cachedGroups.find(group->groupId());
      if (it != cachedGroups.end() && std::find(dropped.begin(), dropped.end(), it->first) == dropped.end() &&
          it->second->homeId() != 0) {
        continue;  // the group belongs to one of the user's homes
      }
      group->setIsShare(true);
      stores.putGroup(group);
    }
  });
}

void VanyxCoreCacheShare::clear() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.devIds.clear();
}

}  // namespace vanyx
