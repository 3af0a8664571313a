#include "ble/wifi_pairing/sub_devices/smart_ble_gateway_service.h"

#include <algorithm>
#include <cctype>

#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr uint64_t kGatewayKindBle = 1;
constexpr uint64_t kGatewayKindSigMeshGateway = 11;
constexpr uint64_t kGatewayKindSigMesh = 12;
constexpr uint64_t kGatewayKindBeacon = 13;
constexpr uint64_t kGatewayCapabilityFirstMark = 15;
constexpr uint64_t kGatewayCapabilitySecondMark = 21;

VanyxError gatewayError(int64_t code, const std::string& message) {
  return VanyxError(std::string(kVanyxGatewayErrorDomain), code, message, Value{{"NSLocalizedDescription", message}});
}

Duration gatewaySeconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

std::shared_ptr<VanyxSmartDeviceModel> gatewayCached(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

std::shared_ptr<VanyxSmartDeviceModel> gatewayDeviceWithNodeId(const std::string& nodeId) {
  for (const auto& model : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (model && model->nodeId() == nodeId) return model;
  }
  return nullptr;
}

// The MAC the cloud knows a beacon by: lower case, no ":".
std::string gatewayMacForCloud(const std::string& mac) {
  std::string out;
  for (char c : mac) {
    if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

struct VanyxSmartBleGatewayService::Batch {
  std::string gatewayId;
  std::string sourceMesh;
  std::vector<std::string> sigmesh;                          // node ids still waiting
  std::vector<std::pair<std::string, std::string>> ble;     // devId, uuid
  std::vector<std::pair<std::string, std::string>> beacon;  // devId, mac
  bool hasFinish = false;
  TimerHandle timer;
  bool empty() const { return sigmesh.empty() && ble.empty() && beacon.empty(); }
};

VanyxSmartBleGatewayService& VanyxSmartBleGatewayService::sharedInstance() {
  static NeverDestroyed<VanyxSmartBleGatewayService> service;
  // Heartbeats are asked for by a signed-in host for its gateways; none outlives the session that asked.
  // The service lives as long as the process, so its action is never removed.
  static const VanyxSessionEndToken sessionEnd = vanyxsdk_addSessionEndAction([] { service->stopHeartbeatsNow(); });
  (void)sessionEnd;
  return *service;
}

VanyxSmartBleGatewayService::VanyxSmartBleGatewayService() : request_(std::make_shared<VanyxSmartRequest>()) {}

// ---- delegates ----

void VanyxSmartBleGatewayService::addDelegate(const std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(mutex_);
  for (const auto& weak : delegates_) {
    if (weak.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void VanyxSmartBleGatewayService::removeDelegate(const std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegates_.erase(std::remove_if(delegates_.begin(), delegates_.end(),
                                  [&](const auto& weak) {
                                    auto held = weak.lock();
                                    return !held || held == delegate;
                                  }),
                   delegates_.end());
}

std::vector<std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>> VanyxSmartBleGatewayService::liveDelegates() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>> live;
  delegates_.erase(std::remove_if(delegates_.begin(), delegates_.end(), [](const auto& w) { return w.expired(); }),
                   delegates_.end());
  for (const auto& weak : delegates_) {
    if (auto d = weak.lock()) live.push_back(d);
  }
  return live;
}

void VanyxSmartBleGatewayService::tellDelegates(std::function<void(VanyxSmartBleGatewayServiceDelegate&)> message) {
  auto live = liveDelegates();
  if (live.empty()) return;
  vanyxsdk_dispatch_async_on_main_thread([live = std::move(live), message = std::move(message)] {
    for (const auto& d : live) message(*d);
  });
}

bool VanyxSmartBleGatewayService::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}

// ---- the add batch ----

void VanyxSmartBleGatewayService::addDevices(const std::vector<std::string>& devIds, const std::string& gatewayId) {
  auto batch = std::make_shared<Batch>();
  batch->gatewayId = gatewayId;
  {
    std::lock_guard lock(mutex_);
    if (isRunning_) {
      batch.reset();
    } else {
      if (batch_) batch_->timer.cancel();
      isRunning_ = true;
      batch_ = batch;
    }
  }
  if (!batch) {
    tellDelegates([](auto& d) { d.onError(gatewayError(904, "Gateway service is running.")); });
    return;
  }
  auto failBatch = [this, batch](const std::string& message) {
    tellDelegates([message](auto& d) { d.onError(gatewayError(901, message)); });
    finish(batch);
  };
  auto gateway = gatewayCached(gatewayId);
  if (!gateway) return failBatch("gateway Id is invalid.");
  if (devIds.empty()) return failBatch("devIdList is invalid.");
  if (gateway->deviceType() != kGatewayKindSigMeshGateway) return failBatch("Device is not in white list.");
  bool meshSet = false;
  std::vector<std::string> otherMesh;
  for (const auto& devId : devIds) {
    auto model = gatewayCached(devId);
    if (!model) continue;
    switch (model->deviceType()) {
      case kGatewayKindSigMesh:
        if (!model->nodeId().empty()) batch->sigmesh.push_back(model->nodeId());
        if (!meshSet) {
          batch->sourceMesh = model->meshId();
          meshSet = true;
        } else if (model->parentId() != batch->sourceMesh) {
          otherMesh.push_back(model->devId());
        }
        break;
      case kGatewayKindBle:
        if (!model->uuid().empty()) batch->ble.emplace_back(model->devId(), model->uuid());
        break;
      case kGatewayKindBeacon:
        if (auto mac = gatewayMacForCloud(model->mac()); !mac.empty()) batch->beacon.emplace_back(model->devId(), mac);
        break;
      default:
        break;
    }
  }
  for (const auto& devId : otherMesh) {
    tellDelegates([devId](auto& d) {
      d.onReceiveAddDeviceFailure(devId, gatewayError(901, "SIGMesh Device is not in the same parentId."));
    });
  }
  {
    std::lock_guard lock(mutex_);
    if (!observation_) {
      observation_ = NotificationCenter::defaultCenter().addObserver(
          std::string(kNotificationGatewayInfoUpdate), mainQueue(),
          [this](const Notification& notification) { onReceiveDeviceUpdate(notification); });
    }
  }
  requestAddDevice(batch);
  startTimer(batch);
}

void VanyxSmartBleGatewayService::requestAddDevice(const std::shared_ptr<Batch>& batch) {
  std::vector<std::pair<std::string_view, Value>> updates;
  {
    std::lock_guard lock(mutex_);
    if (!batch->sigmesh.empty()) {
      updates.emplace_back(kVanyxRelationUpdateApi, Value{{"sourceMeshId", batch->sourceMesh},
                                                           {"targetMeshId", batch->gatewayId},
                                                           {"nodeIds", batch->sigmesh}});
    }
    if (!batch->ble.empty()) {
      Value nodes = Value::array();
      for (const auto& [devId, uuid] : batch->ble) nodes.push_back(Value{{"devId", devId}, {"uuid", uuid}});
      updates.emplace_back(kVanyxRelationUpdateBleApi,
                           Value{{"sourceMeshId", ""}, {"targetMeshId", batch->gatewayId}, {"nodes", nodes}});
    }
    if (!batch->beacon.empty()) {
      Value nodes = Value::array();
      for (const auto& [devId, mac] : batch->beacon) nodes.push_back(Value{{"devId", devId}, {"mac", mac}});
      updates.emplace_back(kVanyxRelationUpdateBeaconApi,
                           Value{{"sourceMeshId", ""}, {"targetMeshId", batch->gatewayId}, {"nodes", nodes}});
    }
  }
  for (const auto& [api, post] : updates) {
    request_->requestWithApiName(api, post, "2.0", {}, [this, batch](const VanyxError& error) {
      {
        std::lock_guard lock(mutex_);
        if (batch_ == batch) isRunning_ = false;
      }
      tellDelegates([error](auto& d) { d.onError(error); });
    });
  }
}

void VanyxSmartBleGatewayService::startTimer(const std::shared_ptr<Batch>& batch) {
  std::lock_guard lock(mutex_);
  if (batch->hasFinish) return;
  batch->timer.cancel();
  std::weak_ptr<Batch> weak = batch;
  batch->timer = mainQueue()->after(gatewaySeconds(kVanyxBleGatewayConfirmWindow), [this, weak] {
    if (auto b = weak.lock()) handlerTimeOut(b);
  });
}

void VanyxSmartBleGatewayService::onReceiveDeviceUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || !object.contains("gwId")) return;
  auto model = gatewayCached(vanyxsdk_toString(object["gwId"]));
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard lock(mutex_);
    batch = batch_;
  }
  // Online changes are announced the same way: a device counts only once it is under the batch's gateway.
  if (!model || !batch || model->parentId() != batch->gatewayId) return;
  confirm(batch, model);
}

void VanyxSmartBleGatewayService::confirm(const std::shared_ptr<Batch>& batch,
                                          const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  const std::string devId = model->devId();
  const std::string nodeId = model->nodeId();
  bool matched = false;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    if (batch->hasFinish) return;
    if (!nodeId.empty()) {
      if (auto it = std::find(batch->sigmesh.begin(), batch->sigmesh.end(), nodeId); it != batch->sigmesh.end()) {
        batch->sigmesh.erase(it);
        matched = true;
      }
    }
    auto byDevId = [&](auto& list) {
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == devId; });
      if (it == list.end()) return false;
      list.erase(it);
      return true;
    };
    if (!matched) matched = byDevId(batch->ble) || byDevId(batch->beacon);
    done = batch->empty();
  }
  if (!matched) return;
  tellDelegates([devId](auto& d) { d.onReceiveAddDeviceSuccess(devId); });
  if (done) {
    finish(batch);
  } else {
    startTimer(batch);
  }
}

