// The manager's proxy and relay switches: a node's proxy or relay feature is switched through its gateway
// when that is online in the cloud (protocol 64, the answer matched by message id and gateway), else over
// the mesh; the node's confirmed state is stored in the cloud, mirrored into the cache and announced before
// the caller hears of it. One callback record per node, with a 5 s timer, answers the caller exactly once.
#include <fmt/format.h>

#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr std::string_view kSigConfigDomain = "com.vanyx.mesh";
constexpr double kSigConfigReplySeconds = 5.0;
constexpr int64_t kSigConfigGatewayProtocol = 64;
constexpr std::string_view kSigConfigReqType = "mesh_dev_config";

VanyxError sigConfigError(std::string_view reason) {
  return VanyxError(std::string(kSigConfigDomain), kVanyxMeshKitErrorTimeout, std::string(reason),
                    Value{{std::string(kVanyxErrorFailureReasonKey), std::string(reason)}});
}

// Runs at once on the main queue, else queued there.
void sigConfigOnMain(Task task) {
  if (mainQueue()->isCurrent()) task();
  else mainQueue()->async(std::move(task));
}

}  // namespace

uint32_t VanyxSmartSIGMeshManager::generateUnsignedInt() {
  // From the CSPRNG: a message id a peer could guess would let it answer for the gateway.
  return static_cast<uint32_t>(vanyxsdk_randomIntBetween(1, 100000));
}

void VanyxSmartSIGMeshManager::switchProxyState(bool state, const std::string& deviceId, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  switchFeature(0, state, deviceId, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::switchRelayState(bool state, const std::string& deviceId, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  switchFeature(1, state, deviceId, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::switchFeature(int64_t type, bool state, const std::string& deviceId,
                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceId);
  if (!device) {
    if (failure) failure(sigConfigError("There is no device can set relay"));
    return;
  }
  const std::string nodeId = device->nodeId();
  addCallBackInfoForNodeId(nodeId, success, failure);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto overTheMesh = [weak, type, state, device] {
    auto self = weak.lock();
    if (!self) return;
    if (type == 0) {
      self->sendCustomDataWithNodeId(device->nodeId(), 0xC9D007, Bytes{0x07, 0x00, static_cast<uint8_t>(state)});
    } else if (state) {
      self->sendNodeRelayOnWithDeviceModel(device);
    } else {
      self->sendNodeRelayOffWithDeviceModel(device);
    }
  };
  const std::string gatewayId = device->parentId();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto gateway = gatewayId.empty() ? nullptr : cache.getDeviceInfoWithDevId(gatewayId);
  if (!gateway || !gateway->isOnline() || !gateway->isCloudOnline()) {
    overTheMesh();
    return;
  }
  auto task = std::make_shared<VanyxSmartMeshMessageTask>();
  task->msgId = generateUnsignedInt();
  task->type = type;
  task->switchState = state;
  task->nodeId = nodeId;
  task->gatewayId = gatewayId;
  setProxyRelyaMessageInfo(std::to_string(task->msgId), task);
  const auto address = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  Value message{{"reqType", std::string(kSigConfigReqType)},
                {"nodeId", address ? std::stoul(*address, nullptr, 16) : 0},
                {type == 0 ? "proxy" : "relay", state},
                {"msgId", task->msgId}};
  auto gatewayDevice = VanyxSmartDevice::deviceWithDeviceId(gatewayId);
  auto fellBack = [weak, nodeId, device, overTheMesh, msgId = task->msgId](const VanyxError& error) {
    auto self = weak.lock();
    if (!self) return;
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "switch through the gateway failed ({}): over the mesh", error.code);
    {
      std::lock_guard lock(self->mutex_);
      self->proxyRelyaMessageInfo_.erase(std::to_string(msgId));
    }
    if (!device->isMeshBleOnline()) return;  // the record's timer fails the request
    self->refreshCallBackInfo(nodeId);
    overTheMesh();
  };
  if (!gatewayDevice) {
    fellBack(sigConfigError("no gateway device"));
    return;
  }
  gatewayDevice->publishCustomMessageWithData(message, kSigConfigGatewayProtocol, nullptr,
                                              [fellBack](const VanyxError& error) {
                                                sigConfigOnMain([fellBack, error] { fellBack(error); });
                                              });
}

void VanyxSmartSIGMeshManager::sendNodeRelayOnWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler,
                                                              VanyxFailureError) {
  sendRelaySet(device, true);
}

void VanyxSmartSIGMeshManager::sendNodeRelayOffWithDeviceModel(const VanyxDeviceModelPtr& device, VanyxSuccessHandler,
                                                               VanyxFailureError) {
  sendRelaySet(device, false);
}

void VanyxSmartSIGMeshManager::sendRelaySet(const VanyxDeviceModelPtr& device, bool on) {
  if (!device) return;
  const Bytes key = vanyxsdk_dataFromHexString(device->devKey());
  const Bytes address = vanyxsdk_dataFromHexString(device->nodeId());
  if (address.size() != 2) return;
  std::shared_ptr<ProvisionedMeshNode> node;
  auto lowPower = lowPowerProxyNode();
  if (isLowPowerNode(*device) && lowPower && lowPower->isConnected() &&
      VanyxSmartMeshUtils::sigMeshNodeId(lowPower->nodeId()) == VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId())) {
    node = lowPower;
  } else if (auto proxy = proxyNode(); proxy && proxy->isConnected()) {
    node = proxy;
  }
  if (!node) return;
  if (on) node->sendNodeRelayOnToDestinationAddress(address, key);
  else node->sendNodeRelayOffToDestinationAddress(address, key);
}

