/*
 * Carries out the operations on one smart scene: saving, deleting, enabling, disabling and
 * handling it as a recommendation. The add and modify overloads narrow down to addScene and
 * editScene, which wrap the record's rule JSON in an envelope and send it through a service shared
 * by the process. The other cloud calls use services owned by the object and created on first use,
 * with the id taken from the held record. Success handlers also keep local state in step, starting
 * or removing geofence monitoring or dropping a recommendation from the cache. Those handlers
 * capture ids and records rather than the object, so they can run after it is gone.
 */
#include "scene/smart_scene.h"

#include <utility>

#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/never_destroyed.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_rule_json.h"
#include "scene/smart_scene_geo_fence_service.h"

namespace vanyx {

namespace {

// The one service of every add and edit, for the life of the process.
VanyxSceneService& sceneSaveService() {
  // A function-local static is constructed once, on first use, even if several threads arrive
  // together. It is separate from the sceneService_ of each object, so cancelRequest does not
  // reach an add or edit sent through it.
  static NeverDestroyed<VanyxSceneService> service;
  return *service;
}

// Common to addScene and editScene, so a missing info and a missing record are reported alike.
VanyxError sceneMissingRequestError() {
  return vanyxsdk_sceneError(kVanyxSceneErrorInvalidParams, "The request params not be nil");
}

// Reported by the three recommendation calls when the held record has an empty scene id. It uses
// the general error table, not the scene errors used for a bad home id or missing record.
VanyxError sceneInvalidRecordError() { return vanyxsdk_errorWithErrorCode(1501, "Error scene"); }

// Body shared by delete, enable and disable, which identify the rule by "ruleId"; the
// recommendation service uses "recomRuleId" instead.
Value sceneIdParams(const std::string& sceneId) { return Value{{"ruleId", sceneId}}; }

// Starts from a default record and fills in the seven values given. No scene id is set, which is
// right for an add; modifySceneWithName has to set it afterwards.
std::shared_ptr<VanyxSmartSceneModel> newSceneRecord(const std::string& name, const std::string& background,
                                                     bool showFirstPage, const VanyxScenePreConditionList& pre,
                                                     const VanyxSceneConditionList& conditions,
                                                     const VanyxSceneActionList& actions, uint64_t matchType) {
  auto record = std::make_shared<VanyxSmartSceneModel>();
  record->setName(name);
  record->setBackground(background);
  record->setStickyOnTop(showFirstPage);
  record->setPreConditions(pre);
  record->setConditions(conditions);
  record->setActions(actions);
  record->setMatchType(matchType);
  return record;
}

// Hands the saved record on, then starts its first geofence in `homeId`.
VanyxSceneModelSuccess sceneSavedThenWatched(int64_t homeId, VanyxSceneModelSuccess success) {
  // homeId is captured by value because the answer comes after the caller has returned. The
  // caller's callback runs first and may be empty; monitoring starts either way, provided there is
  // a saved record. It uses the conditions of the record that came back, not of the one submitted.
  return [homeId, success = std::move(success)](const std::shared_ptr<VanyxSmartSceneModel>& saved) {
    if (success) success(saved);
    if (saved) VanyxSmartSceneGeoFenceService::sharedInstance().startMonitorWithHomeId(homeId, saved->conditions());
  };
}

}  // namespace

// Returns null for a missing record or one without a scene id, so callers must test the result.
// Using the constructor directly skips this check and allows an object with an empty id, which is
// enough for adding a new scene.
std::shared_ptr<VanyxSmartScene> VanyxSmartScene::sceneWithSceneModel(std::shared_ptr<VanyxSmartSceneModel> sceneModel) {
  if (!sceneModel || sceneModel->sceneId().empty()) return nullptr;
  return std::make_shared<VanyxSmartScene>(std::move(sceneModel));
}

// A null argument is replaced by an empty record, so sceneModel_ starts out non-null and the
// methods below can dereference it without testing. The condition is evaluated before the move, so
// the pointer tested is still intact.
VanyxSmartScene::VanyxSmartScene(std::shared_ptr<VanyxSmartSceneModel> sceneModel)
    : sceneModel_(sceneModel ? std::move(sceneModel) : std::make_shared<VanyxSmartSceneModel>()) {}

// Creates the service on first use, under the lock so that two threads cannot make two. The
// returned shared pointer is a copy, which keeps the service alive for its caller even if
// cancelRequest clears the member at the same moment.
std::shared_ptr<VanyxSceneService> VanyxSmartScene::sceneService() {
  std::lock_guard lock(mutex_);
  if (!sceneService_) sceneService_ = std::make_shared<VanyxSceneService>();
  return sceneService_;
}

// Same lazy creation as sceneService, but cancelRequest leaves this service alone, so
// recommendation requests are not cancelled with the others.
std::shared_ptr<VanyxSmartSceneRecommendService> VanyxSmartScene::recommendService() {
  std::lock_guard lock(mutex_);
  if (!recommendService_) recommendService_ = std::make_shared<VanyxSmartSceneRecommendService>();
  return recommendService_;
}

// Cancels through the object's own service, which covers delete, enable and disable. With no
// service yet there is nothing to do, and the next call to sceneService creates a fresh one.
void VanyxSmartScene::cancelRequest() {
  std::shared_ptr<VanyxSceneService> service;
  {
    std::lock_guard lock(mutex_);
    // The member is emptied under the lock, but cancel runs after the lock is released, so code
    // that cancel triggers can call sceneService again without waiting on a mutex held here.
    service = std::exchange(sceneService_, nullptr);
  }
  if (service) service->cancel();
}

// ---- Saving ---------------------------------------------------------------------------------------------

void VanyxSmartScene::addNewSceneWithName(const std::string& name, int64_t homeId, const std::string& background,
                                          bool showFirstPage, const VanyxScenePreConditionList& preConditionList,
                                          const VanyxSceneConditionList& conditionList,
                                          const VanyxSceneActionList& actionList, uint64_t matchType,
                                          VanyxSceneModelSuccess success, VanyxFailureError failure) {
  // Set up before the callbacks are moved further on, and given a name so that it lives until the
  // function returns. An unnamed temporary would end with this statement.
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto record = newSceneRecord(name, background, showFirstPage, preConditionList, conditionList, actionList, matchType);
  addNewSceneWithSceneModel(record, false, homeId, std::move(success), std::move(failure));
}

void VanyxSmartScene::addNewSceneWithName(const std::string& name, int64_t homeId, const std::string& background,
                                          bool showFirstPage, const VanyxSceneConditionList& conditionList,
                                          const VanyxSceneActionList& actionList, uint64_t matchType,
                                          VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The {} is an empty precondition list; that extra argument selects the longer overload and
  // keeps the call from recursing into this one.
  addNewSceneWithName(name, homeId, background, showFirstPage, {}, conditionList, actionList, matchType,
                      std::move(success), std::move(failure));
}

void VanyxSmartScene::addNewSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, int64_t homeId,
                                                VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  addNewSceneWithSceneModel(sceneModel, false, homeId, std::move(success), std::move(failure));
}

