#include "scene/cache/scene_cache_manager.h"

#include "account/smart_user.h"
#include "foundation/dispatch.h"
#include "scene/cache/scene_cache_archive.h"
#include "scene/model/scene_model.h"

namespace vanyx {

namespace {

std::string sceneCacheHomeKey(int64_t homeId) { return std::to_string(homeId); }

std::string sceneCacheOwnerUid() { return VanyxSmartUser::sharedInstance().uid(); }

void completeSceneCacheWriteOnMain(VanyxSuccessHandler completion) {
  if (completion) mainQueue()->async(std::move(completion));
}

}  // namespace

VanyxSceneList vanyxsdk_sceneListFromJSON(const Value& rawList) {
  VanyxSceneList list;
  if (!rawList.is_array()) return list;
  list.reserve(rawList.size());
  for (const Value& json : rawList) {
    if (auto scene = VanyxSmartSceneModel::modelWithJSON(json)) list.push_back(std::move(scene));
  }
  return list;
}

VanyxSceneCacheManager& VanyxSceneCacheManager::sharedInstance() {
  static NeverDestroyed<VanyxSceneCacheManager> instance;
  return *instance;
}

VanyxSceneCacheManager::VanyxSceneCacheManager()
    : ioQueue_(DispatchQueue::create(std::string(kVanyxSceneCacheIoQueueLabel))) {}

std::optional<VanyxSceneList> VanyxSceneCacheManager::sceneListWithHomeID(int64_t homeId) {
  if (homeId == 0) return std::nullopt;
  VanyxSceneList memory = memoryCache_.sceneListWihtHomeID(homeId);
  if (!memory.empty()) return memory;
  return sceneListFromDiskWithHomeID(homeId);
}

void VanyxSceneCacheManager::querySceneListWithHomeID(int64_t homeId, ListCompletion completion) {
  if (homeId == 0) {
    if (completion) completion(VanyxSceneList());
    return;
  }
  VanyxSceneList memory = memoryCache_.sceneListWihtHomeID(homeId);
  if (!memory.empty()) {
    if (completion) completion(memory);
    return;
  }
  ioQueue_->async([this, homeId, completion = std::move(completion)]() mutable {
    auto disk = diskSceneListDataWithHomeID(homeId);
    mainQueue()->async([this, homeId, disk = std::move(disk), completion = std::move(completion)] {
      if (disk && !disk->empty()) updateSceneListToMemory(*disk, homeId);
      if (completion) completion(disk);
    });
  });
}

std::optional<VanyxSceneList> VanyxSceneCacheManager::sceneListFromMemoryWithHomeID(int64_t homeId) {
  if (homeId == 0) return std::nullopt;
  return memoryCache_.sceneListWihtHomeID(homeId);
}

std::optional<VanyxSceneList> VanyxSceneCacheManager::sceneListFromDiskWithHomeID(int64_t homeId) {
  if (homeId == 0) return std::nullopt;
  std::optional<VanyxSceneList> list;
  ioQueue_->sync([&] { list = diskSceneListDataWithHomeID(homeId); });
  return list;
}

void VanyxSceneCacheManager::sceneListFromDiskWithHomeID(int64_t homeId, ListCompletion completion) {
  if (homeId == 0) {
    if (completion) completion(VanyxSceneList());
    return;
  }
  ioQueue_->async([this, homeId, completion = std::move(completion)]() mutable {
    auto disk = diskSceneListDataWithHomeID(homeId);
    mainQueue()->async([disk = std::move(disk), completion = std::move(completion)] {
      if (completion) completion(disk);
    });
  });
}

std::optional<VanyxSceneList> VanyxSceneCacheManager::diskSceneListDataWithHomeID(int64_t homeId) {
  auto entry = diskEntryForKey(sceneKey_, homeId);
  if (!entry || !entry->is_array() || entry->empty()) return std::nullopt;
  return vanyxsdk_sceneListFromJSON(*entry);
}

void VanyxSceneCacheManager::updateSceneListToMemory(const VanyxSceneList& scenes, int64_t homeId) {
  if (scenes.empty()) {
    memoryCache_.removeScenesWithHomeID(homeId);
  } else {
    memoryCache_.updateSceneList(scenes, homeId);
  }
}

void VanyxSceneCacheManager::updateSceneListToDisk(const Value& rawList, int64_t homeId,
                                                   VanyxSuccessHandler completion) {
  writeOnQueue(sceneKey_, Value{{sceneCacheHomeKey(homeId), rawList}}, std::move(completion));
}

void VanyxSceneCacheManager::saveSceneDataWithOriginalData(const Value& rawList, const VanyxSceneList& scenes,
                                                           int64_t homeId, VanyxSuccessHandler completion) {
  updateSceneListToMemory(scenes, homeId);
  updateSceneListToDisk(rawList, homeId, std::move(completion));
}

void VanyxSceneCacheManager::updateScene(const std::shared_ptr<VanyxSmartSceneModel>& scene) {
  memoryCache_.updateScene(scene);
}

std::shared_ptr<VanyxSmartSceneModel> VanyxSceneCacheManager::sceneModelWithSceneID(const std::string& sceneId) {
  return memoryCache_.sceneModelWithSceneID(sceneId);
}

std::optional<int64_t> VanyxSceneCacheManager::homeIdOfSceneId(const std::string& sceneId) {
  return memoryCache_.homeIdOfSceneId(sceneId);
}

std::optional<VanyxSceneRecommendMap> VanyxSceneCacheManager::recommendSceneListFromMemoryWithHomeID(int64_t homeId) {
  return memoryCache_.recommendModelWithHomeID(homeId);
}

std::optional<Value> VanyxSceneCacheManager::cacheRecommendSceneListFromDiskWithHomeID(int64_t homeId) {
  return diskEntryForKey(keyForRecommendWithHomeID(homeId), homeId);
}

VanyxSceneRecommendMap VanyxSceneCacheManager::recommendSceneListFromDiskWithHomeID(int64_t homeId) {
  auto raw = cacheRecommendSceneListFromDiskWithHomeID(homeId);
  return raw ? deviceRecommendModelWithOriginalData(*raw) : VanyxSceneRecommendMap();
}

VanyxSceneRecommendMap VanyxSceneCacheManager::recommendSceneListWithHomeID(int64_t homeId) {
  if (homeId == 0) return {};
  auto memory = memoryCache_.recommendModelWithHomeID(homeId);
  if (memory && !memory->empty()) return *memory;
  VanyxSceneRecommendMap disk;
  ioQueue_->sync([&] { disk = recommendSceneListFromDiskWithHomeID(homeId); });
  return disk;
}

void VanyxSceneCacheManager::queryRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId,
                                                            RecommendCompletion completion) {
  if (sceneId.empty() || homeId == 0) {
    if (completion) completion(std::nullopt);
    return;
  }
  auto memory = memoryCache_.recommendModelWithHomeID(homeId);
  if (memory && completion) {
    completion(memory);
    return;
  }
  ioQueue_->async([this, homeId, completion = std::move(completion)] {
    VanyxSceneRecommendMap disk = recommendSceneListFromDiskWithHomeID(homeId);
    if (completion) mainQueue()->async([completion, disk] { completion(disk); });
    memoryCache_.saveRecommendWithData(disk, homeId);
  });
}

