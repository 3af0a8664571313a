// VanyxSmartSceneManager: the app's front for every scene operation that does not concern one scene object:
// the rule lists of a home (with the scene cache as fallback), rule details, running, deleting, sorting and
// filing rules into rooms, the editor's catalogues, device and DP lists, execution logs, recommendations,
// and the delegate call when the cloud reports that an automation changed.
//
// Callbacks: an empty one is never called. Argument checks fail at once on the caller's thread. Success runs
// on the main queue; a request failure (and the list fallback to the cache) where the request layer reports
// it. Request errors reach failure unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "scene/cache/scene_cover_service.h"
#include "scene/cache/scene_memory_cache.h"
#include "scene/model/city_model.h"
#include "scene/model/scene_catalogue_models.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_model.h"
#include "scene/service/scene_poi_service.h"
#include "scene/service/scene_recommend_params.h"
#include "scene/service/scene_service.h"
#include "scene/service/smart_scene_recommend_service.h"
#include "scene/smart_scene_log_service.h"

namespace vanyx {

class VanyxSmartSceneManager;
class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

// Told when the cloud reports a change of an automation.
class VanyxSmartSceneManagerDelegate {
 public:
  virtual ~VanyxSmartSceneManagerDelegate() = default;
  // `state` is the message's "type" as it arrived (null when absent); `sceneId` its "ruleId" (empty when
  // absent or not a string).
  virtual void sceneManager(VanyxSmartSceneManager& manager, const Value& state, const std::string& sceneId) = 0;
};

using VanyxSceneListBlock = std::function<void(const VanyxSceneList& scenes)>;
using VanyxSceneDeviceListBlock = std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)>;
using VanyxSceneGroupList = std::vector<std::shared_ptr<VanyxSmartGroupModel>>;
using VanyxSceneDeviceList = std::vector<std::shared_ptr<VanyxSmartDeviceModel>>;
// The action catalogue of devices and groups: devices, groups and the answer's "exts" (an empty
// dictionary when absent).
struct VanyxSceneActionTargets {
  VanyxSceneDeviceList deviceList;
  VanyxSceneGroupList groupList;
  Value extendsDictionary = Value::object();
};
using VanyxSceneDpListBlock = std::function<void(const VanyxSceneDpModelList&)>;
using VanyxSceneFeatureList = std::vector<std::shared_ptr<VanyxSmartSceneCoreFeatureModel>>;
using VanyxSceneFeatureListBlock = std::function<void(const VanyxSceneFeatureList&)>;

class VanyxSmartSceneManager {
 public:
  // The one manager of the process, made on first call.
  static VanyxSmartSceneManager& sharedInstance();

  // --- Services: made on first use; the setters replace them -------------------------------------------------
  std::shared_ptr<VanyxSceneService> sceneService();
  std::shared_ptr<VanyxSmartScenePOIService> locationService();
  std::shared_ptr<VanyxSceneCoverService> coverService();
  std::shared_ptr<VanyxSmartSceneLogService> logService();
  std::shared_ptr<VanyxSmartSceneRecommendService> recommendService();
  std::shared_ptr<VanyxSceneRoomService> roomService();
  std::shared_ptr<VanyxSceneSecurityService> securityService();
  void setSceneService(std::shared_ptr<VanyxSceneService> service);
  void setLocationService(std::shared_ptr<VanyxSmartScenePOIService> service);
  void setCoverService(std::shared_ptr<VanyxSceneCoverService> service);
  void setLogService(std::shared_ptr<VanyxSmartSceneLogService> service);
  void setRecommendService(std::shared_ptr<VanyxSmartSceneRecommendService> service);
  void setRoomService(std::shared_ptr<VanyxSceneRoomService> service);
  void setSecurityService(std::shared_ptr<VanyxSceneSecurityService> service);

  // Held weakly.
  void setDelegate(std::weak_ptr<VanyxSmartSceneManagerDelegate> delegate);
  std::shared_ptr<VanyxSmartSceneManagerDelegate> delegate() const;

