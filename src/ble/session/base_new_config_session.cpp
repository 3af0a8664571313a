// The life of a device session from connect to removal: connect with the keys and bind under a 120 s total
// timer, reattach after a services change, disconnect, unbind and forget, factory reset, and the device-
// information and random queries of the older generations, with their analytics records.
#include <atomic>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/base_write_notify.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/session/event_connect_helper.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "ble/session/session_scan_hook.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {

constexpr double kSessionTotalConnectSeconds = 120;
constexpr double kSessionDisconnectSeconds = 10;
constexpr double kSessionForgetDelaySeconds = 2;
constexpr uint64_t kSessionApmDisconnect = 3;
constexpr uint64_t kSessionApmDelete = 4;
constexpr int64_t kSessionTotalTimeoutCode = 101010;
constexpr uint32_t kSessionRestartScanType = 1;
constexpr std::string_view kSessionConnectEvent = "c29bb3a9fe300fcc9dee70068309a5c5";

void sessionPostConnecting(const std::string& devId, std::string_view state) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceConnecting,
                                                      Value{{"devId", devId}, {"state", state}});
}

void sessionFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

bool sessionIsSharedDualMode(const VanyxBLEDeviceFields& fields) {
  const int64_t type = fields.advModel ? fields.advModel->bleType : 0;
  const bool dual = type == VanyxBLETypeClassicDualMode || type == VanyxBLETypeSecurityDualMode6 ||
                    type == VanyxBLETypeSecurityDualMode7 || type == VanyxBLETypeSecurityDualMode11;
  return dual && fields.businessType == 1;
}

// Connect reports once: the 120 s total timer and a bind that completes later cannot both speak.
struct SessionConnectOutcome {
  std::atomic<bool> reported{false};
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  void succeed() {
    if (reported.exchange(true)) return;
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  }
  void fail(VanyxError error) {
    if (reported.exchange(true)) return;
    sessionFailOnMain(failure, std::move(error));
  }
};

}  // namespace

std::string VanyxBLEBaseNewConfig::logEventStepWithConnectError(const std::optional<VanyxError>& error) {
  if (!error) return "";
  switch (error->code) {
    case VanyxBLEErrorConnect: return "ble_connect";
    case VanyxBLEErrorFindService: return "ble_discover_service";
    case VanyxBLEErrorCharacteristic: return "ble_discover_character";
    case VanyxBLEErrorTimeout: return "ble_timeout";
    case VanyxBLEErrorDeviceInfoMissing: return "ble_device_not_exist";
    case VanyxBLEErrorNotifyOpen: return "ble_notify_error";
    default: return "ble_connect_code_" + std::to_string(error->code);
  }
}

void VanyxBLEBaseNewConfig::cancelTotalConnectTimer() { swapTimer(&VanyxBLEBaseNewConfig::connectTotalTimer_, nullptr); }

void VanyxBLEBaseNewConfig::bleCompatLogWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& errorCode) {
  if (!device) return;
  fillCompatRecord(device);
  auto record = connectCompatEventService();
  std::lock_guard lock(mutex_);
  record->event = std::string(kVanyxBLECompatEventId);
  if (errorCode == "ble_pair_timeout") {
    record->type = "ble_compat_timeout";
    record->errorMsg = "ble pair timeout";
  } else if (errorCode == "ble_connect_total_timeout") {
    record->type = "ble_compat_timeout";
    record->errorMsg = "ble connect total timeout";
  } else {
    record->type.clear();
    record->errorMsg.clear();
  }
  record->errorCode = errorCode;
  record->isSuccess = true;
  record->logEvent();
}

void VanyxBLEBaseNewConfig::deleteAPMWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& message) {
  const std::string devId = device ? device->fields().devId : std::string();
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(devId, kSessionApmDelete, message, nullptr, nullptr);
}