void VanyxSmartBleGatewayService::handlerTimeOut(const std::shared_ptr<Batch>& batch) {
  std::vector<std::pair<std::string, VanyxError>> failures;
  {
    std::lock_guard lock(mutex_);
    if (batch->hasFinish) return;
    for (const auto& nodeId : batch->sigmesh) {
      auto model = gatewayDeviceWithNodeId(nodeId);
      failures.emplace_back(model ? model->devId() : std::string(), gatewayError(903, "nodeId:" + nodeId + " Time out."));
    }
    for (const auto& list : {batch->ble, batch->beacon}) {
      for (const auto& entry : list) failures.emplace_back(entry.first, gatewayError(903, "Time out."));
    }
  }
  for (const auto& [devId, error] : failures) {
    tellDelegates([devId, error](auto& d) { d.onReceiveAddDeviceFailure(devId, error); });
  }
  finish(batch);
}

void VanyxSmartBleGatewayService::finish(const std::shared_ptr<Batch>& batch) {
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    if (batch_ == batch) isRunning_ = false;
    batch->timer.cancel();
    batch->sigmesh.clear();
    batch->ble.clear();
    batch->beacon.clear();
    if (!batch->hasFinish) {
      batch->hasFinish = true;
      tell = true;
      if (batch_ == batch) observation_.reset();
    }
  }
  if (tell) tellDelegates([](auto& d) { d.onReceiveAddDeviceFinish(); });
}

