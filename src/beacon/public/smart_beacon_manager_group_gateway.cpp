// Group changes of beacon devices under a gateway: the phone asks the gateway over MQTT (protocol 202) and
// the gateway answers later, on its own, with protocol 203. The pending requests wait in one list under one
// lock; an answer completes the oldest request of the same gateway, node, action and address. A request is
// taken out of the list before its blocks run, so the answer, a failed send and the time-out race for it
// and exactly one of them completes it.
#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>

#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_invoke_support.h"
#include "beacon/public/smart_beacon_manager.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {
namespace {

constexpr std::string_view kGwGroupModule = kVanyxSmartBeaconKitLogModule;

std::atomic<double>& gwGroupTimeoutSeconds() {
  static std::atomic<double> seconds{30.0};
  return seconds;
}

VanyxError gwGroupError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxBeaconGroupDomain), code, std::move(message));
}

std::string gwGroupAddressText(uint32_t value) { return fmt::format("{:04x}", value); }

std::shared_ptr<VanyxSmartGroupModel> gwGroupCached(const std::string& groupId) { return binvoke::group(groupId); }

// The group's members as the cache lists them, less `drop`.
std::vector<std::string> gwGroupMembersWithout(const std::shared_ptr<VanyxSmartGroupModel>& group,
                                               const std::vector<std::string>& drop) {
  std::vector<std::string> ids;
  if (!group) return ids;
  for (const auto& d : group->deviceList()) {
    if (!d) continue;
    const std::string id = d->devId();
    if (std::find(drop.begin(), drop.end(), id) == drop.end()) ids.push_back(id);
  }
  return ids;
}

// Ends after `roads` results: success when each succeeded, else the first error.
struct GwGroupJoin {
  std::mutex mutex;
  size_t remaining = 0;
  std::optional<VanyxError> firstError;
  VanyxSuccessID success;
  VanyxFailureError failure;
  Value data;
  void done(const std::optional<VanyxError>& error, const Value& answer = Value()) {
    VanyxSuccessID s;
    VanyxFailureError f;
    std::optional<VanyxError> e;
    Value d;
    {
      std::lock_guard lock(mutex);
      if (remaining == 0) return;
      if (error && !firstError) firstError = error;
      if (!answer.is_null()) data = answer;
      if (--remaining != 0) return;
      s = std::move(success);
      f = std::move(failure);
      e = firstError;
      d = data;
    }
    if (e) {
      if (f) f(*e);
    } else if (s) {
      s(d);
    }
  }
};

}  // namespace

void VanyxSmartBeaconManager::setGatewayGroupRequestTimeout(double seconds) {
  gwGroupTimeoutSeconds().store(seconds > 0 ? seconds : 30.0);
}

double VanyxSmartBeaconManager::gatewayGroupRequestTimeout() { return gwGroupTimeoutSeconds().load(); }

// ---- the pending list ----

void VanyxSmartBeaconManager::safelyAddGatewayCallbackDelegate(const VanyxGroupGatewayRequestPtr& request) {
  if (!request) return;
  std::lock_guard lock(delegateLock_);
  auto& list = addGatewayDeviceDelegates_;
  if (std::find(list.begin(), list.end(), request) == list.end()) list.push_back(request);
}

bool VanyxSmartBeaconManager::safelyRemoveGatewayCallbackDelegate(const VanyxGroupGatewayRequestPtr& request) {
  if (!request) return false;
  std::lock_guard lock(delegateLock_);
  auto& list = addGatewayDeviceDelegates_;
  auto it = std::find(list.begin(), list.end(), request);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

VanyxGroupGatewayRequestPtr VanyxSmartBeaconManager::safelyGetGatewayDelegateWithPredicate(
    const std::function<bool(const VanyxGroupHandleDevicesByGateWayDelegate&)>& predicate) {
  if (!predicate) return nullptr;
  std::lock_guard lock(delegateLock_);
  auto& list = addGatewayDeviceDelegates_;
  auto best = list.end();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!*it || !predicate(**it)) continue;
    // Equal times keep list order: the earlier added is the older.
    if (best == list.end() || (*it)->timeInterval < (*best)->timeInterval) best = it;
  }
  if (best == list.end()) return nullptr;
  auto found = *best;
  list.erase(best);
  return found;
}

