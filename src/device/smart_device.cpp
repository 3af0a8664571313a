#include "device/smart_device.h"

#include <utility>

#include <fmt/format.h>

#include "device/device_channels.h"
#include "device/device_class_registry.h"
#include "device_model/dp/smart_dp_data_source.h"
#include "device_model/device_errors.h"
#include "device/device_service.h"
#include "device/matter_kit.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "platform/http/http_session.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {
constexpr auto kSignalTimeout = std::chrono::seconds(2);

// The text of `key` in a dictionary, or none when the key is missing.
std::optional<std::string> textOf(const Value& dict, const char* key) {
  if (!dict.is_object()) return std::nullopt;
  auto it = dict.find(key);
  if (it == dict.end() || it->is_null()) return std::nullopt;
  return vanyxsdk_toString(*it);
}

}  // namespace

bool vanyxIsMatterDevice(const VanyxSmartDeviceModel& model) {
  return model.isOriginMatter() || model.isVanyxWIFIMatterDevice() ||
         (model.deviceType() == 16 && model.isSupportMatter());
}

VanyxSmartDevice::VanyxSmartDevice(std::string devId)
    : sessionNumber_(vanyxsdk_sessionNumber()), devId_(std::move(devId)) {}

bool VanyxSmartDevice::sessionEnded() const { return vanyxsdk_sessionEnded(sessionNumber_); }

bool VanyxSmartDevice::refusedAfterSessionEnd(const VanyxFailureError& failure) const {
  if (!sessionEnded()) return false;
  VANYX_LOGI(kVanyxSmartKitLogModule, "device object {} of an ended session: call refused", devId_);
  VanyxError error = vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
  error.message = "device object " + devId_ + " belongs to a session that ended (the user signed out)";
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  return true;
}

VanyxSmartDevice::~VanyxSmartDevice() = default;

std::shared_ptr<VanyxSmartDevice> VanyxSmartDevice::deviceWithDeviceId(const std::string& devId) {
  if (devId.empty() || !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
  std::shared_ptr<VanyxSmartDevice> device(new VanyxSmartDevice(devId));
  device->didInit();
  return device;
}

void VanyxSmartDevice::didInit() {
  // Every device object passes custom MQTT messages to its listeners, with or without a delegate.
  mqttMessageObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationMQTTMessage), [this](const Notification& n) { handleMqttMessage(n); });
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxSmartDevice::deviceModel() const {
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
}

std::shared_ptr<VanyxDeviceService> VanyxSmartDevice::deviceService() {
  if (!deviceService_) deviceService_ = std::make_shared<VanyxDeviceService>();
  return deviceService_;
}

// --- Kit object ---------------------------------------------------------------------------------------

std::shared_ptr<VanyxSmartDevice> VanyxSmartDevice::batchedDevice() {
  if (batchedDevice_) return batchedDevice_;
  auto model = deviceModel();
  if (!model) return nullptr;
  const bool matter = vanyxIsMatterDevice(*model);
  for (const auto& cls : VanyxGetDeviceClasses()) {
    if (!cls.deviceWithDeviceId) continue;
    bool handles = false;
    if (matter) {
      handles = cls.canHandleMatterMessage && cls.canHandleMatterMessage(true, model->isOriginMatter());
    } else {
      handles = cls.canHandleMessage && cls.canHandleMessage(model->deviceType());
    }
    if (handles) {
      batchedDevice_ = cls.deviceWithDeviceId(devId_);
      return batchedDevice_;
    }
  }
  return nullptr;
}

// --- Delegate notifications ---------------------------------------------------------------------------

void VanyxSmartDevice::setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate> delegate) {
  delegate_ = std::move(delegate);
  if (!shouldRemoveNotifications_) {
    shouldRemoveNotifications_ = true;
    registerDelegateObservers();
  }
}

