#include "scene/smart_scene_manager.h"

#include <utility>

#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_error.h"
#include "scene/smart_scene_geo_fence_service.h"
#include "scene/smart_scene_manager_support.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace scenemanager {

bool failArgument(const VanyxFailureError& failure, int64_t code, std::string_view message) {
  if (failure) failure(vanyxsdk_sceneError(code, message));
  return true;
}

VanyxSuccessID numericAnswer(VanyxSuccessBOOL success, VanyxFailureError failure, std::string_view message) {
  return [success = std::move(success), failure = std::move(failure), message = std::string(message)](const Value& answer) {
    if (answer.is_number() || answer.is_boolean()) {
      if (success) success(vanyxsdk_toBool(answer));
    } else if (failure) {
      failure(vanyxsdk_sceneError(kVanyxSceneErrorResponseType, message));
    }
  };
}

std::string joinedIds(const std::vector<std::string>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
  return text;
}

}  // namespace scenemanager

namespace {

// JSON text of a dictionary or array ("" when it cannot be made).
std::string sceneManagerJSONText(const Value& container) { return vanyxsdk_JSONString(container).value_or(""); }

// Hands a detail answer on: a record is marked cached and put in the memory cache first.
VanyxSceneModelSuccess sceneDetailCached(VanyxSceneModelSuccess success) {
  return [success = std::move(success)](const std::shared_ptr<VanyxSmartSceneModel>& scene) {
    if (scene) {
      scene->setCached(true);
      VanyxSceneCacheManager::sharedInstance().updateScene(scene);
    }
    if (success) success(scene);
  };
}

template <class Service>
std::shared_ptr<Service> sceneManagerServiceMadeOnce(std::shared_ptr<Service>& slot) {
  if (!slot) slot = std::make_shared<Service>();
  return slot;
}

}  // namespace

VanyxSmartSceneManager& VanyxSmartSceneManager::sharedInstance() {
  static NeverDestroyed<VanyxSmartSceneManager> instance;
  return *instance;
}

VanyxSmartSceneManager::VanyxSmartSceneManager() {
  auto& center = NotificationCenter::defaultCenter();
  sceneUpdateObserver_ = center.addObserver(std::string(kNotificationAutoSceneUpdate),
                                            [this](const Notification& note) { sceneStateUpdate(note.object); });
  logoutObserver_ = center.addObserver(std::string(kNotificationLogout), [this](const Notification&) { forgetUserState(); });
}

// --- Services -------------------------------------------------------------------------------------------------

std::shared_ptr<VanyxSceneService> VanyxSmartSceneManager::sceneService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(sceneService_);
}
std::shared_ptr<VanyxSmartScenePOIService> VanyxSmartSceneManager::locationService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(locationService_);
}
std::shared_ptr<VanyxSceneCoverService> VanyxSmartSceneManager::coverService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(coverService_);
}
std::shared_ptr<VanyxSmartSceneLogService> VanyxSmartSceneManager::logService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(logService_);
}
std::shared_ptr<VanyxSmartSceneRecommendService> VanyxSmartSceneManager::recommendService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(recommendService_);
}
std::shared_ptr<VanyxSceneRoomService> VanyxSmartSceneManager::roomService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(roomService_);
}
std::shared_ptr<VanyxSceneSecurityService> VanyxSmartSceneManager::securityService() {
  std::lock_guard lock(mutex_);
  return sceneManagerServiceMadeOnce(securityService_);
}
void VanyxSmartSceneManager::setSceneService(std::shared_ptr<VanyxSceneService> service) {
  std::lock_guard lock(mutex_);
  sceneService_ = std::move(service);
}
void VanyxSmartSceneManager::setLocationService(std::shared_ptr<VanyxSmartScenePOIService> service) {
  std::lock_guard lock(mutex_);
  locationService_ = std::move(service);
}
void VanyxSmartSceneManager::setCoverService(std::shared_ptr<VanyxSceneCoverService> service) {
  std::lock_guard lock(mutex_);
  coverService_ = std::move(service);
}
void VanyxSmartSceneManager::setLogService(std::shared_ptr<VanyxSmartSceneLogService> service) {
  std::lock_guard lock(mutex_);
  logService_ = std::move(service);
}
void VanyxSmartSceneManager::setRecommendService(std::shared_ptr<VanyxSmartSceneRecommendService> service) {
  std::lock_guard lock(mutex_);
  recommendService_ = std::move(service);
}
void VanyxSmartSceneManager::setRoomService(std::shared_ptr<VanyxSceneRoomService> service) {
  std::lock_guard lock(mutex_);
  roomService_ = std::move(service);
}
void VanyxSmartSceneManager::setSecurityService(std::shared_ptr<VanyxSceneSecurityService> service) {
  std::lock_guard lock(mutex_);
  securityService_ = std::move(service);
}

