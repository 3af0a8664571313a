/*
 * Stands between callers and the recommendation service: it refuses some bad arguments at once,
 * forwards the request, and turns the raw JSON answer into scene records before calling success.
 * List and detail answers share helpers that also stamp a type on each scene. The per-device
 * answer is also written to the scene cache, while the remaining calls pass their blocks through
 * unchanged.
 */
#include "scene/service/scene_recommend_manager.h"

#include "foundation/value_convert.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_model.h"

namespace vanyx {

namespace {

// Sent as "recommendSource" by getRecomSceneList, whatever source the caller chose for "source".
constexpr std::string_view kAllRecommendSources = "linkage,energy,warning";

// Reports an argument error on the caller's thread; answers true when there was one.
bool failRecommendArgument(const VanyxFailureError& failure, int64_t code, std::string_view message) {
  // The block may be empty; the result is true either way, so the caller still stops.
  if (failure) failure(vanyxsdk_sceneError(code, message));
  return true;
}

bool illegalRecommendHome(int64_t homeId, const VanyxFailureError& failure) {
  // The && reports the error only for a zero id. Negative ids count as legal here.
  return homeId == 0 && failRecommendArgument(failure, kVanyxSceneErrorIllegalHomeId, "Illegal home id.");
}

// Success of a list answer: the records, each passed through `adjust`.
VanyxSuccessID recommendListSuccess(VanyxSceneListSuccess success, void (*adjust)(VanyxSmartSceneModel&)) {
  // An empty block stays empty, so no records are built for a caller who wants no answer.
  if (!success) return nullptr;
  return [success = std::move(success), adjust](const Value& result) {
    VanyxSceneList scenes = vanyxsdk_sceneListFromJSON(result);
    // A null adjust leaves the records as parsed, which the top recommendations use. With one
    // given, every entry is dereferenced, so the list must hold no null scenes.
    if (adjust) {
      for (auto& scene : scenes) adjust(*scene);
    }
    success(scenes);
  };
}

void applySceneRecommendType(VanyxSmartSceneModel& scene) {
  scene.setRecommendType(VSceneRecommendManager::recommendTypeOfScene(scene));
}

// Goes by the conditions and not by ruleGenre as the recommend type does: no conditions gives 1,
// one or more gives 2.
void applySceneCollectionType(VanyxSmartSceneModel& scene) { scene.setCollectionType(scene.conditions().empty() ? 1 : 2); }

}  // namespace

VSceneRecommendManager& VSceneRecommendManager::sharedInstance() {
  static NeverDestroyed<VSceneRecommendManager> instance;
  return *instance;
}

uint64_t VSceneRecommendManager::recommendTypeOfScene(const VanyxSmartSceneModel& scene) {
  // Every genre other than tap-to-run gives 2.
  return scene.ruleGenre() == kVanyxSceneRuleGenreTapToRun ? 1 : 2;
}

void VSceneRecommendManager::getRecomSceneList(int64_t homeId, const VSceneRecomListParams& params,
                                               VanyxSceneListSuccess success, VanyxFailureError failure) {
  // Both argument checks come before the request, so a refused call reports its error before
  // returning and sends nothing.
  if (illegalRecommendHome(homeId, failure)) return;
  auto source = params.stringForSource();
  if (!source) {
    failRecommendArgument(failure, kVanyxSceneErrorInvalidParams, "The source param is invaild.");
    return;
  }
  Value param{{"source", *source},
              {"size", params.size},
              {"withAdded", params.shouldShowDidAddedRecommend},
              {"recommendSource", kAllRecommendSources}};
  if (params.devId) param["devId"] = *params.devId;
  // The settings are sent as JSON text inside the post data, so "param" holds a string and not an
  // object. With the replace handler, bytes that are not valid UTF-8, for instance in a device id,
  // are substituted instead of making dump throw.
  const std::string text = param.dump(-1, ' ', false, Value::error_handler_t::replace);
  recommendService_.getRecomSceneList(homeId, Value{{"param", text}},
                                      recommendListSuccess(std::move(success), applySceneRecommendType), std::move(failure));
}

void VSceneRecommendManager::getRecommendedSceneListWithHomeId(int64_t homeId, const std::optional<std::string>& deviceId,
                                                               int64_t count, VanyxSceneListSuccess success,
                                                               VanyxFailureError failure) {
  // The home id goes on as given; the zero check used by some other methods is not made here.
  recommendService_.getRecommendedSceneListWithHomeId(homeId, deviceId, count,
                                                      recommendListSuccess(std::move(success), applySceneRecommendType),
                                                      std::move(failure));
}

void VSceneRecommendManager::getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success,
                                                               VanyxFailureError failure) {
  recommendService_.getRecommendedSceneListWithHomeId(homeId, recommendListSuccess(std::move(success), applySceneRecommendType),
                                                      std::move(failure));
}

void VSceneRecommendManager::getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success,
                                                                  VanyxFailureError failure) {
  recommendService_.getTopRecommendedSceneListWithHomeId(homeId, recommendListSuccess(std::move(success), nullptr),
                                                         std::move(failure));
}

void VSceneRecommendManager::removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId,
                                                               VanyxSuccessID success, VanyxFailureError failure) {
  recommendService_.removeTopRecommendSceneWithHomeId(homeId, recommendId, std::move(success), std::move(failure));
}