// ---- removal and the list ----

void VanyxSmartBleGatewayService::removeDevice(const std::string& devId, const std::string& gatewayId,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  auto fail = [&failure](const std::string& message) {
    if (failure) failure(gatewayError(901, message));
  };
  if (devId.empty()) return fail("device id is invalid");
  auto model = gatewayCached(devId);
  if (!model || model->parentId().empty()) return fail("subDeviceModel or subDeviceModel.parentId is empty .");
  if (gatewayId.empty()) return fail("subDeviceModel is empty.");
  Value post{{"sourceMeshId", model->parentId()}};
  std::string_view api;
  switch (model->deviceType()) {
    case kGatewayKindBle:
      post["targetMeshId"] = "";
      post["nodes"] = Value::array({Value{{"devId", devId}, {"uuid", model->uuid()}}});
      api = kVanyxRelationUpdateBleApi;
      break;
    case kGatewayKindSigMesh:
      post["targetMeshId"] = gatewayId;
      if (!model->nodeId().empty()) post["nodeIds"] = Value::array({model->nodeId()});
      api = kVanyxRelationUpdateApi;
      break;
    case kGatewayKindBeacon:
      post["targetMeshId"] = "";
      post["nodes"] = Value::array({Value{{"devId", devId}, {"mac", gatewayMacForCloud(model->mac())}}});
      api = kVanyxRelationUpdateBeaconApi;
      break;
    default:
      return fail("subDeviceMode is not Sigmesh device or ble device.");
  }
  request_->requestWithApiName(api, post, "2.0", std::move(success), std::move(failure));
}

