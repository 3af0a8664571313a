// Group DP publish. It does not use the device pipeline chain: a Zigbee group's command travels to the
// gateway that holds the group (over the LAN when the gateway has a session, else over MQTT when connected,
// else through the cloud); every other group's command goes to the cloud. A cloud publish made while MQTT was
// down refreshes the group and its members' DPs from the cloud afterwards, since no report will come.
#include <algorithm>

#include "device/device_channels.h"
#include "device/device_event_util.h"
#include "device/dp_validation.h"
#include "device/group/group_channels.h"
#include "device/group/smart_group.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/dp/dp_standardize_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// A standard group of more members than this picks its carrier as a non-standard group does.
constexpr size_t kGroupPublishStandardCarrierLimit = 20;
// LAN command type and MQTT protocol of a group command to a Zigbee gateway, and its "ctype".
constexpr uint32_t kGroupPublishLanType = 13;
constexpr int64_t kGroupPublishMqttProtocol = 5;
constexpr int kGroupPublishCtype = 2;

void failGroupPublishOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

// A device of a batch answer: "id" when present without "devId", else "devId"; empty when neither.
std::string groupRefreshDeviceId(const Value& device) {
  if (device.contains("id") && !device.contains("devId")) return vanyxsdk_toString(device["id"]);
  return device.contains("devId") ? vanyxsdk_toString(device["devId"]) : std::string();
}

// Merges the cloud's member DPs into the cached devices, silently: the group DP update follows.
void mergeGroupMemberDps(const Value& devices) {
  if (!devices.is_array()) return;
  auto& cache = VanyxCoreCacheService::sharedInstance();
  for (const auto& device : devices) {
    if (!device.is_object()) continue;
    const std::string devId = groupRefreshDeviceId(device);
    auto model = devId.empty() ? nullptr : cache.getDeviceInfoWithDevId(devId);
    if (!model) continue;
    std::optional<VanyxError> ignored;
    const Value reported = vanyxFilterDps(device.value("dps", Value()), devId, model->schemaArray(), false, ignored);
    if (!reported.is_object() || reported.empty()) continue;
    Value merged = model->dps().is_object() ? model->dps() : Value::object();
    merged.update(reported);
    model->setDps(std::move(merged));
  }
}

// After a cloud publish without MQTT: the group record, then its members' DPs, then one group DP update.
// Fire and forget; a failed step ends the refresh.
void refreshGroupAfterHttpPublish(const std::string& groupId, const Value& dps) {
  auto service = std::make_shared<VanyxDeviceGroupService>();
  service->getGroupInfoWithGroupId(
      groupId,
      [service, groupId, dps](const Value& answer) {
        auto& cache = VanyxCoreCacheService::sharedInstance();
        const int64_t id = vanyxsdk_toInt(Value(groupId));
        auto cached = cache.getGroupInfoWithGroupId(id);
        if (!cached) return;
        if (auto fresh = VanyxSmartGroupModel::modelWithJSON(answer)) {
          cached->setDps(fresh->dps());
          cached->setName(fresh->name());
          cached->setIconUrl(fresh->iconUrl());
        }
        Value devIds = Value::array();
        for (const auto& member : cached->deviceList()) devIds.push_back(member->devId());
        service->requestWithApiName(
            "vanyx.m.device.batch.get", Value{{"devIds", devIds}}, "1.0",
            [service, id, dps](const Value& devices) {
              mergeGroupMemberDps(devices);
              VanyxDeviceCacheService::sharedInstance().updateGroupDpsWithGroupId(id, dps);
            },
            nullptr);
      },
      nullptr);
}

}  // namespace

// --- Carrier choice -------------------------------------------------------------------------------------

size_t VanyxSmartGroup::dpsCountFromDevice(const VanyxSmartDeviceModel& device, const std::vector<int64_t>& keys) {
  const Value dps = device.dps();
  if (!dps.is_object()) return 0;
  size_t count = 0;
  for (const auto& [id, value] : dps.items()) {
    if (std::find(keys.begin(), keys.end(), vanyxsdk_toInt(Value(id))) != keys.end()) ++count;
  }
  return count;
}

// A standard group of at most 20 members: the first member that has every published DP, else the first of
// those that have the most. Otherwise: the first member with as many DPs as the group record, else the first.
size_t VanyxSmartGroup::carrierIndex(const VanyxSmartGroupModel& group,
                                     const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& members,
                                     const Value& dps) {
  if (group.standard() && members.size() <= kGroupPublishStandardCarrierLimit) {
    std::vector<int64_t> keys;
    if (dps.is_object()) {
      for (const auto& [id, value] : dps.items()) keys.push_back(vanyxsdk_toInt(Value(id)));
    }
    size_t best = 0;
    size_t bestCount = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const size_t count = dpsCountFromDevice(*members[i], keys);
      if (count >= keys.size()) return i;
      if (count > bestCount) {
        best = i;
        bestCount = count;
      }
    }
    return best;
  }
  const Value groupDps = group.dps();
  const size_t groupDpCount = groupDps.is_object() ? groupDps.size() : 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const Value memberDps = members[i]->dps();
    if ((memberDps.is_object() ? memberDps.size() : 0) == groupDpCount) return i;
  }
  return 0;
}

