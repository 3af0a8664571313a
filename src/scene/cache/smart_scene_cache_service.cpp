#include "scene/cache/smart_scene_cache_service.h"

#include "account/smart_user.h"
#include "foundation/sdk_file.h"
#include "scene/cache/scene_cache_archive.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/cache/scene_disk_cache.h"
#include "scene/model/scene_model.h"

namespace vanyx {

namespace {

constexpr std::string_view kLegacySceneListPath = "scene/list313";
constexpr std::string_view kLegacyRecommendFileName = "map318";

// The archived dictionary of a scene file for the signed-in user, or none.
std::optional<Value> readLegacySceneFile(const std::string& relativePath) {
  auto archive = VanyxSceneDiskCache::readSealedSceneFile(relativePath);
  if (!archive) return std::nullopt;
  return vanyxsdk_unarchiveSceneCache(*archive, VanyxSmartUser::sharedInstance().uid());
}

void writeLegacySceneFile(const std::string& relativePath, const Value& object) {
  VanyxSceneDiskCache::writeSealedSceneFile(relativePath,
                                            vanyxsdk_archiveSceneCache(object, VanyxSmartUser::sharedInstance().uid()));
}

}  // namespace

VanyxSmartSceneCacheService& VanyxSmartSceneCacheService::sharedInstance() {
  static NeverDestroyed<VanyxSmartSceneCacheService> instance;
  return *instance;
}

VanyxSceneList VanyxSmartSceneCacheService::sceneList() const {
  std::lock_guard lock(mutex_);
  return sceneList_;
}

void VanyxSmartSceneCacheService::setSceneList(VanyxSceneList list) {
  std::lock_guard lock(mutex_);
  sceneList_ = std::move(list);
}

void VanyxSmartSceneCacheService::updateSceneList(const VanyxSceneList& scenes) {
  std::lock_guard lock(mutex_);
  for (const auto& scene : scenes) {
    if (scene) sceneMap_[scene->sceneId()] = scene;
  }
}

void VanyxSmartSceneCacheService::updateSceneDetailModel(const std::shared_ptr<VanyxSmartSceneModel>& scene) {
  if (!scene || !scene->cached()) return;
  std::lock_guard lock(mutex_);
  sceneMap_[scene->sceneId()] = scene;
}

std::shared_ptr<VanyxSmartSceneModel> VanyxSmartSceneCacheService::getSceneModelWithSceneId(
    const std::string& sceneId) const {
  if (sceneId.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = sceneMap_.find(sceneId);
  return it == sceneMap_.end() ? nullptr : it->second;
}

void VanyxSmartSceneCacheService::updateSceneListToDisk(const Value& rawList, int64_t homeId) {
  std::lock_guard lock(mutex_);
  writeLegacySceneFile(std::string(kLegacySceneListPath), Value{{std::to_string(homeId), rawList}});
}

std::optional<VanyxSceneList> VanyxSmartSceneCacheService::loadSceneListFromDiskWithHomeId(int64_t homeId) const {
  std::lock_guard lock(mutex_);
  auto object = readLegacySceneFile(std::string(kLegacySceneListPath));
  if (!object) return std::nullopt;
  auto entry = object->find(std::to_string(homeId));
  if (entry == object->end() || !entry->is_array() || entry->empty()) return std::nullopt;
  return vanyxsdk_sceneListFromJSON(*entry);
}

void VanyxSmartSceneCacheService::updateDeviceRecomScenesToDisk(const Value& rawMap, int64_t homeId) {
  std::lock_guard lock(mutex_);
  writeDeviceRecomFileLocked(rawMap, homeId);
}

void VanyxSmartSceneCacheService::writeDeviceRecomFileLocked(const Value& rawMap, int64_t homeId) {
  if (!rawMap.is_object()) {
    homeDevRecomSceneDict_.erase(homeId);
    auto& files = VanyxSDKFile::sharedInstance();
    files.vanyxsdk_delFileAtPath(files.vanyxsdk_getAtDocumentPath(devRecomSceneRelativePath(homeId)));
    return;
  }
  homeDevRecomSceneDict_[homeId] = getDevRecScenesWithDictionary(rawMap);
  // The atomic write creates the folders "scene" and the home's folder when they are missing.
  writeLegacySceneFile(devRecomSceneRelativePath(homeId), rawMap);
}

VanyxSceneRecommendMap VanyxSmartSceneCacheService::loadDevRecSceneMapFromCacheWithHomeId(int64_t homeId) {
  std::lock_guard lock(mutex_);
  if (auto it = homeDevRecomSceneDict_.find(homeId); it != homeDevRecomSceneDict_.end()) return it->second;
  auto object = readLegacySceneFile(devRecomSceneRelativePath(homeId));
  VanyxSceneRecommendMap disk = object ? getDevRecScenesWithDictionary(*object) : VanyxSceneRecommendMap();
  homeDevRecomSceneDict_[homeId] = disk;
  return disk;
}

VanyxSceneRecommendMap VanyxSmartSceneCacheService::loadDevRecSceneMapFromDiskWithHomeId(int64_t homeId) const {
  std::lock_guard lock(mutex_);
  auto object = readLegacySceneFile(devRecomSceneRelativePath(homeId));
  return object ? getDevRecScenesWithDictionary(*object) : VanyxSceneRecommendMap();
}

void VanyxSmartSceneCacheService::removeDevRecSceneWithSceneId(const std::string& sceneId, int64_t homeId) {
  std::lock_guard lock(mutex_);
  auto firstKeyOf = [&sceneId](const VanyxSceneRecommendMap& map) -> std::optional<std::string> {
    for (const auto& [key, scene] : map) {
      if (scene && scene->sceneId() == sceneId) return key;
    }
    return std::nullopt;
  };
  if (auto home = homeDevRecomSceneDict_.find(homeId); home != homeDevRecomSceneDict_.end()) {
    if (auto key = firstKeyOf(home->second)) home->second.erase(*key);
  }
  auto object = readLegacySceneFile(devRecomSceneRelativePath(homeId));
  if (!object) return;
  auto key = firstKeyOf(getDevRecScenesWithDictionary(*object));
  if (!key) return;
  object->erase(*key);
  writeDeviceRecomFileLocked(*object, homeId);
}

VanyxSceneRecommendMap VanyxSmartSceneCacheService::getDevRecScenesWithDictionary(const Value& rawMap) {
  VanyxSceneRecommendMap map;
  if (!rawMap.is_object()) return map;
  for (auto it = rawMap.begin(); it != rawMap.end(); ++it) {
    if (auto scene = VanyxSmartSceneModel::modelWithJSON(it.value())) map[it.key()] = std::move(scene);
  }
  return map;
}

void VanyxSmartSceneCacheService::cleanSceneCache() {
  std::lock_guard lock(mutex_);
  auto& files = VanyxSDKFile::sharedInstance();
  const std::string folder = files.vanyxsdk_getAtDocumentPath(kVanyxSceneCacheFolder);
  if (files.vanyxsdk_fileExistsAtPath(folder)) files.vanyxsdk_delFileAtPath(folder);
  sceneMap_.clear();
  homeDevRecomSceneDict_.clear();
}

std::string VanyxSmartSceneCacheService::devRecomScenePathWithHomeId(int64_t homeId) const {
  return VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(devRecomSceneRelativePath(homeId));
}

std::string VanyxSmartSceneCacheService::devRecomSceneRelativePath(int64_t homeId) {
  // Built from the 64-bit home id only, never from cloud text.
  return std::string(kVanyxSceneCacheFolder) + "/" + std::to_string(homeId) + "/" + std::string(kLegacyRecommendFileName);
}

void VanyxSmartSceneCacheService::logoutAction() {
  std::lock_guard lock(mutex_);
  sceneMap_.clear();
  sceneList_.clear();
  homeDevRecomSceneDict_.clear();
}

}  // namespace vanyx