void VanyxBLEBaseNewConfig::connectWithDeviceInfo(const VanyxBLEDevicePtr& argument, const std::string& localKey,
                                                  const std::optional<std::string>& secKey,
                                                  const std::optional<std::string>& sign, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "connectWithDeviceInfo {} ==> Device is not find",
               argument ? argument->uuid() : "");
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  const bool modified = fields.peripheral && fields.peripheral->isModifyServices();
  const bool advertisedActive = fields.advModel && fields.advModel->isActive;
  if (fields.businessType == 0 && !advertisedActive && !modified) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> Device is not active, stop connect", fields.uuid);
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_IS_NOT_ACTIVE"));
    return;
  }
  if ((fields.state == VanyxBLEDeviceStateConnecting || fields.state == VanyxBLEDeviceStateConnected ||
       fields.state == VanyxBLEDeviceStateUpgrading) &&
      !modified) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> Device is busy, stop connect", fields.uuid);
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_STATE_BUSY"));
    return;
  }
  auto codec = cryptologyManager();
  {
    auto record = logEventService();
    std::lock_guard lock(mutex_);
    record->freeDate = Clock::wallSecondsSince1970();
    record->event = std::string(kSessionConnectEvent);
    record->uuid = fields.uuid;
    record->pid = fields.pid;
    record->bleV2Crpt = fields.isSupportV2Secret && !(codec && codec->isHistoryConnectProcess());
    if (fields.advModel && fields.advModel->encryptMode == 4 && fields.advModel->certCheck) {
      record->type = "ble_connect_ble_devcert";
    }
  }
  sessionPostConnecting(fields.devId, "CONNECTING");
  if (codec) {
    codec->setLocalKey(localKey);
    codec->setSecretKey(secKey.value_or(""));
    codec->setSign(sign);
    codec->updateSesssionKeyWith(device);
  }

  auto outcome = std::make_shared<SessionConnectOutcome>();
  outcome->success = std::move(success);
  outcome->failure = std::move(failure);
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  auto total = VanyxBLEGCDTimer::timerWithTimeInterval(
      kSessionTotalConnectSeconds, {}, false, mainQueue(), [weakSelf, weakDevice, outcome](VanyxBLEGCDTimer&) {
        auto self = weakSelf.lock();
        auto current = weakDevice.lock();
        if (!self || !current) return;
        auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(current->uuid());
        const auto f = (registered ? registered : current)->fields();
        if (f.state == VanyxBLEDeviceStateConnected || f.state == VanyxBLEDeviceStateUpgrading) return;
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLEConfig ==> connectTotalTimer deviceInfo {} {}", f.uuid,
                   f.state);
        VanyxBLEStatusService::sharedInstance().updateDeviceInfo(f.uuid, VanyxBLEDeviceStateKnown);
        if (f.agent && f.peripheral) f.agent->disconnectPeripheral(f.peripheral, nullptr, kSessionDisconnectSeconds);
        self->bleCompatLogWithDeviceInfo(current, "ble_connect_total_timeout");
        outcome->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSessionTotalTimeoutCode, "connect time out"));
      });
  swapTimer(&VanyxBLEBaseNewConfig::connectTotalTimer_, total);
  total->fire();

  // The link attempt lives as long as the device's notify characteristic: what it holds keeps the device weakly.
  connectPeripheral(
      device,
      [weakSelf, weakDevice, localKey, secKey, sign, outcome] {
        auto self = weakSelf.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        device->updateActiveEvent();
        globalQueue()->async([weakSelf, weakDevice, localKey, secKey, sign, outcome] {
          auto self = weakSelf.lock();
          auto device = weakDevice.lock();
          if (!self || !device) return;
          const auto f = device->fields();
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} ==> Connected", f.uuid);
          auto bindFailed = [weakSelf, weakDevice, outcome](bool recordStage, const std::optional<VanyxError>& error) {
            auto self = weakSelf.lock();
            auto device = weakDevice.lock();
            if (!self || !device) return;
            const auto now = device->fields();
            if (recordStage) {
              VanyxBleEventConnectHelper::sharedInstance().updateFailure(
                  error.value_or(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair)),
                  kVanyxBLEConnectStagePairDone, now.devId, now.uuid);
            }
            VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> Connect failed:{}", now.uuid, now.state);
            self->cancelTotalConnectTimer();
            VanyxBLEStatusService::sharedInstance().updateDeviceInfo(now.uuid, VanyxBLEDeviceStateKnown);
            self->disconnectWithDeviceInfo(device, nullptr, nullptr);
            outcome->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorPair, "VANYX_BLE_PAIR_FAILURE"));
            sessionPostConnecting(now.devId, "CONNECT_BREAK");
          };
          if (f.peripheral && f.peripheral->isModifyServices()) {
            self->publishDpsStateQueryWithDeviceInfo(device, Value::array(), nullptr, nullptr);
            VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} ==> Hid device connect successed.", f.uuid);
            {
              auto record = self->logEventService();
              record->isSuccess = true;
              record->logEvent();
            }
            self->cancelTotalConnectTimer();
            outcome->succeed();
            return;
          }
          const bool advertisedActive = f.advModel && f.advModel->isActive;
          device->updateFields([&](VanyxBLEDeviceFields& d) { d.bondState = advertisedActive; });
          if (f.uuid.empty() || f.devId.empty() || localKey.empty()) {
            bindFailed(false, std::nullopt);
            return;
          }
          VanyxSmartActiveBLEParams params;
          params.deviceInfo = device;
          params.uuid = f.pairUuid;
          params.devId = f.devId;
          params.pwd = localKey;
          params.beaconkey = "";
          params.localKey = localKey;
          params.secretKey = secKey;
          params.sign = sign;
          params.needAllDp = true;
          params.needUpdate = true;
          VanyxBleEventConnectHelper::sharedInstance().updateStage(kVanyxBLEConnectStagePairStarted, f.devId, f.uuid);
          self->activeBLEWithParams(
              params,
              [weakSelf, weakDevice, outcome] {
                auto self = weakSelf.lock();
                auto device = weakDevice.lock();
                if (!self || !device) return;
                const auto now = device->fields();
                VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} ==> Connect successed.", now.uuid);
                VanyxBleEventConnectHelper::sharedInstance().updateStage(kVanyxBLEConnectStagePairDone, now.devId,
                                                                         now.uuid);
                {
                  auto record = self->logEventService();
                  record->isSuccess = true;
                  record->logEvent();
                }
                device->updateActiveEvent();
                self->cancelTotalConnectTimer();
                if (outcome->reported.load()) return;
                outcome->succeed();
                sessionPostConnecting(now.devId, "CONNECTED");
              },
              [bindFailed](const VanyxError& error) { bindFailed(true, error); });
        });
      },
      [weakSelf, weakDevice, outcome](const VanyxError& error) {
        auto self = weakSelf.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        self->cancelTotalConnectTimer();
        const auto f = device->fields();
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> Connect failed, {}", f.uuid, error.code);
        VanyxSDKNotification::vanyxsdk_postNotificationName(
            kNotificationBLEDevicePairError, Value{{"devId", f.devId}, {"errorCode", error.code}, {"errorMsg", error.domain}});
        const std::string step = logEventStepWithConnectError(error);
        {
          auto record = self->logEventService();
          record->isSuccess = false;
          record->errorMsg = error.message;
          record->step = step;
          record->logEvent();
        }
        VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
        VanyxBLEStatusService::sharedInstance().removeDevcieInfo(device);
        outcome->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, step));
        sessionPostConnecting(f.devId, "CONNECT_BREAK");
      });
}

