// Beacon groups: creation in the cloud, membership on the devices (by advert, or through the device's
// gateway) and in the cloud, reading a device's eight group slots, group DP commands by the first member's
// road, and clearing a group from its devices and from the cloud. Device-side and cloud-side membership are
// separate calls: the app runs both.
#include <algorithm>
#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_invoke_support.h"
#include "beacon/public/smart_beacon_manager.h"
#include "cloud_api/smart_request.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/device_errors.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "lan/socket_service.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {
namespace {

constexpr std::string_view kGroupLog = kVanyxSmartBeaconKitLogModule;
constexpr uint32_t kGroupDpLanType = 13;
constexpr int64_t kGroupDpProtocol = 5;
constexpr std::string_view kGroupDpPublishApi = "s.m.dev.group.dp.publish";

VanyxError groupSubscriptionError(std::string message) {
  return VanyxError(std::string(kVanyxBeaconModelSubscriptionDomain), -1, std::move(message));
}
VanyxError groupDomainError(std::string message) {
  return VanyxError(std::string(kVanyxBeaconGroupDomain), -1, std::move(message));
}

std::string groupErrText(const std::optional<VanyxError>& error) { return error ? error->message : "(null)"; }

std::shared_ptr<VanyxSmartDeviceModel> groupDeviceRecord(const std::string& devId) {
  auto object = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = object ? object->deviceModel() : nullptr;
  return model && !model->devId().empty() ? model : nullptr;
}

std::shared_ptr<VanyxSmartGroupModel> groupCached(const std::string& groupId) { return binvoke::group(groupId); }

int64_t groupIdNumber(const std::string& groupId) { return vanyxsdk_toInt(Value(groupId)); }

// A version 1 group is a beacon group of beacon version 1; every other group, a missing one included, is
// handled as a quick-beacon group.
bool groupIsVersion1(const std::shared_ptr<VanyxSmartGroupModel>& group) {
  if (!group || group->type() != kVanyxGroupTypeBeacon) return false;
  const Value meta = group->groupMetaDictionary();
  return meta.is_object() && meta.contains("beaconVersion") && vanyxsdk_toInt(meta["beaconVersion"]) == 1;
}

uint32_t groupAddressValue(const std::shared_ptr<VanyxSmartGroupModel>& group) {
  return group ? VanyxSDKUtil::vanyxsdk_getIntValueByHex(group->localId()) : 0;
}
// 00 marks a free slot, and a device holds one byte.
bool groupAddressUsable(uint32_t value) { return value >= 1 && value <= 254; }

// The eight slots of a device's answer (hex text of its parameter block); none for a shorter block.
std::optional<std::vector<std::string>> groupSlotsOf(const Value& response) {
  if (!response.is_string()) return std::nullopt;
  return groupAddressListFromParams(vanyxsdk_dataFromHexString(response.get<std::string>()));
}

// Whether a slot holds the group: by value, so a record's "1A" matches the device's "1a".
bool groupSlotsHold(const std::vector<std::string>& slots, const std::shared_ptr<VanyxSmartGroupModel>& group) {
  const uint32_t value = groupAddressValue(group);
  if (!groupAddressUsable(value)) return false;
  return std::any_of(slots.begin(), slots.end(),
                     [value](const std::string& s) { return VanyxSDKUtil::vanyxsdk_getIntValueByHex(s) == value; });
}

bool groupIsTwoHexDigits(const std::string& text) {
  return text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
         std::isxdigit(static_cast<unsigned char>(text[1]));
}

// The member ids as the cache lists them.
std::vector<std::string> groupMemberIds(const std::shared_ptr<VanyxSmartGroupModel>& group) {
  std::vector<std::string> ids;
  if (!group) return ids;
  for (const auto& d : group->deviceList())
    if (d) ids.push_back(d->devId());
  return ids;
}

void groupOnMainFail(const VanyxFailureError& failure, const VanyxError& error) {
  if (failure) VanyxBAsyncOnMain([failure, error] { failure(error); });
}

VanyxError groupFallback(const std::optional<VanyxError>& error, int64_t code, const char* message) {
  return error.value_or(vanyxbErrorWithCode(code, std::string(message)));
}

// Asks the cloud for the group (with the fields as the caller gave them) and caches what it answers, named
// and typed as asked.
void createAndCacheGroup(const std::optional<std::string>& sentName, const std::optional<std::string>& sentProductId,
                         const std::optional<std::string>& sentPcc, const std::string& name, int64_t homeId,
                         const std::string& productId, const std::string& pcc, uint64_t groupType,
                         VanyxSmartBeaconManager::GroupIdSuccess success, VanyxFailureError failure) {
  VanyxBeaconCloudRequest::createGroupWithName(
      sentName, sentProductId, homeId, sentPcc, static_cast<int64_t>(groupType),
      [=](bool ok, const Value& answer, const std::optional<VanyxError>& error) {
        auto model = ok && answer.is_object() ? VanyxSmartGroupModel::modelWithJSON(answer) : nullptr;
        if (!model || model->groupId().empty()) {
          VANYX_LOGE(kGroupLog,
                     "[VanyxBeacon] Failed to create group with error, groupName:{} homeId:{} productId:{} pcc:{} "
                     "error:{}",
                     name, homeId, productId, pcc, groupErrText(error));
          if (failure) failure(groupFallback(error, VanyxBeaconErrorInvalidParameter, "invalid group answer"));
          return;
        }
        model->setName(name);
        model->setGroupType(groupType);
        model->setType(groupType);
        model->setHomeId(homeId);
        model->setPcc(pcc);
        const std::string groupId = model->groupId();
        VanyxCoreCacheService::sharedInstance().addGroupModel(model);
        if (success) success(groupId);
      });
}

}  // namespace

