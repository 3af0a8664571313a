// What the caller sees of a pairing attempt: the success bookkeeping, cloud error results, the failure path
// with the three end events (time-out, cancel, Bluetooth off), and the failure analytics.
#include <cmath>
#include <cstdio>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/pairing/base_new_active.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

constexpr uint64_t kResHandlerApmSynced = 1;

std::string resHandlerMillisText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", seconds);
  return text;
}

std::string resHandlerCodeText(const Value& code) {
  if (code.is_string()) return code.get<std::string>();
  if (code.is_number_integer()) return std::to_string(code.get<int64_t>());
  if (code.is_number()) return resHandlerMillisText(code.get<double>());
  return {};
}

}  // namespace

Value VanyxBLEBaseNewActive::activeSuccessErrorTable() {
  return Value{{"DEVICE_ALREADY_BIND", {{"code", 113}, {"msg", "DEVICE_ALREADY_BIND"}}},
               {"GUEST_NOT_SUPPORT_STRONG_BIND", {{"code", 123}, {"msg", "GUEST_NOT_SUPPORT_STRONG_BIND"}}}};
}

std::string VanyxBLEBaseNewActive::activeStepNameOfCode(int64_t code) {
  switch (code) {
    case 101: return "ble_connect";
    case 102: return "ble_discover_service";
    case 103: return "ble_discover_character";
    case 105: return "ble_pair";
    case 106: return "ble_timeout";
    case 109: return "ble_get_key";
    case 111: return "ble_register";
    case 112: return "ble_active";
    case 113: return "ble_active_bind";
    case 114: return "ble_check";
    case 120: return "ble_set_pwd";
    case 123: return "ble_active_guest_bind";
    case 125: return "ble_notify_error";
    case 126:
    case 127: return "ble_devcert";
    case 135: return "ble_get_devinfo";
    case 139: return "ble_service_get_devinfo";
    default: return "ble_unknown";
  }
}

void VanyxBLEBaseNewActive::actievSuccess(const VanyxBLEDevicePtr& device, const std::string& devId,
                                          uint64_t capability) {
  cancelTimeout();
  if (auto handler = handlerDelegate(); handler && device) handler->updateBLEOnlineStatus(device, true);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE ACTIVE SUCCESS FRM_ALL_DP_QUERY - ACTIVE SUCCESS");
  if (auto config = this->config(); config && device) {
    config->publishDpsStateQueryWithDeviceInfo(device, Value::array(), nullptr, nullptr);
  }
  const auto record = logEventService();
  if (!record.type.empty()) {
    const double now = Clock::wallSecondsSince1970();
    const bool v2 = device && device->fields().isSupportV2Secret;
    Value attributes{{"type", record.type},
                     {"uuid", record.uuid},
                     {"pid", record.pid},
                     {"time", resHandlerMillisText(now - freeDate())},
                     {"currentTime", resHandlerMillisText(std::floor(now * 1000))},
                     {"capability", capability},
                     {"bleV2Crpt", v2 ? 1 : 0},
                     {"token", record.pairID}};
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveSuccessEvent, attributes);
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, " --- ble config success {}", attributes.dump());
    const double started = freeDate();
    updateLogEventService([&](VanyxBLELogEventService& r) {
      r.freeDate = started;
      r.isSuccess = true;
      r.logEvent();
    });
  }
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(devId, kResHandlerApmSynced, "", nullptr, nullptr);
  if (device) device->updateActiveEvent();
}

void VanyxBLEBaseNewActive::activeSuccessError(const VanyxBLEDevicePtr& device, const Value& result) {
  const auto known = activeSuccessErrorTable();
  const std::string code = result.is_object() && result.contains("errorCode") ? resHandlerCodeText(result["errorCode"])
                                                                              : std::string();
  std::optional<VanyxError> bindError;
  if (known.contains(code)) {
    bindError = BLEError::errorWithErrorCode(known[code]["code"].get<int64_t>(), known[code]["msg"].get<std::string>());
  }
  std::optional<VanyxError> error = bindError;
  if (!error && !code.empty()) {
    Value ext = result.is_object() ? result : Value::object();
    const std::string mac = device ? device->fields().mac : std::string();
    if (!mac.empty()) ext["mac"] = mac;
    const auto message = result.is_object() ? result.find("errorMsg") : result.end();
    error = vanyxsdk_errorWithCodeString(
        code, message != result.end() && message->is_string() ? message->get<std::string>() : std::string(), ext);
  }
  // The attempt ends here: the cloud's refusal is its one report, and no retry follows.
  if (!running_.exchange(false)) return;
  isTimeout_.store(true);
  auto receiver = delegate();
  if (!receiver || !receiver->implementsActiveFailRes()) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "active cloud error {} not reported: no receiver", code);
    cancelTimeout();
    return;
  }
  auto self = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([self, receiver, device, result, error] {
    receiver->activeManagerActiveFailRes(*self, device, result, error);
  });
  disconnectSession();
  // The device is left alone: known, no longer connecting.
  setRegistryState(VanyxBLEDeviceStateKnown);
  cancelTimeout();
  logEventStepWithError(bindError);
}