void VanyxSmartDevice::registerDelegateObservers() {
  auto& center = NotificationCenter::defaultCenter();
  auto add = [&](std::string_view name, std::function<void(const Notification&)> handler) {
    delegateObservers_.push_back(center.addObserver(std::string(name), std::move(handler)));
  };
  add(kNotificationMeshDeviceDpsChange, [this](const Notification& n) { handleDpsUpdate(n); });
  add(kNotificationDeviceDpsUpdate, [this](const Notification& n) { handleDpsUpdate(n); });
  add(kNotificationDeviceOnlineUpdate, [this](const Notification& n) {
    handleDeviceIdNotification(n, &VanyxSmartDeviceDelegate::deviceOnlineUpdate);
  });
  add(kNotificationGatewayRemoved, [this](const Notification& n) {
    handleDeviceIdNotification(n, &VanyxSmartDeviceDelegate::deviceRemoved);
  });
  add(kNotificationGatewayInfoUpdate, [this](const Notification& n) {
    handleDeviceIdNotification(n, &VanyxSmartDeviceDelegate::deviceInfoUpdate);
  });
  add(kNotificationDeviceInfoUpdate, [this](const Notification& n) {
    handleDeviceIdNotification(n, &VanyxSmartDeviceDelegate::deviceInfoUpdate);
  });
  add(kNotificationFirmwareUpgrade, [this](const Notification& n) { handleFirmwareUpgradeChange(n); });
  add(kNotificationFirmwareUpgradeProgress, [this](const Notification& n) { handleFirmwareUpgradeProgress(n); });
  add(kNotificationUniOTAUpgradeInfo, [this](const Notification& n) { handleUniOtaUpgradeInfo(n); });
  add(kNotificationCustomMessage, [this](const Notification& n) { handleSignalStrength(n); });
  add(kNotificationProductWarning, [this](const Notification& n) { handleWarningInfo(n); });
  add(kNotificationVanyxMessageUpdate, [this](const Notification& n) { handleVanyxMessage(n); });
  add(kNotificationLanMessage, [this](const Notification& n) { handleLanMessage(n); });
}

void VanyxSmartDevice::handleDeviceIdNotification(const Notification& n,
                                                  void (VanyxSmartDeviceDelegate::*call)(VanyxSmartDevice&)) {
  if (textOf(n.object, "gwId") != devId_) return;
  if (auto d = delegate()) ((*d).*call)(*this);
}

void VanyxSmartDevice::handleDpsUpdate(const Notification& n) {
  if (textOf(n.object, "devId") != devId_) return;
  auto d = delegate();
  if (!d) return;
  const Value dps = n.object.value("dps", Value());
  d->dpsUpdate(*this, dps);
  if (!d->wantsDpCommands()) return;
  auto model = deviceModel();
  auto& standardize = VanyxSmartDeviceModel::hooks().standardizeReport;
  std::optional<Value> codes;
  if (model && standardize) codes = standardize(dps, *model);
  // A conversion error is ignored: the delegate receives what could be converted (or nothing).
  d->dpCommandsUpdate(*this, codes.value_or(Value::object()));
}

void VanyxSmartDevice::handleWarningInfo(const Notification& n) {
  if (textOf(n.object, "devId") != devId_) return;
  if (auto d = delegate()) d->warningInfoUpdate(*this, n.object);
}

void VanyxSmartDevice::handleLanMessage(const Notification& n) {
  auto message = VanyxSmartLanMessageModel::fromValue(n.object);
  if (!message || message->devId != devId_) return;
  if (auto d = delegate()) d->didReceiveLanMessage(*this, *message);
}

void VanyxSmartDevice::handleVanyxMessage(const Notification& n) {
  if (textOf(n.object, "devId") != devId_) return;
  if (auto d = delegate()) {
    d->didReceiveVanyxMessageWithType(*this, vanyxsdk_toUInt(n.object.value("type", Value())),
                                      n.object.value("payload", Value::object()));
  }
}

void VanyxSmartDevice::handleUniOtaUpgradeInfo(const Notification& n) {
  if (textOf(n.object, "devId") != devId_) return;
  auto it = n.userInfoObjects.find("statusModel");
  if (it == n.userInfoObjects.end()) return;
  const auto* model = std::any_cast<VanyxSmartFirmwareUpgradeStatusModel>(&it->second);
  if (!model) return;
  auto d = delegate();
  if (!d) return;
  auto keep = weak_from_this().lock();  // the delegate may drop its last reference to this object
  const bool outer = std::exchange(deliveringCentreStatus_, true);
  d->otaUpdateStatusChanged(*this, *model);
  deliveringCentreStatus_ = outer;
}

// --- Custom messages and listeners --------------------------------------------------------------------

void VanyxSmartDevice::handleMqttMessage(const Notification& n) {
  if (delegateDict_.empty() || !n.object.is_object()) return;
  VanyxSmartMQTTMessageModel message;
  message.data = n.object.value("message", Value());
  message.protocol = vanyxsdk_toInt(n.object.value("protocol", Value()));
  message.type = vanyxsdk_toString(n.object.value("type", Value()));
  message.devId = vanyxsdk_toString(n.object.value("devId", Value()));
  // The message's device id is not compared: listeners filter by the record they care about.
  auto it = delegateDict_.find(message.protocol);
  if (it == delegateDict_.end()) return;
  const auto listeners = it->second;  // a snapshot: listeners may change the table
  for (const auto& weak : listeners) {
    if (auto listener = weak.lock()) listener->didReceiveCustomMessage(*this, message);
  }
}

