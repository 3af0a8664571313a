#include "device/group/device_group_service.h"

#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// Sets `key` only when the value is given.
void setGroupPostIfGiven(Value& post, const char* key, const std::optional<std::string>& value) {
  if (value) post[key] = *value;
}

VanyxGroupDevList groupDevListFromAnswer(const Value& answer) {
  VanyxGroupDevList list;
  if (!answer.is_array()) return list;
  for (const auto& entry : answer) {
    if (auto model = VanyxSmartGroupDevListModel::modelWithJSON(entry)) list.push_back(model);
  }
  return list;
}

// The member list of a mesh group: the entries under "6" (or the number 6) that name a device.
VanyxGroupDevList meshGroupMembersFromAnswer(const Value& answer) {
  VanyxGroupDevList members;
  if (!answer.is_object() || answer.empty()) return members;
  const Value* list = nullptr;
  if (auto it = answer.find("6"); it != answer.end()) list = &*it;
  if (!list || !list->is_array()) return members;  // a JSON object's keys are always text, so "6" covers 6
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    Value copy = entry;
    copy["devId"] = *id;
    if (auto model = VanyxSmartGroupDevListModel::modelWithJSON(copy)) {
      model->setChecked(true);
      members.push_back(model);
    }
  }
  return members;
}

}  // namespace

VanyxDeviceGroupService::VanyxDeviceGroupService() = default;
VanyxDeviceGroupService::~VanyxDeviceGroupService() = default;

std::shared_ptr<VanyxDeviceService> VanyxDeviceGroupService::deviceService() {
  if (!deviceService_) deviceService_ = std::make_shared<VanyxDeviceService>();
  return deviceService_;
}

uint64_t VanyxDeviceGroupService::cachedGroupType(const std::string& groupId) {
  if (groupId.empty()) return 0;
  auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)));
  return group ? group->type() : 0;
}

// --- Creation and products ------------------------------------------------------------------------------

void VanyxDeviceGroupService::addDevGroup(const std::optional<std::string>& name,
                                          const std::optional<std::string>& productId, int64_t homeId,
                                          const std::vector<std::string>& devList, const std::string& productVer,
                                          VanyxSuccessString success, VanyxFailureError failure) {
  const std::string version = productVer.empty() ? VanyxDeviceService::kDefaultProductVersion : productVer;
  Value post{{"groupType", 0}, {"options", {{"productVer", version}, {"devIds", devList}}}};
  setGroupPostIfGiven(post, "name", name);
  setGroupPostIfGiven(post, "productId", productId);
  Value get = Value::object();
  if (homeId == 0) {
    get["gid"] = "";
  } else {
    get["gid"] = homeId;
  }
  auto products = deviceService();
  requestWithApiName(
      "vanyx.m.device.group.common.add", post, get, "1.0",
      [products, homeId, devList, version, success, failure](const Value& result) {
        auto model = VanyxSmartGroupModel::modelWithJSON(result);
        if (!model || model->groupId().empty()) {
          if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoId, "network_error"));
          return;
        }
        model->setHomeId(homeId);
        // Members, then the group; success once both writes have run, so the group object can be made.
        auto cacheGroup = [model, devList, success] {
          auto& cache = VanyxCoreCacheService::sharedInstance();
          cache.updateDeviceGroupRelationWithDeviceList(devList, model->groupIdValue());
          cache.addGroupModel(model, [success, groupId = model->groupId()](const VanyxGroupModelPtr&) {
            vanyxsdk_dispatch_async_on_main_thread([success, groupId] {
              if (success) success(groupId);
            });
          });
        };
        const Value cached =
            VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId(model->productId(), version);
        if ((!cached.is_object() || cached.empty()) && !model->productId().empty()) {
          products->getGroupProductInfoWithProductId(
              model->productId(), model->productVer(), cacheGroup, [cacheGroup](const VanyxError& error) {
                // The group exists in the cloud: reporting a failure here would have the app create it twice.
                VANYX_LOGE(kVanyxSmartKitLogModule, "group product fetch failed: {} {}", error.code, error.message);
                cacheGroup();
              });
          return;
        }
        cacheGroup();
      },
      failure);
}

void VanyxDeviceGroupService::getGroupProductInfoWithProductId(const std::string& productId,
                                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.ref.info.list", Value{{"productIds", Value::array({productId})}, {"zigbeeGroup", true}}, "6.1",
      [success](const Value& result) {
        VanyxCoreCacheService::sharedInstance().updateGroupProductList(result);
        if (success) success();
      },
      std::move(failure));
}

// --- Candidate lists ------------------------------------------------------------------------------------

void VanyxDeviceGroupService::requestDevList(std::string_view apiName, const Value& postData, const Value& getData,
                                             std::string_view version, VanyxGroupDevListSuccess success,
                                             VanyxFailureError failure) {
  requestWithApiName(
      apiName, postData, getData, version,
      [success](const Value& result) {
        if (success) success(groupDevListFromAnswer(result));
      },
      std::move(failure));
}