// ---- creation ----

void VanyxSmartBeaconManager::createBeaconGroupWithGroupParams(const std::optional<VanyxSmartBeaconGroupParamsModel>& params,
                                                               GroupIdSuccess success, VanyxFailureError failure) {
  auto invalid = [&failure] {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] Invalid params to create group");
    if (failure) failure(groupDomainError("Invalid params to create group"));
  };
  if (!params) {
    invalid();
    return;
  }
  const auto present = [](const std::optional<std::string>& t) { return t && !t->empty(); };
  if (params->groupType == 4) {
    if (!present(params->groupName) || !present(params->productId) || !present(params->beaconCategory)) {
      invalid();
      return;
    }
    createBeaconGroupWithGroupName(*params->groupName, params->homeId, *params->productId, *params->beaconCategory,
                                   std::move(success), std::move(failure));
    return;
  }
  const std::string name = params->groupName.value_or("");
  const std::string productId = params->productId.value_or("");
  const std::string pcc = params->beaconCategory.value_or("");
  const int64_t homeId = params->homeId;
  const uint64_t groupType = params->groupType;
  if (homeId < 1) {
    VANYX_LOGE(kGroupLog,
               "[VanyxBeacon] Invalid homeId to create group, groupName:{} homeId:{} productId:{} pcc:{}", name,
               homeId, productId, pcc);
    if (failure) failure(groupDomainError("Invalid homeId to create group"));
    return;
  }
  createAndCacheGroup(params->groupName, params->productId, params->beaconCategory, name, homeId, productId, pcc,
                      groupType, std::move(success), std::move(failure));
}

void VanyxSmartBeaconManager::createBeaconGroupWithGroupName(const std::string& name, int64_t homeId,
                                                             const std::string& productId, const std::string& pcc,
                                                             GroupIdSuccess success, VanyxFailureError failure) {
  if (homeId < 1) {
    VANYX_LOGE(kGroupLog,
               "[VanyxBeacon] Invalid homeId to create group, groupName:{} homeId:{} productId:{} pcc:{}", name,
               homeId, productId, pcc);
    if (failure) failure(groupDomainError("Invalid homeId to create group"));
    return;
  }
  createAndCacheGroup(name, productId, pcc, name, homeId, productId, pcc, 4, std::move(success), std::move(failure));
}

// ---- adding a device ----

