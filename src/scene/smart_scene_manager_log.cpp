// The manager's execution-log operations: the post data of a page, a device's page and a run's details, the
// mapping of their answers, and whether the home has new records.
#include <utility>

#include "foundation/host_completion.h"
#include "scene/model/scene_error.h"
#include "scene/smart_scene_manager.h"
#include "scene/smart_scene_manager_support.h"

namespace vanyx {

namespace {

// The cursor of the previous page; left out for the first page.
void logPageCursor(Value& post, const std::optional<std::string>& lastId, int64_t lastRecordTime) {
  if (lastId) post["lastId"] = *lastId;
  if (lastRecordTime > 0) post["lastRecordTime"] = lastRecordTime;
}

VanyxSuccessID logPageAnswer(VanyxSmartSceneManager::VanyxSceneLogPageBlock success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& answer) { success(VanyxSmartSceneLogModel::modelWithJSON(answer)); };
}

}  // namespace

void VanyxSmartSceneManager::getSmartSceneLogWithHomeId(int64_t homeId, int64_t startTime, int64_t endTime, int64_t size,
                                                        const std::optional<std::string>& lastId, int64_t lastRecordTime,
                                                        VanyxSceneLogPageBlock success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post{{"startTime", startTime}, {"endTime", endTime}, {"size", size}, {"gid", homeId}};
  logPageCursor(post, lastId, lastRecordTime);
  logService()->getSmartSceneLogWithHomeId(homeId, post, logPageAnswer(std::move(success)), std::move(failure));
}

void VanyxSmartSceneManager::getSmartSceneLogOfDeviceWithDevId(const std::string& devId, int64_t homeId,
                                                               int64_t startTime, int64_t endTime, int64_t size,
                                                               const std::optional<std::string>& lastId,
                                                               int64_t lastRecordTime, VanyxSceneLogPageBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value post{{"devId", devId}, {"startTime", startTime}, {"endTime", endTime}, {"size", size}};
  logPageCursor(post, lastId, lastRecordTime);
  logService()->getSmartSceneLogOfDeviceWithHomeId(homeId, post, logPageAnswer(std::move(success)), std::move(failure));
}

void VanyxSmartSceneManager::getSmartSceneLogDetailWithHomeId(
    int64_t homeId, const std::string& eventId, int64_t startTime, int64_t endTime, int64_t returnType,
    std::function<void(const std::vector<std::shared_ptr<VanyxSmartSceneLogDetailModel>>&)> success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      success(scenemanager::recordsFromAnswer<VanyxSmartSceneLogDetailModel>(answer));
    };
  }
  Value post{{"eventId", eventId}, {"startTime", startTime}, {"endTime", endTime}, {"returnType", returnType}};
  logService()->getSmartSceneLogDetailWithHomeId(homeId, post, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneManager::hasNewLogsWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (homeId == 0 && scenemanager::failArgument(failure, kVanyxSceneErrorIllegalHomeId, "Illegal home id")) return;
  logService()->hasNewLogsWithHomeId(homeId, std::move(success), std::move(failure));
}

}  // namespace vanyx
