// Gateway, group and firmware messages of the dispatcher (protocols 9, 16, 33, 34, 37, 44, 54, 67, 110), the
// group member refresh and the infrared sub-device fetch.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "cloud_api/smart_request.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_dispatch_internal.h"
#include "mqtt/messaging/messaging_util.h"

namespace vanyx {

namespace {

std::shared_ptr<VanyxSmartCommunication> copyCommunication(const VanyxSmartDeviceModel& model) {
  auto communication = model.communication();
  return communication ? std::make_shared<VanyxSmartCommunication>(*communication)
                       : std::make_shared<VanyxSmartCommunication>();
}

}  // namespace

void VanyxMessageHandleService::notifyPidUpgradeInfo(const Value& info) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationFirmwareUpgrade, nullptr, info);
}

bool VanyxMessageHandleService::handleFirmwareStatus(Dispatch& d) {
  if (!d.bodyIsDictionary()) {
    VANYX_LOGE(kVanyxMessagingLogModule, "protocol 9 message is not NSDictionary class!");
    return true;
  }
  Value copy = d.body();
  if (!copy.contains("gwId")) copy["gwId"] = d.topicId;
  if (copy.contains("otaStatus") && vanyxsdk_toInt(copy["otaStatus"]) == 5) copy["status"] = 5;
  if (copy.contains("otaStatusV2") && vanyxsdk_toInt(copy["otaStatusV2"]) == 13) copy["status"] = 13;
  copy["upgradeMode"] = 0;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationFirmwareUpgrade, nullptr, copy);
  return true;
}

bool VanyxMessageHandleService::handleFirmwareProgress(Dispatch& d) {
  if (!d.bodyIsDictionary()) {
    VANYX_LOGE(kVanyxMessagingLogModule, "protocol 16 message is not NSDictionary class!");
    return true;
  }
  Value copy = d.body();
  if (!copy.contains("cid")) {
    if (!copy.contains("gwId")) copy["gwId"] = d.topicId;
  } else {
    const auto cid = VanyxGatewayNodeId::fromGateway(vanyxsdk_toString(copy["cid"]));
    for (const auto& device : VanyxCoreCacheService::sharedInstance().getSubDeviceListWithGatewayId(d.topicId)) {
      if (cid.names(*device) && device->isOnline()) {
        d.devId = device->devId();
        break;
      }
    }
    if (!d.devId.empty()) copy["gwId"] = d.devId;
  }
  copy["upgradeMode"] = 0;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationFirmwareUpgradeProgress, copy);
  return true;
}

bool VanyxMessageHandleService::handleSubDeviceChange(Dispatch& d) {
  if (!d.bodyIsDictionary()) {
    VANYX_LOGE(kVanyxMessagingLogModule, "protocol 33 message is not NSDictionary class!");
    return false;
  }
  const Value& body = d.body();
  auto& hk = hooks();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  const std::string topicId = d.topicId;
  auto withGwId = [&body, &topicId] {
    Value copy = body;
    copy["gwId"] = topicId;
    return copy;
  };
  if (d.type() == "add") {
    if (vanyxsdk_memberString(body, "type") == "SUB_DEVICE_BIND_FAILED") {
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSubDeviceBind, withGwId());
      return false;
    }
    if (hk.getGatewaySubDeviceInfoWithGwId) {
      const Value added = withGwId();
      auto self = shared_from_this();
      hk.getGatewaySubDeviceInfoWithGwId(
          topicId, vanyxsdk_memberString(body, "devId"),
          [self, topicId, added](const VanyxDeviceModelPtr& model) {
            if (!model || model->parentId().empty() || model->nodeId().empty()) return;
            self->fetchSubVirtualDeviceByInfreadDevice(model, topicId);
            // After the sub-device's cache write: an observer finds the joined device in the cache.
            VanyxCoreCacheService::sharedInstance().afterQueuedWrites(
                [added] { VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationZigbeeAddDevice, added); });
            VANYX_LOGD(kVanyxMessagingLogModule, "[deviceCore] -- [zigbee] -- updateDps:{}", model->devId());
            self->updateDpsWithDeviceModel(model);
          },
          nullptr);
    }
    return true;
  }
  if (d.type() == "del") {
    d.devId = vanyxsdk_memberString(body, "devId");
    if (d.mesh) {
      auto model = cache.getDeviceInfoWithDevId(d.devId);
      if (model && model->deviceType() == 11) {
        for (const auto& device : cache.getDeviceListWithHomeId(model->homeId())) {
          if (device->parentId() == d.message->devId()) {
            device->setParentId(model->gatewayMeshId());
            VanyxDeviceUtils::gatewayInfoUpdate(device->devId());
          }
        }
      }
    }
    cache.removeDeviceWithDevId(d.devId);
    return true;
  }
  if (d.type() == "bat_add") {
    if (hk.getGatewaySubDeviceListWithGwId) {
      const Value added = withGwId();
      hk.getGatewaySubDeviceListWithGwId(
          topicId,
          [added](const std::vector<VanyxDeviceModelPtr>&) {
            VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBatchAddSubDeviceCompleted, added);
          },
          nullptr);
    }
    return true;
  }
  return true;
}

