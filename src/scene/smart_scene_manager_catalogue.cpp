// The manager's condition and action catalogues, the device and group lists that remember which ids the
// cloud offered (for the per-room lists), and the DP and function lists of one device or group.
#include <utility>

#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_target_lookup.h"
#include "scene/smart_scene_manager.h"
#include "scene/smart_scene_manager_support.h"

namespace vanyx {

namespace {


// A group id key as the group cache knows it: a string unchanged, a number as its decimal text.
std::string catalogueGroupIdText(const Value& key) {
  if (key.is_string()) return key.get<std::string>();
  if (key.is_number_integer()) return std::to_string(key.get<int64_t>());
  if (key.is_number_unsigned()) return std::to_string(key.get<uint64_t>());
  return {};
}

// The cached device records of `ids` in order, uncached ones left out.
VanyxSceneDeviceList catalogueCachedDevices(const std::vector<std::string>& ids) {
  VanyxSceneDeviceList devices;
  for (const auto& id : ids) {
    if (auto device = scene::deviceModelWithId(id)) devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<std::string> catalogueDeviceIds(const VanyxSceneDeviceList& devices) {
  std::vector<std::string> ids;
  for (const auto& device : devices) ids.push_back(device->devId());
  return ids;
}

// The keys of an id-to-product dictionary, in the order the answer yields them.
std::vector<std::string> catalogueKeys(const Value& idToPid) {
  std::vector<std::string> keys;
  if (!idToPid.is_object()) return keys;
  for (auto it = idToPid.begin(); it != idToPid.end(); ++it) keys.push_back(it.key());
  return keys;
}

VanyxSuccessID catalogueDpList(VanyxSceneDpListBlock success, std::optional<std::string> devId) {
  if (!success) return nullptr;
  return [success = std::move(success), devId = std::move(devId)](const Value& answer) {
    auto records = scenemanager::recordsFromAnswer<VanyxSmartSceneDPModel>(answer);
    if (devId) {
      for (auto& record : records) record->setDevId(*devId);
    }
    success(records);
  };
}

VanyxSuccessID catalogueFeatureList(VanyxSceneFeatureListBlock success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& answer) {
    success(scenemanager::recordsFromAnswer<VanyxSmartSceneCoreFeatureModel>(answer));
  };
}

VanyxSuccessID catalogueItems(VanyxSmartSceneManager::VanyxSceneCategoryItemsBlock success, bool conditions) {
  if (!success) return nullptr;
  return [success = std::move(success), conditions](const Value& answer) {
    auto items = std::make_shared<VanyxSceneCategoryItemList>();
    if (conditions) {
      items->setConditionItemList(scenemanager::recordsFromAnswer<VanyxSceneConditionItemModel>(answer));
    } else {
      items->setActionItemList(scenemanager::recordsFromAnswer<VanyxSceneActionItemModel>(answer));
    }
    success(items);
  };
}

bool catalogueIllegalHome(int64_t homeId, const VanyxFailureError& failure, std::string_view message) {
  return homeId == 0 && scenemanager::failArgument(failure, kVanyxSceneErrorIllegalHomeId, message);
}

}  // namespace

// --- Id arrays ------------------------------------------------------------------------------------------------

uint64_t VanyxSmartSceneManager::restartIdArray(IdArray& array) {
  std::lock_guard lock(mutex_);
  array.ids.clear();
  return ++array.generation;
}

void VanyxSmartSceneManager::fillIdArray(IdArray& array, uint64_t generation, std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  // A later call (or a sign-out) has replaced the array since this call began: its answer is stale.
  if (array.generation != generation) return;
  array.ids = std::move(ids);
}

void VanyxSmartSceneManager::recordProductIds(const Value& idToPid) {
  if (!idToPid.is_object()) return;
  std::lock_guard lock(mutex_);
  for (auto it = idToPid.begin(); it != idToPid.end(); ++it) {
    deviceIdToPidMap_[it.key()] = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
  }
}

void VanyxSmartSceneManager::forgetUserState() {
  std::lock_guard lock(mutex_);
  for (IdArray* array : {&conditionData_, &statusConditionData_, &actionData_, &groupData_}) {
    array->ids.clear();
    ++array->generation;
  }
  deviceIdToPidMap_.clear();
}

std::vector<std::string> VanyxSmartSceneManager::conditionData() const {
  std::lock_guard lock(mutex_);
  return conditionData_.ids;
}
std::vector<std::string> VanyxSmartSceneManager::statusConditionData() const {
  std::lock_guard lock(mutex_);
  return statusConditionData_.ids;
}
std::vector<std::string> VanyxSmartSceneManager::actionData() const {
  std::lock_guard lock(mutex_);
  return actionData_.ids;
}
std::vector<std::string> VanyxSmartSceneManager::groupData() const {
  std::lock_guard lock(mutex_);
  return groupData_.ids;
}
std::map<std::string, std::string> VanyxSmartSceneManager::deviceIdToPidMap() const {
  std::lock_guard lock(mutex_);
  return deviceIdToPidMap_;
}
void VanyxSmartSceneManager::replaceConidtionData(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  conditionData_.ids = ids;
}
void VanyxSmartSceneManager::replaceActionData(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  actionData_.ids = ids;
}
void VanyxSmartSceneManager::replaceGroupData(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  groupData_.ids = ids;
}

// --- Condition catalogues ------------------------------------------------------------------------------------

void VanyxSmartSceneManager::getConditionListWithFahrenheit(bool fahrenheit, VanyxSceneDpListBlock success,
                                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getCondicationListWithParams(Value{{"showFahrenheit", fahrenheit}},
                                               catalogueDpList(std::move(success), std::nullopt), std::move(failure));
}

void VanyxSmartSceneManager::getAllConditionListWithFahrenheit(bool fahrenheit, const std::string& windSpeedUnit,
                                                               int64_t homeId, VanyxSceneAllConditionsBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      const Value env = answer.is_object() ? answer.value("envConds", Value()) : Value();
      const Value dev = answer.is_object() ? answer.value("devConds", Value()) : Value();
      success(scenemanager::recordsFromAnswer<VanyxSmartSceneDPModel>(env), scenemanager::recordsFromAnswer<VanyxSmartSceneDPModel>(dev));
    };
  }
  // This catalogue is the one of the first editor generation: capability level 6 whatever the app wants.
  Value post{{"showFahrenheit", fahrenheit}, {"condAbility", 6}, {"windSpeedUnit", windSpeedUnit}};
  sceneService()->getAllConditionListWithParams(post, homeId, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneManager::getAllConditionListWithFahrenheit(bool fahrenheit, int64_t homeId,
                                                               VanyxSceneAllConditionsBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  getAllConditionListWithFahrenheit(fahrenheit, "m/s", homeId, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getConditionCategoryListWihtHomeId(
    int64_t homeId, const VSceneConditionCategoryListRequestParams& params,
    std::function<void(const std::shared_ptr<VanyxSmartSceneConditionCategoryListModel>&)> success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home id")) return;
  const Value post = params.toJSONObject();
  if ((!post.is_object() || post.empty()) &&
      scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "Invalid request parameter")) {
    return;
  }
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& answer) {
      // An answer without values still completes the call, with an empty category record.
      auto record = answer.is_object() && !answer.empty()
                        ? VanyxSmartSceneConditionCategoryListModel::modelWithJSON(answer)
                        : nullptr;
      success(record ? record : std::make_shared<VanyxSmartSceneConditionCategoryListModel>());
    };
  }
  sceneService()->getAllConditionListWithParams(post, homeId, std::move(mapped), std::move(failure));
}

void VanyxSmartSceneManager::getConditionExtendConfigWithHomeId(int64_t homeId, VanyxSceneCategoryItemsBlock success,
                                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home id")) return;
  sceneService()->getConditionExtraItemsWithParams(Value{{"gid", homeId}}, "1.0", catalogueItems(std::move(success), true),
                                                   std::move(failure));
}

void VanyxSmartSceneManager::getConditionExtraCategoryItemsWithModel(
    const std::shared_ptr<VSceneConditionCategoryItemRequestModel>& model, VanyxSceneCategoryItemsBlock success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!model && scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "Invalid request parameters")) return;
  if (!model) return;
  if (catalogueIllegalHome(model->homeId, failure, "Illegal home id")) return;
  if (model->appVersion.empty() &&
      scenemanager::failArgument(failure, kVanyxSceneErrorInvalidParams, "Illegal app version, please check your app version")) {
    return;
  }
  sceneService()->getConditionExtraItemsWithParams(Value{{"gid", model->homeId}, {"appVersion", model->appVersion}},
                                                   "2.0", catalogueItems(std::move(success), true), std::move(failure));
}