void VanyxSmartSIGMeshManager::addCallBackInfoForNodeId(const std::string& nodeId, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  auto record = std::make_shared<VanyxSmartMeshConfigCallback>();
  record->success = std::move(success);
  record->failure = std::move(failure);
  record->nodeId = nodeId;
  std::shared_ptr<VanyxSmartMeshConfigCallback> replaced;
  {
    std::lock_guard lock(mutex_);
    if (auto it = callBackInfo_.find(nodeId); it != callBackInfo_.end()) replaced = it->second;
    callBackInfo_[nodeId] = record;
  }
  // A second request for the node ends the first, so that each caller hears once.
  if (replaced) {
    if (replaced->timer) replaced->timer->invalidate();
    if (replaced->failure) replaced->failure(sigConfigError("replaced by a later request"));
  }
  refreshCallBackInfo(nodeId);
}

void VanyxSmartSIGMeshManager::refreshCallBackInfo(const std::string& nodeId) {
  std::shared_ptr<VanyxSmartMeshConfigCallback> record;
  {
    std::lock_guard lock(mutex_);
    auto it = callBackInfo_.find(nodeId);
    if (it == callBackInfo_.end()) return;
    record = it->second;
  }
  if (record->timer) record->timer->invalidate();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  std::weak_ptr<VanyxSmartMeshConfigCallback> weakRecord = record;
  record->timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      kSigConfigReplySeconds, false, mainQueue(), [weak, weakRecord, nodeId] {
        auto self = weak.lock();
        auto held = weakRecord.lock();
        if (!self || !held) return;
        // The firing removes the record: a late answer reaches no one, so success never follows failure.
        {
          std::lock_guard lock(self->mutex_);
          auto it = self->callBackInfo_.find(nodeId);
          if (it == self->callBackInfo_.end() || it->second != held) return;
          self->callBackInfo_.erase(it);
        }
        if (held->failure) held->failure(sigConfigError("Send Messgae time out!"));
      });
}

void VanyxSmartSIGMeshManager::removeCallBackTimerFor(const std::string& nodeId) {
  std::shared_ptr<VanyxSmartMeshConfigCallback> record;
  {
    std::lock_guard lock(mutex_);
    auto it = callBackInfo_.find(nodeId);
    if (it == callBackInfo_.end()) return;
    record = it->second;
    callBackInfo_.erase(it);
  }
  if (record->timer) record->timer->invalidate();
}

void VanyxSmartSIGMeshManager::mqttMessageResponse(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || object.value("reqType", std::string()) != kSigConfigReqType) return;
  const auto msgId = object.find("msgId");
  if (msgId == object.end() || !msgId->is_number_integer()) return;
  const std::string key = std::to_string(msgId->get<int64_t>());
  const std::string sender =
      notification.userInfo.is_object() ? notification.userInfo.value("devId", std::string()) : std::string();
  std::shared_ptr<VanyxSmartMeshMessageTask> task;
  {
    std::lock_guard lock(mutex_);
    auto it = proxyRelyaMessageInfo_.find(key);
    if (it == proxyRelyaMessageInfo_.end()) return;
    // Only the gateway the request went to answers it.
    if (it->second->gatewayId != sender) return;
    task = it->second;
    proxyRelyaMessageInfo_.erase(it);
  }
  const auto ret = object.find("ret");
  if (ret == object.end() || vanyxsdk_toInt(*ret) != 0 || !(ret->is_number() || ret->is_string())) return;
  if (task->type != 0) updateRelayStatus(task->switchState, task->nodeId);
  else updateProxyStatus(task->switchState, task->nodeId);
}

void VanyxSmartSIGMeshManager::updateProxyStatus(bool state, const std::string& nodeId) {
  confirmFeature(0, state, nodeId);
}

void VanyxSmartSIGMeshManager::updateRelayStatus(bool state, const std::string& nodeId) {
  confirmFeature(1, state, nodeId);
}

void VanyxSmartSIGMeshManager::confirmFeature(int64_t type, bool state, const std::string& nodeId) {
  auto device = getDeviceModelFromNodeId(nodeId);
  if (!device) return;
  const std::string devId = device->devId();
  const Value metas{{type == 0 ? "meshNodeProxyStatus" : "meshNodeRelayStatus", state}};
  auto request = std::make_shared<VanyxSmartRequest>();  // kept alive by its call until it answers
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  // The confirmation answers the request waiting now; one made while the state is stored is not its own.
  std::shared_ptr<VanyxSmartMeshConfigCallback> waiting;
  {
    std::lock_guard lock(mutex_);
    if (auto it = callBackInfo_.find(nodeId); it != callBackInfo_.end()) waiting = it->second;
  }
  auto take = [weak, nodeId, waiting] {
    std::shared_ptr<VanyxSmartMeshConfigCallback> record;
    auto self = weak.lock();
    if (!self || !waiting) return record;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->callBackInfo_.find(nodeId);
      if (it == self->callBackInfo_.end() || it->second != waiting) return record;
      record = it->second;
      self->callBackInfo_.erase(it);
    }
    if (record->timer) record->timer->invalidate();
    return record;
  };
  request->requestWithApiName(
      "vanyx.m.device.meta.save", Value{{"devId", devId}, {"metas", vanyxsdk_JSONString(metas).value_or("{}")}}, "1.0",
      [weak, take, type, state, devId](const Value&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) {
          if (type == 0) cached->setIsProxyOpen(state);
          else cached->setIsRelayOpen(state);
        }
        if (auto d = self->delegate()) d->didProxyAndRelayStatusUpdated(devId);
        if (auto record = take(); record && record->success) record->success();
        VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxBeaconMeshProxyAndRelayStatusUpdated, Value());
      },
      [take](const VanyxError& error) {
        if (auto record = take(); record && record->failure) record->failure(error);
      });
}

}  // namespace vanyx