void VanyxSmartScene::addNewSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                                bool needCleanGidSid, int64_t homeId, VanyxSceneModelSuccess success,
                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // From here the record and its flag travel together as one request info. The record is shared,
  // not copied, so addScene reads the caller's own object.
  auto info = std::make_shared<VSceneRequestInfo>();
  info->sceneModel = sceneModel;
  info->needCleanGidSid = needCleanGidSid;
  addScene(info, homeId, std::move(success), std::move(failure));
}

void VanyxSmartScene::addScene(const std::shared_ptr<VSceneRequestInfo>& info, int64_t homeId,
                               VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The home id is tested before the record, so a call with home 0 and no record reports the
  // illegal home id. Both early exits send nothing and call failure if there is one.
  if (homeId == 0) {
    if (failure) failure(vanyxsdk_sceneError(kVanyxSceneErrorIllegalHomeId, "illegal homeID"));
    return;
  }
  if (!info || !info->sceneModel) {
    if (failure) failure(sceneMissingRequestError());
    return;
  }
  // The envelope is built before the request goes out, so later changes to the record do not alter
  // what is sent.
  sceneSaveService().addRuleWithHomeId(homeId, saveEnvelope(*info->sceneModel, info->needCleanGidSid),
                                       sceneSavedThenWatched(homeId, std::move(success)), std::move(failure));
}

void VanyxSmartScene::modifySceneWithName(const std::string& name, const std::string& background, bool showFirstPage,
                                          const VanyxScenePreConditionList& preConditionList,
                                          const VanyxSceneConditionList& conditionList,
                                          const VanyxSceneActionList& actionList, uint64_t matchType,
                                          VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto record = newSceneRecord(name, background, showFirstPage, preConditionList, conditionList, actionList, matchType);
  // newSceneRecord leaves the id unset, and this ties the edit to the scene this object stands
  // for. Other fields of the held record are not carried over: the new record has the arguments,
  // this id and otherwise defaults.
  record->setSceneId(sceneModel_->sceneId());
  modifySceneWithSceneModel(record, false, std::move(success), std::move(failure));
}