void VanyxBLEBaseNewConfig::discoverServiceWithDeviceInfo(const VanyxBLEDevicePtr& argument, const std::string& localKey,
                                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "discoverService Device is not find");
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  const bool modified = fields.peripheral && fields.peripheral->isModifyServices();
  if ((fields.state == VanyxBLEDeviceStateConnecting || fields.state == VanyxBLEDeviceStateConnected ||
       fields.state == VanyxBLEDeviceStateUpgrading) &&
      !modified) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> discoverService Device is busy, stop connect", fields.uuid);
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_STATE_BUSY"));
    return;
  }
  {
    auto record = logEventService();
    std::lock_guard lock(mutex_);
    record->freeDate = Clock::wallSecondsSince1970();
    record->event = std::string(kSessionConnectEvent);
    record->uuid = fields.uuid;
    record->pid = fields.pid;
  }
  if (auto codec = cryptologyManager()) codec->setLocalKey(localKey);
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  discoverService(
      device,
      [weakSelf, weakDevice, success] {
        globalQueue()->async([weakSelf, weakDevice, success] {
          auto self = weakSelf.lock();
          auto device = weakDevice.lock();
          if (!self || !device) return;
          self->publishDpsStateQueryWithDeviceInfo(device, Value::array(), nullptr, nullptr);
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} ==> Hid device connect successed.", device->uuid());
          {
            auto record = self->logEventService();
            record->isSuccess = true;
            record->logEvent();
          }
          device->updateActiveEvent();
          if (success) vanyxsdk_dispatch_async_on_main_thread(success);
        });
      },
      [weakSelf, weakDevice, failure](const VanyxError& error) {
        auto self = weakSelf.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        const auto f = device->fields();
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> discoverService failed, {}", f.uuid, error.code);
        if (f.state == VanyxBLEDeviceStateConnected) return;
        {
          auto record = self->logEventService();
          record->isSuccess = false;
          record->errorMsg = error.message;
          record->step = logEventStepWithConnectError(error);
          record->logEvent();
        }
        VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
        sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_CONNECT_FAILURE"));
        sessionPostConnecting(f.devId, "CONNECT_BREAK");
      });
}