std::vector<VanyxGroupGatewayRequestPtr> VanyxSmartBeaconManager::addGatewayDeviceDelegates() {
  std::lock_guard lock(delegateLock_);
  return addGatewayDeviceDelegates_;
}

void VanyxSmartBeaconManager::setAddGatewayDeviceDelegates(std::vector<VanyxGroupGatewayRequestPtr> list) {
  std::lock_guard lock(delegateLock_);
  addGatewayDeviceDelegates_ = std::move(list);
}

void VanyxSmartBeaconManager::p_registerGatewayRequest(const VanyxGroupGatewayRequestPtr& request) {
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  std::weak_ptr<VanyxGroupHandleDevicesByGateWayDelegate> weakRequest = request;
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      gatewayGroupRequestTimeout(), {}, false, mainQueue(), [weak, weakRequest](VanyxBLEGCDTimer&) {
        auto self = weak.lock();
        auto r = weakRequest.lock();
        if (!self || !r || !self->safelyRemoveGatewayCallbackDelegate(r)) return;
        VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] gateway group request timeout. groupId:{} devId:{} gwId:{}",
                   r->groupId, r->devId, r->gwId);
        p_finishGatewayRequest(r, gwGroupError(-1, "gateway group request timeout"));
      });
  // Once in the list the request belongs to whoever takes it out (an answer may come on another thread at
  // once), so only the local handle arms the timer; a timer the taker already ended is not armed.
  request->timeoutTimer = timer;
  safelyAddGatewayCallbackDelegate(request);
  timer->fire();
}

void VanyxSmartBeaconManager::p_finishGatewayRequest(const VanyxGroupGatewayRequestPtr& request,
                                                     const std::optional<VanyxError>& error) {
  if (!request) return;
  if (auto timer = std::exchange(request->timeoutTimer, nullptr)) timer->invalidate();
  auto success = std::exchange(request->successBlock, nullptr);
  auto failure = std::exchange(request->failureBlock, nullptr);
  if (error) {
    if (failure) failure(*error);
  } else if (success) {
    success(Value());
  }
}

namespace {

VanyxGroupGatewayRequestPtr gwGroupRequest(int32_t action, const std::string& devId, const std::string& nodeId,
                                           const std::string& gwId, const std::string& groupId,
                                           const std::shared_ptr<VanyxSmartGroupModel>& group) {
  auto r = std::make_shared<VanyxGroupHandleDevicesByGateWayDelegate>();
  r->action = action;
  r->timeInterval = Clock::wallSecondsSince1970() * 1000.0;
  r->devId = devId;
  r->macId = nodeId;
  r->gwId = gwId;
  r->groupId = groupId;
  r->localId = group ? group->localId() : std::string();
  r->localIdValue = static_cast<int32_t>(VanyxSDKUtil::vanyxsdk_getIntValueByHex(r->localId));
  return r;
}

// A group address the devices can hold: 1-254 (00 marks a free slot).
bool gwGroupAddressUsable(const std::shared_ptr<VanyxSmartGroupModel>& group) {
  if (!group) return false;
  const uint32_t value = VanyxSDKUtil::vanyxsdk_getIntValueByHex(group->localId());
  return value >= 1 && value <= 254;
}

}  // namespace

// ---- adding one device ----

