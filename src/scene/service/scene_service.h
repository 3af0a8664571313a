// VanyxSceneService: the cloud calls of linkage rules (scenes and automations), their catalogues and the
// device and DP lists of the scene editor, one operation per call and no state of its own; plus the local
// marking of a condition's or action's current choice on a DP list. VanyxSmartHomePageSceneParams pages the
// home-page rule list.
//
// Home ids are signed 64-bit; {"gid"} below is the query data {"gid": home id as a number}. `params` are
// dictionaries the caller builds, sent unchanged. Success runs on the main queue with the cloud's result
// unchanged ("raw") unless an operation says otherwise; failure receives the request layer's error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSceneModel;
class VanyxSmartSceneDPModel;

using VanyxSceneModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartSceneModel>& scene)>;

class VanyxSmartHomePageSceneParams {
 public:
  int64_t ruleType = 0;  // the kind of rule to list
  int64_t offset = 0;    // index of the first rule
  int64_t limit = 0;     // page size
};

class VanyxSceneService : public VanyxSmartRequest {
 public:
  // Rules. "record" operations hand on the result mapped into a scene record (null when it is no
  // dictionary).
  void getSmartSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void getSimpleSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // Success always receives an array: the answer when it is one, its "datas" when it is a dictionary (null
  // when that key is absent), else an empty array.
  void getSceneListForHomePageWithHomeId(int64_t homeId, const Value& rulePageParams, VanyxSuccessID success,
                                         VanyxFailureError failure);
  void getSceneDetailModelWithHomeId(int64_t homeId, const std::string& sceneId, VanyxSceneModelSuccess success,
                                     VanyxFailureError failure);
  void getRuleDetailWithDetailQuery(const Value& detailQuery, int64_t homeId, VanyxSceneModelSuccess success,
                                    VanyxFailureError failure);
  void addRuleWithHomeId(int64_t homeId, const Value& params, VanyxSceneModelSuccess success, VanyxFailureError failure);
  void editRuleWithParams(const Value& params, VanyxSceneModelSuccess success, VanyxFailureError failure);
  void triggerRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void enableRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void disableRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  // Success receives true unless the cloud succeeded with a null result.
  void deleteRuleWithWithHomeId(int64_t homeId, const Value& params, VanyxSuccessBOOL success, VanyxFailureError failure);
  void deleteSmartSceneWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  // Posts {"ruleIds": sceneIds}; success as deleteRuleWithWithHomeId.
  void batchDeleteRulesWithSceneIds(const std::vector<std::string>& sceneIds, int64_t homeId, VanyxSuccessBOOL success,
                                    VanyxFailureError failure);
  // The query data is `commonParams` as given.
  void deleteBatchSmartScenesWithParams(const Value& params, const Value& commonParams, VanyxSuccessID success,
                                        VanyxFailureError failure);
  void deleteDefaultSmartSceneWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void sortRulesWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);

  // Catalogues and device and DP lists (all raw).
  void getAllConditionListWithParams(const Value& params, int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void getCondicationListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getCondicationDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getConditionDeviceDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getStatusConditionDPListWithDevId(const std::string& devId, int64_t homeId, VanyxSuccessID success,
                                         VanyxFailureError failure);
  // Params without keys fail at once with 20099 "Invalid request parameters" (when a failure block is
  // given) and send nothing.
  void getConditionExtraItemsWithParams(const Value& params, std::string_view version, VanyxSuccessID success,
                                        VanyxFailureError failure);
  void getActionExtraItemsWithParams(const Value& params, std::string_view version, VanyxSuccessID success,
                                     VanyxFailureError failure);
  void getActionDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getActionDeviceDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getDeviceDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getGroupDPListWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getDeviceListWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getActionGroupListAndDeviceListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void getNewDeviceListWithHomeId(int64_t homeId, int64_t type, VanyxSuccessID success, VanyxFailureError failure);
  // The same with the source type as text ("condition", "statusCondition", "action"), as the scene editor's
  // device lists send it.
  void getNewDeviceListWithHomeId(int64_t homeId, const std::string& type, VanyxSuccessID success,
                                  VanyxFailureError failure);
  // `params` is accepted and not sent: the post data is {"gid"}.
  void getFaceDeviceListWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  // `params` is accepted and not sent: the post data is {"type": 11}.
  void getLockDeviceListWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  void getSceneBizEntryList(const Value& params, VanyxSuccessID success, VanyxFailureError failure);

  // Marks the current choice of a condition (`isCondition` with a one-clause expression) or an action (the
  // command `actDic`) on the DP records of `dpList`, each given `entityId` and `expr`; no cloud call. A
  // value DP with a step of 0 keeps row -1.
  static std::vector<std::shared_ptr<VanyxSmartSceneDPModel>> handleDevListDataWithDpList(
      const Value& dpList, const std::string& entityId, bool isCondition, const Value& expr, const Value& actDic);

 protected:
  // One call: `query` null sends no query data.
  void sendSceneCall(std::string_view api, std::string_view version, const Value& post, const Value& query,
                     VanyxSuccessID success, VanyxFailureError failure);
  // A call whose result is mapped into a scene record.
  void sendSceneRecordCall(std::string_view api, std::string_view version, const Value& post, const Value& query,
                           VanyxSceneModelSuccess success, VanyxFailureError failure);
  static Value gidQuery(int64_t homeId);
};

// Rules per room. Remove and sort move both blocks to the main queue; batch save hands them on as the
// request layer delivers them.
class VanyxSceneRoomService : public VanyxSmartRequest {
 public:
  void removeSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                             VanyxSuccessID success, VanyxFailureError failure);
  void sortSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                           VanyxSuccessID success, VanyxFailureError failure);
  void batchSaveSceneInRoomsWithGid(int64_t gid, const Value& ruleIds, const Value& roomIds, VanyxSuccessID success,
                                    VanyxFailureError failure);
};

// The security switch of scenes.
class VanyxSceneSecurityService : public VanyxSmartRequest {
 public:
  // Success receives the switch when the result is a number; any other result fails with 20003 "The
  // response result type incorrect".
  void getSecuritySwitch(VanyxSuccessBOOL success, VanyxFailureError failure);
};

}  // namespace vanyx
