// The BLE Wi-Fi activator's talk with a secured device during provisioning, over the session's Wi-Fi transport
// data: the networks the device sees, its provisioning log, its stage reports (which fail the pairing or pause
// it for new credentials) and the resume of a paused pairing.
#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/wifi_pairing/ble_poll_device_service.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/ble_wifi_device_replies.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

constexpr const char* kWifiTransportListTimer = "queryWifiTimer";
constexpr const char* kWifiTransportLogTimer = "loadDeviceLogTimer";
constexpr double kWifiTransportListDefault = 5;
constexpr double kWifiTransportLogSeconds = 10;

Duration wifiTransportSeconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- the common checks of both device requests ----

void VanyxSmartBLEWifiActivator::queryWifiListForDeviceScan(
    const VanyxBLETransportRequest& request,
    std::function<void(std::optional<std::vector<VanyxBLEWifiModel>>, std::optional<VanyxError>)> completion) {
  auto answerOnMain = [completion](VanyxError error) {
    if (completion) mainQueue()->async([completion, error] { completion(std::nullopt, error); });
  };
  if (request.uuid.empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[queryWifiList] BLE Wi-Fi Error: requestModel is illegal");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(407, "requestModel or requestModel.UUID invalid"));
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(request.uuid);
  if (!device) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[queryWifiList] BLE Wi-Fi Error: device has been cleared");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "The ble device info is not exist"));
  }
  bool supported = false;
  onMain([&] { supported = device->fields().isSupportQueryWifiList && isSupportConfigRepeat(); });
  if (!supported) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[queryWifiList] BLE Wi-Fi Error: device not support query wifilist");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(146, "The device not support query Wifi list"));
  }
  if (!sessionConnectedAndReady(device)) {
    if (completion) completion(std::nullopt, BLEError::vanyxsdk_BLEErrorWithErrorCode(145, "Ble not connect or pair"));
    return;
  }
  onMain([&] {
    queryWifiCompletion_ = completion;
    Bytes data{0x00, 0x03};
    const std::string body = Value{{"cnt", request.maxWifiListCount}}.dump();
    data.insert(data.end(), body.begin(), body.end());
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    const uint64_t run = run_;
    auto config = device->configManager();
    if (!config) return;
    config->publishWifiTransportDataWithDeviceInfo(
        device, data,
        [weak, run](const Bytes&) {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          self->wifiListObserver_ = NotificationCenter::defaultCenter().addObserver(
              std::string(kNotificationBLENotificationWifiList), mainQueue(), [weak, run](const Notification& n) {
                auto self = weak.lock();
                if (self && self->run_ == run) self->replyQueryWifiList(n);
              });
        },
        [weak, run](const VanyxError& error) {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          self->delayed_.cancel(kWifiTransportListTimer);
          if (auto done = std::exchange(self->queryWifiCompletion_, nullptr)) done(std::nullopt, error);
        });
    const double seconds = request.queryWifiListTimeout > 0 ? request.queryWifiListTimeout : kWifiTransportListDefault;
    delayed_.perform(kWifiTransportListTimer, wifiTransportSeconds(seconds), [weak, run] {
      auto self = weak.lock();
      if (!self || self->run_ != run) return;
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[queryWifiList] BLE Wi-Fi Error:time out");
      if (auto done = std::exchange(self->queryWifiCompletion_, nullptr)) {
        done(std::nullopt, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEWifiListTimeoutCode, "query wifi list time out"));
      }
    });
  });
}

void VanyxSmartBLEWifiActivator::replyQueryWifiList(const Notification& notification) {
  const Value& object = notification.object;
  if (!reportBelongsToRun(object, false)) return;
  if (!isSupportConfigRepeat()) return;
  auto list = wifiModelsOfList(object.is_object() ? object.value("wifiList", Value()) : Value());
  delayed_.cancel(kWifiTransportListTimer);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[querywifilist] BLESecretError : reply:wifilist count={}", list.size());
  if (auto done = std::exchange(queryWifiCompletion_, nullptr)) done(list, std::nullopt);
}