void VanyxSmartDevice::addDelegate(std::weak_ptr<VanyxSmartDeviceDelegate> listener, int64_t protocol) {
  auto& table = delegateDict_[protocol];
  std::erase_if(table, [](const auto& w) { return w.expired(); });
  auto strong = listener.lock();
  if (!strong) return;
  for (const auto& w : table) {
    if (w.lock() == strong) return;
  }
  table.push_back(std::move(listener));
}

void VanyxSmartDevice::removeDelegate(const std::shared_ptr<VanyxSmartDeviceDelegate>& listener, int64_t protocol) {
  auto it = delegateDict_.find(protocol);
  if (it == delegateDict_.end()) return;
  std::erase_if(it->second, [&](const auto& w) { return w.expired() || w.lock() == listener; });
}

// --- Topics, online mode ------------------------------------------------------------------------------

void VanyxSmartDevice::subscribeToTopic(const std::string& topic, VanyxSuccessHandler success,
                                        VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // An empty topic is refused (every call completes once).
  if (topic.empty()) {
    if (failure) failure(vanyxGeneralLocalizedError(1501, "invalid_param"));
    return;
  }
  auto& subscribe = vanyxDeviceChannels().mqttSubscribe;
  if (!subscribe) {
    if (failure) failure(device_channels::missingService("MQTT channel unavailable"));
    return;
  }
  subscribe(topic, Value::object(), std::move(success), std::move(failure));
}

void VanyxSmartDevice::unsubscribeToTopic(const std::string& topic, VanyxSuccessHandler success,
                                          VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (topic.empty()) {
    if (failure) failure(vanyxGeneralLocalizedError(1501, "invalid_param"));
    return;
  }
  auto& unsubscribe = vanyxDeviceChannels().mqttUnsubscribe;
  if (!unsubscribe) {
    if (failure) failure(device_channels::missingService("MQTT channel unavailable"));
    return;
  }
  unsubscribe(topic, std::move(success), std::move(failure));
}

uint64_t VanyxSmartDevice::onlineMode() const {
  auto model = deviceModel();
  std::string id = model && !model->parentId().empty() ? model->parentId() : devId_;
  if (device_channels::hasTcp(id)) return VanyxDeviceOnlineModeLocal;
  return model && model->isOnline() ? VanyxDeviceOnlineModeCloud : VanyxDeviceOnlineModeOffline;
}

// --- Wi-Fi signal query -------------------------------------------------------------------------------

void VanyxSmartDevice::getWifiSignalStrengthWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    if (failure) failure(device_channels::missingService("device message service unavailable"));
    return;
  }
  publish(Value{{"reqType", "sigQry"}}, devId_, 22, std::move(success), std::move(failure));
}

void VanyxSmartDevice::getRSSIWithDevice(const std::string& device, std::function<void(int32_t)> success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VANYX_LOGD(kVanyxSmartKitLogModule, "[ota] wifi get device rssi");
  // One pending slot: a second query replaces the first, whose callbacks are then never called.
  signalSuccess_ = std::move(success);
  signalFailure_ = std::move(failure);
  const uint64_t query = ++signalQueryId_;
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  signalTimer_ = mainQueue()->after(kSignalTimeout, [weak, query, device] {
    auto self = weak.lock();
    if (!self || self->signalQueryId_ != query || !self->signalSuccess_) return;
    auto onFailure = std::move(self->signalFailure_);
    self->endSignalQuery();
    VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] get signal timeout.({})", device);
    if (onFailure) onFailure(vanyxsdk_errorWithErrorCode(1501, "wifi signal query timeout"));
  });
  getWifiSignalStrengthWithSuccess(nullptr, [weak, query](const VanyxError& error) {
    vanyxsdk_dispatch_async_on_main_thread([weak, query, error] {
      auto self = weak.lock();
      if (!self || self->signalQueryId_ != query || !self->signalSuccess_) return;
      auto onFailure = std::move(self->signalFailure_);
      self->endSignalQuery();
      if (onFailure) onFailure(error);
    });
  });
}

void VanyxSmartDevice::endSignalQuery() {
  signalSuccess_ = nullptr;
  signalFailure_ = nullptr;
  signalTimer_ = TimerHandle();
}

void VanyxSmartDevice::handleSignalStrength(const Notification& n) {
  if (textOf(n.userInfo, "devId") != devId_) return;
  if (textOf(n.object, "reqType") != std::optional<std::string>("sigQry")) return;
  const Value data = n.object.value("data", Value::object());
  const int64_t signal = data.is_object() ? vanyxsdk_toInt(data.value("signal", Value())) : 0;
  const std::string text = std::to_string(signal);
  if (auto d = delegate()) d->signal(*this, text);
  if (signalSuccess_) {
    auto onSuccess = std::move(signalSuccess_);
    endSignalQuery();
    onSuccess(static_cast<int32_t>(signal));
  }
}

