// VanyxSmartScene: the app's handle on one scene or automation (a cloud linkage rule). It saves records as
// rules (the rule JSON of scene_rule_json.h in the save envelope), deletes, enables and disables them, runs a
// tap-to-run scene (in the cloud, or locally through the gateway that holds it: LAN command 17 or 19, or
// MQTT protocol 403 when the gateway is not on the LAN; smart_scene_execute.cpp), handles recommended
// scenes, and keeps the phone's geofence regions in step after a save, delete or disable.
//
// Callbacks: an empty one is not called; a failure always receives an error. A failed argument check fails
// at once on the caller's thread. Otherwise success arrives where the request layer or the device object
// delivers it (main for cloud calls), failure as they deliver it. The object holds no lock of its own beyond
// the one that guards its lazily made services.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "scene/model/scene_model.h"
#include "scene/service/scene_recommend_params.h"
#include "scene/service/scene_service.h"
#include "scene/service/smart_scene_recommend_service.h"

namespace vanyx {

class VanyxSmartScene {
 public:
  // The handle of a record; none when the record is missing or its scene id is empty.
  static std::shared_ptr<VanyxSmartScene> sceneWithSceneModel(std::shared_ptr<VanyxSmartSceneModel> sceneModel);
  explicit VanyxSmartScene(std::shared_ptr<VanyxSmartSceneModel> sceneModel);

  // The record this object acts on; its own operations never replace it.
  const std::shared_ptr<VanyxSmartSceneModel>& sceneModel() const { return sceneModel_; }
  // The cloud service of delete, enable, disable and execute, made on first use (again after cancelRequest).
  std::shared_ptr<VanyxSceneService> sceneService();
  // The cloud service of recommended scenes, made on first use.
  std::shared_ptr<VanyxSmartSceneRecommendService> recommendService();