bool VanyxMessageHandleService::handleGatewayRecord(Dispatch& d) {
  // A body of another kind is ignored.
  if (!d.bodyIsDictionary()) return false;
  const Value& body = d.body();
  d.devId = vanyxsdk_memberString(body, "devId");
  const std::string name = vanyxsdk_memberString(body, "name");
  const std::string icon = vanyxsdk_memberString(body, "iconUrl");
  auto& hk = hooks();
  if (d.type() == "all") {
    if (hk.updateGatewayDataFromCloud) {
      const std::string devId = d.devId;
      hk.updateGatewayDataFromCloud(
          devId, Value(),
          [devId](const VanyxDeviceModelPtr& model) {
            if (!model) return;
            VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
            if (auto& list = hooks().getGatewaySubDeviceListWithGwId) list(devId, nullptr, nullptr);
          },
          nullptr);
    }
  } else if (d.type() == "update") {
    if (!name.empty() && !d.devId.empty() && hk.updateDeviceNameIcon) hk.updateDeviceNameIcon(d.devId, name, icon);
  }
  return true;
}

bool VanyxMessageHandleService::handleGroupRecord(Dispatch& d) {
  // A body of another kind is ignored.
  if (!d.bodyIsDictionary()) return false;
  const Value& body = d.body();
  const int64_t groupId = body.contains("id") ? vanyxsdk_toInt(body["id"]) : 0;
  const std::string groupIdText = fmt::format("{}", groupId);
  auto& cache = VanyxCoreCacheService::sharedInstance();
  if (d.type() == "del") {
    cache.removeGroupWithGroupId(groupId);
    return true;
  }
  if (d.type() != "update") return true;

  auto group = cache.getGroupInfoWithGroupId(groupId);
  if (!group) return true;  // nothing cached to update
  const std::string name = vanyxsdk_memberString(body, "name");
  Value dps;
  if (body.contains("dps")) {
    dps = body["dps"].is_string() ? vanyxsdk_objectFromJSONString(body["dps"].get<std::string>()).value_or(Value())
                                  : body["dps"];
  }
  const std::string product = vanyxsdk_memberString(body, "productId");
  const bool sameProduct = product == group->productId();

  group->setName(name);
  if (dps.is_object() && !dps.empty()) {
    group->setDps(dps);
    if (group->standard()) {
      auto& standardize = hooks().standardizeGroupReport;
      if (auto codes = standardize ? standardize(dps, *group) : std::nullopt) group->setDpCodes(*codes);
    }
  }
  if (const std::string icon = vanyxsdk_memberString(body, "iconUrl"); !icon.empty()) group->setIconUrl(icon);
  if (group->type() == 3 || group->type() == 1) {
    VanyxDeviceUtils::groupUpdate(groupIdText);
    return false;
  }
  if (product.empty()) {
    updateGroupRelationWithGroupId(groupIdText, false);
    return true;
  }
  group->setProductId(product);
  auto& hk = hooks();
  if (!hk.getGroupInfoWithGroupId) return true;
  auto self = shared_from_this();
  const bool panelChanged = !sameProduct;
  hk.getGroupInfoWithGroupId(
      groupIdText,
      [self, group, groupIdText, panelChanged](const Value& json) {
        if (json.is_object()) {
          if (json.contains("dps") && json["dps"].is_object()) group->setDps(json["dps"]);
          if (json.contains("name")) group->setName(vanyxsdk_toString(json["name"]));
          if (json.contains("iconUrl")) group->setIconUrl(vanyxsdk_toString(json["iconUrl"]));
          if (json.contains("productVer")) group->setProductVer(vanyxsdk_toString(json["productVer"]));
        }
        const std::string pid = group->productId();
        const std::string ver = group->productVer();
        const Value cached = VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId(pid, ver);
        auto& fetch = hooks().getGroupProductInfoWithProductId;
        if ((cached.is_null() || cached.empty()) && !pid.empty() && fetch) {
          fetch(pid, ver, [self, groupIdText, panelChanged] { self->updateGroupRelationWithGroupId(groupIdText, panelChanged); },
                nullptr);
        } else {
          self->updateGroupRelationWithGroupId(groupIdText, panelChanged);
        }
      },
      nullptr);
  return true;
}

