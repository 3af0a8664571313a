// VanyxSceneMemoryCache: the in-memory scene maps: per home the ordered ids of its scene list, every scene
// record by id (all homes together), and per home its recommendation map. Reads share a lock and run in
// parallel; writes take it exclusively and are done when the call returns, so a read after a write sees it.
// Home 0 is no home: writes for it are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vanyx {

class VanyxSmartSceneModel;

using VanyxSceneList = std::vector<std::shared_ptr<VanyxSmartSceneModel>>;
// Recommendation key (normally a device id) to the recommended scene.
using VanyxSceneRecommendMap = std::map<std::string, std::shared_ptr<VanyxSmartSceneModel>>;

class VanyxSceneMemoryCache {
 public:
  // The home's id list becomes the ids of `scenes` in order and each scene is stored by id; scenes
  // without an id are skipped.
  void updateSceneList(const VanyxSceneList& scenes, int64_t homeId);
  // The records held for the home's ids, in list order (ids without a record skipped); empty for home 0.
  VanyxSceneList sceneListWihtHomeID(int64_t homeId) const;
  // Stores the scene by its id (null: nothing).
  void updateScene(const std::shared_ptr<VanyxSmartSceneModel>& scene);
  // The record of the id; null for an empty or unknown id.
  std::shared_ptr<VanyxSmartSceneModel> sceneModelWithSceneID(const std::string& sceneId) const;
  // Removes the home's scenes from the scene map, then its id list.
  void removeScenesWithHomeID(int64_t homeId);
  // Removes the scene's id (when not empty) from the scene map.
  void removeScene(const std::shared_ptr<VanyxSmartSceneModel>& scene);
  // The home whose scene list holds the id (the first in home order when several do); none otherwise.
  std::optional<int64_t> homeIdOfSceneId(const std::string& sceneId) const;

  // The home's recommendation map, or none.
  std::optional<VanyxSceneRecommendMap> recommendModelWithHomeID(int64_t homeId) const;
  // Only a map with entries, for a home other than 0, becomes the home's map.
  void saveRecommendWithData(const VanyxSceneRecommendMap& map, int64_t homeId);
  void deleteRecommendSceneWithHomeID(int64_t homeId);
  // Removes the first entry (in key order) whose scene has the id; nothing without a map or a match.
  void deleteRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId);

  // Empties all three maps.
  void removeAllObejcts();

 private:
  mutable std::shared_mutex mutex_;
  std::map<int64_t, std::vector<std::string>> homeIDToSceneIDsMap_;
  std::map<std::string, std::shared_ptr<VanyxSmartSceneModel>> sceneMap_;
  std::map<int64_t, VanyxSceneRecommendMap> homeIDToSceneMap_;
};

}  // namespace vanyx
