#include "mesh/vendor/ble_mesh_multi_activator_service.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "account/smart_user.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "mqtt/channel/mqtt_channel.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/paired_device_list.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/front/smart_activator.h"
#include "pairing/front/smart_activator_delegate.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

constexpr double kMeshGatewayDefaultTimeout = 100.0;
constexpr double kMeshGatewayStepDelay = 1.0;
constexpr std::string_view kMeshGatewayBizDomain = "device_config_add";
constexpr int kMeshMqttConnected = 2;

std::string meshGatewayText(const Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? std::string() : vanyxsdk_toString(*it);
}

std::string meshGatewayFreshIdentifier() { return vanyxsdk_md5String(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter()); }

std::string meshGatewayNowText() { return fmt::format("{:.0f}", Clock::wallSecondsSince1970()); }

}  // namespace

VanyxMeshPollPlan vanyxsdk_meshPollPlan(const Value& answer, const std::set<std::string>& handled) {
  VanyxMeshPollPlan plan;
  VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(answer);
  for (auto& device : list.successDevices) {
    const std::string id = meshGatewayText(device.device, "id");
    if (handled.count(id)) continue;
    VanyxMeshPollDevice entry;
    entry.devId = id;
    entry.online = device.device.is_object() && vanyxsdk_toBool(device.device.value("isOnline", Value(false)));
    entry.meshId = meshGatewayText(device.device, "meshId");
    entry.record = std::move(device.device);
    plan.reported.push_back(std::move(entry));
  }
  for (auto& device : list.errorDevices) {
    const std::string id = meshGatewayText(device.device, "id");
    if (handled.count(id)) continue;
    device.devId = id;
    plan.failed.push_back(std::move(device));
  }
  return plan;
}

// ---- cloud calls ----

void VanyxActivatorMeshApiService::getTokenWithMeshId(const std::string& meshId, const std::string& nodeId,
                                                      const std::string& productId, const std::string& uuid,
                                                      const std::string& authKey, const std::string& version,
                                                      VanyxSuccessDict success, VanyxFailureError failure) {
  auto record = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId);
  Value post{{"timeZone", vanyxsdk_timeZone()},
             {"options", Value{{"meshId", meshId},
                               {"nodeId", nodeId},
                               {"encryptedAuthKey", authKey},
                               {"uuid", uuid},
                               {"productKey", productId},
                               {"ver", version}}}};
  requestWithApiName(
      "vanyx.m.device.token.create", post, Value{{"gid", record ? record->homeId() : 0}}, "1.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(result);
      },
      std::move(failure));
}

void VanyxActivatorMeshApiService::getDeviceListWithToken(const std::optional<std::string>& token,
                                                          const std::string& ctId, const std::string& bizDomain,
                                                          VanyxSuccessDict success, VanyxFailureError failure) {
  Value post{{"token", token ? Value(*token) : Value()}};
  requestWithApiName(
      "vanyx.m.device.list.token", post, Value{{"ctId", ctId}, {"bizDM", bizDomain}}, "5.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(result);
      },
      std::move(failure));
}

// ---- the pairing run ----

void VanyxBleMeshMultiActivatorService::startMultiActivatorWithSSID(const std::string& ssid,
                                                                    const std::string& password,
                                                                    const std::string& registerString,
                                                                    double timeout) {
  devSet_.clear();
  startWithSSID(ssid, password, registerString, 0, timeout);
}

void VanyxBleMeshMultiActivatorService::startWithSSID(const std::string& ssid, const std::string& password,
                                                      const std::string& registerString, uint64_t mode,
                                                      double timeout) {
  delayed_.cancelAll();
  const uint64_t run = ++run_;
  type_ = std::string(kVanyxMeshGatewayPairingType);
  // The analytics carry the token of the register string, never its secret.
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventStart,
                                           Value{{"type", type_}, {"token", vanyxsdk_pairingTokenForEvent(registerString)}});
  ssid_ = ssid;
  password_ = password;
  token_ = vanyxsdk_tokenOfRegisterString(registerString);
  registerString_ = token_ ? registerString : std::string();
  identifier_ = meshGatewayFreshIdentifier();
  bizDomain_ = std::string(kMeshGatewayBizDomain);
  mode_ = mode;
  timeout_ = timeout;
  startTime_ = Clock::monotonicNow();
  step_.clear();
  errorCode_ = 0;
  hasSuccess_ = false;
  isRunning_ = true;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "gateway pairing starts, token {}",
             vanyxsdk_pairingTokenForLog(registerString));

  auto& manager = VanyxBLEMeshManager::sharedInstance();
  if (auto record = meshModel(VanyxSmartUser::sharedInstance()))
    manager.startScanWithName(record->code(), record->password(), false, manager.wifiMac(), 0);
  manager.setWifiCredentials(ssid_, password_, registerString_);
  schedule(run, [this, run] { searchDevice(run); });
}