void VanyxSmartScene::modifySceneWithName(const std::string& name, const std::string& background, bool showFirstPage,
                                          const VanyxSceneConditionList& conditionList,
                                          const VanyxSceneActionList& actionList, uint64_t matchType,
                                          VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  modifySceneWithName(name, background, showFirstPage, {}, conditionList, actionList, matchType, std::move(success),
                      std::move(failure));
}

void VanyxSmartScene::modifySceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                                VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Sends the given record with its own id; unlike modifySceneWithName, nothing is filled in from
  // sceneModel_. The held record is not updated after the edit either, so the new state is found
  // in the record passed to success.
  modifySceneWithSceneModel(sceneModel, false, std::move(success), std::move(failure));
}

void VanyxSmartScene::modifySceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                                bool needCleanGidSid, VanyxSceneModelSuccess success,
                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  editSceneWithSceneModel(sceneModel, needCleanGidSid, std::move(success), std::move(failure));
}

void VanyxSmartScene::editSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                              bool needCleanGidSid, VanyxSceneModelSuccess success,
                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto info = std::make_shared<VSceneRequestInfo>();
  info->sceneModel = sceneModel;
  info->needCleanGidSid = needCleanGidSid;
  editScene(info, std::move(success), std::move(failure));
}

void VanyxSmartScene::editScene(const std::shared_ptr<VSceneRequestInfo>& info, VanyxSceneModelSuccess success,
                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Nothing could be sent without a record: fail as an add does rather than send an empty rule.
  if (!info || !info->sceneModel) {
    // There is no home id check as in addScene, because an edit takes no home id.
    if (failure) failure(sceneMissingRequestError());
    return;
  }
  // An edit does not know the rule's home: its region is kept under home 0 until the next list refresh.
  sceneSaveService().editRuleWithParams(saveEnvelope(*info->sceneModel, info->needCleanGidSid),
                                        sceneSavedThenWatched(0, std::move(success)), std::move(failure));
}

// ---- Deleting, enabling, disabling ----------------------------------------------------------------------

void VanyxSmartScene::deleteSceneWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The handler holds this shared pointer instead of the object, so the record is still there for
  // the geofence removal when the answer arrives, even if the scene object has been destroyed.
  auto record = sceneModel_;
  sceneService()->deleteRuleWithWithHomeId(
      homeId, sceneIdParams(record->sceneId()),
      [record, success = std::move(success)](bool deleted) {
        if (success) success(deleted);
        VanyxSmartSceneGeoFenceService::sharedInstance().removeMonitorWithHomeId(0, record);
      },
      std::move(failure));
}

void VanyxSmartScene::deleteSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto record = sceneModel_;
  // Same sequence as the delete with a home id, but without one in the request, and success is
  // told only that it happened: the result value is ignored.
  sceneService()->deleteSmartSceneWithParams(
      sceneIdParams(record->sceneId()),
      [record, success = std::move(success)](const Value&) {
        if (success) success();
        VanyxSmartSceneGeoFenceService::sharedInstance().removeMonitorWithHomeId(0, record);
      },
      std::move(failure));
}

void VanyxSmartScene::enableSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID done;
  // Adapts a callback without arguments to one that receives the result. Without a success
  // callback, done stays empty, so no wrapper ends up calling an empty function.
  if (success) done = [success = std::move(success)](const Value&) { success(); };
  sceneService()->enableRuleWithParams(sceneIdParams(sceneModel_->sceneId()), std::move(done), std::move(failure));
}

void VanyxSmartScene::disableSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Copied as a string so that the handler can look the scene up later without touching this
  // object.
  const std::string sceneId = sceneModel_->sceneId();
  sceneService()->disableRuleWithParams(
      sceneIdParams(sceneId),
      [sceneId, success = std::move(success)](const Value&) {
        if (success) success();
        // The cached copy knows the fence the cloud gave the rule; this object's record may predate it.
        auto cached = VanyxSceneCacheManager::sharedInstance().sceneModelWithSceneID(sceneId);
        VanyxSmartSceneGeoFenceService::sharedInstance().removeMonitorWithHomeId(0, cached);
      },
      std::move(failure));
}

// ---- Recommended scenes ---------------------------------------------------------------------------------

void VanyxSmartScene::triggerRecommendSceneWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // An empty id ends the call here with error 1501, before a recommendation service is even
  // created.
  if (sceneModel_->sceneId().empty()) {
    if (failure) failure(sceneInvalidRecordError());
    return;
  }
  recommendService()->triggerRecommendSceneWithSceneId(sceneModel_->sceneId(), homeId, std::move(success),
                                                       std::move(failure));
}

