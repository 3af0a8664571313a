#include "scene/cache/scene_cover_service.h"

#include "scene/service/scene_main_queue.h"

namespace vanyx {

namespace {

constexpr std::string_view kSceneCoverListApi = "vanyx.m.linkage.res.cover.list";

}  // namespace

void VanyxSceneCoverService::getSmartSceneBackgroundCoverWithsuccess(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kSceneCoverListApi, Value(), "1.0", vanyxsdk_sceneSuccessOnMainQueue(std::move(success)),
                     vanyxsdk_sceneFailureOnMainQueue(std::move(failure)));
}

void VanyxSceneCoverService::getSmartSceneCustomStyleListWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kSceneCoverListApi, Value(), "2.0", vanyxsdk_sceneSuccessOnMainQueue(std::move(success)),
                     vanyxsdk_sceneFailureOnMainQueue(std::move(failure)));
}

}  // namespace vanyx