void VanyxBleMeshMultiActivatorService::schedule(uint64_t run, std::function<void()> call) {
  std::weak_ptr<VanyxBleMeshMultiActivatorService> weak = weak_from_this();
  delayed_.perform("poll", secondsToDuration(kPollSeconds), [weak, run, call = std::move(call)] {
    auto self = weak.lock();
    if (self && self->current(run)) call();
  });
}

bool VanyxBleMeshMultiActivatorService::isTimeout() const {
  return std::chrono::duration<double>(Clock::monotonicNow() - startTime_).count() > timeout_;
}

void VanyxBleMeshMultiActivatorService::stopConfigWiFi() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "stop ConfigWiFi");
  isRunning_ = false;
  ++run_;
  delayed_.cancelAll();
}

void VanyxBleMeshMultiActivatorService::searchDevice(uint64_t run) {
  if (!current(run)) return;
  if (isTimeout()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "VanyxActivatorService: searchDevice timeout");
    timeoutAction();
    return;
  }
  deviceActive(run);
}

Value VanyxBleMeshMultiActivatorService::trackAttributes() const {
  return Value{{"type", type_}, {"identifier", identifier_}};
}

void VanyxBleMeshMultiActivatorService::deviceActive(uint64_t run) {
  if (!current(run)) return;
  if (isTimeout()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "VanyxActivatorService: searchDevice timeout");
    timeoutAction();
    return;
  }
  std::weak_ptr<VanyxBleMeshMultiActivatorService> weak = weak_from_this();
  api_->getDeviceListWithToken(
      token_, meshGatewayFreshIdentifier(), bizDomain_,
      [weak, run](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->current(run)) return;
        self->step_ = "token";
        self->handleAnswer(result, run);
        if (self->current(run)) self->schedule(run, [raw = self.get(), run] { raw->searchDevice(run); });
      },
      [weak, run](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || !self->current(run)) return;
        self->errorCode_ = error.code;
        self->step_ = std::string(kVanyxActivatorStepTokenFailure);
        self->schedule(run, [raw = self.get(), run] { raw->searchDevice(run); });
        Value attributes = self->trackAttributes();
        attributes["errorCode"] = error.code;
        VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes,
                                                      Value{{"step", self->step_}}, "track", self->identifier_);
      });
}

void VanyxBleMeshMultiActivatorService::handleAnswer(const Value& result, uint64_t run) {
  const VanyxMeshPollPlan plan = vanyxsdk_meshPollPlan(result, devSet_);
  for (const auto& device : plan.reported) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(device.record);
    if (!model) model = std::make_shared<VanyxSmartDeviceModel>();
    if (model->devId().empty()) model->setDevId(device.devId);
    postNotification(model, std::nullopt, 1);
    if (!current(run)) return;
    if (device.devId.empty()) continue;
    if (!device.online) {
      VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, Value{{"type", type_}},
                                                    Value{{"step", "online"}}, "track", identifier_);
      continue;
    }
    std::weak_ptr<VanyxBleMeshMultiActivatorService> weak = weak_from_this();
    delayed_.perform("online", secondsToDuration(kMeshGatewayStepDelay), [weak, run, model] {
      auto self = weak.lock();
      if (self && self->current(run)) self->postNotification(model, std::nullopt, 2);
    });
    step_ = "online";
    devSet_.insert(device.devId);
    if (!device.meshId.empty())
      meshSubDeviceDataUpdate(device.meshId, device.devId, run);
    else
      deviceDataUpdate(device.devId, run);
  }
  for (const auto& device : plan.failed) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(device.devId);
    model->setIconUrl(meshGatewayText(device.device, "iconUrl"));
    model->setName(meshGatewayText(device.device, "name"));
    model->setUuid(meshGatewayText(device.device, "uuid"));
    devSet_.insert(device.devId);
    const std::string code = meshGatewayText(device.device, "errorCode");
    if (!code.empty()) {
      Value attributes = trackAttributes();
      attributes["errorCode"] = code;
      VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, Value{{"step", step_}},
                                                    "track", identifier_);
    }
    postNotification(model, device.error, 3);
    if (!current(run)) return;
  }
}