  // --- Housekeeping --------------------------------------------------------------------------------------------
  // Cancels the calls in flight of the scene, location and cover services and drops them (the next use makes
  // new ones); the other services keep their calls.
  void cancelRequest();
  // Empties the disk and memory scene caches.
  void cleanSceneCache();
  // Stops every geofence region.
  void removeAllGeoFence();

  // --- Scene lists --------------------------------------------------------------------------------------------
  // The home's rules, each marked cached; success first, then the cache write, then the home's geofence
  // regions. A failed request answers the cached list instead when it holds a scene, else fails.
  void getSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);
  // As above with the simple list; the records are not marked cached.
  void getSimpleSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);
  // One page of the home page's rules ("limit" 0 asks for 1000). No cache.
  void getSceneListForHomePageWithHomeId(int64_t homeId, const VanyxSmartHomePageSceneParams& params,
                                         VanyxSceneListBlock success, VanyxFailureError failure);
  // The cached list: memory, else disk; none for home 0.
  std::optional<VanyxSceneList> loadCacheSceneListWihtHomeId(int64_t homeId);
  std::optional<VanyxSceneList> loadSceneListCacheWithHomeId(int64_t homeId) { return loadCacheSceneListWihtHomeId(homeId); }
  // Home 0: an empty list at once; else the cached list (at once from memory, on main after a disk read).
  void sceneListWithHomeID(int64_t homeId, std::function<void(const VanyxSceneList&)> completion);
  void saveSceneDataWithOriginalData(const Value& rawList, const VanyxSceneList& scenes, int64_t homeId);

  // --- Details --------------------------------------------------------------------------------------------------
  // Gid 0: 20001 "Illegal home id."; empty scene id: 20099. A record answered is marked cached and put in the
  // memory cache before success; an answer that is no record gives success(null).
  void fetchSceneDetailWithDetailParams(const VSceneDetailParams& params, VanyxSceneModelSuccess success,
                                        VanyxFailureError failure);
  void getSceneDetailWithHomeId(int64_t homeId, const std::string& sceneId, VanyxSceneModelSuccess success,
                                VanyxFailureError failure);

  // --- Running, deleting, ordering ----------------------------------------------------------------------------
  void executeSmartSceneWithId(const std::string& sceneId, VanyxSuccessID success, VanyxFailureError failure);
  // No ids: 20099 "Invalid request parameter"; then home 0: 20001 "Illegal home id".
  void batchDeleteScenesWithSceneIds(const std::vector<std::string>& sceneIds, int64_t homeId, VanyxSuccessBOOL success,
                                     VanyxFailureError failure);
  void deleteBatchSmartScenesWithParams(const Value& params, const Value& commonParams, VanyxSuccessID success,
                                        VanyxFailureError failure);
  void sortSceneWithHomeId(int64_t homeId, const std::vector<std::string>& sceneIdList, VanyxSuccessID success,
                           VanyxFailureError failure);

  // --- Rules in rooms: success receives the numeric answer's truth; any other answer fails with 20003 ---------
  void removeSceneWithHomeId(int64_t homeId, int64_t roomId, const std::vector<std::string>& sceneIds,
                             VanyxSuccessBOOL success, VanyxFailureError failure);
  void sortSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                           VanyxSuccessBOOL success, VanyxFailureError failure);
  // Either list empty: 20099 "invalid request params".
  void batchSaveSceneInRoomsWithGid(int64_t gid, const std::vector<std::string>& ruleIds,
                                    const std::vector<std::string>& roomIds, VanyxSuccessBOOL success,
                                    VanyxFailureError failure);

  // --- Small catalogues ----------------------------------------------------------------------------------------
  void getSceneBizEntryListWithHomeId(const Value& homeId,
                                      std::function<void(const std::vector<std::shared_ptr<VanyxSmartSceneBizEntryModel>>&)> success,
                                      VanyxFailureError failure);
  void getSmartSceneBackgroundCoverWithsuccess(VanyxSuccessID success, VanyxFailureError failure);
  void getSmartSceneCustomStyleListWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  void getSceneSecurityActionSwitch(VanyxSuccessBOOL success, VanyxFailureError failure);
  void getCityListWithCountryCode(const std::string& countryCode,
                                  std::function<void(const std::vector<std::shared_ptr<VanyxSmartCityModel>>&)> success,
                                  VanyxFailureError failure);
  void getCityInfoWithLatitude(const Value& latitude, const Value& longitude,
                               std::function<void(const std::shared_ptr<VanyxSmartCityModel>&)> success,
                               VanyxFailureError failure);
  void getCityInfoWithCityId(const std::string& cityId,
                             std::function<void(const std::shared_ptr<VanyxSmartCityModel>&)> success,
                             VanyxFailureError failure);

  // --- Condition and action catalogues (smart_scene_manager_catalogue.cpp) ---------------------------------------
  void getConditionListWithFahrenheit(bool fahrenheit, VanyxSceneDpListBlock success, VanyxFailureError failure);
  // Success receives {"envConditions": records, "devConditions": records} as record lists.
  using VanyxSceneAllConditionsBlock =
      std::function<void(const VanyxSceneDpModelList& envConditions, const VanyxSceneDpModelList& devConditions)>;
  void getAllConditionListWithFahrenheit(bool fahrenheit, const std::string& windSpeedUnit, int64_t homeId,
                                         VanyxSceneAllConditionsBlock success, VanyxFailureError failure);
  void getAllConditionListWithFahrenheit(bool fahrenheit, int64_t homeId, VanyxSceneAllConditionsBlock success,
                                         VanyxFailureError failure);
  // An answer without values gives an empty category record (every call completes once).
  void getConditionCategoryListWihtHomeId(
      int64_t homeId, const VSceneConditionCategoryListRequestParams& params,
      std::function<void(const std::shared_ptr<VanyxSmartSceneConditionCategoryListModel>&)> success,
      VanyxFailureError failure);
  using VanyxSceneCategoryItemsBlock = std::function<void(const std::shared_ptr<VanyxSceneCategoryItemList>&)>;
  void getConditionExtendConfigWithHomeId(int64_t homeId, VanyxSceneCategoryItemsBlock success, VanyxFailureError failure);
  void getConditionExtraCategoryItemsWithModel(const std::shared_ptr<VSceneConditionCategoryItemRequestModel>& model,
                                               VanyxSceneCategoryItemsBlock success, VanyxFailureError failure);
  void getActionExtendConfigWithHomeId(int64_t homeId, VanyxSceneCategoryItemsBlock success, VanyxFailureError failure);

  void getSceneNewDeviceListWithHomeId(int64_t homeId, const std::string& type, VanyxSuccessID success,
                                       VanyxFailureError failure);
  void getConditionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success, VanyxFailureError failure);
  void getStatusConditionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                              VanyxFailureError failure);
  void getActionGroupListAndDeviceListWithHomeId(int64_t homeId, std::function<void(const VanyxSceneActionTargets&)> success,
                                                 VanyxFailureError failure);
  void getActionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success, VanyxFailureError failure);
  void getFaceDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success, VanyxFailureError failure);
  void getLockDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success, VanyxFailureError failure);

  void getStatusConditionDPListWithDevId(const std::string& devId, int64_t gid, VanyxSceneDpListBlock success,
                                         VanyxFailureError failure);
  void getCondicationDeviceDPListWithDevId(const std::string& devId, VanyxSceneDpListBlock success,
                                           VanyxFailureError failure);
  void getDPListV1ForConditionDeviceWithDevId(const std::string& devId, int64_t homeId, VanyxSceneDpListBlock success,
                                              VanyxFailureError failure);
  void getActionDeviceDPListWithDevId(const std::string& devId, VanyxSceneDpListBlock success, VanyxFailureError failure);
  void getActionGroupDPListWithGroupId(const std::string& groupId, VanyxSceneDpListBlock success,
                                       VanyxFailureError failure);
  void getDPListV1ForActionDeviceWithDevId(const std::string& devId, int64_t homeId, VanyxSceneFeatureListBlock success,
                                           VanyxFailureError failure);
  void getDPListV1ForActionGroupWithGroupId(const std::string& groupId, int64_t homeId,
                                            VanyxSceneFeatureListBlock success, VanyxFailureError failure);
  void requestActionDPListWithParams(const Value& params, VanyxSceneFeatureListBlock success, VanyxFailureError failure);
  void getNewActionDeviceDPListWithDevId(const std::string& devId, VanyxSceneFeatureListBlock success,
                                         VanyxFailureError failure);
  void getNewActionGroupDPListWithGroupId(const std::string& groupId, VanyxSceneFeatureListBlock success,
                                          VanyxFailureError failure);

  // The ids the last device-list fetches offered (empty before any and after a failed one), and the product
  // id of every device or group offered so far. All emptied at sign-out.
  std::vector<std::string> conditionData() const;
  std::vector<std::string> statusConditionData() const;
  std::vector<std::string> actionData() const;
  std::vector<std::string> groupData() const;
  std::map<std::string, std::string> deviceIdToPidMap() const;
  void replaceConidtionData(const std::vector<std::string>& ids);
  void replaceActionData(const std::vector<std::string>& ids);
  void replaceGroupData(const std::vector<std::string>& ids);

  // --- Per-room lists (smart_scene_manager_home.cpp): local data only ------------------------------------------------
  // The room's devices sorted stably by display order, kept when the matching id array holds them.
  VanyxSceneDeviceList getConditionDeviceListWithRoomId(int64_t roomId);
  VanyxSceneDeviceList statusConditionDeviceListWithRoomId(int64_t roomId);
  VanyxSceneDeviceList getActionDeviceListWithRoomId(int64_t roomId);
  // The room's groups in the room's order, kept when groupData holds them.
  VanyxSceneGroupList getActionGroupListWithRoomId(int64_t roomId);

  // --- Logs (smart_scene_manager_log.cpp) -------------------------------------------------------------------------
  // "lastId" is sent only when given, "lastRecordTime" only when above 0.
  using VanyxSceneLogPageBlock = std::function<void(const std::shared_ptr<VanyxSmartSceneLogModel>&)>;
  void getSmartSceneLogWithHomeId(int64_t homeId, int64_t startTime, int64_t endTime, int64_t size,
                                  const std::optional<std::string>& lastId, int64_t lastRecordTime,
                                  VanyxSceneLogPageBlock success, VanyxFailureError failure);
  // The home id goes only as query data.
  void getSmartSceneLogOfDeviceWithDevId(const std::string& devId, int64_t homeId, int64_t startTime, int64_t endTime,
                                         int64_t size, const std::optional<std::string>& lastId,
                                         int64_t lastRecordTime, VanyxSceneLogPageBlock success,
                                         VanyxFailureError failure);
  void getSmartSceneLogDetailWithHomeId(
      int64_t homeId, const std::string& eventId, int64_t startTime, int64_t endTime, int64_t returnType,
      std::function<void(const std::vector<std::shared_ptr<VanyxSmartSceneLogDetailModel>>&)> success,
      VanyxFailureError failure);
  // Home 0: 20001 "Illegal home id".
  void hasNewLogsWithHomeId(int64_t homeId, VanyxSuccessBOOL success, VanyxFailureError failure);

  // --- Recommendations (smart_scene_manager_recommend.cpp) --------------------------------------------------------
  // Listed recommendations carry recommendType (1 for a tap-to-run genre, else 2); collections carry
  // collectionType (1 without conditions, else 2); the top list is handed on as mapped.
  void getRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);
  // Posts {"devId": the id or "", "size": count}.
  void getRecommendedSceneListWithHomeId(int64_t homeId, const std::optional<std::string>& deviceId, int64_t count,
                                         VanyxSceneListBlock success, VanyxFailureError failure);
  void extracted(int64_t count, const std::optional<std::string>& deviceId, VanyxFailureError failure, int64_t homeId,
                 VanyxSceneListBlock success);
  // Home 0: 20001 "Illegal home id."; a source without text: 20099 "The source param is invaild.".
  void getRecomSceneList(int64_t homeId, const VSceneRecomListParams& params, VanyxSceneListBlock success,
                         VanyxFailureError failure);
  void getTopRecommendedSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);
  void removeTopRecommendSceneWithHomeId(int64_t homeId, const std::string& recommendId, VanyxSuccessID success,
                                         VanyxFailureError failure);
  void getRecommendSceneDetailWithSceneId(const std::string& sceneId, int64_t homeId, VanyxSceneModelSuccess success,
                                          VanyxFailureError failure);
  void getCollectionSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);
  // Home 0: 20001 "Illegal home id."; business type 0: 20099. A numeric answer gives its truth, any other
  // fails with 20003 "invalid response".
  void unlikeRecommend(int64_t homeId, const VSceneRecomHandleParams& params, VanyxSuccessBOOL success,
                       VanyxFailureError failure);
  void updateMatchingRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void updateMatchingDialogRecommendWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // Home 0: 20001; no ids: 20099 "The deviceIDs is not be empty.". Success receives device id to record
  // (an array's first rule, or a dictionary); the answer is kept as the home's map in the scene cache first.
  void fetchRecommendListForDeviceIDs(const std::vector<std::string>& deviceIds, int64_t homeId,
                                      std::function<void(const VanyxSceneRecommendMap&)> success,
                                      VanyxFailureError failure);
  // The first device of the answer with its first rule only, kept in the scene cache too.
  void getRecommendDeviceListWithDevIds(const std::vector<std::string>& deviceIds, int64_t homeId,
                                        std::function<void(const VanyxSceneRecommendMap&)> success,
                                        VanyxFailureError failure);
  // The cached per-device map of the home (memory, else disk; empty for home 0).
  VanyxSceneRecommendMap getCacheRecommendDeviceListWithHomeId(int64_t homeId);

  // Tests: empties the id arrays, the product map and the services, and forgets the delegate.
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSmartSceneManager>;
  VanyxSmartSceneManager();

  // Calls the delegate for one automation-update message body.
  void sceneStateUpdate(const Value& body);
  // Sign-out: the id arrays and the product map belong to the user who fetched them.
  void forgetUserState();
  // One of the two cached lists: the request, the models, success, cache, geofences; the cache on failure.
  void fetchSceneList(bool full, int64_t homeId, VanyxSceneListBlock success, VanyxFailureError failure);

  // One id array with the generation of the call allowed to fill it.
  struct IdArray {
    std::vector<std::string> ids;
    uint64_t generation = 0;
  };
  // Empties the array for a new call and answers that call's generation.
  uint64_t restartIdArray(IdArray& array);
  // Fills the array when `generation` is still its latest call; records product ids in the map.
  void fillIdArray(IdArray& array, uint64_t generation, std::vector<std::string> ids);
  void recordProductIds(const Value& idToPid);
  // Shared by the three "deviceIds" device lists.
  void fetchOfferedDevices(int64_t homeId, const std::string& type, IdArray& array, VanyxSceneDeviceListBlock success,
                           VanyxFailureError failure);
  // The room's devices by display order, kept when `array` holds them.
  VanyxSceneDeviceList roomDevicesOffered(int64_t roomId, const IdArray& array);

  mutable std::mutex mutex_;  // guards every field below
  std::shared_ptr<VanyxSceneService> sceneService_;
  std::shared_ptr<VanyxSmartScenePOIService> locationService_;
  std::shared_ptr<VanyxSceneCoverService> coverService_;
  std::shared_ptr<VanyxSmartSceneLogService> logService_;
  std::shared_ptr<VanyxSmartSceneRecommendService> recommendService_;
  std::shared_ptr<VanyxSceneRoomService> roomService_;
  std::shared_ptr<VanyxSceneSecurityService> securityService_;
  std::weak_ptr<VanyxSmartSceneManagerDelegate> delegate_;
  IdArray conditionData_;
  IdArray statusConditionData_;
  IdArray actionData_;
  IdArray groupData_;
  std::map<std::string, std::string> deviceIdToPidMap_;
  ObserverToken sceneUpdateObserver_;
  ObserverToken logoutObserver_;
};

}  // namespace vanyx