void VanyxSmartBeaconManager::addDeviceToGroupWithDevId(const std::string& devId, const std::string& groupId,
                                                        VanyxSuccessID success, VanyxFailureError failure) {
  auto device = groupDeviceRecord(devId);
  if (!gatewayOnlineOfDevice(device)) {
    addDevice(devId, groupId, std::move(success), std::move(failure));
    return;
  }
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  addGatewayDevice(
      devId, groupId,
      [success](const Value& data) {
        VanyxBAsyncOnMain([success, data] {
          if (success) success(data);
        });
      },
      [weak, devId, groupId, success, failure](const VanyxError& error) {
        // The gateway reached the device and the device has no room: advertising would not help.
        if (error.code == VanyxBeaconErrorGroupSlots) {
          groupOnMainFail(failure, error);
          return;
        }
        auto self = weak.lock();
        if (!self) {
          groupOnMainFail(failure, error);
          return;
        }
        self->addDevice(devId, groupId, success, failure);
      });
}

void VanyxSmartBeaconManager::addDevice(const std::string& devId, const std::string& groupId, VanyxSuccessID success,
                                        VanyxFailureError failure) {
  auto device = groupDeviceRecord(devId);
  if (!device) {
    const VanyxError error = groupSubscriptionError("invaild devId");
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] add device to group. groupId:{} devId:{} error:{}", groupId, devId,
               error.message);
    groupOnMainFail(failure, error);
    return;
  }
  auto manager = peripheralManager();
  if (!manager) {
    groupOnMainFail(failure, vanyxBeaconPowerGuardError());
    return;
  }
  auto group = groupCached(groupId);
  const bool version1 = groupIsVersion1(group);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  const std::string mac = device->mac();
  auto answer = [weak, devId, groupId, version1, mac, success, failure](bool ok, const Value& response,
                                                                         const std::optional<VanyxError>& error) {
    auto done = [success, failure](bool good, const Value& data, const std::optional<VanyxError>& e) {
      VanyxBAsyncOnMain([=] {
        if (good) {
          if (success) success(data);
        } else if (failure) {
          failure(groupFallback(e, VanyxBeaconErrorQuickGroup, "add device to group error"));
        }
      });
    };
    if (!ok) {
      VANYX_LOGE(kGroupLog, "[VanyxBeacon] add device to group. groupId:{} devId:{} error:{}", groupId, devId,
                 groupErrText(error));
      done(false, Value(), error);
      return;
    }
    auto group = groupCached(groupId);
    const auto slots = groupSlotsOf(response);
    if (slots && groupSlotsHold(*slots, group)) {
      done(true, response, std::nullopt);
      return;
    }
    if (!slots) {
      done(false, Value(), vanyxbErrorWithCode(VanyxBeaconErrorQuickGroup, std::string("Incorrect number of groups")));
      return;
    }
    auto self = weak.lock();
    if (!self) {
      done(false, Value(), std::nullopt);
      return;
    }
    // Eight slots without the group: the device is full, perhaps of groups the cloud no longer has.
    auto resend = [weak, devId, groupId, version1, done](bool corrected, const std::optional<VanyxError>& e) {
      auto me = weak.lock();
      if (!corrected || !me) {
        if (!version1)
          VANYX_LOGI(kVanyxSmartKitLogModule, "[beaconkit] -- [group] -- device correct failure devic:{},errormsg:{}",
                     devId, groupErrText(e));
        done(false, Value(), corrected ? std::nullopt : e);
        return;
      }
      if (!version1) VANYX_LOGI(kVanyxSmartKitLogModule, "[beaconkit] -- [group] -- device correct success devic:{}", devId);
      me->p_resendAddDevice(devId, groupId, !version1,
                            [done, devId, version1](bool good, const Value& data, const std::optional<VanyxError>& re) {
                              if (!version1)
                                VANYX_LOGI(kVanyxSmartKitLogModule,
                                           "[beaconkit] -- [group] -- device reset add device {} devic:{},errormsg:{}",
                                           good ? "success" : "failure", devId, groupErrText(re));
                              done(good, data, re);
                            });
    };
    if (version1) {
      std::string macId;
      for (char c : mac)
        if (c != ':') macId.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      self->p_corretDeviceGroupWithMacId(macId, *slots, resend);
    } else {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[beaconkit] -- [group] -- device start correct device:{}", devId);
      self->p_corretQucikBeaconGroupWithDeviceId(devId, *slots, resend);
    }
  };
  if (version1) {
    manager->addGroupToDevice(groupId, devId, answer);
  } else {
    manager->addGroupToQuickBeaconDevice(groupId, devId, answer);
  }
}