void VSceneRecommendManager::fetchRecommendListForDeviceIDs(const std::vector<std::string>& deviceIds, int64_t homeId,
                                                            VanyxSceneRecommendMapSuccess success,
                                                            VanyxFailureError failure) {
  if (illegalRecommendHome(homeId, failure)) return;
  if (deviceIds.empty()) {
    failRecommendArgument(failure, kVanyxSceneErrorInvalidParams, "The deviceIDs is not be empty.");
    return;
  }
  // Stays empty when the caller gave no success block, so the service receives an empty block and
  // not a wrapper that would call one.
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& result) {
      success(VanyxSceneCacheManager::deviceRecommendModelWithOriginalData(result));
    };
  }
  // The ids are joined into one text, so the service gets a single value and not an array.
  recommendService_.getRecommendListForDeviceIDs(Value(vanyxsdk_joinSceneIds(deviceIds)), homeId, std::move(mapped),
                                                 std::move(failure));
}

void VSceneRecommendManager::getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                VanyxSceneModelSuccess success,
                                                                VanyxFailureError failure) {
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& result) {
      auto scene = VanyxSmartSceneModel::modelWithJSON(result);
      // The model may be null when the result can't be read as a scene. The type is then skipped,
      // and success still runs, with a null scene.
      if (scene) applySceneRecommendType(*scene);
      success(scene);
    };
  }
  recommendService_.getRecommendSceneDetailWithSceneId(sceneId, homeId, std::move(mapped), std::move(failure));
}

void VSceneRecommendManager::unlikeRecommend(int64_t homeId, const VSceneRecomHandleParams& params,
                                             VanyxSuccessBOOL success, VanyxFailureError failure) {
  if (illegalRecommendHome(homeId, failure)) return;
  // Zero is the one value refused here; other numbers go on to the service.
  if (params.recomBizType == 0) {
    failRecommendArgument(failure, kVanyxSceneErrorInvalidParams, "The recomBizType is invalid request parameters.");
    return;
  }
  Value post{{"recommendSource", params.recommendSource()}};
  // Both ids are optional, and an unset one leaves its key out of the request.
  if (params.recommendId) post["recommendId"] = *params.recommendId;
  if (params.gid) post["gid"] = *params.gid;
  // Copies failure instead of moving it, because the same block is also given to the service below
  // for request errors. The wrapper is made even without a success block, so an answer of the
  // wrong type is still reported.
  auto onResult = [success = std::move(success), failure](const Value& result) {
    // A number or a boolean is converted, so 1 becomes true and 0 false. Anything else, even the
    // text "true" or a null, is a response-type error.
    if (result.is_number() || result.is_boolean()) {
      if (success) success(vanyxsdk_toBool(result));
    } else if (failure) {
      failure(vanyxsdk_sceneError(kVanyxSceneErrorResponseType, "invalid response"));
    }
  };
  recommendService_.unlikeRecommend(homeId, post, std::move(onResult), std::move(failure));
}

void VSceneRecommendManager::updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  recommendService_.updateMatchingRecommendWithHomeId(homeId, std::move(success), std::move(failure));
}

void VSceneRecommendManager::updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                     VanyxFailureError failure) {
  recommendService_.updateMatchingDialogRecommendWithHomeId(homeId, std::move(success), std::move(failure));
}

void VSceneRecommendManager::getRecommendDeviceListWithDevIds(const std::vector<std::string>& deviceIds, int64_t homeId,
                                                              VanyxSceneRecommendMapSuccess success,
                                                              VanyxFailureError failure) {
  // Made even when success is empty, because the answer must still reach the cache. The home id is
  // captured for that write.
  auto onResult = [homeId, success = std::move(success)](const Value& result) {
    VanyxSceneRecommendMap map;
    Value rawEntry = Value::object();
    // Only the first entry of the answer and the first rule in its list are used: [{"devId": "d1",
    // "ruleList": [r1, r2]}] yields the single pair d1 and r1. The pointer stays null for an empty
    // or non-array answer, and both maps then stay empty.
    const Value* first = result.is_array() && !result.empty() ? &result.front() : nullptr;
    // The object check has to come first, because value() throws on other JSON types.
    if (first && first->is_object()) {
      const Value devId = first->value("devId", Value());
      const Value ruleList = first->value("ruleList", Value());
      const Value rule = ruleList.is_array() && !ruleList.empty() ? ruleList.front() : Value();
      if (devId.is_string() && rule.is_object()) {
        if (auto scene = VanyxSmartSceneModel::modelWithJSON(rule)) map[devId.get<std::string>()] = scene;
        // The cache gets the raw rule even if no model could be made from it, whereas the caller's
        // map holds parsed scenes only.
        rawEntry[devId.get<std::string>()] = rule;
      }
    }
    // An empty entry leaves the cache as it is.
    VanyxSceneCacheManager::sharedInstance().saveRecommendSceneMap(rawEntry, homeId, nullptr);
    // Runs after the cache call above, and also for an unusable answer, which arrives as an empty
    // map and not as a failure.
    if (success) success(map);
  };
  recommendService_.getRecommendDeviceListWithDevIds(deviceIds, homeId, std::move(onResult), std::move(failure));
}

void VSceneRecommendManager::getCollectionSceneListWithHomeId(int64_t homeId, VanyxSceneListSuccess success,
                                                              VanyxFailureError failure) {
  recommendService_.getCollectionSceneListWithHomeId(homeId, recommendListSuccess(std::move(success), applySceneCollectionType),
                                                     std::move(failure));
}

}  // namespace vanyx
