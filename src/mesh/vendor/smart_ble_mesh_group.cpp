#include "mesh/vendor/smart_ble_mesh_group.h"

#include <fmt/format.h>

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