void VanyxDeviceGroupService::getGroupAddDevList(const std::optional<std::string>& groupId,
                                                 const std::optional<std::string>& productId,
                                                 VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  Value post = Value::object();
  setGroupPostIfGiven(post, "groupId", groupId);
  setGroupPostIfGiven(post, "productId", productId);
  requestDevList("s.m.dev.group.add.dev.list", post, Value(), "2.0", std::move(success), std::move(failure));
}

void VanyxDeviceGroupService::getThreadGroupAddDevList(const std::optional<std::string>& gwId,
                                                       const std::optional<std::string>& groupId,
                                                       const std::optional<std::string>& productId,
                                                       VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  Value post = Value::object();
  setGroupPostIfGiven(post, "groupId", groupId);
  setGroupPostIfGiven(post, "productId", productId);
  setGroupPostIfGiven(post, "meshId", gwId);
  requestDevList("s.m.dev.group.add.thread.dev.list", post, Value(), "1.0", std::move(success), std::move(failure));
}

void VanyxDeviceGroupService::getZigbeeGroupAddDevListWithGroupId(const std::optional<std::string>& groupId,
                                                                  const std::optional<std::string>& gwId,
                                                                  int64_t homeId,
                                                                  const std::optional<std::string>& productId,
                                                                  VanyxGroupDevListSuccess success,
                                                                  VanyxFailureError failure) {
  Value post = Value::object();
  setGroupPostIfGiven(post, "productId", productId);
  setGroupPostIfGiven(post, "meshId", gwId);
  setGroupPostIfGiven(post, "groupId", groupId);
  requestDevList("s.m.dev.group.add.dev.list", post, Value{{"gid", homeId}}, "3.0", std::move(success),
                 std::move(failure));
}

void VanyxDeviceGroupService::fetchMeshDeviveListInfoWithGroupId(const std::string& groupId,
                                                                 VanyxGroupDevListSuccess success,
                                                                 VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.relation.entity.list", Value{{"parentId", groupId}, {"parentType", 5}}, "1.0",
      [success](const Value& result) {
        if (success) success(meshGroupMembersFromAnswer(result));
      },
      std::move(failure));
}

// --- Edits ----------------------------------------------------------------------------------------------

void VanyxDeviceGroupService::updateGroupNameToCloud(const std::string& groupId, const std::string& name,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      "s.m.dev.group.update", Value{{"groupId", groupId}, {"name", name}}, "1.0",
      [groupId, name, success](const Value&) {
        auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)));
        if (group) group->setName(name);
        VanyxDeviceUtils::groupUpdate(groupId);
        if (success) success();
      },
      std::move(failure));
}

void VanyxDeviceGroupService::dismissGroup(const std::string& groupId, VanyxSuccessHandler success,
                                           VanyxFailureError failure) {
  requestWithApiName(
      "s.m.dev.group.dismiss", Value{{"groupId", groupId}}, "1.0",
      [groupId, success](const Value&) {
        VanyxCoreCacheService::sharedInstance().removeGroupWithGroupId(vanyxsdk_toInt(Value(groupId)));
        if (success) success();
      },
      std::move(failure));
}

void VanyxDeviceGroupService::saveGroupRelations(const std::string& groupId, const std::string& /*name*/,
                                                 const std::string& /*productId*/,
                                                 const std::vector<std::string>& devList, const Value& /*devices*/,
                                                 VanyxSuccessHandler success, VanyxFailureError failure) {
  // Zigbee and Thread groups live in a gateway: their members are saved with the newer relation call.
  auto inGateway = [](uint64_t type) { return type == kVanyxGroupTypeZigbee || type == kVanyxGroupTypeThread; };
  const std::string version = inGateway(cachedGroupType(groupId)) ? "3.0" : "2.0";
  requestWithApiName(
      "s.m.dev.group.relations.save", Value{{"groupId", groupId}, {"devIds", devList}}, version,
      [groupId, devList, success](const Value&) {
        // A Zigbee gateway announces its own member changes (203), so the cache stays quiet for it.
        const bool notify = cachedGroupType(groupId) != kVanyxGroupTypeZigbee;
        VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(
            devList, vanyxsdk_toInt(Value(groupId)), notify);
        if (success) success();
      },
      std::move(failure));
}

// --- DPs, record, icon ----------------------------------------------------------------------------------

void VanyxDeviceGroupService::batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("s.m.dev.group.dp.publish",
                     Value{{"groupId", groupId}, {"dps", vanyxsdk_JSONString(dps).value_or("{}")}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxDeviceGroupService::getGroupInfoWithGroupId(const std::string& groupId, VanyxSuccessDict success,
                                                      VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.group.get", Value{{"id", groupId}}, "1.1", std::move(success),
                     std::move(failure));
}

void VanyxDeviceGroupService::updateGroupIcon(const std::optional<std::string>& icon, const std::string& groupId,
                                              VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"groupId", groupId}};
  if (icon) post["icon"] = VanyxDeviceService::iconCloudKey(*icon);
  requestWithApiName("vanyx.m.device.group.icon.update", post, "1.0", std::move(success), std::move(failure));
}

void VanyxDeviceGroupService::uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                                         VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.storage.upload.sign",
                     Value{{"uploadFileName", fileName}, {"type", type}, {"method", "PUT"}, {"biz", biz}}, "3.0",
                     std::move(success), std::move(failure));
}

}  // namespace vanyx