// --- Publish roads --------------------------------------------------------------------------------------

void VanyxSmartGroup::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = groupModel();
  const auto members = model ? model->deviceList() : std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{};
  const auto first = members.empty() ? nullptr : members.front();
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(
      Value{{"pid", first ? first->productId() : std::string()},
            {"subId", first ? first->devId() : std::string()},
            {"device_group_id", model ? model->groupId() : std::string()},
            {"scene_id", ""},
            {"category", first ? first->category() : std::string()},
            {"category_code", first ? first->categoryCode() : std::string()},
            {"dps", dps}});
  if (!dps.is_object()) {
    // No message can be built from it.
    failGroupPublishOnMain(failure, vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoDps, "system_error"));
    return;
  }
  Value valid = dps;
  const auto schema = model ? model->schemaArray() : VanyxSmartSchemaModelList{};
  if (!schema.empty()) {
    std::optional<VanyxError> error;
    valid = vanyxFilterDps(dps, groupId_, schema, true, error);
    if (error) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "publish dps filter error, groupId: {} dps: {}", groupId_, valid.dump());
      failGroupPublishOnMain(failure, *error);
      return;
    }
  }
  if (!model || model->type() != kVanyxGroupTypeZigbee) {
    useHttpPublishDps(valid, std::move(success), std::move(failure));
    return;
  }
  publishZigbeeGroup(model, valid, std::move(success), std::move(failure));
}

void VanyxSmartGroup::publishZigbeeGroup(const std::shared_ptr<VanyxSmartGroupModel>& group, const Value& dps,
                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto members = group->deviceList();
  if (members.empty()) {
    failGroupPublishOnMain(failure, vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoMembers, "group_no_device"));
    return;
  }
  const std::string nodeId = members[carrierIndex(*group, members, dps)]->nodeId();
  const std::string localId = group->localId();
  if (nodeId.empty() || localId.empty()) {
    // The gateway could not tell the carrier or the group.
    failGroupPublishOnMain(failure, vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoDps, "system_error"));
    return;
  }
  const Value message{{"cid", nodeId}, {"ctype", kGroupPublishCtype}, {"dps", dps}, {"mbid", localId}};
  const std::string gateway = group->meshId();
  auto& lan = vanyxGroupLanChannel();
  if (lan.hasGatewaySession && lan.hasGatewaySession(gateway)) {
    if (!lan.tcpRequest) {
      failGroupPublishOnMain(failure, device_channels::missingService("LAN service unavailable"));
      return;
    }
    lan.tcpRequest(
        gateway, kGroupPublishLanType, message,
        [success](const Value&) {
          if (success) success();
        },
        std::move(failure));
    return;
  }
  if (!device_channels::mqttConnected()) {
    useHttpPublishDps(dps, std::move(success), std::move(failure));
    return;
  }
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    failGroupPublishOnMain(failure, device_channels::missingService("device message service unavailable"));
    return;
  }
  publish(message, gateway, kGroupPublishMqttProtocol, std::move(success), std::move(failure));
}

void VanyxSmartGroup::useHttpPublishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  const bool mqttWasConnected = device_channels::mqttConnected();
  groupService()->batchUpdateDeviceDpsToCloud(
      groupId_, dps,
      [groupId = groupId_, dps, mqttWasConnected, success](const Value&) {
        if (success) success();
        if (!mqttWasConnected) refreshGroupAfterHttpPublish(groupId, dps);
      },
      std::move(failure));
}

void VanyxSmartGroup::publishDpCodes(const Value& dpCodes, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = groupModel();
  if (model && model->type() == kVanyxGroupTypeZigbee && model->standard()) {
    std::optional<VanyxError> error;
    const Value dps = VanyxDpStandardizeService::standardizePublishWithDpCodes(dpCodes, *model, &error);
    if (error) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "publish dps filter error, groupId: {} dp codes: {}", groupId_,
                 dpCodes.dump());
      VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineValidation, model->pv(), *error,
                                                             Value{{"dpcodes", dpCodes}, {"pid", model->productId()}});
      failGroupPublishOnMain(failure, *error);
      return;
    }
    publishDps(dps, std::move(success), std::move(failure));
    return;
  }
  request()->requestWithApiName(
      "vanyx.m.device.group.standard.dp.publish",
      Value{{"dps", vanyxsdk_JSONString(dpCodes).value_or("{}")}, {"groupId", model ? model->groupId() : groupId_}},
      "1.0",
      [success](const Value&) {
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
