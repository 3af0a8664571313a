#include "mesh/vendor/smart_ble_mesh_group.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/smart_mesh_group_common_service.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mqtt/messaging/message_notifications.h"
#include "account/smart_user.h"
#include "cloud_api/smart_request.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {
namespace {

// The result code the delegate receives when the cloud refuses a remote-control binding.
constexpr int64_t kMeshGroupBindingRefused = 6;
constexpr int64_t kMeshGroupBindTypeRemoteControl = 1;

}  // namespace

VanyxSmartBleMeshGroup::VanyxSmartBleMeshGroup(int64_t meshGroupId) : meshGroupId_(meshGroupId) {}

std::shared_ptr<VanyxSmartBleMeshGroup> VanyxSmartBleMeshGroup::meshGroupWithGroupId(int64_t meshGroupId) {
  return std::make_shared<VanyxSmartBleMeshGroup>(meshGroupId);
}

std::shared_ptr<VanyxSmartBleMeshGroupDelegate> VanyxSmartBleMeshGroup::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartBleMeshGroup::setDelegate(std::weak_ptr<VanyxSmartBleMeshGroupDelegate> delegate) {
  std::weak_ptr<VanyxSmartBleMeshGroup> weak = weak_from_this();
  // The new token replaces the earlier one, so the answers are observed once.
  ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationZigbeeLocalGroup), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->sigMeshGroupUpdate(n);
      });
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    std::swap(groupAnswers_, token);
  }
  // The earlier observation ends here, outside the lock its answers take.
}

std::shared_ptr<VanyxSmartMeshGroupCommonProtocol> VanyxSmartBleMeshGroup::groupService() {
  std::lock_guard lock(mutex_);
  if (!groupService_) groupService_ = std::make_shared<VanyxSmartMeshGroupCommonService>();
  return groupService_;
}
void VanyxSmartBleMeshGroup::setGroupService(std::shared_ptr<VanyxSmartMeshGroupCommonProtocol> service) {
  std::lock_guard lock(mutex_);
  groupService_ = std::move(service);
}

#define VANYX_MESH_GROUP_FIELD(getter, setter, field) \
  std::string VanyxSmartBleMeshGroup::getter() const { \
    std::lock_guard lock(mutex_);                      \
    return field;                                      \
  }                                                    \
  void VanyxSmartBleMeshGroup::setter(std::string v) { \
    std::lock_guard lock(mutex_);                      \
    field = std::move(v);                              \
  }
VANYX_MESH_GROUP_FIELD(mainDevId, setMainDevId, mainDevId_)
VANYX_MESH_GROUP_FIELD(categoryCode, setCategoryCode, categoryCode_)
VANYX_MESH_GROUP_FIELD(localId, setLocalId, localId_)
VANYX_MESH_GROUP_FIELD(meshId, setMeshId, meshId_)
#undef VANYX_MESH_GROUP_FIELD

std::shared_ptr<VanyxSmartGroupModel> VanyxSmartBleMeshGroup::meshGroupModel() const {
  return VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(meshGroupId_);
}

void VanyxSmartBleMeshGroup::getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId,
                                                                       std::function<void(uint32_t)> success,
                                                                       VanyxFailureError failure) {
  std::make_shared<VanyxSmartMeshGroupCommonService>()->getBleMeshGroupAddressFromCluondWithMeshId(
      meshId, std::move(success), std::move(failure));
}