void VanyxSmartBleGatewayService::deviceListFromGateway(const std::string& gatewayId, VanyxSuccessList success,
                                                        VanyxFailureError failure) {
  auto device = gatewayId.empty() ? nullptr : VanyxSmartDevice::deviceWithDeviceId(gatewayId);
  if (!device) {
    if (failure) {
      vanyxsdk_dispatch_async_on_main_thread([failure] { failure(gatewayError(901, "gateway id is invalid")); });
    }
    return;
  }
  device->getSubDeviceListFromCloudWithSuccess(
      [success](const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& list) {
        if (!success) return;
        Value out = Value::array();
        for (const auto& model : list) {
          if (model) out.push_back(model->toJson());
        }
        success(out);
      },
      std::move(failure));
}

// ---- gateway messages ----

Value VanyxSmartBleGatewayService::mqttMessage(const Value& data) { return Value{{"code", 100}, {"data", data}}; }
Value VanyxSmartBleGatewayService::lanMessage(const Value& data) {
  return Value{{"reqType", "ble_dev_control"}, {"data", data}};
}

void VanyxSmartBleGatewayService::sendToGateway(const std::string& gatewayId, const Value& mqttData,
                                                const Value& lanData, bool heartbeat) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(gatewayId);
  if (!device) return;
  device->publishCustomMessageWithData(
      mqttMessage(mqttData), kVanyxBleGatewayMqttProtocol,
      [heartbeat] {
        if (heartbeat) {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEEWAY]:send MQTT Heard Beat Success");
        } else {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEWAY]: sendConnectMessage success");
        }
      },
      [heartbeat](const VanyxError& error) {
        if (heartbeat) {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEEWAY]:send MQTT Heard Beat error: {} {}", error.code, error.message);
        } else {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEWAY]: send error = {} {}", error.code, error.message);
        }
      });
  device->publishMessageInLanWithBody(lanMessage(lanData), kVanyxBleGatewayLanType, {}, {});
}

void VanyxSmartBleGatewayService::connectDevIdList(const std::vector<std::string>& devIds, const std::string& gatewayId) {
  if (devIds.empty() || gatewayId.empty()) return;
  Value nodeIds = Value::array();
  bool mark = false;
  for (const auto& devId : devIds) {
    auto model = gatewayCached(devId);
    if (!model || model->parentId() != gatewayId) continue;
    if (model->deviceType() == kGatewayKindBle) {
      if (!model->nodeId().empty()) nodeIds.push_back(model->nodeId());
    } else if (model->capabilityIsSupport(kGatewayCapabilityFirstMark) ||
               model->capabilityIsSupport(kGatewayCapabilitySecondMark)) {
      mark = true;
    }
  }
  if (nodeIds.empty() && !mark) return;
  const Value data{{"type", "CONNECT"}, {"subdevRefresh", "enable"}, {"nodeId", nodeIds}};
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEWAY]: data = {}", mqttMessage(data).dump());
  sendToGateway(gatewayId, data, Value{{"subdevRefresh", "enable"}}, false);
}