void VanyxSceneCacheManager::saveRecommendSceneMap(const Value& rawMap, int64_t homeId,
                                                   VanyxSuccessHandler completion) {
  if (!rawMap.is_object() || rawMap.empty() || homeId == 0) return;
  memoryCache_.saveRecommendWithData(deviceRecommendModelWithOriginalData(rawMap), homeId);
  writeOnQueue(keyForRecommendWithHomeID(homeId), Value{{sceneCacheHomeKey(homeId), rawMap}}, std::move(completion));
}

void VanyxSceneCacheManager::removeRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId,
                                                             VanyxSuccessHandler completion) {
  memoryCache_.deleteRecommendSceneWithSceneID(sceneId, homeId);
  writeOnQueue(keyForRecommendWithHomeID(homeId), Value::object(), std::move(completion));
}

std::string VanyxSceneCacheManager::keyForRecommendWithHomeID(int64_t) const { return recommendKey_; }

VanyxSceneRecommendMap VanyxSceneCacheManager::deviceRecommendModelWithOriginalData(const Value& rawMap) {
  VanyxSceneRecommendMap map;
  if (!rawMap.is_object()) return map;
  for (auto it = rawMap.begin(); it != rawMap.end(); ++it) {
    const Value& value = it.value();
    std::shared_ptr<VanyxSmartSceneModel> scene;
    if (value.is_array() && !value.empty()) {
      scene = VanyxSmartSceneModel::modelWithJSON(value.front());
    } else if (value.is_object()) {
      scene = VanyxSmartSceneModel::modelWithJSON(value);
    }
    if (scene) map[it.key()] = std::move(scene);
  }
  return map;
}

void VanyxSceneCacheManager::cleanAllCache() {
  ioQueue_->sync([this] { diskCache_.removeAllData(); });
  memoryCache_.removeAllObejcts();
}

void VanyxSceneCacheManager::logoutAction() { memoryCache_.removeAllObejcts(); }

void VanyxSceneCacheManager::loginAction(const std::string& uid) {
  ioQueue_->async([this, uid] {
    for (const std::string* key : {&sceneKey_, &recommendKey_}) {
      auto archive = diskCache_.decryptedDataForKey(*key);
      auto owner = archive ? vanyxsdk_sceneCacheOwner(*archive) : std::nullopt;
      if (owner && *owner != uid) {
        diskCache_.removeAllData();
        return;
      }
    }
  });
}

void VanyxSceneCacheManager::resetForTesting() {
  ioQueue_->sync([] {});
  memoryCache_.removeAllObejcts();
}

std::optional<Value> VanyxSceneCacheManager::diskEntryForKey(const std::string& key, int64_t homeId) {
  auto archive = diskCache_.decryptedDataForKey(key);
  if (!archive) return std::nullopt;
  auto object = vanyxsdk_unarchiveSceneCache(*archive, sceneCacheOwnerUid());
  if (!object) return std::nullopt;
  auto entry = object->find(sceneCacheHomeKey(homeId));
  if (entry == object->end()) return std::nullopt;
  return *entry;
}

void VanyxSceneCacheManager::writeOnQueue(const std::string& key, Value object, VanyxSuccessHandler completion) {
  const std::string owner = sceneCacheOwnerUid();
  ioQueue_->async([this, key, owner, object = std::move(object), completion = std::move(completion)]() mutable {
    diskCache_.setData(vanyxsdk_archiveSceneCache(object, owner), key);
    completeSceneCacheWriteOnMain(std::move(completion));
  });
}

}  // namespace vanyx