namespace {

// The stale addresses the cloud named, joined for one delete: only two-hex-digit entries, each one address.
std::optional<std::string> groupJoinStale(const Value& list) {
  std::string joined;
  if (!list.is_array()) return std::nullopt;
  for (const auto& entry : list) {
    const std::string text = vanyxsdk_toString(entry);
    if (groupIsTwoHexDigits(text)) joined += text;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

VanyxError groupNoCorrection() { return vanyxbErrorWithCode(VanyxBeaconErrorGroupSlots, std::string("no groups need correct")); }

}  // namespace

void VanyxSmartBeaconManager::p_corretDeviceGroupWithMacId(
    const std::string& macId, const std::vector<std::string>& groupList,
    std::function<void(bool, const std::optional<VanyxError>&)> result) {
  auto device = queryDeviceFromCacheWithMac(macId);
  const std::optional<std::string> devId = device ? std::optional<std::string>(device->devId()) : std::nullopt;
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  VanyxBeaconCloudRequest::correctGroupWithList(
      Value(groupList), devId, 4, [weak, groupList, devId, macId, result](bool ok, const Value& answer,
                                                                           const std::optional<VanyxError>& error) {
        if (!ok) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] Failed to correct group. groupList:{} devId:{} macId:{}",
                     Value(groupList).dump(), devId.value_or(""), macId);
          result(false, error);
          return;
        }
        const auto joined = groupJoinStale(answer);
        auto self = weak.lock();
        if (!joined || !self || !self->peripheralManager()) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] no groups need correct. groupList:{} devId:{} error:{}",
                     Value(groupList).dump(), devId.value_or(""), "no groups need correct");
          result(false, groupNoCorrection());
          return;
        }
        self->peripheralManager()->deleteGroupFromDevice(
            *joined, devId, [result](bool finished, const Value&, const std::optional<VanyxError>& e) {
              result(finished, finished ? std::nullopt : std::optional<VanyxError>(e.value_or(groupNoCorrection())));
            });
      });
}

void VanyxSmartBeaconManager::p_corretQucikBeaconGroupWithDeviceId(
    const std::string& deviceId, const std::vector<std::string>& groupList,
    std::function<void(bool, const std::optional<VanyxError>&)> result) {
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  VanyxBeaconCloudRequest::correctGroupWithList(
      Value(groupList), deviceId, 7,
      [weak, groupList, deviceId, result](bool ok, const Value& answer, const std::optional<VanyxError>& error) {
        if (!ok) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] Failed to correct group. groupList:{} devId:{}", Value(groupList).dump(),
                     deviceId);
          result(false, error);
          return;
        }
        const auto joined = groupJoinStale(answer);
        auto self = weak.lock();
        if (!joined || !self || !self->peripheralManager()) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] no groups need correct. groupList:{} devId:{} error:{}",
                     Value(groupList).dump(), deviceId, "no groups need correct");
          result(false, groupNoCorrection());
          return;
        }
        self->peripheralManager()->deleteGroupListFromQuickBeaconDevice(
            *joined, deviceId, [result](bool finished, const Value& response, const std::optional<VanyxError>& e) {
              if (!finished) {
                result(false, e.value_or(groupNoCorrection()));
                return;
              }
              const auto slots = groupSlotsOf(response);
              const bool freed = slots && std::find(slots->begin(), slots->end(), "00") != slots->end();
              result(freed, freed ? std::nullopt : std::optional<VanyxError>(groupNoCorrection()));
            });
      });
}