void VanyxBLEBaseNewConfig::disconnectWithDeviceInfo(const VanyxBLEDevicePtr& argument, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  auto device = argument ? argument : deviceInfo();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "blekit disconnect device with uuid:{}", device ? device->uuid() : "");
  failQueuedCommands();
  if (!device) {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  if (fields.agent && fields.peripheral) {
    fields.agent->disconnectPeripheral(fields.peripheral, nullptr, kSessionDisconnectSeconds);
  }
  if (auto handler = handlerDelegate()) handler->updateBLEOnlineStatus(device, false);
  const bool on = vanyxSmartBLEManagerHooks().isPoweredOn();
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(
      fields.devId, kSessionApmDisconnect, on ? "smartphone bluetooth open" : "smartphone bluetooth close", nullptr,
      nullptr);
  if (success) success();
}

void VanyxBLEBaseNewConfig::failQueuedCommands() {
  // The device's answers are put together on the packet layer's notify queue: an answer that arrived before the
  // drop goes through it first and takes its own command, so only what is still waiting behind it fails.
  auto layer = std::dynamic_pointer_cast<VanyxBLEBaseWriteNotify>(writeNotifyManager());
  if (layer && layer->notifyQueue() && !layer->notifyQueue()->isCurrent()) {
    layer->notifyQueue()->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->failQueuedCommandsNow();
    });
    return;
  }
  failQueuedCommandsNow();
}

void VanyxBLEBaseNewConfig::failQueuedCommandsNow() {
  std::map<uint64_t, std::deque<std::shared_ptr<VanyxBLECMDToken>>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(requestList_);
  }
  // No answer can follow once the link is gone: every command still waiting fails here, once, and leaves the
  // queue, so an answer that arrives late finds no command to complete. A command whose time-out already
  // reported keeps that outcome.
  const VanyxError dropped = BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing,
                                                                       kVanyxBLEMsgNotConnect);
  for (auto& [type, queue] : waiting) {
    for (auto& token : queue) {
      if (auto timer = token->timer()) timer->invalidate();
      if (token->isDone()) continue;
      vanyxsdk_dispatch_async_on_main_thread([token, dropped] { token->fail(dropped); });
    }
  }
}

void VanyxBLEBaseNewConfig::forgetDevice(const VanyxBLEDevicePtr& device) {
  disconnectWithDeviceInfo(device, nullptr, nullptr);
  VanyxBLEStatusService::sharedInstance().removeDevcieInfo(device);
  deleteAPMWithDeviceInfo(device, "delete success");
}

void VanyxBLEBaseNewConfig::afterUnbindCommand(const VanyxBLEDevicePtr& device) {
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  mainQueue()->after(secondsToDuration(kSessionForgetDelaySeconds), [weakSelf, device] {
    auto self = weakSelf.lock();
    if (!self) return;
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[blecore] -- reset disconnect device uuid:{}", device->uuid());
    self->forgetDevice(device);
    vanyxBLEStartListenCore(true, self->packageNotify(), kSessionRestartScanType);
  });
}

