#include "scene/cache/scene_memory_cache.h"

#include <mutex>

#include "scene/model/scene_model.h"

namespace vanyx {

void VanyxSceneMemoryCache::updateSceneList(const VanyxSceneList& scenes, int64_t homeId) {
  if (homeId == 0) return;
  std::unique_lock lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& scene : scenes) {
    if (!scene || scene->sceneId().empty()) continue;
    ids.push_back(scene->sceneId());
    sceneMap_[scene->sceneId()] = scene;
  }
  homeIDToSceneIDsMap_[homeId] = std::move(ids);
}

VanyxSceneList VanyxSceneMemoryCache::sceneListWihtHomeID(int64_t homeId) const {
  VanyxSceneList list;
  if (homeId == 0) return list;
  std::shared_lock lock(mutex_);
  auto ids = homeIDToSceneIDsMap_.find(homeId);
  if (ids == homeIDToSceneIDsMap_.end()) return list;
  list.reserve(ids->second.size());
  for (const auto& id : ids->second) {
    if (auto it = sceneMap_.find(id); it != sceneMap_.end()) list.push_back(it->second);
  }
  return list;
}

void VanyxSceneMemoryCache::updateScene(const std::shared_ptr<VanyxSmartSceneModel>& scene) {
  if (!scene) return;
  std::unique_lock lock(mutex_);
  sceneMap_[scene->sceneId()] = scene;
}

std::shared_ptr<VanyxSmartSceneModel> VanyxSceneMemoryCache::sceneModelWithSceneID(const std::string& sceneId) const {
  if (sceneId.empty()) return nullptr;
  std::shared_lock lock(mutex_);
  auto it = sceneMap_.find(sceneId);
  return it == sceneMap_.end() ? nullptr : it->second;
}

void VanyxSceneMemoryCache::removeScenesWithHomeID(int64_t homeId) {
  if (homeId == 0) return;
  std::unique_lock lock(mutex_);
  auto ids = homeIDToSceneIDsMap_.find(homeId);
  if (ids == homeIDToSceneIDsMap_.end()) return;
  for (const auto& id : ids->second) sceneMap_.erase(id);
  homeIDToSceneIDsMap_.erase(ids);
}

void VanyxSceneMemoryCache::removeScene(const std::shared_ptr<VanyxSmartSceneModel>& scene) {
  if (!scene || scene->sceneId().empty()) return;
  std::unique_lock lock(mutex_);
  sceneMap_.erase(scene->sceneId());
}

std::optional<int64_t> VanyxSceneMemoryCache::homeIdOfSceneId(const std::string& sceneId) const {
  if (sceneId.empty()) return std::nullopt;
  std::shared_lock lock(mutex_);
  for (const auto& [homeId, ids] : homeIDToSceneIDsMap_) {
    for (const auto& id : ids) {
      if (id == sceneId) return homeId;
    }
  }
  return std::nullopt;
}

std::optional<VanyxSceneRecommendMap> VanyxSceneMemoryCache::recommendModelWithHomeID(int64_t homeId) const {
  std::shared_lock lock(mutex_);
  auto it = homeIDToSceneMap_.find(homeId);
  if (it == homeIDToSceneMap_.end()) return std::nullopt;
  return it->second;
}

void VanyxSceneMemoryCache::saveRecommendWithData(const VanyxSceneRecommendMap& map, int64_t homeId) {
  if (map.empty() || homeId == 0) return;
  std::unique_lock lock(mutex_);
  homeIDToSceneMap_[homeId] = map;
}

void VanyxSceneMemoryCache::deleteRecommendSceneWithHomeID(int64_t homeId) {
  if (homeId == 0) return;
  std::unique_lock lock(mutex_);
  homeIDToSceneMap_.erase(homeId);
}

void VanyxSceneMemoryCache::deleteRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId) {
  std::unique_lock lock(mutex_);
  auto home = homeIDToSceneMap_.find(homeId);
  if (home == homeIDToSceneMap_.end()) return;
  auto& map = home->second;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second && it->second->sceneId() == sceneId) {
      map.erase(it);
      return;
    }
  }
}

void VanyxSceneMemoryCache::removeAllObejcts() {
  std::unique_lock lock(mutex_);
  homeIDToSceneIDsMap_.clear();
  sceneMap_.clear();
  homeIDToSceneMap_.clear();
}

}  // namespace vanyx