void VanyxSmartBleMeshGroup::createMeshGroupWithGroupName(const std::string& name, const std::string& meshId,
                                                          const std::string& localId, const std::string& pcc,
                                                          std::function<void(int64_t)> success,
                                                          VanyxFailureError failure) {
  // The cloud expects every argument: a request with one left out is not sent.
  for (const auto& [value, what] : {std::pair{&name, "name"}, std::pair{&meshId, "mesh id"},
                                    std::pair{&localId, "local id"}, std::pair{&pcc, "pcc"}})
    if (value->empty()) {
      if (failure) failure(vanyxsdk_errorWithErrorCode(1501, fmt::format("mesh group: no {}", what)));
      return;
    }
  auto mesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId);
  const bool sigMesh = mesh && !mesh->appKey().empty();
  const int64_t homeId = mesh ? mesh->homeId() : 0;
  std::make_shared<VanyxSmartMeshGroupCommonService>()->createMeshGroupWithGroupName(
      name, meshId, localId, pcc, sigMesh,
      [=, success = std::move(success)](const Value& result) {
        auto model = VanyxSmartGroupModel::modelWithJSON(result.is_object() ? result : Value::object());
        model->setName(name);
        // The group address is kept as decimal text of at least four digits of the hex id.
        model->setLocalId(fmt::format("{:04d}", VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId)));
        model->setPcc(pcc);
        model->setType(sigMesh ? kVanyxGroupTypeSigMesh : kVanyxGroupTypeVendorMesh);
        model->setTime(static_cast<int64_t>(Clock::wallSecondsSince1970()));
        model->setMeshId(meshId);
        model->setHomeId(homeId);
        const int64_t groupId = vanyxsdk_toInt(Value(model->groupId()));
        VanyxCoreCacheService::sharedInstance().addGroupModel(model);
        if (success) success(groupId);
      },
      std::move(failure));
}

namespace {

constexpr int64_t kMeshGroupBizTypeDevice = 6;

VanyxError meshGroupArgumentMissing(const char* what) {
  return vanyxsdk_errorWithErrorCode(1501, fmt::format("mesh group: no {}", what));
}

std::string meshGroupCurrentMeshId() {
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  return record ? record->meshId() : std::string();
}

}  // namespace

void VanyxSmartBleMeshGroup::updateMeshGroupName(const std::string&, VanyxSuccessHandler, VanyxFailureError failure) {
  if (failure) failure(vanyxsdk_errorWithErrorCode(1501, "a mesh group is renamed in the cloud only"));
}