void VanyxSmartSceneManager::getActionExtendConfigWithHomeId(int64_t homeId, VanyxSceneCategoryItemsBlock success,
                                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home id")) return;
  sceneService()->getActionExtraItemsWithParams(Value{{"gid", homeId}}, "1.0", catalogueItems(std::move(success), false),
                                                std::move(failure));
}

// --- Device and group lists -----------------------------------------------------------------------------------

void VanyxSmartSceneManager::getSceneNewDeviceListWithHomeId(int64_t homeId, const std::string& type,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getNewDeviceListWithHomeId(homeId, type, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::fetchOfferedDevices(int64_t homeId, const std::string& type, IdArray& array,
                                                 VanyxSceneDeviceListBlock success, VanyxFailureError failure) {
  const uint64_t generation = restartIdArray(array);
  auto onAnswer = [this, &array, generation, success = std::move(success)](const Value& answer) {
    const Value idToPid = answer.is_object() ? answer.value("deviceIds", Value()) : Value();
    recordProductIds(idToPid);
    auto devices = catalogueCachedDevices(catalogueKeys(idToPid));
    fillIdArray(array, generation, catalogueDeviceIds(devices));
    if (success) success(devices);
  };
  getSceneNewDeviceListWithHomeId(homeId, type, std::move(onAnswer), std::move(failure));
}

void VanyxSmartSceneManager::getConditionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchOfferedDevices(homeId, "condition", conditionData_, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getStatusConditionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                                                    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchOfferedDevices(homeId, "statusCondition", statusConditionData_, std::move(success), std::move(failure));
}

void VanyxSmartSceneManager::getActionGroupListAndDeviceListWithHomeId(
    int64_t homeId, std::function<void(const VanyxSceneActionTargets&)> success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const uint64_t deviceGeneration = restartIdArray(actionData_);
  const uint64_t groupGeneration = restartIdArray(groupData_);
  auto onAnswer = [this, deviceGeneration, groupGeneration, success = std::move(success)](const Value& answer) {
    VanyxSceneActionTargets targets;
    const Value deviceIds = answer.is_object() ? answer.value("deviceIds", Value()) : Value();
    recordProductIds(deviceIds);
    targets.deviceList = catalogueCachedDevices(catalogueKeys(deviceIds));
    fillIdArray(actionData_, deviceGeneration, catalogueDeviceIds(targets.deviceList));

    const Value groupIds = answer.is_object() ? answer.value("groupIds", Value()) : Value();
    recordProductIds(groupIds);
    std::vector<std::string> offeredGroups;
    for (const auto& key : catalogueKeys(groupIds)) {
      // JSON keys are always text; the cache looks groups up by the decimal text of their id.
      auto group = scene::groupModelWithId(catalogueGroupIdText(Value(key)));
      if (!group) continue;
      offeredGroups.push_back(group->groupId());
      targets.groupList.push_back(std::move(group));
    }
    fillIdArray(groupData_, groupGeneration, std::move(offeredGroups));
    const Value exts = answer.is_object() ? answer.value("exts", Value()) : Value();
    if (exts.is_object()) targets.extendsDictionary = exts;
    if (success) success(targets);
  };
  getSceneNewDeviceListWithHomeId(homeId, "action", std::move(onAnswer), std::move(failure));
}

void VanyxSmartSceneManager::getActionDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                                           VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const uint64_t generation = restartIdArray(actionData_);
  auto onAnswer = [this, generation, success = std::move(success)](const Value& answer) {
    std::vector<std::string> ids;
    if (answer.is_array()) {
      for (const auto& id : answer) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
      }
    }
    auto devices = catalogueCachedDevices(ids);
    fillIdArray(actionData_, generation, catalogueDeviceIds(devices));
    if (success) success(devices);
  };
  sceneService()->getDeviceListWithHomeId(homeId, Value{{"sourceType", "action"}}, std::move(onAnswer),
                                          std::move(failure));
}