void VanyxBleMeshMultiActivatorService::deviceDataUpdate(const std::string& devId, uint64_t run) {
  if (!current(run)) return;
  if (isTimeout()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "VanyxActivatorService: deviceDataUpdate timeout");
    timeoutAction();
    return;
  }
  Value query{{"ctId", identifier_}, {"bizDM", bizDomain_}};
  if (homeId_ > 0) query["gid"] = homeId_;
  std::weak_ptr<VanyxBleMeshMultiActivatorService> weak = weak_from_this();
  VanyxPairingDeviceSync::syncDeviceInfoWithDevId(
      devId, query,
      [weak, run, devId](const std::shared_ptr<VanyxSmartDeviceModel>& fetched) {
        auto self = weak.lock();
        if (!self || !self->current(run)) return;
        auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
        auto model = device && device->deviceModel() ? device->deviceModel() : fetched;
        self->step_ = "update_device";
        self->delayed_.perform("record", secondsToDuration(kMeshGatewayStepDelay), [weak, run, model] {
          auto again = weak.lock();
          if (again && again->current(run)) again->postNotification(model, std::nullopt, 3);
        });
        if (model && model->protocolAttribute() > 0) VanyxPairingDeviceSync::getSubDeviceListFromCloud(devId);
        if (self->mode_ == 1) {
          auto& channel = VanyxSmartMQTTChannel::sharedInstance();
          if (channel.connectState() != kMeshMqttConnected) channel.reconnect();
        }
      },
      [weak, run, devId](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->current(run)) return;
        self->step_ = std::string(kVanyxActivatorStepUpdateDeviceFailure);
        VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, Value{{"type", self->type_}},
                                                      Value{{"step", self->step_}}, "track", self->identifier_);
        self->delayed_.perform("retry", secondsToDuration(kPollSeconds), [weak, run, devId] {
          if (auto again = weak.lock()) again->deviceDataUpdate(devId, run);
        });
      });
}

void VanyxBleMeshMultiActivatorService::meshSubDeviceDataUpdate(const std::string& meshId, const std::string& devId,
                                                                uint64_t run) {
  if (!current(run)) return;
  if (isTimeout()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "VanyxActivatorService: deviceDataUpdate timeout");
    timeoutAction();
    return;
  }
  std::weak_ptr<VanyxBleMeshMultiActivatorService> weak = weak_from_this();
  VanyxPairingDeviceSync::syncSubDeviceInfoWithGatewayId(
      meshId, devId,
      [weak, run, devId](const std::shared_ptr<VanyxSmartDeviceModel>& fetched) {
        auto self = weak.lock();
        if (!self || !self->current(run)) return;
        auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
        self->postNotification(cached ? cached : fetched, std::nullopt, 3);
      },
      // A sub-device's record that does not come is dropped: the gateway's own record still completes.
      [](const VanyxError&) {});
}

void VanyxBleMeshMultiActivatorService::postNotification(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                         const std::optional<VanyxError>& error, uint64_t step) {
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - startTime_).count();
  const std::string token = vanyxsdk_pairingTokenForEvent(registerString_);
  if (!error || hasSuccess_) {
    if (!hasSuccess_ && step == 3) {
      hasSuccess_ = true;
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, " --- network config success {}", type_);
      VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventSuccess,
                                               Value{{"type", type_},
                                                     {"time", fmt::format("{:.2f}", elapsed)},
                                                     {"token", token},
                                                     {"currentTime", meshGatewayNowText()},
                                                     {"capability", model ? model->capability() : 0}});
      VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(
          kVanyxActivatorEventFullLink, Value{{"type", type_}, {"config_result", "success"}, {"token", token}},
          Value{{"step", step_}}, "end", identifier_);
    }
  } else {
    if (error->code != kVanyxActivatorTimeoutCode && VanyxActivatorLogTrack::vanyxsdk_activatorEventStepNeedChange(step_))
      step_ = "error";
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, " --- network config failure {}", type_);
    Value attributes{{"step", step_}, {"type", type_}, {"token", token}, {"currentTime", meshGatewayNowText()}};
    if (errorCode_ >= 1) attributes["errorCode"] = errorCode_;
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxActivatorEventFailure, attributes);
    VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(
        kVanyxActivatorEventFullLink, Value{{"type", type_}, {"token", token}, {"config_result", "failure"}},
        Value{{"step", step_}}, "end", identifier_);
  }
  Notification note;
  note.name = std::string(kNotificationSearchDeviceStateUpdate);
  note.userInfo = Value{{"step", step}};
  if (model) note.userInfoObjects["deviceModel"] = model;
  if (error) note.userInfoObjects["error"] = *error;
  NotificationCenter::defaultCenter().post(note);
  if (!error && model && !model->devId().empty() && VanyxSmartDevice::deviceWithDeviceId(model->devId()))
    VanyxPairingDeviceSync::syncLocationToDevice(model->devId());
}

void VanyxBleMeshMultiActivatorService::timeoutAction() {
  if (!hasSuccess_)
    postNotification(nullptr, VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(type_, errorCode_), 4);
  stopConfigWiFi();
}

// ---- the front's entries ----

