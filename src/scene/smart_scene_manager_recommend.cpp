// The manager's recommendation operations: lists with their recommendation or collection type, details,
// dislikes, library matching and the per-device maps that the scene cache keeps.
#include <utility>

#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/service/scene_recommend_manager.h"
#include "scene/smart_scene_manager.h"
#include "scene/smart_scene_manager_support.h"

namespace vanyx {

namespace {


constexpr std::string_view kRecommendManagerSources = "linkage,energy,warning";

void stampRecommendType(VanyxSmartSceneModel& scene) {
  scene.setRecommendType(VSceneRecommendManager::recommendTypeOfScene(scene));
}

void stampCollectionType(VanyxSmartSceneModel& scene) { scene.setCollectionType(scene.conditions().empty() ? 1 : 2); }

VanyxSuccessID recommendManagerList(VanyxSceneListBlock success, void (*stamp)(VanyxSmartSceneModel&)) {
  if (!success) return nullptr;
  return [success = std::move(success), stamp](const Value& answer) {
    VanyxSceneList scenes = vanyxsdk_sceneListFromJSON(answer);
    if (stamp) {
      for (auto& scene : scenes) stamp(*scene);
    }
    success(scenes);
  };
}

bool recommendManagerIllegalHome(int64_t homeId, const VanyxFailureError& failure) {
  return homeId == 0 && scenemanager::failArgument(failure, kVanyxSceneErrorIllegalHomeId, "Illegal home id.");
}

}  // namespace

void VanyxSmartSceneManager::getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->getRecommendedSceneListWithHomeId(homeId, recommendManagerList(std::move(success), stampRecommendType),
                                                        std::move(failure));
}

void VanyxSmartSceneManager::getRecommendedSceneListWithHomeId(int64_t homeId, const std::optional<std::string>& deviceId,
                                                               int64_t count, VanyxSceneListBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  extracted(count, deviceId, std::move(failure), homeId, std::move(success));
}

void VanyxSmartSceneManager::extracted(int64_t count, const std::optional<std::string>& deviceId,
                                       VanyxFailureError failure, int64_t homeId, VanyxSceneListBlock success) {
  recommendService()->getRecommendedSceneListWithHomeId(
      homeId, deviceId, count, recommendManagerList(std::move(success), stampRecommendType), std::move(failure));
}

void VanyxSmartSceneManager::getRecomSceneList(int64_t homeId, const VSceneRecomListParams& params,
                                               VanyxSceneListBlock success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (recommendManagerIllegalHome(homeId, failure)) return;
  auto source = params.stringForSource();
  if ((!source || source->empty()) &&
      scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "The source param is invaild.")) {
    return;
  }
  Value param{{"source", *source},
              {"size", params.size},
              {"withAdded", params.shouldShowDidAddedRecommend},
              {"recommendSource", kRecommendManagerSources}};
  if (params.devId) param["devId"] = *params.devId;
  recommendService()->getRecomSceneList(homeId, Value{{"param", vanyxsdk_JSONString(param).value_or("")}},
                                        recommendManagerList(std::move(success), stampRecommendType), std::move(failure));
}

void VanyxSmartSceneManager::getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success,
                                                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->getTopRecommendedSceneListWithHomeId(homeId, recommendManagerList(std::move(success), nullptr),
                                                           std::move(failure));
}

void VanyxSmartSceneManager::removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId,
                                                               VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->removeTopRecommendSceneWithHomeId(homeId, recommendId, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                VanyxSceneModelSuccess success,
                                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      auto scene = VanyxSmartSceneModel::modelWithJSON(answer);
      if (scene) stampRecommendType(*scene);
      success(scene);
    };
  }
  recommendService()->getRecommendSceneDetailWithSceneId(sceneId, homeId, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneManager::getCollectionSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->getCollectionSceneListWithHomeId(homeId, recommendManagerList(std::move(success), stampCollectionType),
                                                       std::move(failure));
}

void VanyxSmartSceneManager::unlikeRecommend(int64_t homeId, const VSceneRecomHandleParams& params,
                                             VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (recommendManagerIllegalHome(homeId, failure)) return;
  if (params.recomBizType == 0 &&
      scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "The recomBizType is invalid request parameters.")) {
    return;
  }
  Value post{{"recommendSource", params.recommendSource()}};
  if (params.recommendId) post["recommendId"] = *params.recommendId;
  if (params.gid) post["gid"] = *params.gid;
  auto answer = scenemanager::numericAnswer(std::move(success), failure, "invalid response");
  recommendService()->unlikeRecommend(homeId, post, std::move(answer), std::move(failure));
}

void VanyxSmartSceneManager::updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->matchRecommendLibrary(homeId, true, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  recommendService()->matchRecommendLibrary(homeId, false, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::fetchRecommendListForDeviceIDs(const std::vector<std::string>& deviceIds, int64_t homeId,
                                                            std::function<void(const VanyxSceneRecommendMap&)> success,
                                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (recommendManagerIllegalHome(homeId, failure)) return;
  if (deviceIds.empty() && scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "The deviceIDs is not be empty.")) {
    return;
  }
  auto onAnswer = [homeId, success = std::move(success)](const Value& answer) {
    auto map = VanyxSceneCacheManager::deviceRecommendModelWithOriginalData(answer);
    VanyxSceneCacheManager::sharedInstance().saveRecommendSceneMap(answer, homeId, nullptr);
    if (success) success(map);
  };
  recommendService()->getRecommendListForDeviceIDs(Value(scenemanager::joinedIds(deviceIds)), homeId,
                                                   std::move(onAnswer), std::move(failure));
}

void VanyxSmartSceneManager::getRecommendDeviceListWithDevIds(const std::vector<std::string>& deviceIds, int64_t homeId,
                                                              std::function<void(const VanyxSceneRecommendMap&)> success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto onAnswer = [homeId, success = std::move(success)](const Value& answer) {
    VanyxSceneRecommendMap map;
    Value rawEntry = Value::object();
    // Only the first device of the answer and its first rule count.
    const Value* first = answer.is_array() && !answer.empty() ? &answer.front() : nullptr;
    if (first && first->is_object()) {
      const Value devId = first->value("devId", Value());
      const Value ruleList = first->value("ruleList", Value());
      const Value rule = ruleList.is_array() && !ruleList.empty() ? ruleList.front() : Value();
      if (devId.is_string() && rule.is_object()) {
        if (auto scene = VanyxSmartSceneModel::modelWithJSON(rule)) map[devId.get<std::string>()] = scene;
        rawEntry[devId.get<std::string>()] = rule;
      }
    }
    // An empty entry writes nothing to the cache.
    VanyxSceneCacheManager::sharedInstance().saveRecommendSceneMap(rawEntry, homeId, nullptr);
    if (success) success(map);
  };
  recommendService()->getRecommendDeviceListWithDevIds(deviceIds, homeId, std::move(onAnswer), std::move(failure));
}

VanyxSceneRecommendMap VanyxSmartSceneManager::getCacheRecommendDeviceListWithHomeId(int64_t homeId) {
  return VanyxSceneCacheManager::sharedInstance().recommendSceneListWithHomeID(homeId);
}

}  // namespace vanyx