void VanyxSmartBLEWifiActivator::uploadDeviceLogWithModel(
    const VanyxBLETransportRequest& request,
    std::function<void(std::optional<std::string>, std::optional<VanyxError>)> completion) {
  auto answerOnMain = [completion](VanyxError error) {
    if (completion) mainQueue()->async([completion, error] { completion(std::nullopt, error); });
  };
  if (request.uuid.empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[uploadDeviceLog] BLE Wi-Fi Error: requestModel is illegal");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(407, "requestModel or requestModel.UUID invalid"));
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(request.uuid);
  if (!device) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[uploadDeviceLog] BLE Wi-Fi Error: device has been cleared");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "The ble device info is not exist"));
  }
  bool supported = false;
  onMain([&] { supported = device->fields().isSupportUploadDeviceLog && isSupportConfigRepeat(); });
  if (!supported) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[uploadDeviceLog] BLE Wi-Fi Error: device not support query wifilist");
    return answerOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(146, "The device not support uploadDeviceLog"));
  }
  if (!sessionConnectedAndReady(device)) {
    if (completion) completion(std::nullopt, BLEError::vanyxsdk_BLEErrorWithErrorCode(145, "Ble not connect or pair"));
    return;
  }
  onMain([&] {
    // One outcome per request: the first of send failure, time-out and reply ends it.
    const uint64_t request = ++logRequest_;
    loadLogCompletion_ = completion;
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    auto config = device->configManager();
    if (!config) return;
    config->publishWifiTransportDataWithDeviceInfo(
        device, Bytes{0x00, 0x05}, [](const Bytes&) {},
        [weak, request](const VanyxError& error) {
          if (auto self = weak.lock()) self->finishLogRequest(request, std::nullopt, error);
        });
    delayed_.perform(kWifiTransportLogTimer, wifiTransportSeconds(kWifiTransportLogSeconds), [weak, request] {
      auto self = weak.lock();
      if (!self) return;
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[uploadDeviceLog] BLE Wi-Fi Error:time out");
      self->finishLogRequest(request, std::nullopt, BLEError::vanyxsdk_BLEErrorWithErrorCode(147, "get device log time out"));
    });
  });
}

void VanyxSmartBLEWifiActivator::finishLogRequest(uint64_t request, std::optional<std::string> text,
                                                  std::optional<VanyxError> error) {
  if (request != logRequest_ || !loadLogCompletion_) return;
  delayed_.cancel(kWifiTransportLogTimer);
  auto done = std::exchange(loadLogCompletion_, nullptr);
  done(std::move(text), std::move(error));
}

void VanyxSmartBLEWifiActivator::replyLoadDeviceLog(const Notification& notification) {
  const Value& object = notification.object;
  if (!reportBelongsToRun(object, true)) return;
  auto device = session();
  if (!device || !device->fields().isSupportReportConfigState || !isSupportConfigRepeat()) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "receive device log,uuid={}", uuid_);
  const auto log = vanyxBLEWifiLogText(object.value("deviceLog", Value()));
  delayed_.cancel(kWifiTransportLogTimer);
  if (!log) {
    // Not text: the request stays without an answer from the reply (its time-out was cancelled with it).
    loadLogCompletion_ = nullptr;
    return;
  }
  const std::string& text = *log;
  VanyxSDKLogUtils::vanyxsdk_eventWithType("vanyx_g03xpwonugkv32iambwuzbi0t9oqfy9w",
                                           Value{{"logContent", text}, {"uuid", uuid_}});
  finishLogRequest(logRequest_, text, std::nullopt);
}

// ---- stage reports ----