void VanyxBLEBaseNewConfig::sessionRemoveOrReset(const VanyxBLEDevicePtr& argument, bool reset,
                                                 VanyxSuccessHandler success, VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!device) {
    // A caller waiting for the removal of an unknown device would otherwise wait for ever.
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> Device is not find", argument ? argument->uuid() : "");
    sessionFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  if (fields.state != VanyxBLEDeviceStateConnected) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} ==> deviceInfo state is not actived", fields.uuid);
    forgetDevice(device);
    if (reset) vanyxBLEStartListenCore(true, packageNotify(), kSessionRestartScanType);
    // Forgotten is what the caller asked for.
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
    return;
  }
  if (!reset && sessionIsSharedDualMode(fields)) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretConfig ==> not send unpair command");
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
    afterUnbindCommand(device);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretConfig ==> send {} command", reset ? "reset" : "unpair");
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  publishCommandWithDeviceInfo(
      device, reset ? resetType() : 5, Bytes{}, 0, true,
      [weakSelf, success, failure](const Bytes& answer) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->checkDataSuccess(answer)) {
          if (success) success();
        } else if (failure) {
          failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed, "device return command error"));
        }
      },
      [weakSelf, weakDevice = std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device), failure](const VanyxError& error) {
        auto self = weakSelf.lock();
        if (self) self->deleteAPMWithDeviceInfo(weakDevice.lock(), "delete failure,error:" + error.message);
        if (failure) failure(error);
      });
  afterUnbindCommand(device);
}

void VanyxBLEBaseNewConfig::removeWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  sessionRemoveOrReset(device, false, std::move(success), std::move(failure));
}

void VanyxBLEBaseNewConfig::resetWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  sessionRemoveOrReset(device, true, std::move(success), std::move(failure));
}

VanyxBLEDevInfo VanyxBLEBaseNewConfig::devInfoWithHex(const std::string& hex, const VanyxBLEDevicePtr& device) const {
  return VanyxBLEDevInfoInterpreter::getBaseDevInfo(hex, device ? device->uuid() : "");
}

void VanyxBLEBaseNewConfig::getDevInfo(const VanyxBLEDevicePtr& device, VanyxBLEDevInfoSuccess success,
                                       VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  publishCommandWithDeviceInfo(
      device, kVanyxBLECommandDeviceInfo, Bytes{}, 0, true,
      [weakSelf, device, success, failure](const Bytes& answer) {
        auto self = weakSelf.lock();
        if (!self) return;
        const std::string hex = vanyxsdk_hexString(answer);
        if (hex.size() != 22 && hex.size() != 54 && hex.size() != 86) {
          if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorQueryDeviceInfo,
                                                                       "query dev info command faulure"));
          return;
        }
        const VanyxBLEDevInfo model = self->devInfoWithHex(hex, device);
        if (auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(self->cryptologyManager())) {
          codec->setRandomHex(model.randomHex.value_or(""));
          codec->setRandom(model.random.value_or(""));
        }
        if (success) success(model);
      },
      failure);
}

void VanyxBLEBaseNewConfig::getRandom(const VanyxBLEDevicePtr& device, VanyxBLEStringSuccess success,
                                      VanyxFailureError failure) {
  auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(cryptologyManager());
  if (codec && !codec->random().empty()) {
    if (success) success(codec->randomHex());
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  getDevInfo(
      device,
      [weakSelf, device, success](const VanyxBLEDevInfo& model) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(self->cryptologyManager());
        if (codec) {
          codec->setRandomHex(model.randomHex.value_or(""));
          codec->setRandom(model.random.value_or(""));
        }
        if (device) {
          device->updateFields([&](VanyxBLEDeviceFields& f) {
            f.pv = model.pv.value_or(f.pv);
            f.sv = model.sv.value_or(f.sv);
          });
        }
        if (success) success(codec ? codec->randomHex() : model.randomHex.value_or(""));
      },
      failure);
}

}  // namespace vanyx