void VanyxSmartBeaconManager::p_resendAddDevice(const std::string& devId, const std::string& groupId, bool quick,
                                                Result result) {
  auto manager = peripheralManager();
  if (!manager) {
    result(false, Value(), vanyxBeaconPowerGuardError());
    return;
  }
  auto answer = [devId, groupId, result](bool ok, const Value& response, const std::optional<VanyxError>& error) {
    if (!ok) {
      VANYX_LOGE(kGroupLog,
                 "[VanyxBeacon] resend add device to group. groupId:{} devId:{} finished:{} responseData:{} error:{}",
                 groupId, devId, ok, response.dump(), groupErrText(error));
      result(false, Value(), error);
      return;
    }
    const auto slots = groupSlotsOf(response);
    if (slots && groupSlotsHold(*slots, groupCached(groupId))) {
      result(true, response, std::nullopt);
      return;
    }
    const VanyxError e =
        slots ? vanyxbErrorWithCode(VanyxBeaconErrorGroupSlots,
                                    std::string("No more groups can be created because the maximum number has been reached."))
              : vanyxbErrorWithCode(VanyxBeaconErrorQuickGroup, std::string("add device to group error"));
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] resend add device to group. groupId:{} devId:{} error:{}", groupId, devId,
               e.message);
    result(false, Value(), e);
  };
  if (quick) {
    manager->addGroupToQuickBeaconDevice(groupId, devId, answer);
  } else {
    manager->addGroupToDevice(groupId, devId, answer);
  }
}

// ---- cloud membership ----

void VanyxSmartBeaconManager::addDeviceWithGroupId(const std::string& groupId, const std::string& deviceId,
                                                   VanyxSuccessHandler success, VanyxFailureError failure) {
  VanyxBeaconCloudRequest::createRelationWithGroupId(
      groupId, deviceId, [groupId, deviceId, success, failure](bool ok, const std::optional<VanyxError>& error) {
        if (!ok) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] relation device to group. groupId:{} devId:{} error:{}", groupId,
                     deviceId, groupErrText(error));
          groupOnMainFail(failure, groupFallback(error, VanyxBeaconErrorInvalidParameter, "relation failed"));
          return;
        }
        auto ids = groupMemberIds(groupCached(groupId));
        if (std::find(ids.begin(), ids.end(), deviceId) == ids.end()) {
          ids.push_back(deviceId);
          VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, groupIdNumber(groupId));
        }
        VanyxBAsyncOnMain([success] {
          if (success) success();
        });
      });
}

void VanyxSmartBeaconManager::removeDeviceWithGroupId(const std::string& groupId, const std::string& deviceId,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  VanyxBeaconCloudRequest::removeDevice(
      deviceId, groupId, [groupId, deviceId, success, failure](bool ok, const std::optional<VanyxError>& error) {
        if (!ok) {
          VANYX_LOGE(kGroupLog, "[VanyxBeacon] remove device from group. groupId:{} devId:{} error:{}", groupId,
                     deviceId, groupErrText(error));
          groupOnMainFail(failure, groupFallback(error, VanyxBeaconErrorInvalidParameter, "relation failed"));
          return;
        }
        VanyxBAsyncOnMain([success] {
          if (success) success();
        });
      });
}

// ---- removing a device ----