  // --- Saving rules -------------------------------------------------------------------------------------
  // Every add and edit goes through one process-wide service (cancelRequest does not reach it). Success
  // receives the saved record as the cloud answered it (none when the answer is no dictionary); then the
  // saved record's first geofence starts: in the home for an add, in home 0 for an edit.
  //
  // A new record from the fields (stickyOnTop = showFirstPage), added without "needCleanGidSid".
  static void addNewSceneWithName(const std::string& name, int64_t homeId, const std::string& background,
                                  bool showFirstPage, const VanyxScenePreConditionList& preConditionList,
                                  const VanyxSceneConditionList& conditionList, const VanyxSceneActionList& actionList,
                                  uint64_t matchType, VanyxSceneModelSuccess success, VanyxFailureError failure);
  static void addNewSceneWithName(const std::string& name, int64_t homeId, const std::string& background,
                                  bool showFirstPage, const VanyxSceneConditionList& conditionList,
                                  const VanyxSceneActionList& actionList, uint64_t matchType,
                                  VanyxSceneModelSuccess success, VanyxFailureError failure);
  static void addNewSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, int64_t homeId,
                                        VanyxSceneModelSuccess success, VanyxFailureError failure);
  static void addNewSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, bool needCleanGidSid,
                                        int64_t homeId, VanyxSceneModelSuccess success, VanyxFailureError failure);
  // Home 0 fails with 20001 "illegal homeID"; no request info (or one without a record) with 20099 "The
  // request params not be nil".
  static void addScene(const std::shared_ptr<VSceneRequestInfo>& info, int64_t homeId, VanyxSceneModelSuccess success,
                       VanyxFailureError failure);

  // A new record with this object's scene id and the given fields, edited without "needCleanGidSid".
  void modifySceneWithName(const std::string& name, const std::string& background, bool showFirstPage,
                           const VanyxScenePreConditionList& preConditionList,
                           const VanyxSceneConditionList& conditionList, const VanyxSceneActionList& actionList,
                           uint64_t matchType, VanyxSceneModelSuccess success, VanyxFailureError failure);
  void modifySceneWithName(const std::string& name, const std::string& background, bool showFirstPage,
                           const VanyxSceneConditionList& conditionList, const VanyxSceneActionList& actionList,
                           uint64_t matchType, VanyxSceneModelSuccess success, VanyxFailureError failure);
  void modifySceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                 VanyxSceneModelSuccess success, VanyxFailureError failure);
  void modifySceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, bool needCleanGidSid,
                                 VanyxSceneModelSuccess success, VanyxFailureError failure);
  void editSceneWithSceneModel(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, bool needCleanGidSid,
                               VanyxSceneModelSuccess success, VanyxFailureError failure);
  // No request info (or one without a record) fails with 20099.
  void editScene(const std::shared_ptr<VSceneRequestInfo>& info, VanyxSceneModelSuccess success,
                 VanyxFailureError failure);

  // --- Deleting, enabling, disabling ----------------------------------------------------------------------
  // All send {"ruleId": scene id}. After success the deletes stop this record's geofence and disable stops
  // the geofence of the record the scene cache holds (none when it holds none); enable starts none.
  // Success receives false only when the cloud succeeded without a result.
  void deleteSceneWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure);
  void deleteSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void enableSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void disableSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);

  // --- Running (smart_scene_execute.cpp) ------------------------------------------------------------------
  // Runs the scene: a local scene through its gateway, a gateway scene known by its gateway scene number
  // over the LAN, everything else in the cloud ("vanyx.m.linkage.rule.trigger"). A failed local send is
  // not retried in the cloud. A LAN failure of a gateway scene fails with 1501 and the localised
  // "system_error" text.
  void executeSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Runs the local scene `sceneModel` through its gateway: LAN 19 when the gateway is on the LAN, else MQTT
  // protocol 403; in the cloud when no usable gateway is found. LAN and MQTT failures are passed on.
  void executeNewLocalScene(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel, VanyxSuccessHandler success,
                            VanyxFailureError failure);

  // --- Recommended scenes ---------------------------------------------------------------------------------
  // Each fails with 1501 "Error scene" and sends nothing when this object's scene id is empty.
  void triggerRecommendSceneWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // Saves the recommendation as the user's own rule (the plain rule expression); on success the
  // recommendation leaves the scene cache before success runs.
  void saveRecommendSceneWithHomeId(int64_t homeId, VanyxSceneModelSuccess success, VanyxFailureError failure);
  void removeRecommendSceneWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Removes the recommendation from the scene cache; the completion (if any) then runs on main.
  void removeCacheWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSuccessHandler completion);

  // Cancels the calls of sceneService() still in flight and drops it.
  void cancelRequest();

  // --- Rule JSON (no cloud traffic) -----------------------------------------------------------------------
  static Value getRuleExprFromSceneModel(const VanyxSmartSceneModel& sceneModel);
  // One dictionary per model, in order; an empty list gives an empty array.
  static Value dictionaryFromPreConditions(const VanyxScenePreConditionList& preConditions);
  static Value dictionaryFromConditions(const VanyxSceneConditionList& conditions);
  static Value dictionaryFromActions(const VanyxSceneActionList& actions);
  // The post data of an add or edit: {"ruleExpr": the rule expression without "conditions" for a manual
  // record, with "needCleanGidSid": true when the flag is set}.
  static Value saveEnvelope(const VanyxSmartSceneModel& sceneModel, bool needCleanGidSid);

 private:
  // Triggers `sceneId` in the cloud on sceneService(); the outcome goes to the callbacks unchanged.
  void triggerInCloud(const std::string& sceneId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Sends the gateway scene number `sid` to the gateway over the LAN (type 17).
  void executeGatewayScene(VanyxSuccessHandler success, VanyxFailureError failure);

  std::shared_ptr<VanyxSmartSceneModel> sceneModel_;
  std::mutex mutex_;  // guards the two services
  std::shared_ptr<VanyxSceneService> sceneService_;
  std::shared_ptr<VanyxSmartSceneRecommendService> recommendService_;
};

}  // namespace vanyx
