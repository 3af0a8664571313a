// The Wi-Fi stage of plug-and-play activation: the bound device gets its Wi-Fi credentials over BLE and the
// stage waits for its protocol-1 "wifiEnable" message, a device error report or the time-out.
#include "account/smart_user.h"
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_active_utils.h"
#include "ble/core/log_event_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/core/config_protocol.h"
#include "ble/session/secret_new_config.h"
#include "ble/wifi_pairing/ble_manager_plug_play.h"
#include "ble/wifi_pairing/ble_wifi_device_replies.h"
#include "cloud_api/smart_request.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr const char* kPlugPlayWifiLogTag = "[VanyxSmartBLEManager+PlugPlay log]";
constexpr const char* kPlugPlayWifiNotScanned = "bluetooth device object is not scaned\uFF0Cplease scan again";
constexpr const char* kPlugPlayWifiTimeoutKey = "plugPlayWifiTimeout";
constexpr const char* kPlugPlayWifiCheckKey = "plugPlayWifiCheck";
constexpr double kPlugPlayWifiCheckSeconds = 2.0;
constexpr uint64_t kPlugPlayWifiBleCapabilityBit = 10;
// The transparent-data head of the Wi-Fi information of a security-level device.
const Bytes kPlugPlayWifiSlHead{0x00, 0x02};

void plugPlayWifiOnMain(const VanyxFailureError& failure, const VanyxError& error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
}

}  // namespace

Bytes VanyxSmartBLEManagerPlugPlay::wifiInfoData(const std::string& ssid, const std::string& password,
                                                 const std::string& secket, const std::optional<Value>& pskInfo) {
  Value payload{{"ssid", ssid},
                {"pwd", password},
                {"region", VanyxSmartUser::sharedInstance().regionCode()},
                {"env", secket}};
  if (pskInfo) payload["reg"] = *pskInfo;
  const std::string text = payload.dump();
  Bytes data(text.begin(), text.end());
  if (!pskInfo) data.push_back(0x00);
  return data;
}

std::string VanyxSmartBLEManagerPlugPlay::wifiStageDevId() const { return devId_; }
std::shared_ptr<VanyxSmartDevice> VanyxSmartBLEManagerPlugPlay::wifiActiveDevice() const { return wifiActiveDevice_; }

void VanyxSmartBLEManagerPlugPlay::activeDualDeviceWifiChannel(const std::string& devId, const std::string& ssid,
                                                               const std::string& password, double timeout,
                                                               VanyxPlugPlayModelSuccess success,
                                                               VanyxFailureError failure) {
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, devId, ssid, password, timeout, success, failure] {
    if (auto self = weak.lock()) self->startWifiStage(devId, ssid, password, timeout, success, failure);
  });
}

void VanyxSmartBLEManagerPlugPlay::wifiStageFailed(const VanyxError& error, std::string_view step) {
  auto failure = failure_;
  stopListenDeviceState();
  if (!step.empty()) logEventStep(step, error);
  plugPlayWifiOnMain(failure, error);
}

void VanyxSmartBLEManagerPlugPlay::startWifiStage(const std::string& devId, const std::string& ssid,
                                                  const std::string& password, double timeout,
                                                  VanyxPlugPlayModelSuccess success, VanyxFailureError failure) {
  if (devId.empty() || ssid.empty()) {
    plugPlayWifiOnMain(failure, vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "device id or ssid invalid"));
    return;
  }
  auto object = VanyxSmartDevice::deviceWithDeviceId(devId);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} start acvtive dual-mode wifi channel", kPlugPlayWifiLogTag);
  auto model = object ? object->deviceModel() : nullptr;
  if (!object || !model) {
    plugPlayWifiOnMain(failure, vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "device is not exist"));
    return;
  }
  if (!VanyxSmartBLEManager::sharedInstance().deviceStatueWithUUID(model->uuid()) && model->capabilityIsSupport(kPlugPlayWifiBleCapabilityBit)) {
    plugPlayWifiOnMain(failure, vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "device is not connect"));
    return;
  }
  beginLogEvent("ble_config_ble_plugplay_wifi", model->productId(), model->uuid());
  // An earlier stage's time-out, checks and listening end here; its blocks are never called.
  stopListenDeviceState();
  const uint64_t attempt = attempt_;
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  errorReportObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLENotificationErrorNetworkReport), mainQueue(), [weak, attempt](const Notification& n) {
        auto self = weak.lock();
        if (self && self->attempt_ == attempt) self->errorNetworkingReport(n);
      });
  devId_ = devId;
  wifiActiveDevice_ = VanyxSmartDevice::deviceWithDeviceId(devId);
  pollSuccess_ = std::move(success);
  failure_ = std::move(failure);
  startDate_ = Clock::monotonicNow();
  timeout_ = timeout;

  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  if (!device) {
    wifiStageFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(407, kPlugPlayWifiNotScanned), "ble_pp_check");
    return;
  }
  hasSuceess_ = false;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} start timeout {}", kPlugPlayWifiLogTag, static_cast<int64_t>(timeout));
  delayed_.perform(kPlugPlayWifiTimeoutKey, secondsToDuration(std::max(0.0, timeout)), [weak, attempt] {
    auto self = weak.lock();
    if (self && self->attempt_ == attempt) self->timeoutAction();
  });
  VanyxSmartBLEManager::sharedInstance().request()->requestWithApiName(
      "vanyx.m.env.get", Value(), "1.0",
      [weak, attempt, device, ssid, password](const Value& answer) {
        auto self = weak.lock();
        if (self && self->attempt_ == attempt) self->envAnswered(attempt, device, ssid, password, answer);
      },
      [weak, attempt](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt) return;
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "pp will use normal flow");
        self->wifiStageFailed(error, "ble_pp_env");
      });
}

