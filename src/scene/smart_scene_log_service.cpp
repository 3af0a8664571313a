#include "scene/smart_scene_log_service.h"

#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_error.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartLogActionData, VANYX_SCENE_LOG_ACTION_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartSceneLogData, VANYX_SCENE_LOG_DATA_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartSceneLogModel, VANYX_SCENE_LOG_PAGE_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartSceneLogDetailData, VANYX_SCENE_LOG_DETAIL_DATA_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartSceneLogDetailModel, VANYX_SCENE_LOG_DETAIL_PROPERTIES)

void VanyxSmartSceneLogService::sendLogCall(std::string_view api, std::string_view version, int64_t homeId,
                                            const Value& post, VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(api, post, Value{{"gid", homeId}}, version, std::move(success), std::move(failure));
}

void VanyxSmartSceneLogService::getSmartSceneLogWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                                           VanyxFailureError failure) {
  sendLogCall("m.scene.log.info.query", "2.0", homeId, params, std::move(success), std::move(failure));
}

void VanyxSmartSceneLogService::getSmartSceneLogOfDeviceWithHomeId(int64_t homeId, const Value& params,
                                                                   VanyxSuccessID success, VanyxFailureError failure) {
  sendLogCall("vanyx.m.linkage.log.info.dev.query", "1.0", homeId, params, std::move(success), std::move(failure));
}

void VanyxSmartSceneLogService::getSmartSceneLogDetailWithHomeId(int64_t homeId, const Value& params,
                                                                 VanyxSuccessID success, VanyxFailureError failure) {
  sendLogCall("vanyx.m.linkage.log.detail.query", "1.0", homeId, params, std::move(success), std::move(failure));
}

void VanyxSmartSceneLogService::hasNewLogsWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto onResult = [success = std::move(success), failure](const Value& result) {
    if (result.is_number() || result.is_boolean()) {
      if (success) success(vanyxsdk_toBool(result));
    } else if (failure) {
      failure(vanyxsdk_sceneError(kVanyxSceneErrorResponseType, "The response result type incorrect"));
    }
  };
  sendLogCall("m.scene.log.has", "1.0", homeId, Value{{"gid", homeId}}, std::move(onResult), std::move(failure));
}

}  // namespace vanyx