void VanyxSmartBleMeshGroup::removeMeshGroupWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  const int64_t groupId = meshGroupId_;
  request->requestWithApiName(
      "vanyx.m.device.group.dismiss", Value{{"groupId", groupId}}, "1.0",
      [request, groupId, success](const Value&) {
        VanyxCoreCacheService::sharedInstance().removeGroupWithGroupId(groupId);
        if (success) success();
      },
      [request, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

namespace {

std::vector<std::string> meshGroupMemberIds(const std::shared_ptr<VanyxSmartGroupModel>& model) {
  std::vector<std::string> ids;
  if (!model) return ids;
  for (const auto& device : model->deviceList())
    if (device) ids.push_back(device->devId());
  return ids;
}

}  // namespace

void VanyxSmartBleMeshGroup::addDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                                   VanyxFailureError failure) {
  if (devId.empty()) {
    if (failure) failure(meshGroupArgumentMissing("device id"));
    return;
  }
  auto model = meshGroupModel();
  const int64_t groupId = meshGroupId_;
  groupService()->addDeviceWithGroupId(
      groupId, devId, model ? model->meshId() : std::string(),
      [devId, groupId, success](const Value&) {
        auto ids = meshGroupMemberIds(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(groupId));
        if (std::find(ids.begin(), ids.end(), devId) == ids.end()) {
          ids.push_back(devId);
          VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, groupId);
        }
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMeshGroup::removeDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  if (devId.empty()) {
    if (failure) failure(meshGroupArgumentMissing("device id"));
    return;
  }
  auto model = meshGroupModel();
  const int64_t groupId = meshGroupId_;
  groupService()->removeDeviceWithGroupId(
      groupId, devId, model ? model->meshId() : std::string(),
      [devId, groupId, success](const Value&) {
        auto ids = meshGroupMemberIds(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(groupId));
        auto it = std::find(ids.begin(), ids.end(), devId);
        if (it != ids.end()) {
          ids.erase(it);
          VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, groupId);
        }
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMeshGroup::editDeviceWithDeviceList(const std::vector<std::string>& devIds,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = meshGroupModel();
  const int64_t groupId = meshGroupId_;
  groupService()->editDeviceWithGroupId(
      groupId, devIds, model ? model->meshId() : std::string(),
      [devIds, groupId, success](const Value&) {
        VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(devIds, groupId);
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMeshGroup::getDeviceListInfoWithSuccess(
    std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)> success,
    VanyxFailureError failure) {
  auto model = meshGroupModel();
  groupService()->getDeviveListInfoWithGroupId(
      meshGroupId_, model ? model->meshId() : std::string(),
      [success](const Value& result) {
        std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
        if (result.is_object()) {
          for (auto it = result.begin(); it != result.end(); ++it) {
            if (vanyxsdk_toInt(Value(it.key())) != kMeshGroupBizTypeDevice || !it.value().is_array()) continue;
            for (const auto& entry : it.value()) {
              if (!entry.is_object() || !entry.contains("id") || entry["id"].is_null()) continue;
              Value copy = entry;
              copy["devId"] = vanyxsdk_toString(entry["id"]);
              if (auto device = VanyxSmartDeviceModel::modelWithJSON(copy)) devices.push_back(device);
            }
          }
        }
        if (success) success(devices);
      },
      std::move(failure));
}

std::optional<int64_t> VanyxSmartBleMeshGroup::getBleMeshGroupAddress() {
  const std::string meshId = meshGroupCurrentMeshId();
  if (meshId.empty()) return std::nullopt;
  return VanyxCoreCacheService::sharedInstance().getMeshGroupAddressFromLocalWithMeshId(meshId);
}

int64_t VanyxSmartBleMeshGroup::getBleMeshGroupCount() {
  const std::string meshId = meshGroupCurrentMeshId();
  return meshId.empty() ? 0 : VanyxCoreCacheService::sharedInstance().getMeshGroupCountFromLocalWithMeshId(meshId);
}

void VanyxSmartBleMeshGroup::deleteBleMeshGroupAddress(int64_t address) {
  const std::string meshId = meshGroupCurrentMeshId();
  if (!meshId.empty()) VanyxCoreCacheService::sharedInstance().removeMeshGroupWithAddress(address, meshId);
}

void VanyxSmartBleMeshGroup::answerDelegate(bool remove, const Value& codes) {
  auto d = delegate();
  if (!d) return;
  if (remove) d->meshGroupRemoveResponseCode(*this, codes);
  else d->meshGroupAddResponseCode(*this, codes);
}

void VanyxSmartBleMeshGroup::sigMeshGroupUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  const std::string gid = vanyxsdk_toString(object.value("gid", Value()));
  const bool remove = vanyxsdk_toBool(object.value("action", Value()));
  const Value rets = object.value("rets", Value());
  auto model = meshGroupModel();
  const bool ours = (model && gid == fmt::format("{:04x}", groupAddressOfModel(*model))) || (!gid.empty() && gid == localId());
  if (!ours || !rets.is_array() || rets.empty()) return;
  const bool succeeded = vanyxsdk_toInt(rets[0]) == 0;
  const std::string groupMeshId = model && !model->meshId().empty() ? model->meshId() : meshId();
  std::weak_ptr<VanyxSmartBleMeshGroup> weak = weak_from_this();
  auto answer = [weak, groupMeshId, succeeded, remove, rets] {
    auto self = weak.lock();
    if (!self) return;
    if (auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(groupMeshId)) {
      auto event = manager->groupEventService();
      event->setIsSuccess(succeeded);
      event->logGroupEvent();
    }
    self->answerDelegate(remove, rets);
  };
  const std::string main = mainDevId(), category = categoryCode();
  if (!succeeded || main.empty() || category.empty()) {
    answer();
    return;
  }
  const Value cids = object.value("cids", Value());
  if (!cids.is_array()) return;
  const std::string firstNode = cids.empty() ? std::string() : vanyxsdk_toString(cids[0]);
  std::string boundId;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList())
    if (device && device->meshId() == groupMeshId && device->nodeId() == firstNode) boundId = device->devId();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "mesh group {} stores the binding of {}", meshGroupId_, main);
  std::make_shared<VanyxSmartSIGMeshGroupService>()->getSIGMeshBindRelation(
      kMeshGroupBindTypeRemoteControl, main, boundId, category, remove ? 1 : 0, false, groupMeshId,
      [answer](const Value&) { answer(); },
      [weak, remove](const VanyxError&) {
        if (auto self = weak.lock()) self->answerDelegate(remove, Value::array({kMeshGroupBindingRefused}));
      });
}

}  // namespace vanyx