void VanyxSmartBLEManagerPlugPlay::envAnswered(uint64_t attempt, const VanyxBLEDevicePtr& device,
                                               const std::string& ssid, const std::string& password,
                                               const Value& answer) {
  const std::string secket =
      answer.is_object() && answer.contains("secket") ? vanyxsdk_toString(answer["secket"]) : std::string();
  const auto fields = device->fields();
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  auto send = [weak, attempt, device, ssid, password, secket](const std::optional<Value>& pskInfo) {
    auto self = weak.lock();
    if (!self || self->attempt_ != attempt) return;
    const Bytes data = wifiInfoData(ssid, password, secket, pskInfo);
    // The payload carries the Wi-Fi password and the security configuration: logged redacted.
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} activeDualDeviceWifiChannel json string {} \n data: ({} bytes)",
               kPlugPlayWifiLogTag, vanyxsdk_redactedJSONString(std::string(data.begin(), data.end() - (pskInfo ? 0 : 1))),
               data.size());
    self->sendWifiInfoData(attempt, device, data);
  };
  if (!fields.isSecurityLevelDevice) {
    send(std::nullopt);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "pp will use psk3.0 flow");
  VanyxBLEActiveUtils::getPSKInfoWithSL(
      fields.slValue, [send](const Value& info) { send(info); },
      [weak, attempt](const VanyxError&) {
        auto self = weak.lock();
        if (!self || self->attempt_ != attempt) return;
        self->wifiStageFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(141, "VANYX_BLE_FETCH_SL_API_FAILURE"),
                              "ble_pp_psk_api");
      });
}

void VanyxSmartBLEManagerPlugPlay::sendWifiInfoData(uint64_t attempt, const VanyxBLEDevicePtr& device,
                                                    const Bytes& data) {
  startListenDeviceState();
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  auto live = [weak, attempt]() -> std::shared_ptr<VanyxSmartBLEManagerPlugPlay> {
    auto self = weak.lock();
    return self && self->attempt_ == attempt ? self : nullptr;
  };
  auto config = device->configManager();
  if (device->fields().isSecurityLevelDevice) {
    auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config);
    const VanyxError writeError = BLEError::vanyxsdk_BLEErrorWithErrorCode(143, "VANYX_BLE_PP_CONFIG_WIFI_SL_FAILURE");
    if (!secret) {
      wifiStageFailed(writeError, "ble_pp_send_wifi_info");
      return;
    }
    Bytes framed = kPlugPlayWifiSlHead;
    framed.insert(framed.end(), data.begin(), data.end());
    secret->publishTransparentDataWithDeviceInfo(
        device, framed,
        [live, attempt] {
          vanyxsdk_dispatch_async_on_main_thread([live, attempt] {
            if (auto self = live()) self->startListenDeviceStatePolling(attempt);
          });
        },
        [live, writeError](const VanyxError&) {
          vanyxsdk_dispatch_async_on_main_thread([live, writeError] {
            if (auto self = live()) self->wifiStageFailed(writeError, "ble_pp_send_wifi_info");
          });
        });
    return;
  }
  if (!config) {
    wifiStageFailed(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing),
                    "ble_pp_send_wifi_info");
    return;
  }
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLEPlugPlayWifiInfoType, data,
      [live, attempt](const Bytes& reply) {
        auto self = live();
        if (!self) return;
        const std::string hex = vanyxsdk_hexString(reply);
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} did receive json string result {}", kPlugPlayWifiLogTag, hex);
        if (hex == "00") {
          self->startListenDeviceStatePolling(attempt);
          return;
        }
        self->wifiStageFailed(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "device return error"),
                              "ble_pp_device_wifi_info_error");
      },
      [live](const VanyxError& error) {
        if (auto self = live()) self->wifiStageFailed(error, "ble_pp_send_wifi_info");
      });
}

void VanyxSmartBLEManagerPlugPlay::startListenDeviceState() {
  hasSuceess_ = false;
  if (wifiActiveDevice_) wifiActiveDevice_->addDelegate(weak_from_this(), kVanyxBLEPlugPlayWifiProtocol);
}

void VanyxSmartBLEManagerPlugPlay::startListenDeviceStatePolling(uint64_t attempt) {
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  delayed_.perform(kPlugPlayWifiCheckKey, secondsToDuration(kPlugPlayWifiCheckSeconds), [weak, attempt] {
    auto self = weak.lock();
    if (self && self->attempt_ == attempt) self->deviceStateTimeout(attempt);
  });
}

