#include "device/group/smart_group.h"

#include <fmt/format.h>

#include "device/device_channels.h"
#include "device/group/group_notifications.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "foundation/clock.h"
#include "foundation/decimal_id.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/session_end.h"

namespace vanyx {
namespace {

// The Zigbee gateway's member edit message, and its two actions.
constexpr int64_t kZigbeeGroupMemberProtocol = 202;
constexpr int kZigbeeGroupMemberAdd = 0;
constexpr int kZigbeeGroupMemberRemove = 1;

// The text of `key` in a notification's object, or none when missing.
std::optional<std::string> groupNoticeText(const Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return vanyxsdk_toString(*it);
}

Value groupNoticeValue(const Value& object, const char* key) {
  return object.is_object() ? object.value(key, Value()) : Value();
}

}  // namespace

VanyxSmartGroup::VanyxSmartGroup(std::string groupId)
    : sessionNumber_(vanyxsdk_sessionNumber()), groupId_(std::move(groupId)) {}

bool VanyxSmartGroup::sessionEnded() const { return vanyxsdk_sessionEnded(sessionNumber_); }

bool VanyxSmartGroup::refusedAfterSessionEnd(const VanyxFailureError& failure) const {
  if (!sessionEnded()) return false;
  VanyxError error = vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
  error.message = "group object " + groupId_ + " belongs to a session that ended (the user signed out)";
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  return true;
}

VanyxSmartGroup::~VanyxSmartGroup() = default;  // the observer tokens end the observations

std::shared_ptr<VanyxSmartGroup> VanyxSmartGroup::groupWithGroupId(const std::string& groupId) {
  // Read exactly: "12ab" names no group (a leading-number read would hand out group 12's object).
  const auto id = vanyxsdk_decimalId(std::string_view(groupId));
  if (!id) return nullptr;
  if (!VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(*id)) return nullptr;
  return std::shared_ptr<VanyxSmartGroup>(new VanyxSmartGroup(groupId));
}

void VanyxSmartGroup::createGroupWithParams(const VanyxSmartGroupAddParams& params,
                                            std::function<void(const std::shared_ptr<VanyxSmartGroup>&)> success,
                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto service = std::make_shared<VanyxDeviceGroupService>();
  service->addDevGroup(
      params.name, params.productId, params.homeId, params.devIdList, params.productVer,
      [service, success](const std::string& groupId) {
        if (success) success(groupWithGroupId(groupId));
      },
      std::move(failure));
}

std::shared_ptr<VanyxSmartGroupModel> VanyxSmartGroup::groupModel() const {
  return VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId_)));
}

std::shared_ptr<VanyxDeviceGroupService> VanyxSmartGroup::groupService() {
  if (!groupService_) groupService_ = std::make_shared<VanyxDeviceGroupService>();
  return groupService_;
}

void VanyxSmartGroup::cancelRequest() { groupService_.reset(); }

