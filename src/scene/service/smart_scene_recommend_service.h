// VanyxSmartSceneRecommendService: the cloud calls of scene recommendations (home lists, the top list,
// per-device and AI recommendations, their handling and dislikes, library matching, collections), one
// operation per call and no state. Every call carries the home id as the query data {"gid": number}.
// Success receives the cloud's result unchanged on the main queue unless an operation says otherwise;
// failure the request layer's error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/value.h"
#include "scene/service/scene_service.h"

namespace vanyx {

class VanyxSmartSceneRecommendService : public VanyxSmartRequest {
 public:
  // Version "5.0"; `params` posted unchanged.
  void getRecomSceneList(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  // Version "4.0": {"devId": the id or "", "size": count}.
  void getRecommendedSceneListWithHomeId(int64_t homeId, const std::optional<std::string>& deviceId, int64_t count,
                                         VanyxSuccessID success, VanyxFailureError failure);
  // Version "3.0", no post data.
  void getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId, VanyxSuccessID success,
                                         VanyxFailureError failure);
  void getAIRecommendListForDeviceWithHomeId(int64_t homeId, const Value& deviceIds, int64_t count,
                                             VanyxSuccessID success, VanyxFailureError failure);
  void addAIRecommendForDeviceWithHomeId(int64_t homeId, const std::string& devId, const std::string& templateId,
                                         VanyxSuccessID success, VanyxFailureError failure);
  void batchAddAIRecommendForDeviceWithWithHomeId(int64_t homeId, const std::string& devId, const Value& templateIds,
                                                  VanyxSuccessID success, VanyxFailureError failure);
  // Success only for a dictionary; any other result fails with 20003 "the repsonse type is incorrect".
  void getRecommendListForDeviceIDs(const Value& devIds, int64_t homeId, VanyxSuccessID success,
                                    VanyxFailureError failure);
  void getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSuccessID success,
                                          VanyxFailureError failure);
  void triggerRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSuccessID success,
                                        VanyxFailureError failure);
  // Posts `params` as JSON text under "ruleExpr"; success receives the scene record built from the result.
  void saveRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId, const Value& params,
                                     VanyxSceneModelSuccess success, VanyxFailureError failure);
  void removeRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSuccessID success,
                                       VanyxFailureError failure);
  void unlikeRecommend(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void matchRecommendLibrary(int64_t homeId, bool useCache, VanyxSuccessID success, VanyxFailureError failure);
  // matchRecommendLibrary with true and with false.
  void updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // "devIds": the ids joined with ","; "source": 1.
  void getRecommendDeviceListWithDevIds(const std::vector<std::string>& devIds, int64_t homeId,
                                        VanyxSuccessID success, VanyxFailureError failure);
  void getCollectionSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);

 private:
  void sendRecommendCall(std::string_view api, std::string_view version, const Value& post, int64_t homeId,
                         VanyxSuccessID success, VanyxFailureError failure);
};

// The ids joined with "," ("" for none).
std::string vanyxsdk_joinSceneIds(const std::vector<std::string>& ids);

}  // namespace vanyx
