/*
 * Turns each recommendation operation into one versioned cloud request. A public method picks the
 * API name and version, packs its arguments into a JSON post body and passes both callbacks to
 * sendRecommendCall, which adds the home id as query data and calls the inherited request layer.
 * Results go back to the caller as they came, except in two methods: the device list lookup first
 * checks the type of the result, and saving converts it into a scene record. The methods store
 * nothing themselves and do not validate ids or counts, so a check such as VanyxSmartScene's test
 * for an empty scene id has to happen before the call.
 */
#include "scene/service/smart_scene_recommend_service.h"

#include "scene/model/scene_error.h"
#include "scene/model/scene_model.h"

namespace vanyx {

namespace {

// Shared by the three scene list methods. The version sent with it goes with the shape of the post
// body: "5.0" with the caller's params, "4.0" with a device id and size, "3.0" with no body, so
// name and version must be changed together.
constexpr std::string_view kRecomRuleListApi = "vanyx.m.linkage.recom.rule.list";
// Shared by trigger, save and remove, which all send version "2.0" and differ in the "action"
// value of the post body.
constexpr std::string_view kRecomRuleHandleApi = "vanyx.m.linkage.recom.rule.handle";
constexpr std::string_view kRecomOsName = "IOS";

}  // namespace

// Joins in input order without escaping or filtering. {"a", "b"} gives "a,b" and {"a", "", "b"}
// gives "a,,b", so an id that itself holds a comma could not be told apart from two ids.
std::string vanyxsdk_joinSceneIds(const std::vector<std::string>& ids) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Writing the comma before each id but the first leaves no trailing comma, and a single id
    // comes out unchanged.
    if (i > 0) joined += ',';
    joined += ids[i];
  }
  return joined;
}