namespace {
// Device records of an id-array answer, leaving the manager's state alone.
VanyxSuccessID catalogueDevicesOfIdArray(VanyxSceneDeviceListBlock success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& answer) {
    std::vector<std::string> ids;
    if (answer.is_array()) {
      for (const auto& id : answer) {
        if (id.is_string()) ids.push_back(id.get<std::string>());
      }
    }
    success(catalogueCachedDevices(ids));
  };
}
}  // namespace

void VanyxSmartSceneManager::getFaceDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                                         VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getFaceDeviceListWithHomeId(homeId, Value(), catalogueDevicesOfIdArray(std::move(success)),
                                              std::move(failure));
}

void VanyxSmartSceneManager::getLockDeviceListWithHomeId(int64_t homeId, VanyxSceneDeviceListBlock success,
                                                         VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getLockDeviceListWithHomeId(homeId, Value(), catalogueDevicesOfIdArray(std::move(success)),
                                              std::move(failure));
}

// --- DP and function lists ---------------------------------------------------------------------------------------

void VanyxSmartSceneManager::getStatusConditionDPListWithDevId(const std::string& devId, int64_t gid,
                                                               VanyxSceneDpListBlock success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getStatusConditionDPListWithDevId(devId, gid, catalogueDpList(std::move(success), devId),
                                                    std::move(failure));
}