void VanyxSmartBLEWifiActivator::configStateReport(const Notification& notification) {
  const Value& object = notification.object;
  if (!reportBelongsToRun(object, true)) return;
  auto device = session();
  if (!device || !device->fields().isSupportQueryWifiList || !isSupportConfigRepeat()) return;
  const auto report = vanyxBLEConfigStateOfReport(object.value("configState", Value()));
  const int32_t stage = report.stage;
  const int32_t status = report.status;
  const int32_t type = report.type;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[report] BLESecretError : {},status={},type={}", stage, status, type);
  if (isPauseConfig_ && type == 1) return;
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  const uint64_t run = run_;
  VanyxBLETransportRequest logRequest;
  logRequest.uuid = uuid_;
  if (stage == 3) {
    if (status == 0) {
      defaultTimeoutErrorCode_ = kVanyxBLEWifiReportedTimeoutCode;
      return;
    }
    uploadDeviceLogWithModel(logRequest, [weak, run, status](std::optional<std::string>, std::optional<VanyxError>) {
      auto self = weak.lock();
      if (self && self->run_ == run) self->stageFailureAfterLog(3, status);
    });
    return;
  }
  if (stage == 2) {
    if (status == 0) {
      defaultTimeoutErrorCode_ = kVanyxBLEWifiReportedTimeoutCode;
      return;
    }
    VanyxBLEConfigStateModel model;
    model.uuid = uuid_;
    model.configStage = 2;
    model.status = status;
    VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(
        status, "receive device report stage=2,status=" + std::to_string(status));
    error.userInfo["uuid"] = uuid_;
    middleError_ = error;
    uploadDeviceLogWithModel(logRequest, [weak, run, model](std::optional<std::string>, std::optional<VanyxError>) {
      auto self = weak.lock();
      if (!self || self->run_ != run) return;
      self->pauseConfig();
      self->configStateCallbackWithModel(model);
    });
    return;
  }
  if (stage == 1 && status != 0) stageFailureAfterLog(1, status);
}

void VanyxSmartBLEWifiActivator::stageFailureAfterLog(int32_t stage, int32_t status) {
  VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(
      status, "receive device report stage=" + std::to_string(stage) + ",status=" + std::to_string(status));
  error.userInfo["uuid"] = uuid_;
  isBleConnected_ = true;
  resetThenFinal(error, status);
}

void VanyxSmartBLEWifiActivator::configStateCallbackWithModel(const VanyxBLEConfigStateModel& model) {
  auto delegate = bleWifiDelegate_.lock();
  if (!delegate) return;
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  mainQueue()->async([weak, delegate, model] {
    if (auto self = weak.lock()) delegate->bleWifiActivatorDidReceiveConfigMiddleStateModel(*self, model);
  });
}

// ---- resume ----

int32_t VanyxSmartBLEWifiActivator::resumeConfigBLEWifiDeviceWithActionType(int64_t actionType,
                                                                           const VanyxBLEWifiConfigModel& configModel) {
  int32_t result = 1;
  onMain([&] {
    if (configModel.uuid.empty()) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[resumeConfig] error: configModel or configModel.UUID invalid");
      result = 1;
      return;
    }
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(configModel.uuid);
    if (!device) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[resumeConfig] error: device has been cleared");
      result = 2;
      return;
    }
    if (!device->fields().isSupportQueryWifiList || !isSupportConfigRepeat()) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[resumeConfig] BLE Wi-Fi Error: device not support resumeConfig");
      result = 3;
      return;
    }
    if (actionType == 1) {
      if (!advModel_ || (advModel_->bleType != 7 && advModel_->bleType != 11) || !supportPlugplay_) {
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[resumeConfig] error: device not support resumeConfig plugplay");
        result = 3;
        return;
      }
      isResume_ = true;
      configWay_ = 2;
      resetMiddleData();
      auto adv = advModel_;
      startPlugPlayConfigWithAdv(adv, homeId_, vanyxsdk_tokenOfRegisterString(token_).value_or(""));
      _stopDiscover();
      result = 0;
      return;
    }
    if (actionType != 0) {
      result = 1;
      return;
    }
    if (configModel.ssid.empty()) {
      VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[resumeConfig] error: configModel.ssid invalid");
      result = 1;
      return;
    }
    resetMiddleData();
    isResume_ = true;
    if (miniProgramPair_) {
      miniProgramEvent("vanyx_9m40869k3nqgxqplnhcijwabcizn6leq",
                       Value{{"token", eventToken()}, {"uuid", uuid_}, {"pid", pid_}, {"isResume", "true"},
                             {"beginTime", Clock::wallSecondsSince1970() * 1000.0}});
    }
    if (auto active = device->activeManager()) {
      active->sendConfigWifiInfoWithSsid(configModel.ssid, configModel.password, token_);
    }
    activatorService()->startDiscoverWithRegisterString(token_, configTimeout_ - 10);
    result = 0;
  });
  return result;
}

}  // namespace vanyx
