// VSceneRecommendManager: the app's front for scene recommendations. It checks arguments before any cloud
// call (the home id first), builds the list parameters, turns answers into scene records with their
// recommendation or collection type set, and keeps a device's recommendation in the scene cache. Blocks run
// where the request layer delivers them; argument errors on the caller's thread. Empty blocks are not called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/never_destroyed.h"
#include "scene/cache/scene_memory_cache.h"
#include "scene/service/scene_recommend_params.h"
#include "scene/service/smart_scene_recommend_service.h"

namespace vanyx {

using VanyxSceneListSuccess = std::function<void(const VanyxSceneList& scenes)>;
using VanyxSceneRecommendMapSuccess = std::function<void(const VanyxSceneRecommendMap& map)>;

class VSceneRecommendManager {
 public:
  static VSceneRecommendManager& sharedInstance();

  VanyxSmartSceneRecommendService& recommendService() { return recommendService_; }

  // Home 0: 20001; a source without text: 20099. Posts {"param": JSON text of {"source", "size",
  // "withAdded", "devId" (when set), "recommendSource": "linkage,energy,warning"}}.
  void getRecomSceneList(int64_t homeId, const VSceneRecomListParams& params, VanyxSceneListSuccess success,
                         VanyxFailureError failure);
  void getRecommendedSceneListWithHomeId(int64_t homeId, const std::optional<std::string>& deviceId, int64_t count,
                                         VanyxSceneListSuccess success, VanyxFailureError failure);
  void getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success, VanyxFailureError failure);
  // Records as built (the recommendation type is not set).
  void getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success, VanyxFailureError failure);
  void removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId, VanyxSuccessID success,
                                         VanyxFailureError failure);
  // Home 0: 20001; no ids: 20099. Success receives key to record (an array's first element or a
  // dictionary); the map is not cached.
  void fetchRecommendListForDeviceIDs(const std::vector<std::string>& deviceIds, int64_t homeId,
                                      VanyxSceneRecommendMapSuccess success, VanyxFailureError failure);
  // Success receives the record (null when none could be built).
  void getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSceneModelSuccess success,
                                          VanyxFailureError failure);
  // Home 0: 20001; recomBizType 0: 20099. A numeric result gives its truth, any other 20003 "invalid response".
  void unlikeRecommend(int64_t homeId, const VSceneRecomHandleParams& params, VanyxSuccessBOOL success,
                       VanyxFailureError failure);
  void updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // Only the first device entry of the answer and the first rule of its list: delivered as {devId: record}
  // and kept in the scene cache; any other answer delivers an empty map and leaves the cache as it is.
  void getRecommendDeviceListWithDevIds(const std::vector<std::string>& deviceIds, int64_t homeId,
                                        VanyxSceneRecommendMapSuccess success, VanyxFailureError failure);
  // Records with their collection type: 1 without conditions, 2 with.
  void getCollectionSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success, VanyxFailureError failure);

  // 1 for a tap-to-run genre (ruleGenre 1), otherwise 2.
  static uint64_t recommendTypeOfScene(const VanyxSmartSceneModel& scene);

 private:
  friend class NeverDestroyed<VSceneRecommendManager>;
  VSceneRecommendManager() = default;

  VanyxSmartSceneRecommendService recommendService_;
};

}  // namespace vanyx