// The common exit of the class: the other methods reach the request layer through here, so the
// query format is decided in one place. Both callbacks are taken by value and moved on, which
// means a caller that still needs one must copy it beforehand.
void VanyxSmartSceneRecommendService::sendRecommendCall(std::string_view api, std::string_view version,
                                                        const Value& post, int64_t homeId, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  requestWithApiName(api, post, Value{{"gid", homeId}}, version, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecomSceneList(int64_t homeId, const Value& params, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  sendRecommendCall(kRecomRuleListApi, "5.0", params, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecommendedSceneListWithHomeId(int64_t homeId,
                                                                        const std::optional<std::string>& deviceId,
                                                                        int64_t count, VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  // The "devId" key is present even without a device: std::nullopt and an empty id both post "",
  // so the two cases look the same to the cloud.
  sendRecommendCall(kRecomRuleListApi, "4.0", Value{{"devId", deviceId.value_or("")}, {"size", count}}, homeId,
                    std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  sendRecommendCall(kRecomRuleListApi, "3.0", Value(), homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                           VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.top.recommend.rule.list", "1.0", Value(), homeId, std::move(success),
                    std::move(failure));
}

void VanyxSmartSceneRecommendService::removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId,
                                                                        VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.top.recommend.rule.remove", "1.0", Value{{"recommendId", recommendId}}, homeId,
                    std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getAIRecommendListForDeviceWithHomeId(int64_t homeId, const Value& deviceIds,
                                                                            int64_t count, VanyxSuccessID success,
                                                                            VanyxFailureError failure) {
  // The home id travels twice and in two types: for home 42 this body holds the text "42", while
  // sendRecommendCall puts the number 42 in the query. Keep the std::to_string, since the two AI
  // add calls post the same text form.
  Value post{{"gid", std::to_string(homeId)}, {"devIds", deviceIds}, {"os", kRecomOsName}, {"limitCount", count}};
  sendRecommendCall("m.scene.recommend.ai.dev.list", "1.0", post, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::addAIRecommendForDeviceWithHomeId(int64_t homeId, const std::string& devId,
                                                                        const std::string& templateId,
                                                                        VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  Value post{{"gid", std::to_string(homeId)}, {"devId", devId}, {"templateId", templateId}};
  sendRecommendCall("m.scene.recommend.ai.add", "1.0", post, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::batchAddAIRecommendForDeviceWithWithHomeId(int64_t homeId,
                                                                                 const std::string& devId,
                                                                                 const Value& templateIds,
                                                                                 VanyxSuccessID success,
                                                                                 VanyxFailureError failure) {
  // Differs from the single add in the key, "templateIds" for "templateId", and in posting the
  // caller's JSON value as given, without checking that it is a list.
  Value post{{"gid", std::to_string(homeId)}, {"devId", devId}, {"templateIds", templateIds}};
  sendRecommendCall("m.scene.recommend.ai.add.batch", "1.0", post, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecommendListForDeviceIDs(const Value& devIds, int64_t homeId,
                                                                   VanyxSuccessID success, VanyxFailureError failure) {
  // success is moved into the wrapper, but failure is copied because it is needed twice: here for
  // a result of the wrong type, and in the call below for errors of the request itself. The
  // wrapper is built before that call moves failure away.
  auto onResult = [success = std::move(success), failure](const Value& result) {
    // An array, a string or a null result takes the failure branch. An empty object still counts
    // as success, and a missing callback on either branch means the outcome is dropped silently.
    if (result.is_object()) {
      if (success) success(result);
    } else if (failure) {
      failure(vanyxsdk_sceneError(kVanyxSceneErrorResponseType, "the repsonse type is incorrect"));
    }
  };
  // Here "gid" is posted as a number, unlike the text form of the AI calls.
  sendRecommendCall("m.scene.recommend.dev.list", "1.0", Value{{"devIds", devIds}, {"gid", homeId}, {"os", kRecomOsName}},
                    homeId, std::move(onResult), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                         VanyxSuccessID success,
                                                                         VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.recommend.detail", "1.0", Value{{"id", sceneId}}, homeId, std::move(success),
                    std::move(failure));
}

void VanyxSmartSceneRecommendService::triggerRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                       VanyxSuccessID success,
                                                                       VanyxFailureError failure) {
  sendRecommendCall(kRecomRuleHandleApi, "2.0", Value{{"recomRuleId", sceneId}, {"action", "trigger"}}, homeId,
                    std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::saveRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                    const Value& params, VanyxSceneModelSuccess success,
                                                                    VanyxFailureError failure) {
  // Stays empty when the caller gave no success callback, so the request layer gets an empty
  // callback too, not a wrapper that would go on to call an empty one.
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& result) {
      // The record is built when the answer arrives and is handed over without a null check, so
      // receivers should test it, as sceneSavedThenWatched does for its own saves.
      success(VanyxSmartSceneModel::modelWithJSON(result));
    };
  }
  // The rule goes out as JSON text inside the JSON body, so {"name": "x"} becomes the string
  // "{\"name\":\"x\"}". Indent -1 gives compact text, and the replace handler substitutes invalid
  // UTF-8 bytes, for instance in a scene name, where the default handler would throw.
  Value post{{"recomRuleId", sceneId},
             {"action", "save"},
             {"ruleExpr", params.dump(-1, ' ', false, Value::error_handler_t::replace)}};
  sendRecommendCall(kRecomRuleHandleApi, "2.0", post, homeId, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneRecommendService::removeRecommendSceneWithSceneId(const std::string& sceneId, int64_t homeId,
                                                                      VanyxSuccessID success,
                                                                      VanyxFailureError failure) {
  sendRecommendCall(kRecomRuleHandleApi, "2.0", Value{{"recomRuleId", sceneId}, {"action", "remove"}}, homeId,
                    std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::unlikeRecommend(int64_t homeId, const Value& params, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  // The body is the caller's params as they are, so the required keys are the caller's
  // responsibility.
  sendRecommendCall("m.scene.recommend.dislike", "1.0", params, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::matchRecommendLibrary(int64_t homeId, bool useCache, VanyxSuccessID success,
                                                            VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.recom.library.match", "2.0", Value{{"useCache", useCache}}, homeId,
                    std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  // The two update methods are the same request with a fixed flag: true here, false for the dialog
  // variant.
  matchRecommendLibrary(homeId, true, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                              VanyxFailureError failure) {
  matchRecommendLibrary(homeId, false, std::move(success), std::move(failure));
}

void VanyxSmartSceneRecommendService::getRecommendDeviceListWithDevIds(const std::vector<std::string>& devIds,
                                                                       int64_t homeId, VanyxSuccessID success,
                                                                       VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.recommend.dev.list", "1.0",
                    Value{{"devIds", vanyxsdk_joinSceneIds(devIds)}, {"source", 1}}, homeId, std::move(success),
                    std::move(failure));
}

void VanyxSmartSceneRecommendService::getCollectionSceneListWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                       VanyxFailureError failure) {
  sendRecommendCall("vanyx.m.linkage.recom.query.collection", "1.0", Value(), homeId, std::move(success),
                    std::move(failure));
}

}  // namespace vanyx