void VanyxSmartBeaconManager::deleteDeviceFromGroupWithDevId(const std::string& devId, const std::string& groupId,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  if (!gatewayOnlineOfDevice(groupDeviceRecord(devId))) {
    deleteLocalDeviceFromGroupWithDevId(devId, groupId, std::move(success), std::move(failure));
    return;
  }
  auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  auto group = groupCached(groupId);
  auto request = std::make_shared<VanyxGroupHandleDevicesByGateWayDelegate>();
  request->action = 1;
  request->timeInterval = Clock::wallSecondsSince1970() * 1000.0;
  request->devId = devId;
  request->macId = record ? record->nodeId() : std::string();
  request->gwId = record ? record->parentId() : std::string();
  request->groupId = groupId;
  request->localId = group ? group->localId() : std::string();
  request->localIdValue = static_cast<int32_t>(groupAddressValue(group));
  request->successBlock = [groupId, devId, success](const Value& data) {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] delete gateway device success response. groupId:{} devId:{} data:{}", groupId,
               devId, data.dump());
    VanyxBAsyncOnMain([success, data] {
      if (success) success(data);
    });
  };
  request->failureBlock = [groupId, devId, failure](const VanyxError& error) {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] delete gateway device error response. groupId:{} devId:{} error:{}", groupId,
               devId, error.message);
    groupOnMainFail(failure, error);
  };
  p_registerGatewayRequest(request);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> list;
  if (record) list.push_back(record);
  // The gateway's answer completes the request; a failed send or the local road (an offline gateway
  // record) completes it instead, whichever comes first.
  handleGateWayDeleteDevList(
      list, groupId, false,
      [weak, request](const Value& data) {
        auto self = weak.lock();
        if (!self || !self->safelyRemoveGatewayCallbackDelegate(request)) return;
        if (auto timer = std::exchange(request->timeoutTimer, nullptr)) timer->invalidate();
        auto block = std::exchange(request->successBlock, nullptr);
        request->failureBlock = nullptr;
        if (block) block(data);
      },
      [weak, request, groupId, devId](const VanyxError& error) {
        VANYX_LOGE(kGroupLog,
                   "[VanyxBeacon] delete gateway device failed to send mqtt message. groupId:{} devId:{} error:{}",
                   groupId, devId, error.message);
        auto self = weak.lock();
        if (!self || !self->safelyRemoveGatewayCallbackDelegate(request)) return;
        p_finishGatewayRequest(request, error);
      });
}

void VanyxSmartBeaconManager::deleteLocalDeviceFromGroupWithDevId(const std::string& devId, const std::string& groupId,
                                                                  VanyxSuccessID success, VanyxFailureError failure) {
  auto fail = [&](const char* message) {
    const VanyxError error = groupSubscriptionError(message);
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] delete local device from group. groupId:{} devId:{} error:{}", groupId, devId,
               error.message);
    groupOnMainFail(failure, error);
  };
  auto device = groupDeviceRecord(devId);
  if (!device) return fail("invaild devId");
  auto group = groupCached(groupId);
  if (!groupAddressUsable(groupAddressValue(group))) return fail("group address Max 254");
  auto manager = peripheralManager();
  if (!manager) {
    groupOnMainFail(failure, vanyxBeaconPowerGuardError());
    return;
  }
  auto answer = [devId, groupId, success, failure](bool ok, const Value& response, const std::optional<VanyxError>&) {
    if (!ok) {
      const VanyxError error = groupSubscriptionError("vanyxbeacon del device failued");
      VANYX_LOGE(kGroupLog, "[VanyxBeacon] delete local device from group. groupId:{} devId:{} error:{}", groupId,
                 devId, error.message);
      groupOnMainFail(failure, error);
      return;
    }
    auto ids = groupMemberIds(groupCached(groupId));
    if (auto it = std::find(ids.begin(), ids.end(), devId); it != ids.end()) {
      ids.erase(it);
      VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, groupIdNumber(groupId));
    }
    VanyxBAsyncOnMain([success, response] {
      if (success) success(response);
    });
  };
  if (groupIsVersion1(group)) {
    manager->deleteGroupFromDevice(group->localId(), devId, answer);
  } else {
    manager->deleteGroupFromQuickBeaconDevice(groupId, devId, answer);
  }
}

void VanyxSmartBeaconManager::queryGroupsWithDevId(const std::string& devId, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  auto device = groupDeviceRecord(devId);
  if (!device) {
    const VanyxError error = groupSubscriptionError("invaild devId");
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] query groups from device. devId:{} error:{}", devId, error.message);
    if (failure) mainQueue()->async([failure, error] { failure(error); });
    return;
  }
  auto manager = peripheralManager();
  if (!manager) {
    groupOnMainFail(failure, vanyxBeaconPowerGuardError());
    return;
  }
  manager->queryGroupFromDevice(devId, [devId, success, failure](bool ok, const Value& response,
                                                                 const std::optional<VanyxError>& error) {
    if (ok) {
      VanyxBAsyncOnMain([success, response] {
        if (success) success(response);
      });
      return;
    }
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] query groups from device. devId:{} error:{}", devId, groupErrText(error));
    groupOnMainFail(failure, groupFallback(error, VanyxBeaconErrorQuickGroup, "query group failure"));
  });
}