void VanyxSmartBleGatewayService::disconnectDevIdList(const std::vector<std::string>& devIds,
                                                      const std::string& gatewayId) {
  if (devIds.empty() || gatewayId.empty()) return;
  Value nodeIds = Value::array();
  for (const auto& devId : devIds) {
    auto model = gatewayCached(devId);
    if (model && model->parentId() == gatewayId && !model->nodeId().empty()) nodeIds.push_back(model->nodeId());
  }
  if (nodeIds.empty()) return;
  const Value data{{"type", "DISCONNECT"}, {"nodeId", nodeIds}};
  sendToGateway(gatewayId, data, data, false);
}

// ---- heartbeats ----

void VanyxSmartBleGatewayService::sendHeardBeat(const std::vector<std::string>& gatewayIds) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[BLE GATEEWAY]:sendHeardBeat");
  const Value data{{"type", "HEARTBEAT"}};
  for (const auto& gatewayId : gatewayIds) sendToGateway(gatewayId, data, data, true);
}

void VanyxSmartBleGatewayService::beginSendHeardBeat(const std::vector<std::string>& gatewayIds) {
  sendHeardBeat(gatewayIds);
  std::lock_guard lock(mutex_);
  const uint64_t generation = heartbeatGeneration_;
  heartbeats_.erase(std::remove_if(heartbeats_.begin(), heartbeats_.end(), [](const auto& h) { return !h.isActive(); }),
                    heartbeats_.end());
  heartbeats_.push_back(mainQueue()->after(gatewaySeconds(kVanyxBleGatewayHeartbeatPeriod), [this, gatewayIds, generation] {
    {
      std::lock_guard lock(mutex_);
      if (generation != heartbeatGeneration_) return;
    }
    beginSendHeardBeat(gatewayIds);
  }));
}

void VanyxSmartBleGatewayService::checkAndSendHeardBeatWithGatewayIdList(const std::vector<std::string>& gatewayIds) {
  if (gatewayIds.empty()) return;
  sendHeardBeat(gatewayIds);
  // A session that ends before this reaches main keeps no schedule either.
  const uint64_t session = vanyxsdk_sessionNumber();
  vanyxsdk_dispatch_async_on_main_thread([this, gatewayIds, session] {
    std::lock_guard lock(mutex_);
    if (vanyxsdk_sessionEnded(session)) return;
    for (auto& h : heartbeats_) h.cancel();
    heartbeats_.clear();
    const uint64_t generation = ++heartbeatGeneration_;
    heartbeats_.push_back(mainQueue()->after(gatewaySeconds(kVanyxBleGatewayHeartbeatPeriod), [this, gatewayIds, generation] {
      {
        std::lock_guard lock(mutex_);
        if (generation != heartbeatGeneration_) return;
      }
      beginSendHeardBeat(gatewayIds);
    }));
  });
}

void VanyxSmartBleGatewayService::cancelSendHeardBeat() { endGatewayHeartBeat(); }

void VanyxSmartBleGatewayService::endGatewayHeartBeat() {
  vanyxsdk_dispatch_async_on_main_thread([this] { stopHeartbeatsNow(); });
}

void VanyxSmartBleGatewayService::stopHeartbeatsNow() {
  std::lock_guard lock(mutex_);
  for (auto& h : heartbeats_) h.cancel();
  heartbeats_.clear();
  ++heartbeatGeneration_;
}

void VanyxSmartBleGatewayService::resetForTesting() {
  std::lock_guard lock(mutex_);
  if (batch_) {
    batch_->timer.cancel();
    batch_->hasFinish = true;
  }
  batch_.reset();
  isRunning_ = false;
  observation_.reset();
  for (auto& h : heartbeats_) h.cancel();
  heartbeats_.clear();
  ++heartbeatGeneration_;
  delegates_.clear();
}

}  // namespace vanyx