void VanyxSmartBeaconManager::addGatewayDevice(const std::string& devId, const std::string& groupId,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  auto object = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto device = object ? object->deviceModel() : nullptr;
  std::string gwId;
  std::vector<std::string> nodes;
  if (device && !device->parentId().empty() && device->deviceType() == kVanyxDeviceTypeBeacon) {
    auto parent = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->parentId());
    if (parent && parent->isOnline()) {
      gwId = device->parentId();
      if (!device->nodeId().empty()) nodes.push_back(device->nodeId());
    }
  }
  if (nodes.empty() || gwId.empty()) {
    VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] Failed to add gateway device to group. nodeList:{} gwId:{}",
               Value(nodes).dump(), gwId);
    if (failure) failure(gwGroupError(-1, "empty node list or no gateway"));
    return;
  }
  auto group = gwGroupCached(groupId);
  if (!gwGroupAddressUsable(group)) {
    // Nothing reaches a gateway for an address no device can hold; the local road refuses it too.
    if (failure) failure(gwGroupError(-1, "group address Max 254"));
    return;
  }
  auto request = gwGroupRequest(0, devId, nodes.front(), gwId, groupId, group);
  request->successBlock = [groupId, devId, success](const Value& data) {
    VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] add gateway device success response. groupId:{} devId:{} data:{}",
               groupId, devId, data.dump());
    VanyxBAsyncOnMain([success, data] {
      if (success) success(data);
    });
  };
  request->failureBlock = [groupId, devId, failure](const VanyxError& error) {
    VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] add gateway device error response. groupId:{} devId:{} error:{}",
               groupId, devId, error.message);
    VanyxBAsyncOnMain([failure, error] {
      if (failure) failure(error);
    });
  };
  p_registerGatewayRequest(request);
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  const Value message{{"action", 0}, {"gid", gwGroupAddressText(static_cast<uint32_t>(request->localIdValue))},
                      {"cids", nodes}};
  VanyxMessageHandleService::sharedInstance().publishMessage(
      message, gwId, kGatewayGroupProtocol, [] {},
      [weak, request, groupId, devId](const VanyxError& error) {
        VANYX_LOGE(kGwGroupModule,
                   "[VanyxBeacon] add gateway device failed to send mqtt message. groupId:{} devId:{} error:{}",
                   groupId, devId, error.message);
        auto self = weak.lock();
        if (!self || !self->safelyRemoveGatewayCallbackDelegate(request)) return;
        p_finishGatewayRequest(request, error);
      });
}

// ---- removing devices ----

void VanyxSmartBeaconManager::handleGateWayDeleteDevList(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices,
                                                         const std::string& groupId, bool bDeleteGroup,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  // Gateway id to its members' node ids and device ids, in the order the gateways first appear.
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> byGateway;
  bool anyOnline = false;
  bool needLocal = false;
  for (const auto& record : devices) {
    if (!record) continue;
    const std::string parentId = record->parentId();
    auto gateway = parentId.empty() ? nullptr : VanyxSmartDevice::deviceWithDeviceId(parentId);
    auto gatewayModel = gateway ? gateway->deviceModel() : nullptr;
    if (!gatewayModel) {
      needLocal = true;
      continue;
    }
    if (!byGateway.contains(parentId)) order.push_back(parentId);
    byGateway[parentId].first.push_back(record->nodeId());
    byGateway[parentId].second.push_back(record->devId());
    if (gatewayModel->isCloudOnline()) {
      anyOnline = true;
    } else {
      needLocal = true;
    }
  }
  auto group = gwGroupCached(groupId);
  const uint32_t value = group ? VanyxSDKUtil::vanyxsdk_getIntValueByHex(group->localId()) : 0;
  const size_t roads = (anyOnline ? order.size() : 0) + (needLocal ? 1 : 0);
  if (roads == 0) {
    if (failure) failure(VanyxError(std::string(kVanyxBeaconModelSubscriptionDomain), -1,
                                    "remove device from groupId failure"));
    return;
  }
  if (anyOnline && (value < 1 || value > 254)) {
    // The gateways would be told an address no device holds.
    if (failure) failure(VanyxError(std::string(kVanyxBeaconModelSubscriptionDomain), -1, "group address Max 254"));
    return;
  }
  // A whole-group removal ends once, after every road it used; a removal of devices answers its failures
  // once, and its success comes from the local road (a gateway's own answer completes a device's request).
  std::shared_ptr<GwGroupJoin> join;
  auto failedOnce = std::make_shared<std::atomic<bool>>(false);
  if (bDeleteGroup) {
    join = std::make_shared<GwGroupJoin>();
    join->remaining = roads;
    join->success = std::move(success);
    join->failure = std::move(failure);
  }
  auto roadDone = [join, failedOnce, failure](const std::optional<VanyxError>& error, const Value& data) {
    if (join) {
      join->done(error, data);
    } else if (error && failure && !failedOnce->exchange(true)) {
      failure(*error);
    }
  };
  if (anyOnline) {
    // The members every successful send dropped so far: the cache writes are queued, so a later send's
    // read may not show an earlier one's removal yet, and each write subtracts them all again.
    auto dropped = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    for (const auto& gwId : order) {
      const auto& [nodes, devIds] = byGateway[gwId];
      const Value message{{"action", 1}, {"gid", gwGroupAddressText(value)}, {"cids", nodes}};
      VanyxMessageHandleService::sharedInstance().publishMessage(
          message, gwId, kGatewayGroupProtocol,
          [roadDone, groupId, devIds = devIds, bDeleteGroup, dropped] {
            // The gateway took the removal: those members leave the cached list now.
            {
              std::lock_guard lock(dropped->first);
              dropped->second.insert(dropped->second.end(), devIds.begin(), devIds.end());
              VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(
                  gwGroupMembersWithout(gwGroupCached(groupId), dropped->second), vanyxsdk_toInt(Value(groupId)));
            }
            if (bDeleteGroup) roadDone(std::nullopt, Value());
          },
          [roadDone](const VanyxError& error) { roadDone(error, Value()); });
    }
  }
  if (!needLocal) return;
  if (!bDeleteGroup) {
    std::shared_ptr<VanyxSmartDeviceModel> first;
    for (const auto& d : devices)
      if (d) {
        first = d;
        break;
      }
    deleteLocalDeviceFromGroupWithDevId(
        first ? first->devId() : std::string(), groupId,
        [success, failedOnce](const Value& data) {
          if (success && !failedOnce->load()) success(data);
        },
        [roadDone](const VanyxError& error) { roadDone(error, Value()); });
  } else {
    removeLocalGroupWithGroupId(
        groupId, [roadDone] { roadDone(std::nullopt, Value()); },
        [roadDone](const VanyxError& error) { roadDone(error, Value()); });
  }
}