namespace {

struct MeshGatewayFrontEntry {
  std::shared_ptr<VanyxBleMeshMultiActivatorService> service;
  ObserverToken observation;
};

std::mutex& meshGatewayFrontsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<const VanyxSmartActivator*, MeshGatewayFrontEntry>& meshGatewayFronts() {
  static auto* fronts = new std::map<const VanyxSmartActivator*, MeshGatewayFrontEntry>();
  return *fronts;
}

}  // namespace

void vanyxsdk_getTokenWithMeshId(VanyxSmartActivator&, const std::string& meshId, const std::string& nodeId,
                                 const std::string& productId, const std::string& uuid, const std::string& authKey,
                                 const std::string& version, std::function<void(const std::string&)> success,
                                 VanyxFailureError failure) {
  auto api = std::make_shared<VanyxActivatorMeshApiService>();
  api->getTokenWithMeshId(
      meshId, nodeId, productId, uuid, authKey, version,
      [api, success = std::move(success)](const Value& result) {
        if (success)
          success(vanyxsdk_registerStringFromTokenAnswer(VanyxSmartUser::sharedInstance().regionCode(), result));
      },
      [api, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void vanyxsdk_startBleMeshConfigWiFi(VanyxSmartActivator& front, const std::string& ssid, const std::string& password,
                                     const std::string& registerString, double timeout) {
  front.stopConfigWiFi();
  MeshGatewayFrontEntry previous;
  {
    std::lock_guard lock(meshGatewayFrontsMutex());
    auto it = meshGatewayFronts().find(&front);
    if (it != meshGatewayFronts().end()) {
      previous = std::move(it->second);
      meshGatewayFronts().erase(it);
    }
  }
  // A second start ends the first run, so two runs never post steps side by side.
  if (previous.service) previous.service->stopConfigWiFi();
  previous.observation = ObserverToken();

  std::weak_ptr<VanyxSmartActivator> weakFront = front.weak_from_this();
  MeshGatewayFrontEntry entry;
  entry.observation = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationSearchDeviceStateUpdate), [weakFront](const Notification& n) {
        if (auto owner = weakFront.lock()) vanyxsdk_bleMeshStateUpdate(*owner, n);
      });
  entry.service = std::make_shared<VanyxBleMeshMultiActivatorService>();
  // The records are filed in the home of the user's vendor mesh.
  if (auto record = meshModel(VanyxSmartUser::sharedInstance())) entry.service->setHomeId(record->homeId());
  auto service = entry.service;
  {
    std::lock_guard lock(meshGatewayFrontsMutex());
    meshGatewayFronts()[&front] = std::move(entry);
  }
  service->startMultiActivatorWithSSID(ssid, password, registerString, timeout > 0 ? timeout : kMeshGatewayDefaultTimeout);
}

void vanyxsdk_bleMeshStateUpdate(VanyxSmartActivator& front, const Notification& notification) {
  auto d = front.delegate();
  if (!d) return;
  std::shared_ptr<VanyxSmartDeviceModel> model;
  std::optional<VanyxError> error;
  if (auto it = notification.userInfoObjects.find("deviceModel"); it != notification.userInfoObjects.end())
    if (auto* held = std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(&it->second)) model = *held;
  if (auto it = notification.userInfoObjects.find("error"); it != notification.userInfoObjects.end())
    if (auto* held = std::any_cast<VanyxError>(&it->second)) error = *held;
  const uint64_t step = notification.userInfo.is_object()
                            ? static_cast<uint64_t>(vanyxsdk_toInt(notification.userInfo.value("step", Value(0))))
                            : 0;
  if (step == 0 || step == 3 || step == 4) d->activatorDidReceiveDevice(front, model, error);
  d->activatorDidReceiveDeviceStep(front, model, step, error);
  if (step == 3 || step == 4)
    d->meshActivatorDidReceiveDeviceId(front, model ? model->devId() : std::string(),
                                       model ? model->parentId() : std::string(), error);
}

std::shared_ptr<VanyxBleMeshMultiActivatorService> vanyxsdk_meshMultiActivatorService(const VanyxSmartActivator& front) {
  std::lock_guard lock(meshGatewayFrontsMutex());
  auto it = meshGatewayFronts().find(&front);
  return it == meshGatewayFronts().end() ? nullptr : it->second.service;
}

void vanyxsdk_resetBleMeshMultiActivators() {
  std::map<const VanyxSmartActivator*, MeshGatewayFrontEntry> ended;
  {
    std::lock_guard lock(meshGatewayFrontsMutex());
    ended.swap(meshGatewayFronts());
  }
  for (auto& [front, entry] : ended)
    if (entry.service) entry.service->stopConfigWiFi();
}

}  // namespace vanyx