// ---- group DPs ----

std::shared_ptr<VanyxSmartRequest> VanyxSmartBeaconManager::request() {
  std::lock_guard lock(requestLock_);
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

void VanyxSmartBeaconManager::setRequest(std::shared_ptr<VanyxSmartRequest> request) {
  std::lock_guard lock(requestLock_);
  request_ = std::move(request);
}

void VanyxSmartBeaconManager::publishGroupDps(const Value& dps, const std::string& firstDevId, const std::string& groupId,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  auto fail = [&](const VanyxError& error) {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] publish group dps. groupId:{} devId:{} dps:{} error:{}", groupId, firstDevId,
               dps.dump(), error.message);
    groupOnMainFail(failure, error);
  };
  if (firstDevId.empty()) return fail(groupSubscriptionError("invaild devId"));
  auto first = groupDeviceRecord(firstDevId);
  if (!first) return fail(groupSubscriptionError("invaild device id"));
  auto group = groupCached(groupId);
  if (!group || group->groupKey().empty()) {
    Value info = Value::object();
    info[std::string(kVanyxErrorDescriptionKey)] = "invaild group key";
    info[std::string(VanyxErrorDpEventOptCodeKey)] = 107;
    return fail(VanyxError(std::string(kVanyxBeaconModelSubscriptionDomain), -1, "invaild group key", info));
  }
  Value attributes = Value::object();
  attributes["pid"] = first->productId();
  attributes["subId"] = first->devId();
  attributes["device_group_id"] = groupId;
  attributes["category"] = first->category();
  attributes["category_code"] = first->categoryCode();
  attributes["dps"] = dps.is_object() ? dps : Value::object();
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(attributes);
  if (!groupAddressUsable(groupAddressValue(group))) return fail(groupSubscriptionError("group address Max 254"));
  std::optional<VanyxError> invalid;
  const Value valid = VanyxDpFilterService::filter(dps, firstDevId, first->schemaArray(), true, &invalid);
  if (invalid) return fail(*invalid);

  std::weak_ptr<VanyxBCloudUpload> upload = cloudUpload_;
  auto record = [upload, valid, groupId] {
    if (auto u = upload.lock()) u->uploadGroupDps(valid, groupId);
  };
  for (const auto& member : group->deviceList()) {
    if (!member || !gatewayOnlineOfDevice(member)) continue;
    VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 1 read publish");
    if (member->nodeId().empty() || member->parentId().empty()) {
      // The gateway can address its sub-device only by node id.
      return fail(groupSubscriptionError("invaild device id"));
    }
    updateDpsWithNodeId(member->nodeId(), member->parentId(), groupId, valid, std::move(success), std::move(failure));
    record();
    return;
  }
  VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 1 read publish");
  VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 2 local dps");
  auto manager = peripheralManager();
  if (!manager) {
    groupOnMainFail(failure, vanyxBeaconPowerGuardError());
    return;
  }
  manager->sendGroupDps(
      valid, firstDevId, groupId,
      [groupId, firstDevId, valid, success, failure](bool ok, const Value&, const std::optional<VanyxError>&) {
        if (ok) {
          VanyxBAsyncOnMain([success] {
            if (success) success();
          });
          return;
        }
        const VanyxError error = groupSubscriptionError("publish group failure");
        VANYX_LOGE(kGroupLog, "[VanyxBeacon] publish group dps(send group dps). groupId:{} devId:{} dps:{} error:{}",
                   groupId, firstDevId, valid.dump(), error.message);
        groupOnMainFail(failure, error);
      },
      record);
}