void VanyxSmartScene::saveRecommendSceneWithHomeId(int64_t homeId, VanyxSceneModelSuccess success,
                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const std::string sceneId = sceneModel_->sceneId();
  if (sceneId.empty()) {
    if (failure) failure(sceneInvalidRecordError());
    return;
  }
  // The bare rule expression is passed, not saveEnvelope's result: the recommendation service adds
  // the "ruleExpr" key itself and writes the expression as text. The envelope's changes, dropping
  // "conditions" for a manual scene and adding the flag, are therefore not applied here.
  recommendService()->saveRecommendSceneWithSceneId(
      sceneId, homeId, getRuleExprFromSceneModel(*sceneModel_),
      [sceneId, homeId, success = std::move(success)](const std::shared_ptr<VanyxSmartSceneModel>& saved) {
        // Uses the recommendation's id captured before the call, not an id from the saved record.
        // This runs only on success, so a failed save leaves the cached recommendation in place.
        // The nullptr means no completion is asked for, and success does not wait for one.
        VanyxSceneCacheManager::sharedInstance().removeRecommendSceneWithSceneID(sceneId, homeId, nullptr);
        if (success) success(saved);
      },
      std::move(failure));
}

void VanyxSmartScene::removeRecommendSceneWithHomeId(int64_t homeId, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const std::string sceneId = sceneModel_->sceneId();
  if (sceneId.empty()) {
    if (failure) failure(sceneInvalidRecordError());
    return;
  }
  recommendService()->removeRecommendSceneWithSceneId(
      sceneId, homeId,
      [sceneId, homeId, success = std::move(success)](const Value&) {
        // As after a save, the cached recommendation is dropped once the cloud has accepted the
        // removal, before the caller is told.
        VanyxSceneCacheManager::sharedInstance().removeRecommendSceneWithSceneID(sceneId, homeId, nullptr);
        if (success) success();
      },
      std::move(failure));
}

// Touches the local cache only and sends no cloud request. The id comes from the argument, not
// from the held record.
void VanyxSmartScene::removeCacheWithSceneId(const std::string& sceneId, int64_t homeId,
                                             VanyxSuccessHandler completion) {
  VanyxSuccessHandler done;
  if (completion) {
    // Posts the completion to the main queue, whichever thread the cache manager finishes on. When
    // no completion is given, done stays empty and nothing is posted.
    done = [completion = std::move(completion)] { mainQueue()->async(completion); };
  }
  VanyxSceneCacheManager::sharedInstance().removeRecommendSceneWithSceneID(sceneId, homeId, std::move(done));
}

// ---- Rule JSON ------------------------------------------------------------------------------------------

Value VanyxSmartScene::getRuleExprFromSceneModel(const VanyxSmartSceneModel& sceneModel) {
  return scene::ruleExprFromSceneModel(sceneModel);
}

Value VanyxSmartScene::dictionaryFromPreConditions(const VanyxScenePreConditionList& preConditions) {
  // Starting from an explicit array makes an empty input come out as [] rather than null, which is
  // what a default Value would be. The two converters below do the same.
  Value list = Value::array();
  for (const auto& model : preConditions) {
    // Null entries are skipped, so the output can be shorter than the input: {a, null, b} gives
    // two elements, and positions after a gap no longer match.
    if (model) list.push_back(scene::ruleDictionaryFromPreCondition(*model));
  }
  return list;
}

Value VanyxSmartScene::dictionaryFromConditions(const VanyxSceneConditionList& conditions) {
  Value list = Value::array();
  for (const auto& model : conditions) {
    if (model) list.push_back(scene::ruleDictionaryFromCondition(*model));
  }
  return list;
}

Value VanyxSmartScene::dictionaryFromActions(const VanyxSceneActionList& actions) {
  Value list = Value::array();
  for (const auto& model : actions) {
    if (model) list.push_back(scene::ruleDictionaryFromAction(*model));
  }
  return list;
}

// Builds the body for adds and edits, with the expression as nested JSON under "ruleExpr". A
// manual scene with the flag set gives {"ruleExpr": {..., "needCleanGidSid": true}} with no
// "conditions" key.
Value VanyxSmartScene::saveEnvelope(const VanyxSmartSceneModel& sceneModel, bool needCleanGidSid) {
  Value expr = getRuleExprFromSceneModel(sceneModel);
  // The key is removed altogether, not left as an empty list; erasing a key that is absent changes
  // nothing.
  if (sceneModel.isManual()) expr.erase("conditions");
  // The flag sits inside the expression, not beside it, and is left out when false instead of
  // being sent as false.
  if (needCleanGidSid) expr["needCleanGidSid"] = true;
  return Value{{"ruleExpr", std::move(expr)}};
}

}  // namespace vanyx