// ---- the answers ----

void VanyxSmartBeaconManager::beaconGroupUpdateDevice(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  VANYX_LOGI(kGwGroupModule, "[VanyxBeacon] add device to group did received gateway callback. object:{}",
             object.dump());
  const Value cids = object.value("cids", Value());
  const Value rets = object.value("rets", Value());
  const Value gid = object.value("gid", Value());
  const Value action = object.value("action", Value());
  const std::string nodeId = cids.is_array() && !cids.empty() ? vanyxsdk_toString(cids[0]) : std::string();
  const int64_t code = rets.is_array() && !rets.empty() ? vanyxsdk_toInt(rets[0]) : 0;
  const std::string gidText = gid.is_string() ? gid.get<std::string>() : vanyxsdk_toString(gid);
  const int64_t address = VanyxSDKUtil::vanyxsdk_getIntValueByHex(gidText);
  const std::string from = notification.userInfo.is_object() && notification.userInfo.contains("devId")
                               ? vanyxsdk_toString(notification.userInfo["devId"])
                               : std::string();
  // Without an action, a node or a sender there is nothing to match against.
  if (nodeId.empty() || from.empty() || !(action.is_number() || action.is_string())) {
    VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] Invalid delegate for gateway callback update");
    return;
  }
  const int64_t actionValue = vanyxsdk_toInt(action);
  auto request = safelyGetGatewayDelegateWithPredicate([&](const VanyxGroupHandleDevicesByGateWayDelegate& r) {
    return r.macId == nodeId && r.action == actionValue && r.localIdValue == address && r.gwId == from;
  });
  if (!request) {
    VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] Invalid delegate for gateway callback update");
    return;
  }
  if (code == 0) {
    VANYX_LOGD(kGwGroupModule, "vanyxbeacon add or remove device success");
    p_finishGatewayRequest(request, std::nullopt);
    return;
  }
  const VanyxError error = code == 1 ? gwGroupError(VanyxBeaconErrorGroupSlots, "group number limit")
                                     : gwGroupError(-1, "vanyxbeacon group edit device failure");
  VANYX_LOGE(kGwGroupModule, "[VanyxBeacon] group update gateway response. localId:{} responseCode:{} error:{}", gidText,
             rets.dump(), error.message);
  p_finishGatewayRequest(request, error);
}

}  // namespace vanyx