// --- Icons --------------------------------------------------------------------------------------------

std::string vanyxsdk_iconFileName() { return fmt::format("{:f}.png", Clock::wallSecondsSince1970()); }

void VanyxSmartDevice::updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_uploadIconOf(shared_from_this(), "DEVICE_ICON", png, std::move(success), std::move(failure));
}

void VanyxSmartDevice::uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type,
                                     const Bytes& data, VanyxSuccessString success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto service = deviceService();
  vanyxsdk_uploadToStorage(
      [service](const std::string& name, const std::string& b, const std::string& t, VanyxSuccessID ok,
                VanyxFailureError fail) { service->uploadSign(name, b, t, std::move(ok), std::move(fail)); },
      fileName, biz, type, data, std::move(success), std::move(failure));
}

void VanyxSmartDevice::uploadHeadIcon(const Bytes& data, const std::string& url, const Value& headers,
                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  vanyxsdk_putStorageUpload(data, url, headers, std::move(success), std::move(failure));
}

// --- Storage uploads (device and group icons) -----------------------------------------------------------

void vanyxsdk_uploadToStorage(const VanyxUploadSignCall& sign, const std::string& fileName, const std::string& biz,
                              const std::string& type, const Bytes& data, VanyxSuccessString success,
                              VanyxFailureError failure) {
  sign(
      fileName, biz, type,
      [data, success, failure](const Value& result) {
        const std::string url = result.is_object() ? vanyxsdk_toString(result.value("url", Value())) : std::string();
        std::string key = result.is_object() ? vanyxsdk_toString(result.value("cloudKey", Value())) : std::string();
        if (key.empty()) {
          auto scheme = url.find("://");
          auto slash = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
          key = slash == std::string::npos ? std::string() : url.substr(slash, url.find('?', slash) - slash);
        }
        vanyxsdk_putStorageUpload(
            data, url, result.is_object() ? result.value("headers", Value::object()) : Value::object(),
            [success, key] {
              if (success) success(key);
            },
            failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void vanyxsdk_putStorageUpload(const Bytes& data, const std::string& url, const Value& headers,
                               VanyxSuccessHandler success, VanyxFailureError failure) {
  HttpHeaders fields;
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) fields.emplace_back(name, vanyxsdk_toString(value));
  }
  HttpSession::shared()->upload(
      url, std::string(data.begin(), data.end()), std::move(fields),
      [success, failure](HttpResult result) {
        vanyxsdk_dispatch_async_on_main_thread([result = std::move(result), success, failure] {
          if (result.error) {
            if (failure) failure(*result.error);
          } else if (success) {
            success();
          }
        });
      },
      mainQueue());
}

void VanyxSmartDevice::updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  deviceService()->updateDeviceIcon(
      cloudKey, devId_, model ? model->name() : std::string(),
      [weak, cloudKey, success](const Value&) {
        auto self = weak.lock();
        auto m = self ? self->deviceModel() : nullptr;
        if (m) {
          if (cloudKey.rfind("http", 0) == 0) {
            m->setIconUrl(cloudKey);
          } else {
            const std::string host = VanyxSmartSDK::sharedInstance().domain().vanyxImagesUrl;
            if (!host.empty()) {
              std::string url = "https://" + host;
              if (cloudKey.empty() || cloudKey.front() != '/') url += "/";
              url += cloudKey;
              VANYX_LOGI(kVanyxSmartKitLogModule, "update icon suc, will use: {}", url);
              m->setIconUrl(url);
            } else {
              VANYX_LOGI(kVanyxSmartKitLogModule, "img domain nil, wait mqtt to update");
            }
          }
        }
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartDevice::updateIconWithURL(const std::string& url, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  deviceService()->updateDeviceIcon(
      url, devId_, model ? model->name() : std::string(),
      [weak, url, success](const Value& result) {
        auto self = weak.lock();
        auto m = self ? self->deviceModel() : nullptr;
        if (m && vanyxsdk_toBool(result)) m->setIconUrl(url);
        if (success) success();
      },
      std::move(failure));
}

// A DP data source for the device object's record (declared with the data source, below this layer).
std::shared_ptr<VanyxSmartDpDataSource> VanyxSmartDpDataSource::createWithTargetInfo(const VanyxSmartDevice& device) {
  return createWithTargetInfo(device.deviceModel());
}

}  // namespace vanyx
