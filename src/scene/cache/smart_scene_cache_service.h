// VanyxSmartSceneCacheService: the older scene cache the app may still call: a scene map by id, the scene
// list file shared with VanyxSceneCacheManager ("scene/list313") and one device recommendation file per
// home ("scene/<home id>/map318", the home's raw map itself). Its maps are guarded by one mutex, so any
// thread may call it; file work runs on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/never_destroyed.h"
#include "foundation/value.h"
#include "scene/cache/scene_memory_cache.h"

namespace vanyx {

class VanyxSmartSceneCacheService {
 public:
  static VanyxSmartSceneCacheService& sharedInstance();

  // Kept for callers; the service's own operations do not use it.
  VanyxSceneList sceneList() const;
  void setSceneList(VanyxSceneList list);

  // Each scene is stored by id.
  void updateSceneList(const VanyxSceneList& scenes);
  // Stores the scene only when its `cached` flag is set.
  void updateSceneDetailModel(const std::shared_ptr<VanyxSmartSceneModel>& scene);
  // Null for an empty or unknown id.
  std::shared_ptr<VanyxSmartSceneModel> getSceneModelWithSceneId(const std::string& sceneId) const;

  // Writes {home id: rawList} as the scene list file.
  void updateSceneListToDisk(const Value& rawList, int64_t homeId);
  // The home's entry of the list file as records; none when it has no elements.
  std::optional<VanyxSceneList> loadSceneListFromDiskWithHomeId(int64_t homeId) const;

  // A dictionary becomes the home's memory map (as records) and its file; any other value removes both.
  void updateDeviceRecomScenesToDisk(const Value& rawMap, int64_t homeId);
  // The home's memory map; without one, the disk map, which is then kept in memory.
  VanyxSceneRecommendMap loadDevRecSceneMapFromCacheWithHomeId(int64_t homeId);
  // The home's file as records (empty when missing or holding no dictionary).
  VanyxSceneRecommendMap loadDevRecSceneMapFromDiskWithHomeId(int64_t homeId) const;
  // Removes the first entry with the scene id from the home's memory map and from its file.
  void removeDevRecSceneWithSceneId(const std::string& sceneId, int64_t homeId);
  // Key to record for each dictionary value that maps (arrays do not); non-dictionaries give an empty map.
  static VanyxSceneRecommendMap getDevRecScenesWithDictionary(const Value& rawMap);

  // Deletes the folder "scene" and empties both maps.
  void cleanSceneCache();
  // The documents path of the home's recommendation file.
  std::string devRecomScenePathWithHomeId(int64_t homeId) const;

  // Sign-out: both maps are emptied; the files stay.
  void logoutAction();

 private:
  friend class NeverDestroyed<VanyxSmartSceneCacheService>;
  VanyxSmartSceneCacheService() = default;

  static std::string devRecomSceneRelativePath(int64_t homeId);
  void writeDeviceRecomFileLocked(const Value& rawMap, int64_t homeId);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VanyxSmartSceneModel>> sceneMap_;
  VanyxSceneList sceneList_;
  std::map<int64_t, VanyxSceneRecommendMap> homeDevRecomSceneDict_;
};

}  // namespace vanyx