void VanyxSmartSceneManager::setDelegate(std::weak_ptr<VanyxSmartSceneManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxSmartSceneManagerDelegate> VanyxSmartSceneManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartSceneManager::sceneStateUpdate(const Value& body) {
  auto target = delegate();
  if (!target) return;
  const Value state = body.is_object() ? body.value("type", Value()) : Value();
  const Value ruleId = body.is_object() ? body.value("ruleId", Value()) : Value();
  target->sceneManager(*this, state, ruleId.is_string() ? ruleId.get<std::string>() : std::string());
}

// --- Housekeeping ------------------------------------------------------------------------------------------------

void VanyxSmartSceneManager::cancelRequest() {
  std::shared_ptr<VanyxSceneService> scene;
  std::shared_ptr<VanyxSmartScenePOIService> location;
  std::shared_ptr<VanyxSceneCoverService> cover;
  {
    std::lock_guard lock(mutex_);
    scene = std::exchange(sceneService_, nullptr);
    location = std::exchange(locationService_, nullptr);
    cover = std::exchange(coverService_, nullptr);
  }
  // Cancelling runs the calls' failure blocks, which may call back into the manager: not under the lock.
  if (scene) scene->cancel();
  if (location) location->cancel();
  if (cover) cover->cancel();
}

void VanyxSmartSceneManager::cleanSceneCache() { VanyxSceneCacheManager::sharedInstance().cleanAllCache(); }

void VanyxSmartSceneManager::removeAllGeoFence() { VanyxSmartSceneGeoFenceService::sharedInstance().removeAllMonitors(); }

void VanyxSmartSceneManager::resetForTesting() {
  cancelRequest();
  std::lock_guard lock(mutex_);
  logService_ = nullptr;
  recommendService_ = nullptr;
  roomService_ = nullptr;
  securityService_ = nullptr;
  delegate_.reset();
  for (IdArray* array : {&conditionData_, &statusConditionData_, &actionData_, &groupData_}) {
    array->ids.clear();
    ++array->generation;
  }
  deviceIdToPidMap_.clear();
}

// --- Scene lists ---------------------------------------------------------------------------------------------------

void VanyxSmartSceneManager::fetchSceneList(bool full, int64_t homeId, VanyxSceneListBlock success,
                                            VanyxFailureError failure) {
  auto onAnswer = [full, homeId, success](const Value& answer) {
    VanyxSceneList scenes = vanyxsdk_sceneListFromJSON(answer);
    if (full) {
      for (auto& scene : scenes) scene->setCached(true);
    }
    if (success) success(scenes);
    // The app sees the fresh list first; the cache and the phone's regions follow it.
    VanyxSceneCacheManager::sharedInstance().saveSceneDataWithOriginalData(answer, scenes, homeId, nullptr);
    VanyxSmartSceneGeoFenceService::sharedInstance().startMonitorWithHomeId(homeId, scenes);
  };
  auto onFailure = [this, homeId, success, failure = std::move(failure)](const VanyxError& error) {
    auto cached = loadCacheSceneListWihtHomeId(homeId);
    if (cached && !cached->empty()) {
      if (success) success(*cached);
    } else if (failure) {
      failure(error);
    }
  };
  auto service = sceneService();
  if (full) {
    service->getSmartSceneListWithHomeId(homeId, std::move(onAnswer), std::move(onFailure));
  } else {
    service->getSimpleSceneListWithHomeId(homeId, std::move(onAnswer), std::move(onFailure));
  }
}

void VanyxSmartSceneManager::getSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success,
                                                    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchSceneList(true, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getSimpleSceneListWithHomeId(int64_t homeId, VanyxSceneListBlock success,
                                                          VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchSceneList(false, homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getSceneListForHomePageWithHomeId(int64_t homeId, const VanyxSmartHomePageSceneParams& params,
                                                               VanyxSceneListBlock success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // A page size of 0 means "no paging": the cloud is asked for the most it gives.
  const int64_t limit = params.limit == 0 ? 1000 : params.limit;
  Value query{{"offset", params.offset}, {"limit", limit}, {"gid", homeId}, {"ruleGenre", params.ruleType}};
  VanyxSuccessID mapped;
  if (success) mapped = [success = std::move(success)](const Value& list) { success(vanyxsdk_sceneListFromJSON(list)); };
  sceneService()->getSceneListForHomePageWithHomeId(homeId, Value{{"rulePageQuery", sceneManagerJSONText(query)}},
                                                    std::move(mapped), std::move(failure));
}

std::optional<VanyxSceneList> VanyxSmartSceneManager::loadCacheSceneListWihtHomeId(int64_t homeId) {
  return VanyxSceneCacheManager::sharedInstance().sceneListWithHomeID(homeId);
}

void VanyxSmartSceneManager::sceneListWithHomeID(int64_t homeId, std::function<void(const VanyxSceneList&)> completion) {
  if (homeId == 0) {
    if (completion) completion({});
    return;
  }
  VanyxSceneCacheManager::sharedInstance().querySceneListWithHomeID(
      homeId, [completion = std::move(completion)](const std::optional<VanyxSceneList>& list) {
        if (completion) completion(list.value_or(VanyxSceneList{}));
      });
}

void VanyxSmartSceneManager::saveSceneDataWithOriginalData(const Value& rawList, const VanyxSceneList& scenes,
                                                           int64_t homeId) {
  VanyxSceneCacheManager::sharedInstance().saveSceneDataWithOriginalData(rawList, scenes, homeId, nullptr);
}

// --- Details --------------------------------------------------------------------------------------------------------

void VanyxSmartSceneManager::fetchSceneDetailWithDetailParams(const VSceneDetailParams& params,
                                                              VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  using scenemanager::failArgument;
  if (params.gid == 0 && failArgument(failure, kVanyxSceneErrorIllegalHomeId, "Illegal home id.")) return;
  if (params.sceneId.empty() &&
      failArgument(failure, kVanyxSceneErrorInvalidParams, "The sceneId is invalid request parameters.")) {
    return;
  }
  Value query{{"ruleId", params.sceneId}, {"ruleGenre", params.ruleGenre}, {"gid", params.gid},
              {"homeModel", params.supportHome}};
  sceneService()->getRuleDetailWithDetailQuery(Value(sceneManagerJSONText(query)), params.gid,
                                               sceneDetailCached(std::move(success)), std::move(failure));
}

void VanyxSmartSceneManager::getSceneDetailWithHomeId(int64_t homeId, const std::string& sceneId,
                                                      VanyxSceneModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getSceneDetailModelWithHomeId(homeId, sceneId, sceneDetailCached(std::move(success)),
                                                std::move(failure));
}

// --- Running, deleting, ordering ---------------------------------------------------------------------------------

void VanyxSmartSceneManager::executeSmartSceneWithId(const std::string& sceneId, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->triggerRuleWithParams(Value{{"ruleId", sceneId}}, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::batchDeleteScenesWithSceneIds(const std::vector<std::string>& sceneIds, int64_t homeId,
                                                           VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  using scenemanager::failArgument;
  if (sceneIds.empty() && failArgument(failure, kVanyxSceneErrorInvalidParams, "Invalid request parameter")) return;
  if (homeId == 0 && failArgument(failure, kVanyxSceneErrorIllegalHomeId, "Illegal home id")) return;
  // The manager posts the ids as one comma-joined text, so it sends the common delete call itself.
  VanyxSuccessID deleted;
  if (success) deleted = [success = std::move(success)](const Value& result) { success(!result.is_null()); };
  sceneService()->deleteBatchSmartScenesWithParams(Value{{"ruleIds", scenemanager::joinedIds(sceneIds)}},
                                                   Value{{"gid", homeId}}, std::move(deleted), std::move(failure));
}

void VanyxSmartSceneManager::deleteBatchSmartScenesWithParams(const Value& params, const Value& commonParams,
                                                              VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->deleteBatchSmartScenesWithParams(params, commonParams, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::sortSceneWithHomeId(int64_t homeId, const std::vector<std::string>& sceneIdList,
                                                 VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->sortRulesWithHomeId(homeId, Value{{"sortedRuleIds", sceneManagerJSONText(Value(sceneIdList))}},
                                      std::move(success), std::move(failure));
}

// --- Rules in rooms ------------------------------------------------------------------------------------------------

void VanyxSmartSceneManager::removeSceneWithHomeId(int64_t homeId, int64_t roomId, const std::vector<std::string>& sceneIds,
                                                   VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto answer = scenemanager::numericAnswer(std::move(success), failure, "invalid response");
  roomService()->removeSceneWithHomeId(homeId, roomId, sceneIds, std::move(answer), std::move(failure));
}

void VanyxSmartSceneManager::sortSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                                                 VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto answer = scenemanager::numericAnswer(std::move(success), failure, "invalid response");
  roomService()->sortSceneWithHomeId(homeId, room, sceneIds, std::move(answer), std::move(failure));
}

void VanyxSmartSceneManager::batchSaveSceneInRoomsWithGid(int64_t gid, const std::vector<std::string>& ruleIds,
                                                          const std::vector<std::string>& roomIds,
                                                          VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if ((ruleIds.empty() || roomIds.empty()) &&
      scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "invalid request params")) {
    return;
  }
  auto answer = scenemanager::numericAnswer(std::move(success), failure, "invalid response");
  roomService()->batchSaveSceneInRoomsWithGid(gid, Value(scenemanager::joinedIds(ruleIds)),
                                              Value(scenemanager::joinedIds(roomIds)), std::move(answer),
                                              std::move(failure));
}

// --- Small catalogues -----------------------------------------------------------------------------------------------

void VanyxSmartSceneManager::getSceneBizEntryListWithHomeId(
    const Value& homeId, std::function<void(const std::vector<std::shared_ptr<VanyxSmartSceneBizEntryModel>>&)> success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      success(scenemanager::recordsFromAnswer<VanyxSmartSceneBizEntryModel>(answer));
    };
  }
  Value post = Value::object();
  vanyxsdk_safeSetObject(post, homeId, Value("homeId"));
  sceneService()->getSceneBizEntryList(post, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneManager::getSmartSceneBackgroundCoverWithsuccess(VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  coverService()->getSmartSceneBackgroundCoverWithsuccess(std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getSmartSceneCustomStyleListWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  coverService()->getSmartSceneCustomStyleListWithSuccess(std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getSceneSecurityActionSwitch(VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  securityService()->getSecuritySwitch(std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getCityListWithCountryCode(
    const std::string& countryCode, std::function<void(const std::vector<std::shared_ptr<VanyxSmartCityModel>>&)> success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      success(scenemanager::recordsFromAnswer<VanyxSmartCityModel>(answer));
    };
  }
  locationService()->getCityList(countryCode, std::move(mapped), std::move(failure));
}

namespace {
VanyxSuccessID sceneManagerCityAnswer(std::function<void(const std::shared_ptr<VanyxSmartCityModel>&)> success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& answer) { success(VanyxSmartCityModel::modelWithJSON(answer)); };
}
}  // namespace

void VanyxSmartSceneManager::getCityInfoWithLatitude(const Value& latitude, const Value& longitude,
                                                     std::function<void(const std::shared_ptr<VanyxSmartCityModel>&)> success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  locationService()->getCityInfo(latitude, longitude, sceneManagerCityAnswer(std::move(success)), std::move(failure));
}

void VanyxSmartSceneManager::getCityInfoWithCityId(const std::string& cityId,
                                                   std::function<void(const std::shared_ptr<VanyxSmartCityModel>&)> success,
                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  locationService()->getCityInfoByCityId(cityId, sceneManagerCityAnswer(std::move(success)), std::move(failure));
}

}  // namespace vanyx