void VanyxSmartSceneManager::getCondicationDeviceDPListWithDevId(const std::string& devId, VanyxSceneDpListBlock success,
                                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getCondicationDPListWithParams(Value{{"devId", devId}}, catalogueDpList(std::move(success), devId),
                                                 std::move(failure));
}

void VanyxSmartSceneManager::getDPListV1ForConditionDeviceWithDevId(const std::string& devId, int64_t homeId,
                                                                    VanyxSceneDpListBlock success,
                                                                    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home Id")) return;
  if (devId.empty() && scenemanager::failArgument(failure, kVanyxSceneErrorEmptyEntityId, "The device Id not be empty")) return;
  const std::string param = vanyxsdk_JSONString(Value{{"devId", devId}, {"gid", std::to_string(homeId)}}).value_or("");
  sceneService()->getConditionDeviceDPListWithParams(Value{{"param", param}}, catalogueDpList(std::move(success), devId),
                                                     std::move(failure));
}

void VanyxSmartSceneManager::getActionDeviceDPListWithDevId(const std::string& devId, VanyxSceneDpListBlock success,
                                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getDeviceDPListWithParams(Value{{"devId", devId}}, catalogueDpList(std::move(success), devId),
                                            std::move(failure));
}

void VanyxSmartSceneManager::getActionGroupDPListWithGroupId(const std::string& groupId, VanyxSceneDpListBlock success,
                                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getGroupDPListWithParams(Value{{"groupId", groupId}}, catalogueDpList(std::move(success), std::nullopt),
                                           std::move(failure));
}

void VanyxSmartSceneManager::getDPListV1ForActionDeviceWithDevId(const std::string& devId, int64_t homeId,
                                                                 VanyxSceneFeatureListBlock success,
                                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home Id")) return;
  if (devId.empty() && scenemanager::failArgument(failure, kVanyxSceneErrorEmptyEntityId, "The device Id not be empty")) return;
  requestActionDPListWithParams(Value{{"devId", devId}, {"gid", std::to_string(homeId)}}, std::move(success),
                                std::move(failure));
}

void VanyxSmartSceneManager::getDPListV1ForActionGroupWithGroupId(const std::string& groupId, int64_t homeId,
                                                                  VanyxSceneFeatureListBlock success,
                                                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (catalogueIllegalHome(homeId, failure, "Illegal home Id")) return;
  if (groupId.empty() && scenemanager::failArgument(failure, kVanyxSceneErrorEmptyEntityId, "The group Id not be empty")) return;
  requestActionDPListWithParams(Value{{"groupId", groupId}, {"gid", std::to_string(homeId)}}, std::move(success),
                                std::move(failure));
}

void VanyxSmartSceneManager::requestActionDPListWithParams(const Value& params, VanyxSceneFeatureListBlock success,
                                                           VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getActionDeviceDPListWithParams(Value{{"params", vanyxsdk_JSONString(params).value_or("")}},
                                                  catalogueFeatureList(std::move(success)), std::move(failure));
}

void VanyxSmartSceneManager::getNewActionDeviceDPListWithDevId(const std::string& devId,
                                                               VanyxSceneFeatureListBlock success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getActionDPListWithParams(Value{{"devId", devId}}, catalogueFeatureList(std::move(success)),
                                            std::move(failure));
}

void VanyxSmartSceneManager::getNewActionGroupDPListWithGroupId(const std::string& groupId,
                                                                VanyxSceneFeatureListBlock success,
                                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sceneService()->getActionDPListWithParams(Value{{"groupId", groupId}}, catalogueFeatureList(std::move(success)),
                                            std::move(failure));
}

}  // namespace vanyx