void VanyxSmartBLEManagerPlugPlay::deviceStateTimeout(uint64_t attempt) {
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "{} deviceStateTimeout", kPlugPlayWifiLogTag);
  if (!isTimeout()) {
    startListenDeviceStatePolling(attempt);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "deviceStateTimeout / VanyxSmartBLEManager: deviceActive timeout");
  timeoutAction();
}

bool VanyxSmartBLEManagerPlugPlay::isTimeout() const {
  const bool timedOut = startDate_ && std::chrono::duration<double>(Clock::monotonicNow() - *startDate_).count() > timeout_;
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "{} isTimeout {}", kPlugPlayWifiLogTag, timedOut ? "yes" : "no");
  return timedOut;
}

void VanyxSmartBLEManagerPlugPlay::stopListenDeviceState() {
  if (wifiActiveDevice_) wifiActiveDevice_->removeDelegate(shared_from_this(), kVanyxBLEPlugPlayWifiProtocol);
  devId_.clear();
  delayed_.cancel(kPlugPlayWifiTimeoutKey);
  delayed_.cancel(kPlugPlayWifiCheckKey);
  errorReportObserver_ = ObserverToken();
  ++attempt_;
}

void VanyxSmartBLEManagerPlugPlay::timeoutAction() {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} timeoutAction ", kPlugPlayWifiLogTag);
  const bool succeeded = hasSuceess_;
  auto failure = failure_;
  stopListenDeviceState();
  if (succeeded) return;
  const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorTimeout, vanyxsdk_localizedStringForKey("timeout"));
  logEventStep("ble_pp_timeout", error);
  VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} timeoutAction {}", kPlugPlayWifiLogTag, error.message);
  plugPlayWifiOnMain(failure, error);
}

void VanyxSmartBLEManagerPlugPlay::didReceiveCustomMessage(VanyxSmartDevice&, const VanyxSmartMQTTMessageModel& message) {
  std::weak_ptr<VanyxSmartBLEManagerPlugPlay> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, message] {
    auto self = weak.lock();
    if (self) self->customMessageOnMain(self->attempt_, message);
  });
}

void VanyxSmartBLEManagerPlugPlay::customMessageOnMain(uint64_t, const VanyxSmartMQTTMessageModel& message) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} didReceiveCustomMessage {}", kPlugPlayWifiLogTag,
             vanyxsdk_redacted(message.data).dump());
  if (message.protocol != kVanyxBLEPlugPlayWifiProtocol || devId_.empty()) return;
  // Only the stage's own device answers it (a listener registered per device object).
  if (!message.devId.empty() && message.devId != devId_) return;
  if (isTimeout()) {
    timeoutAction();
    return;
  }
  if (!message.data.is_object() || !message.data.contains("wifiEnable") || !vanyxsdk_toBool(message.data["wifiEnable"])) {
    return;
  }
  hasSuceess_ = true;
  const std::string devId = devId_;
  VanyxDeviceCacheService::sharedInstance().updateGatewayOnline(devId, true);
  auto success = pollSuccess_;
  auto object = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = object ? object->deviceModel() : nullptr;
  stopListenDeviceState();
  if (success) vanyxsdk_dispatch_async_on_main_thread([success, model] { success(model); });
}

void VanyxSmartBLEManagerPlugPlay::errorNetworkingReport(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || devId_.empty()) return;
  std::string uuid = object.contains("uuid") ? vanyxsdk_toString(object["uuid"]) : std::string();
  // A report counts only from the stage's own device (its model's uuid, in any letter case).
  auto stageObject = VanyxSmartDevice::deviceWithDeviceId(devId_);
  auto model = stageObject ? stageObject->deviceModel() : nullptr;
  if (!model || vanyxsdk_asciiLower(uuid) != vanyxsdk_asciiLower(model->uuid())) return;
  const auto number = vanyxBLENetworkErrorCode(object.value("error", Value()));
  if (!number || *number == 0 || *number == 9) return;
  const int64_t code = *number;
  VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} ActiveDualDeviceWifiChannel : errorNetworkingReport  {}",
             kPlugPlayWifiLogTag, code);
  VanyxError error(std::string(kVanyxBLEErrorDomain), code, std::to_string(code),
                   Value{{std::string(kVanyxErrorDescriptionKey), std::to_string(code)}, {"uuid", uuid}});
  wifiStageFailed(error, "");
}

void VanyxSmartBLEManagerPlugPlay::resetForTesting() {
  auto reset = [this] {
    stopListenDeviceState();
    bleStage_.reset();
    failure_ = nullptr;
    pollSuccess_ = nullptr;
    wifiActiveDevice_.reset();
    hasSuceess_ = false;
    freeDate_ = 0;
    startDate_.reset();
    timeout_ = 0;
    delayed_.cancelAll();
  };
  if (isMainThread()) {
    reset();
  } else {
    mainQueue()->sync(reset);
  }
}

}  // namespace vanyx