bool VanyxMessageHandleService::handleGatewayHome(Dispatch& d) {
  if (!d.topicDevice) return true;
  std::string devId = d.topicDevice->devId();
  int64_t home = d.topicDevice->homeId();
  const std::string named = vanyxsdk_memberString(d.body(), "devId");
  if (!named.empty()) {
    if (auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(named)) {
      devId = device->devId();
      home = device->homeId();
    }
  }
  if (auto& update = hooks().updateGatewayDataFromCloud) {
    Value info = Value::object();
    info["gid"] = home;
    update(devId, info,
           [home](const VanyxDeviceModelPtr& model) {
             if (!model) return;
             model->setHomeId(home);
             VanyxCoreCacheService::sharedInstance().addDeviceModel(model, [](const VanyxDeviceModelPtr&) {});
           },
           nullptr);
  }
  return true;
}

bool VanyxMessageHandleService::handleSubDeviceRelation(Dispatch& d) {
  const Value& body = d.body();
  if (!d.bodyIsDictionary() || !body.contains("cids")) return false;
  const auto nodeIds = vanyxsdk_split(vanyxsdk_toString(body["cids"]), ',');
  auto& cache = VanyxCoreCacheService::sharedInstance();
  if (d.type() == "add" && d.topicDevice && d.topicDevice->deviceType() == 15) {
    VANYX_LOGI(kVanyxMessagingLogModule, "Start fetch matter sub device");
    if (auto& fetch = hooks().getSubDeviceListFromCloud) fetch(d.topicId);
  }
  int64_t home = d.mesh ? d.mesh->homeId() : 0;
  if (!d.mesh && d.topicDevice) home = d.topicDevice->homeId();
  const auto candidates = home >= 1 ? cache.getDeviceListWithHomeId(home) : cache.getAllDeviceList();
  const std::string node = d.topicDevice ? d.topicDevice->devId() : std::string();
  for (const auto& nodeId : nodeIds) {
    for (const auto& candidate : candidates) {
      // A gateway names a vendor mesh node in hex; the node's record keeps its id in decimal.
      const bool vendorMesh = candidate->deviceType() == kVanyxDeviceTypeVendorMesh;
      const bool sameNode = VanyxGatewayNodeId::fromGateway(nodeId).names(*candidate);
      const bool match = sameNode || candidate->uuid() == nodeId ||
                         vanyxsdk_asciiLower(nodeId) == vanyxsdk_asciiLower(standardMacString2MacString(candidate->mac()));
      if (!match) continue;
      candidate->setNodeId(vendorMesh ? vanyxVendorMeshRecordIdOfHexId(nodeId) : nodeId);
      candidate->setParentId(d.topicId);
      auto communication = copyCommunication(*candidate);
      communication->setCommunicationNode(node);
      const bool noNode = communication->communicationNode().empty();
      candidate->setCommunication(communication);
      if (noNode) {
        const uint64_t type = candidate->deviceType();
        if (candidate->capability() == 1024 || type == 13 || type == 6 || type == 12 || type == 5) {
          candidate->setIsOnline(false);
        }
      }
      VanyxDeviceUtils::gatewayInfoUpdate(candidate->devId());
      break;
    }
  }
  return true;
}

