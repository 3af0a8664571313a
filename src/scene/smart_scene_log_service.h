// Scene execution logs: the records of one page of a home's log, of one run's actions and their details,
// and VanyxSmartSceneLogService, the cloud calls that read them. Every JSON key is the field's own name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// One action of a run as a page lists it.
#define VANYX_SCENE_LOG_ACTION_PROPERTIES(X)        \
  X(std::string, actionDisplay, setActionDisplay, Any) \
  X(int64_t, execStatus, setExecStatus, Any)

class VanyxSmartLogActionData : public VanyxModel<VanyxSmartLogActionData> {
 public:
  VANYX_SCENE_LOG_ACTION_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartLogActionData>& modelSchema();
};

// One run of a rule.
#define VANYX_SCENE_LOG_DATA_PROPERTIES(X)                                          \
  X(std::string, eventId, setEventId, Any)                                          \
  X(int64_t, execResult, setExecResult, Any)                                        \
  X(std::string, execResultMsg, setExecResultMsg, Any)                              \
  X(std::string, execTime, setExecTime, Any)                                        \
  X(std::string, failureCause, setFailureCause, Any)                                \
  X(int64_t, failureCode, setFailureCode, Any)                                      \
  X(std::string, ownerId, setOwnerId, Any)                                          \
  X(std::string, ruleId, setRuleId, Any)                                            \
  X(std::string, ruleName, setRuleName, Any)                                        \
  X(std::string, runMode, setRunMode, Any)                                          \
  X(int64_t, sceneType, setSceneType, Any)                                          \
  X(std::string, uid, setUid, Any)                                                  \
  X(std::string, detailTime, setDetailTime, Any)                                    \
  X(int64_t, indexType, setIndexType, Any)                                          \
  X(std::vector<std::shared_ptr<VanyxSmartLogActionData>>, actions, setActions, Any)

class VanyxSmartSceneLogData : public VanyxModel<VanyxSmartSceneLogData> {
 public:
  VANYX_SCENE_LOG_DATA_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartSceneLogData>& modelSchema();
};

// One page of a home's log.
#define VANYX_SCENE_LOG_PAGE_PROPERTIES(X)                                    \
  X(std::vector<std::shared_ptr<VanyxSmartSceneLogData>>, datas, setDatas, Any) \
  X(int64_t, totalCount, setTotalCount, Any)

class VanyxSmartSceneLogModel : public VanyxModel<VanyxSmartSceneLogModel> {
 public:
  VANYX_SCENE_LOG_PAGE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartSceneLogModel>& modelSchema();
};

// One detail entry of an action.
#define VANYX_SCENE_LOG_DETAIL_DATA_PROPERTIES(X) \
  X(std::string, code, setCode, Any)              \
  X(std::string, msg, setMsg, Any)                \
  X(int64_t, status, setStatus, Any)              \
  X(std::string, detailName, setDetailName, Any)  \
  X(std::string, detailId, setDetailId, Any)      \
  X(std::string, icon, setIcon, Any)

class VanyxSmartSceneLogDetailData : public VanyxModel<VanyxSmartSceneLogDetailData> {
 public:
  VANYX_SCENE_LOG_DETAIL_DATA_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartSceneLogDetailData>& modelSchema();
};

// One action of one run, from the detail query.
#define VANYX_SCENE_LOG_DETAIL_PROPERTIES(X)                                             \
  X(std::string, actionEntityId, setActionEntityId, Any)                                 \
  X(std::string, actionEntityName, setActionEntityName, Any)                             \
  X(std::string, actionEntityUrl, setActionEntityUrl, Any)                               \
  X(std::string, actionExecutor, setActionExecutor, Any)                                 \
  X(std::string, actionId, setActionId, Any)                                             \
  X(std::string, errorCode, setErrorCode, Any)                                           \
  X(std::string, errorMsg, setErrorMsg, Any)                                             \
  X(int64_t, execStatus, setExecStatus, Any)                                             \
  X(std::string, executeTime, setExecuteTime, Any)                                       \
  X(std::vector<std::shared_ptr<VanyxSmartSceneLogDetailData>>, detail, setDetail, Any)

class VanyxSmartSceneLogDetailModel : public VanyxModel<VanyxSmartSceneLogDetailModel> {
 public:
  VANYX_SCENE_LOG_DETAIL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartSceneLogDetailModel>& modelSchema();
};

// The cloud calls of the logs. Each posts the caller's dictionary with {"gid": home id} as query data;
// success receives the cloud's result unchanged on main, failure the request layer's error.
class VanyxSmartSceneLogService : public VanyxSmartRequest {
 public:
  void getSmartSceneLogWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                  VanyxFailureError failure);
  void getSmartSceneLogOfDeviceWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                          VanyxFailureError failure);
  void getSmartSceneLogDetailWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                        VanyxFailureError failure);
  // Posts {"gid"}; a numeric answer gives its truth, any other fails with 20003 "The response result type
  // incorrect".
  void hasNewLogsWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure);

 private:
  void sendLogCall(std::string_view api, std::string_view version, int64_t homeId, const Value& post,
                   VanyxSuccessID success, VanyxFailureError failure);
};

}  // namespace vanyx