void VanyxBLEBaseNewActive::failureError(const VanyxError& error) {
  if (canPairRetry(error) && !hasRetry_.load() && running_.load()) {
    hasRetry_.store(true);
    // The retry bounds itself (pause and listening) and its restart arms a time-out of its own; the first
    // attempt's time-out must not end the retry halfway.
    cancelTimeout();
    std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
    delayed_.perform("active.retry", secondsToDuration(0.5), [weakSelf, error] {
      if (auto self = weakSelf.lock(); self && self->running_.load()) self->pairRetry(error);
    });
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE Activator failed:{}", error.message);
  reportFailure(error);
}

void VanyxBLEBaseNewActive::reportFailure(const VanyxError& error) {
  // Exactly one outcome per attempt: later failures of an attempt already answered are only logged.
  if (!running_.exchange(false)) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE Activator failure after the end: {}", error.code);
    return;
  }
  cancelTimeout();
  auto self = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([self, error] {
    if (auto receiver = self->delegate()) {
      receiver->activeManagerDidActiveSuccess(*self, self->deviceInfo(), nullptr, error);
    }
    VanyxFailureError failure;
    {
      std::lock_guard lock(self->activeStateMutex_);
      failure = self->failureBlock_;
    }
    if (failure) failure(error);
  });
}

void VanyxBLEBaseNewActive::deviceActiveFailureWithErrorCode(int64_t code, const std::string& message) {
  auto self = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([self, code, message] {
    self->isTimeout_.store(true);
    self->disconnectSession();
    self->failureError(BLEError::errorWithErrorCode(code, message));
    self->logEventStepWithError(BLEError::errorWithErrorCode(code, message));
    self->cancelActive();
  });
}

void VanyxBLEBaseNewActive::onActiveTimeOut() { deviceActiveFailureWithErrorCode(106, "VANYX_BLE_TIMEOUT"); }

void VanyxBLEBaseNewActive::stopActive() { onActiveCancel(); }

void VanyxBLEBaseNewActive::onActiveCancel() {
  if (!running_.load()) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "stopActive: no pairing runs");
    return;
  }
  deviceActiveFailureWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL");
}

void VanyxBLEBaseNewActive::onActiveBluetoothClose() {
  // Only a running attempt has anyone waiting for its outcome.
  if (!running_.load()) return;
  deviceActiveFailureWithErrorCode(VanyxBLEErrorBluetoothNotOn, std::string(kVanyxBLEMsgCheckFailure));
}

void VanyxBLEBaseNewActive::logEventStepWithError(const std::optional<VanyxError>& error) {
  if (canPairRetry(error) && !hasRetry_.load()) return;
  const auto record = logEventService();
  const double started = freeDate();
  if (!error || started <= 0 || !VanyxBLEUtils::containVisiableString(record.uuid) ||
      !VanyxBLEUtils::containVisiableString(record.pid) || record.uuid.empty() || record.pid.empty()) {
    return;
  }
  const std::string step = activeStepNameOfCode(error->code);
  auto device = deviceInfo();
  const bool v2 = device && device->fields().isSupportV2Secret;
  Value attributes{{"errorCode", error->code},
                   {"errorMsg", error->message},
                   {"step", step},
                   {"type", record.type},
                   {"uuid", record.uuid},
                   {"pid", record.pid},
                   {"currentTime", resHandlerMillisText(std::floor(Clock::wallSecondsSince1970() * 1000))},
                   {"bleV2Crpt", v2 ? 1 : 0},
                   {"token", record.pairID}};
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveFailureEvent, attributes);
  VANYX_LOGE(kVanyxSmartBLECoreKitLogModule, " --- ble config failure {}", attributes.dump());
  updateLogEventService([&](VanyxBLELogEventService& r) {
    r.freeDate = started;
    r.errorMsg = error->failureReason();
    r.step = step;
    r.isSuccess = false;
    r.logEvent();
  });
}

}  // namespace vanyx