bool VanyxMessageHandleService::handleSubDeviceLeave(Dispatch& d) {
  // A body of another kind is ignored.
  if (!d.bodyIsDictionary()) return false;
  auto& cache = VanyxCoreCacheService::sharedInstance();
  for (const auto& id : vanyxsdk_split(vanyxsdk_memberString(d.body(), "devIds"), ',')) {
    auto model = cache.getDeviceInfoWithDevId(id);
    if (!model || model->parentId() != d.message->devId() || d.type() != "del") continue;
    model->setParentId("");
    if (model->deviceType() == 1) {
      model->setNodeId("");
    } else if (model->deviceType() == 13) {
      auto communication = copyCommunication(*model);
      communication->setCommunicationNode("");
      model->setCommunication(communication);
    }
    VanyxDeviceUtils::gatewayInfoUpdate(id);
  }
  return true;
}

bool VanyxMessageHandleService::handleProductFirmwareEvent(Dispatch& d) {
  if (!d.bodyIsDictionary()) return false;
  const Value& body = d.body();
  const int64_t event = body.contains("eventType") ? vanyxsdk_toInt(body["eventType"]) : 0;
  const Value* data = body.contains("eventData") ? vanyxsdk_toDictionary(body["eventData"]) : nullptr;
  const std::string node = data ? vanyxsdk_memberString(*data, "nodeId") : std::string();
  std::string devId = d.topicId;
  if (!node.empty()) {
    if (auto device = VanyxCoreCacheService::sharedInstance().getSubDeviceWithGatewayId(d.topicId, VanyxGatewayNodeId::fromGateway(node))) {
      devId = device->devId();
    }
  }
  Value info = Value::object();
  info["gwId"] = d.topicId;
  info["devId"] = devId;
  info["upgradeMode"] = 1;
  info["status"] = event;
  auto& sync = hooks().syncDeviceInfoWithDevId;
  if (event == 3 && !devId.empty() && sync) {
    sync(devId,
         [info](const VanyxDeviceModelPtr& model) {
           if (!model) return notifyPidUpgradeInfo(info);
           VanyxCoreCacheService::sharedInstance().addDeviceModel(
               model, [info](const VanyxDeviceModelPtr&) { notifyPidUpgradeInfo(info); });
         },
         [info](const VanyxError&) { notifyPidUpgradeInfo(info); });
  } else {
    notifyPidUpgradeInfo(info);
  }
  return true;
}

void VanyxMessageHandleService::fetchSubVirtualDeviceByInfreadDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                                     const std::string& gwId) {
  if (!model || !model->capabilityIsSupport(13) || model->capability() < 8193) return;
  if (auto& list = hooks().getGatewaySubDeviceListWithGwId) list(gwId, [](const auto&) {}, [](const VanyxError&) {});
}

void VanyxMessageHandleService::updateGroupRelationWithGroupId(const std::string& groupId, bool panelChanged) {
  auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(vanyxsdk_toInt(Value(groupId)));
  auto onFailure = [groupId, panelChanged](const VanyxError&) { VanyxDeviceUtils::groupUpdate(groupId, panelChanged); };
  if (!group) return onFailure(messaging_detail::missingServiceError("group"));
  const bool typeTwo = group->type() == 2;
  auto onList = [groupId, panelChanged, typeTwo](const Value& list) {
    std::vector<std::string> ids;
    if (list.is_array()) {
      for (const auto& entry : list) {
        if (entry.is_object() && entry.contains("checked") && vanyxsdk_toBool(entry["checked"])) {
          ids.push_back(vanyxsdk_memberString(entry, "devId"));
        }
      }
    }
    if (typeTwo) VanyxDeviceUtils::groupUpdate(groupId, panelChanged);
    VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, vanyxsdk_toInt(Value(groupId)));
  };
  if (group->standard()) {
    Value post = Value::object();
    post["groupId"] = group->groupId();
    post["productId"] = group->productId();
    VanyxSmartRequest().requestWithApiName("vanyx.m.device.group.standard.dev.list", post, "1.1", onList, onFailure);
    return;
  }
  auto& list = hooks().getGroupDevList;
  if (!list) return onFailure(messaging_detail::missingServiceError("group device list"));
  list(groupId, group->productId(), onList, onFailure);
}

}  // namespace vanyx