void VanyxSmartBeaconManager::updateDpsWithNodeId(const std::string& nodeId, const std::string& gwId,
                                                  const std::string& groupId, const Value& dps,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  auto group = groupCached(groupId);
  const Value body{{"cid", nodeId},
                   {"ctype", 2},
                   {"dps", dps},
                   {"mbid", fmt::format("{:04x}", groupAddressValue(group))}};
  auto ok = [success] {
    if (success) success();
  };
  auto bad = [failure](const VanyxError& error) {
    if (failure) failure(error);
  };
  auto& lan = VanyxSocketService::sharedInstance();
  const Value gateways = lan.gatewayList();
  if (gateways.is_object() && gateways.contains(gwId)) {
    VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 2 socket gwid:{}", gwId);
    lan.tcpRequest(gwId, kGroupDpLanType, body, [ok](const Value&) { ok(); }, bad);
    return;
  }
  if (VanyxSmartMQTTChannel::sharedInstance().connectState() == 2) {
    VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 2 mqtt data:{}", body.dump());
    VanyxMessageHandleService::sharedInstance().publishMessage(body, gwId, kGroupDpProtocol, ok, bad);
    return;
  }
  VANYX_LOGD(kGroupLog, "vanyxbeacon group dps step 2 https");
  const Value postData{{"groupId", groupId}, {"dps", vanyxsdk_JSONString(dps).value_or("{}")}};
  request()->requestWithApiName(kGroupDpPublishApi, postData, "1.0", [ok](const Value&) { ok(); }, bad);
}

// ---- removing a group ----

void VanyxSmartBeaconManager::removeDeviceGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  auto group = groupCached(groupId);
  const auto members = group ? group->deviceList() : std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{};
  if (members.empty()) {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] remove device group. groupId:{} error:{}", groupId,
               "remove device from groupId failure");
    groupOnMainFail(failure, groupSubscriptionError("remove device from groupId failure"));
    return;
  }
  handleGateWayDeleteDevList(
      members, groupId, true,
      [success](const Value&) {
        VanyxBAsyncOnMain([success] {
          if (success) success();
        });
      },
      [failure](const VanyxError& error) { groupOnMainFail(failure, error); });
}

void VanyxSmartBeaconManager::removeLocalGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                                          VanyxFailureError failure) {
  auto fail = [&](const char* message) {
    const VanyxError error = groupSubscriptionError(message);
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] remove local group. groupId:{} error:{}", groupId, error.message);
    groupOnMainFail(failure, error);
  };
  auto group = groupCached(groupId);
  if (!group || group->groupKey().empty()) return fail("remove device from groupId failure");
  if (!groupAddressUsable(groupAddressValue(group))) return fail("group address Max 254");
  auto manager = peripheralManager();
  if (!manager) {
    groupOnMainFail(failure, vanyxBeaconPowerGuardError());
    return;
  }
  auto answer = [groupId, success, failure](bool ok, const Value&, const std::optional<VanyxError>&) {
    if (ok) {
      VanyxBAsyncOnMain([success] {
        if (success) success();
      });
      return;
    }
    const VanyxError error = groupSubscriptionError("remove device from groupId failure");
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] remove local group（delete group）. groupId:{} error:{}", groupId, error.message);
    groupOnMainFail(failure, error);
  };
  if (groupIsVersion1(group)) {
    manager->deleteGroupFromAllAssociatedDevices(groupId, answer);
  } else {
    manager->deleteGroupFromAllQuickBeaconDevicesWithGroupId(groupId, answer);
  }
}

void VanyxSmartBeaconManager::removeBeaconGroupGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                                       VanyxFailureError failure) {
  VanyxBeaconCloudRequest::removeGroup(groupId, [groupId, success, failure](bool ok, const std::optional<VanyxError>& error) {
    VANYX_LOGE(kGroupLog, "[VanyxBeacon] remove group from cloud. groupId:{} finished:{} error:{}", groupId, ok,
               groupErrText(error));
    if (ok) {
      VanyxBAsyncOnMain([success] {
        if (success) success();
      });
      return;
    }
    groupOnMainFail(failure, groupFallback(error, VanyxBeaconErrorInvalidParameter, "remove group failure"));
  });
}

}  // namespace vanyx
