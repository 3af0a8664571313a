// VanyxSceneCacheManager: the scene subsystem's cache front. Per home it keeps the scene list and the device
// recommendation map in memory (VanyxSceneMemoryCache) and in two sealed files (VanyxSceneDiskCache):
// "scene/list313" holds {home id: the home's raw scene list} and "scene/map318" {home id: the home's raw
// recommendation map}, each for the home written last. All file work runs in order on the serial queue
// "com.scenecorekit.ioQueue".
//
// The caches hold one user's data: sign-out empties memory, and files are read back only for the user who
// wrote them (a sign-in of another user deletes them first).
//
// Home ids are signed 64-bit; 0 is no home. Completions marked "main" run asynchronously on the main queue;
// the others run on the caller's thread before the call returns. The three synchronous disk reads wait for
// the queue and must not be called from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"
#include "foundation/value.h"
#include "scene/cache/scene_disk_cache.h"
#include "scene/cache/scene_memory_cache.h"

namespace vanyx {

class DispatchQueue;

inline constexpr std::string_view kVanyxSceneCacheIoQueueLabel = "com.scenecorekit.ioQueue";

class VanyxSceneCacheManager {
 public:
  using ListCompletion = std::function<void(const std::optional<VanyxSceneList>& list)>;
  using RecommendCompletion = std::function<void(const std::optional<VanyxSceneRecommendMap>& map)>;

  static VanyxSceneCacheManager& sharedInstance();

  // Disk keys of the two files.
  const std::string& sceneKey() const { return sceneKey_; }
  const std::string& recommendKey() const { return recommendKey_; }
  const std::shared_ptr<DispatchQueue>& ioQueue() const { return ioQueue_; }
  VanyxSceneMemoryCache& memoryCache() { return memoryCache_; }
  VanyxSceneDiskCache& diskCache() { return diskCache_; }

  // Scene lists.
  // The memory list when it has entries, else the disk list read synchronously (memory left as it is);
  // none for home 0.
  std::optional<VanyxSceneList> sceneListWithHomeID(int64_t homeId);
  // Home 0: an empty list at once. A memory list with entries at once. Else the disk list, read on the
  // queue; on main a non-empty disk list is first put into memory, then the completion runs.
  void querySceneListWithHomeID(int64_t homeId, ListCompletion completion);
  // The memory list (possibly empty); none for home 0.
  std::optional<VanyxSceneList> sceneListFromMemoryWithHomeID(int64_t homeId);
  // The disk list, read synchronously on the queue; none for home 0.
  std::optional<VanyxSceneList> sceneListFromDiskWithHomeID(int64_t homeId);
  // Home 0: an empty list at once; else read on the queue, completion on main.
  void sceneListFromDiskWithHomeID(int64_t homeId, ListCompletion completion);
  // Reads the list file on the calling thread: the home's entry as records, or none when the file holds
  // no entry with elements for the home.
  std::optional<VanyxSceneList> diskSceneListDataWithHomeID(int64_t homeId);
  // A non-empty list replaces the home's memory list; an empty one removes it.
  void updateSceneListToMemory(const VanyxSceneList& scenes, int64_t homeId);
  // Writes {home id: rawList} as the list file on the queue, then the completion (main). Home 0 is
  // written too.
  void updateSceneListToDisk(const Value& rawList, int64_t homeId, VanyxSuccessHandler completion);
  // updateSceneListToMemory with the records, then updateSceneListToDisk with the raw list.
  void saveSceneDataWithOriginalData(const Value& rawList, const VanyxSceneList& scenes, int64_t homeId,
                                     VanyxSuccessHandler completion);
  void updateScene(const std::shared_ptr<VanyxSmartSceneModel>& scene);
  std::shared_ptr<VanyxSmartSceneModel> sceneModelWithSceneID(const std::string& sceneId);
  // The home whose memory list holds the scene id, or none.
  std::optional<int64_t> homeIdOfSceneId(const std::string& sceneId);

  // Recommendations.
  std::optional<VanyxSceneRecommendMap> recommendSceneListFromMemoryWithHomeID(int64_t homeId);
  // The home's raw map in the recommendation file (calling thread), or none.
  std::optional<Value> cacheRecommendSceneListFromDiskWithHomeID(int64_t homeId);
  // That raw map as records (calling thread).
  VanyxSceneRecommendMap recommendSceneListFromDiskWithHomeID(int64_t homeId);
  // Home 0: empty. The memory map when it has entries, else the disk map read synchronously (memory left
  // as it is).
  VanyxSceneRecommendMap recommendSceneListWithHomeID(int64_t homeId);
  // Empty scene id or home 0: none at once. A memory map: at once. Else the disk map is read on the
  // queue, handed to the completion (main) and put into memory. The completion gets the home's whole map.
  void queryRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId, RecommendCompletion completion);
  // A map with entries for a home other than 0: memory gets the records, the queue writes {home id: map}
  // as the recommendation file, then the completion (main). Otherwise nothing happens, the completion
  // included.
  void saveRecommendSceneMap(const Value& rawMap, int64_t homeId, VanyxSuccessHandler completion);
  // Removes the scene from the home's memory map, writes an empty recommendation file (for every home),
  // then the completion (main).
  void removeRecommendSceneWithSceneID(const std::string& sceneId, int64_t homeId, VanyxSuccessHandler completion);
  std::string keyForRecommendWithHomeID(int64_t homeId) const;
  // Key to record: an array's first element, a dictionary itself; other values and non-mappable entries
  // are skipped; a non-dictionary input gives an empty map.
  static VanyxSceneRecommendMap deviceRecommendModelWithOriginalData(const Value& rawMap);

  // Deletes the folder "scene" (waiting for earlier writes), then empties memory.
  void cleanAllCache();

  // Sign-out: memory is emptied, files stay. Sign-in of `uid`: files written for another user are deleted
  // on the queue before any later read.
  void logoutAction();
  void loginAction(const std::string& uid);
  // Waits for queued file work, then empties memory (tests).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSceneCacheManager>;
  VanyxSceneCacheManager();

  // The home's entry of a file ({home id: value}) for the signed-in user; none when absent.
  std::optional<Value> diskEntryForKey(const std::string& key, int64_t homeId);
  // Queues the write of `object` as the key's file for the signed-in user, then `completion` on main.
  void writeOnQueue(const std::string& key, Value object, VanyxSuccessHandler completion);

  VanyxSceneDiskCache diskCache_;
  VanyxSceneMemoryCache memoryCache_;
  std::shared_ptr<DispatchQueue> ioQueue_;
  const std::string sceneKey_ = "list313";
  const std::string recommendKey_ = "map318";
};

// Maps a raw scene list (scene JSON dictionaries) to records; entries that do not map are left out.
VanyxSceneList vanyxsdk_sceneListFromJSON(const Value& rawList);

}  // namespace vanyx