std::shared_ptr<VanyxSmartRequest> VanyxSmartGroup::request() {
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

// --- Delegate and notifications -------------------------------------------------------------------------

void VanyxSmartGroup::setDelegate(std::weak_ptr<VanyxSmartGroupDelegate> delegate) {
  delegate_ = std::move(delegate);
  if (!shouldRemoveNotifications_) {
    shouldRemoveNotifications_ = true;
    registerDelegateObservers();
  }
}

bool VanyxSmartGroup::recordMatches(const Notification& n, const char* key,
                                    std::string (VanyxSmartGroupModel::*field)() const) const {
  auto model = groupModel();
  auto text = groupNoticeText(n.object, key);
  return model && text && *text == ((*model).*field)();
}

void VanyxSmartGroup::registerDelegateObservers() {
  auto& center = NotificationCenter::defaultCenter();
  auto add = [&](std::string_view name, std::function<void(const Notification&)> handler) {
    delegateObservers_.push_back(center.addObserver(std::string(name), std::move(handler)));
  };
  add(kNotificationGroupDpsUpdate, [this](const Notification& n) {
    auto d = delegate();
    if (d && recordMatches(n, "groupId", &VanyxSmartGroupModel::groupId)) {
      d->dpsUpdate(*this, groupNoticeValue(n.object, "dps"));
    }
  });
  add(kNotificationGroupUpdate, [this](const Notification& n) {
    auto d = delegate();
    if (d && recordMatches(n, "groupId", &VanyxSmartGroupModel::groupId)) d->groupInfoUpdate(*this);
  });
  add(kNotificationGroupRemoved, [this](const Notification& n) {
    // Compared with the object's own id: the record may already be gone.
    auto d = delegate();
    if (d && groupNoticeText(n.object, "groupId") == groupId_) d->groupRemove(groupId_);
  });
  add(kNotificationZigbeeLocalGroup, [this](const Notification& n) { handleZigbeeLocalGroup(n); });
  add(kNotificationGroupDpCodesUpdate, [this](const Notification& n) {
    auto d = delegate();
    if (d && recordMatches(n, "groupId", &VanyxSmartGroupModel::groupId)) {
      d->dpCodesUpdate(*this, groupNoticeValue(n.object, "dpCodes"));
    }
  });
}

void VanyxSmartGroup::handleZigbeeLocalGroup(const Notification& n) {
  auto d = delegate();
  if (!d || !recordMatches(n, "gid", &VanyxSmartGroupModel::localId)) return;
  const Value rets = groupNoticeValue(n.object, "rets");
  if (vanyxsdk_toBool(groupNoticeValue(n.object, "action"))) {
    d->removeResponseCode(*this, rets);
  } else {
    d->addResponseCode(*this, rets);
  }
}

// --- Members --------------------------------------------------------------------------------------------

void VanyxSmartGroup::getDevList(const std::string& productId, VanyxGroupDevListSuccess success,
                                 VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = groupModel();
  const uint64_t type = model ? model->type() : 0;
  auto service = groupService();
  switch (type) {
    case kVanyxGroupTypeZigbee:
      service->getZigbeeGroupAddDevListWithGroupId(groupId_, model->meshId(), model->homeId(), model->productId(),
                                                   std::move(success), std::move(failure));
      return;
    case kVanyxGroupTypeThread:
      service->getThreadGroupAddDevList(model->meshId(), groupId_, model->productId(), std::move(success),
                                        std::move(failure));
      return;
    case kVanyxGroupTypeVendorMesh:
    case kVanyxGroupTypeSigMesh:
    case kVanyxGroupTypeBeacon:
      service->fetchMeshDeviveListInfoWithGroupId(groupId_, std::move(success), std::move(failure));
      return;
    default:
      service->getGroupAddDevList(groupId_, productId, std::move(success), std::move(failure));
  }
}

void VanyxSmartGroup::updateGroupRelations(const std::vector<std::string>& devIds, VanyxSuccessHandler success,
                                           VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = groupModel();
  Value devices = Value::array();
  for (const auto& id : devIds) {
    if (!id.empty()) devices.push_back(Value{{"gwId", id}, {"devId", id}});
  }
  groupService()->saveGroupRelations(groupId_, model ? model->name() : std::string(),
                                     model ? model->productId() : std::string(), devIds, devices, std::move(success),
                                     std::move(failure));
}

void VanyxSmartGroup::publishSubDeviceEdit(int action, const std::vector<std::string>& nodeIds,
                                           VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = groupModel();
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    if (failure) failure(device_channels::missingService("device message service unavailable"));
    return;
  }
  const Value message{{"action", action}, {"gid", model ? model->localId() : std::string()}, {"cids", nodeIds}};
  publish(message, model ? model->meshId() : std::string(), kZigbeeGroupMemberProtocol, std::move(success),
          std::move(failure));
}

void VanyxSmartGroup::addSubDeviceWithSubDeviceNodeList(const std::vector<std::string>& nodeIds,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  publishSubDeviceEdit(kZigbeeGroupMemberAdd, nodeIds, std::move(success), std::move(failure));
}

void VanyxSmartGroup::removeSubDeviceWithSubDeviceNodeList(const std::vector<std::string>& nodeIds,
                                                           VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  publishSubDeviceEdit(kZigbeeGroupMemberRemove, nodeIds, std::move(success), std::move(failure));
}

void VanyxSmartGroup::dismissGroup(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = groupModel();
  if (model && model->type() == kVanyxGroupTypeZigbee) {
    std::vector<std::string> nodeIds;
    for (const auto& member : model->deviceList()) {
      if (!member->nodeId().empty()) nodeIds.push_back(member->nodeId());
    }
    removeSubDeviceWithSubDeviceNodeList(nodeIds, nullptr, nullptr);
  }
  groupService()->dismissGroup(groupId_, std::move(success), std::move(failure));
}

void VanyxSmartGroup::updateGroupName(const std::string& name, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  groupService()->updateGroupNameToCloud(groupId_, name, std::move(success), std::move(failure));
}

// --- Icon -----------------------------------------------------------------------------------------------

void VanyxSmartGroup::updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_uploadIconOf(shared_from_this(), "DEVICE_GROUP_ICON", png, std::move(success), std::move(failure));
}

void VanyxSmartGroup::uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type,
                                    const Bytes& data, VanyxSuccessString success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto service = groupService();
  vanyxsdk_uploadToStorage(
      [service](const std::string& name, const std::string& b, const std::string& t, VanyxSuccessID ok,
                VanyxFailureError fail) { service->uploadSign(name, b, t, std::move(ok), std::move(fail)); },
      fileName, biz, type, data, std::move(success), std::move(failure));
}

void VanyxSmartGroup::uploadHeadIcon(const Bytes& data, const std::string& url, const Value& headers,
                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_putStorageUpload(data, url, headers, std::move(success), std::move(failure));
}

void VanyxSmartGroup::updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  groupService()->updateGroupIcon(
      cloudKey, groupId_,
      [groupId = groupId_, success](const Value& result) {
        auto& cache = VanyxCoreCacheService::sharedInstance();
        if (auto model = cache.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)))) {
          model->setIconUrl(vanyxsdk_toString(result));
        }
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
