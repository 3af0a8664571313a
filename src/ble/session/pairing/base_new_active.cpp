// The pipeline's start, its step queue and the step bodies every generation shares.
#include "ble/session/pairing/base_new_active.h"

#include <algorithm>
#include <utility>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/secret_new_config.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"

namespace vanyx {

namespace {

constexpr uint64_t kBaseActiveKeyTypePairing = 1;
constexpr uint64_t kBaseActivePwdCommand = 4;
constexpr uint64_t kBaseActiveAllDpQueryCommand = 91;
constexpr uint64_t kBaseActiveApmSynced = 1;
constexpr size_t kBaseActivePwdLength = 6;
constexpr double kBaseActiveNotifyDelaySeconds = 0.2;
const std::string kBaseActiveTimeoutKey = "active.timeout";

std::string baseActiveText(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VanyxBLEBaseNewActive::VanyxBLEBaseNewActive() = default;

VanyxBLEBaseNewActive::~VanyxBLEBaseNewActive() {
  bluetoothCloseObserver_.reset();
  std::shared_ptr<OperationQueue> queue;
  {
    std::lock_guard lock(activeStateMutex_);
    queue = std::move(queue_);
  }
  if (queue) queue->cancelAllOperations();
}

void VanyxBLEBaseNewActive::observeBluetoothClose() {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  bluetoothCloseObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLEBluetoothClose), [weakSelf](const Notification&) {
        if (auto self = weakSelf.lock()) self->onActiveBluetoothClose();
      });
}

void VanyxBLEBaseNewActive::setResultBlocks(VanyxSuccessID success, VanyxFailureError failure) {
  std::lock_guard lock(activeStateMutex_);
  successBlock_ = std::move(success);
  failureBlock_ = std::move(failure);
}

// ---- state ----

VanyxBLEDevicePtr VanyxBLEBaseNewActive::deviceInfo() const {
  std::lock_guard lock(activeStateMutex_);
  return deviceInfo_.lock();
}
std::shared_ptr<VanyxBLEBaseNewConfig> VanyxBLEBaseNewActive::config() const {
  std::lock_guard lock(activeStateMutex_);
  return config_;
}
Value VanyxBLEBaseNewActive::regRes() const {
  std::lock_guard lock(activeStateMutex_);
  return regRes_;
}
void VanyxBLEBaseNewActive::setRegRes(Value result) {
  std::lock_guard lock(activeStateMutex_);
  regRes_ = std::move(result);
}
Value VanyxBLEBaseNewActive::device() const {
  std::lock_guard lock(activeStateMutex_);
  return device_;
}
std::optional<VanyxBLESecurityDevInfo> VanyxBLEBaseNewActive::securityDevInfo() const {
  std::lock_guard lock(activeStateMutex_);
  return securityDevInfo_;
}
std::optional<VanyxBLEDevInfo> VanyxBLEBaseNewActive::baseDevInfo() const {
  std::lock_guard lock(activeStateMutex_);
  return baseDevInfo_;
}
std::string VanyxBLEBaseNewActive::pairID() const {
  std::lock_guard lock(activeStateMutex_);
  return pairID_;
}
void VanyxBLEBaseNewActive::setPairID(std::string pairID) {
  std::lock_guard lock(activeStateMutex_);
  pairID_ = std::move(pairID);
}
VanyxBLELogEventService VanyxBLEBaseNewActive::logEventService() const {
  std::lock_guard lock(activeStateMutex_);
  return logEventService_;
}
void VanyxBLEBaseNewActive::updateLogEventService(const std::function<void(VanyxBLELogEventService&)>& change) {
  std::lock_guard lock(activeStateMutex_);
  change(logEventService_);
}
double VanyxBLEBaseNewActive::freeDate() const {
  std::lock_guard lock(activeStateMutex_);
  return freeDate_;
}

// ---- start ----

void VanyxBLEBaseNewActive::startActiveWithDevice(const VanyxBLEDevicePtr& device,
                                                  std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate) {
  startAttempt(device, std::move(handlerDelegate), false);
}

void VanyxBLEBaseNewActive::startAttempt(const VanyxBLEDevicePtr& device,
                                         std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate, bool keepRetry) {
  if (!device) {
    auto receiver = delegate();
    auto self = shared_from_this();
    vanyxsdk_dispatch_async_on_main_thread([self, receiver] {
      if (receiver) {
        receiver->activeManagerDidActiveSuccess(
            *self, nullptr, nullptr, BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
      }
    });
    return;
  }
  // The retry's restart is this manager's own attempt going on, whatever state the failed link left behind.
  if (!keepRetry && (device->state() == VanyxBLEDeviceStateConnecting || running_.load())) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "the ble device is activing now, no need to repeat the attempt.");
    return;
  }
  const auto fields = device->fields();
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(fields.uuid, VanyxBLEDeviceStateConnecting);
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "  --- {} active start", activeTypeName());
  isTimeout_.store(false);
  auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager());
  setHandlerDelegate(handlerDelegate);
  if (config) config->setHandlerDelegate(handlerDelegate);
  {
    std::lock_guard lock(activeStateMutex_);
    deviceInfo_ = device;
    config_ = config;
    freeDate_ = Clock::wallSecondsSince1970();
    regRes_ = nullptr;
    device_ = nullptr;
    securityDevInfo_.reset();
    baseDevInfo_.reset();
    logEventService_.event = std::string(kVanyxBLEActiveRecordEvent);
    logEventService_.pid = fields.pid;
    logEventService_.uuid = fields.uuid;
  }
  // One retry per pairing: the retry's own restart keeps the flag, so a retried attempt is not retried again.
  if (!keepRetry) hasRetry_.store(false);
  running_.store(true);
  attemptNumber_.fetch_add(1);
  cancelTimeout();
  preActiveConfig();
  execActive();
}

VanyxBLEBaseNewActive::Step VanyxBLEBaseNewActive::operationWithHandle(void (VanyxBLEBaseNewActive::*body)()) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  return Operation::create([weakSelf, body] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->logIndex_.fetch_add(1);
    ((*self).*body)();
  });
}

VanyxBLEBaseNewActive::Step VanyxBLEBaseNewActive::operationWithTask(std::function<void()> body) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  return Operation::create([weakSelf, body = std::move(body)] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->logIndex_.fetch_add(1);
    body();
  });
}

bool VanyxBLEBaseNewActive::finishAttempt() {
  if (!running_.exchange(false)) return false;
  cancelTimeout();
  return true;
}

void VanyxBLEBaseNewActive::execActive() {
  logIndex_.store(0);
  StepOps ops;
  ops.getEncKeyOP = operationWithHandle(&VanyxBLEBaseNewActive::fetchEncryptionKey);
  ops.startConnectOP = operationWithHandle(&VanyxBLEBaseNewActive::startConnect);
  ops.getDevInfoOP = operationWithHandle(&VanyxBLEBaseNewActive::getDeviceInfo);
  ops.sendPWDOP = operationWithHandle(&VanyxBLEBaseNewActive::sendSetPWDCommand);
  ops.handleChipOP = operationWithHandle(&VanyxBLEBaseNewActive::handleChipEncrypt);
  ops.reg2ServerOP = operationWithHandle(&VanyxBLEBaseNewActive::registerToServer);
  ops.activeDeviceOP = operationWithHandle(&VanyxBLEBaseNewActive::doActiveDevice);
  ops.activeExtModuleOP = operationWithHandle(&VanyxBLEBaseNewActive::activateExtModule);
  ops.syncDeviceOP = operationWithHandle(&VanyxBLEBaseNewActive::syncDeviceInfo);
  ops.queryFittingInfoOP = operationWithHandle(&VanyxBLEBaseNewActive::queryFittingInfo);
  ops.queryDPOP = operationWithHandle(&VanyxBLEBaseNewActive::queryDeviceDP);
  ops.notifyOP = operationWithHandle(&VanyxBLEBaseNewActive::notifyDelegate);
  const auto steps = hookProcess(ops);

  auto queue = std::make_shared<OperationQueue>("vanyx.ble.active", 1);
  std::shared_ptr<OperationQueue> old;
  {
    std::lock_guard lock(activeStateMutex_);
    old = std::exchange(queue_, queue);
  }
  if (old) old->cancelAllOperations();
  // The queue starts suspended so that the chain is complete before the first step can suspend it.
  queue->setSuspended(true);
  std::vector<Step> added;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i]) continue;
    if (i > 0 && steps[i - 1]) steps[i]->addDependency(steps[i - 1]);
    if (std::find(added.begin(), added.end(), steps[i]) != added.end()) continue;
    added.push_back(steps[i]);
  }
  for (const auto& step : added) queue->addOperation(step);
  queue->setSuspended(false);
}

void VanyxBLEBaseNewActive::execStepsOfDevice(const VanyxBLEDevicePtr& device) {
  auto config = device ? std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager()) : nullptr;
  {
    std::lock_guard lock(activeStateMutex_);
    deviceInfo_ = device;
    config_ = config;
    regRes_ = nullptr;
    securityDevInfo_.reset();
    baseDevInfo_.reset();
  }
  // A dual-mode half is not retried: its caller bounds and repeats the pairing.
  hasRetry_.store(true);
  running_.store(true);
  attemptNumber_.fetch_add(1);
  execActive();
}

// ---- step mechanics ----

std::shared_ptr<OperationQueue> VanyxBLEBaseNewActive::currentQueue() const {
  std::lock_guard lock(activeStateMutex_);
  return queue_;
}

void VanyxBLEBaseNewActive::suspendQueue(const std::shared_ptr<OperationQueue>& queue) {
  if (queue) queue->setSuspended(true);
}

void VanyxBLEBaseNewActive::resumeOrCancel(const std::shared_ptr<OperationQueue>& queue) {
  if (isTimeout_.load() || !running_.load() || queue != currentQueue()) {
    cancelQueue(queue);
    return;
  }
  if (queue) queue->setSuspended(false);
}

void VanyxBLEBaseNewActive::cancelQueue(const std::shared_ptr<OperationQueue>& queue) {
  if (queue) queue->cancelAllOperations();
  if (queue == currentQueue()) {
    if (auto config = this->config()) config->cancelActiveTimer();
  }
}

void VanyxBLEBaseNewActive::cancelActive() {
  auto queue = currentQueue();
  if (queue) queue->cancelAllOperations();
  if (auto config = this->config()) config->cancelActiveTimer();
}

void VanyxBLEBaseNewActive::stepFailed(const std::shared_ptr<OperationQueue>& queue, const VanyxError& reported,
                                       const std::optional<VanyxError>& recorded, const std::string& logText) {
  // An attempt that has already ended (time-out, cancel, Bluetooth off, another answer) reports nothing more.
  if (!isTimeout_.load() && running_.load() && queue == currentQueue()) {
    failureError(reported);
    logEventStepWithError(recorded ? recorded : std::optional<VanyxError>(reported));
  }
  logStep(logText);
  cancelQueue(queue);
}

void VanyxBLEBaseNewActive::logStep(const std::string& text) const {
  auto device = deviceInfo();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> {} -> {}", device ? device->uuid() : "", "active", text);
}

void VanyxBLEBaseNewActive::setRegistryState(uint64_t state) const {
  if (auto device = deviceInfo()) VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), state);
}

void VanyxBLEBaseNewActive::disconnectSession() const {
  auto device = deviceInfo();
  auto config = this->config();
  if (device && config) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
}

// ---- the cloud registration step ----

std::shared_ptr<OperationQueue> VanyxBLEBaseNewActive::openRegistrationStep() {
  auto queue = currentQueue();
  suspendQueue(queue);
  logStep(stepText(logIndex_.load(), "start register 2 server"));
  if (isTimeout_.load()) {
    cancelActive();
    return nullptr;
  }
  return queue;
}

bool VanyxBLEBaseNewActive::keepRegistrationResult(const std::shared_ptr<OperationQueue>& queue, const Value& result) {
  setRegRes(result);
  if (isTimeout_.load() || !running_.load() || queue != currentQueue()) {
    cancelQueue(queue);
    return false;
  }
  return true;
}

void VanyxBLEBaseNewActive::registrationFailed(const std::shared_ptr<OperationQueue>& queue, const VanyxError& error,
                                               const std::string& logText) {
  disconnectSession();
  stepFailed(queue, error, std::nullopt, logText);
}

// ---- step bodies ----

void VanyxBLEBaseNewActive::fetchEncryptionKey() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start fetch encryptionKey"));
  auto handler = handlerDelegate();
  auto device = deviceInfo();
  if (!handler || !device) {
    // Without anyone to fetch the key the attempt could never end: it fails like a refused key request.
    setRegistryState(VanyxBLEDeviceStateKnown);
    stepFailed(queue, BLEError::errorWithErrorCode(109, "fetch encryptionKey failed"), std::nullopt,
               stepText(index, "fetch encryptionKey failed, no handler"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  handler->transEncKeyWithAdvModel(
      device->fields().advModel, kBaseActiveKeyTypePairing,
      [weakSelf, queue, index](const Value& result) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto device = self->deviceInfo();
        if (self->isTimeout_.load() || !self->running_.load() || queue != self->currentQueue()) {
          self->cancelQueue(queue);
          return;
        }
        const auto known = activeSuccessErrorTable();
        if (result.is_object() && result.contains("errorCode") && result["errorCode"].is_string() &&
            known.contains(result["errorCode"].get<std::string>())) {
          self->activeSuccessError(device, result);
          self->setRegistryState(VanyxBLEDeviceStateKnown);
          self->cancelQueue(queue);
          return;
        }
        // The overall time-out runs on the main queue, from the key's arrival on.
        self->armTimeout();
        self->configCryptology(result);
        self->logStep(stepText(index, "fetch encryptionKey success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->setRegistryState(VanyxBLEDeviceStateKnown);
        self->stepFailed(queue, BLEError::errorWithErrorCode(109, "fetch encryptionKey failed"), std::nullopt,
                         stepText(index, "fetch encryptionKey failed, " + error.message));
      });
}

void VanyxBLEBaseNewActive::startConnect() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start device connect"));
  auto device = deviceInfo();
  auto config = this->config();
  if (!device || !config) {
    stepFailed(queue, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorConnect), std::nullopt,
               stepText(index, "device connect failed"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  config->connectPeripheral(
      device,
      [weakSelf, queue, index] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto device = self->deviceInfo()) {
          device->updateFields([](VanyxBLEDeviceFields& f) {
            if (f.businessType != kVanyxBLEBusinessTypeMultiUser && f.advModel) f.bondState = f.advModel->isActive;
          });
        }
        self->logStep(stepText(index, "device connect success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        if (auto self = weakSelf.lock()) {
          self->stepFailed(queue, error, std::nullopt, stepText(index, "device connect failed"));
        }
      });
}

void VanyxBLEBaseNewActive::getDeviceInfo() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start get device info"));
  auto device = deviceInfo();
  auto config = this->config();
  if (!device || !config) {
    stepFailed(queue, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorQueryDeviceInfo), std::nullopt,
               stepText(index, "get device info failed"));
    return;
  }
  device->updateActiveEvent();
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  // A device bound to someone else (and not shared) is left alone: the attempt ends with the time-out.
  auto afterReply = [weakSelf, queue, index] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto device = self->deviceInfo();
    const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
    const bool switchOff = !VanyxSDKConfig::sharedInstance().isBleBindConfig();
    if (switchOff && fields.bondState && fields.businessType == 0) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> active -- errormsg -> get device info error bond state: {}",
                 fields.uuid, fields.bondState ? 1 : 0);
      self->cancelQueue(queue);
    }
    self->logStep(stepText(index, "get device info success"));
    self->resumeOrCancel(queue);
  };
  auto onFailure = [weakSelf, queue, index](const VanyxError& error) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->disconnectSession();
    self->setRegistryState(VanyxBLEDeviceStateKnown);
    self->stepFailed(queue, error, std::nullopt, stepText(index, "get device info failed"));
  };
  if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config)) {
    secret->getDevInfo(
        device,
        [weakSelf, afterReply](const VanyxBLESecurityDevInfo& reply) {
          if (auto self = weakSelf.lock()) {
            std::lock_guard lock(self->activeStateMutex_);
            self->securityDevInfo_ = reply;
          }
          afterReply();
        },
        onFailure);
  } else {
    config->getDevInfo(
        device,
        [weakSelf, afterReply](const VanyxBLEDevInfo& reply) {
          if (auto self = weakSelf.lock()) {
            std::lock_guard lock(self->activeStateMutex_);
            self->baseDevInfo_ = reply;
          }
          afterReply();
        },
        onFailure);
  }
}

void VanyxBLEBaseNewActive::sendSetPWDCommand() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start send set PWD command"));
  const std::string localKey = baseActiveText(regRes(), "localKey");
  Bytes pwd;
  if (localKey.size() >= kBaseActivePwdLength) pwd.assign(localKey.begin(), localKey.begin() + kBaseActivePwdLength);
  auto device = deviceInfo();
  auto config = this->config();
  const auto pwdError = BLEError::errorWithErrorCode(120, "VANYX_BLE_PWD_FAILURE");
  if (!device || !config) {
    stepFailed(queue, pwdError, std::nullopt, stepText(index, "send set PWD command failed"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  config->publishCommandWithDeviceInfo(
      device, kBaseActivePwdCommand, pwd,
      [weakSelf, queue, index](const Bytes&) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->logStep(stepText(index, "send set PWD command success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index, pwdError](const VanyxError& error) {
        if (auto self = weakSelf.lock()) {
          self->stepFailed(queue, pwdError, std::nullopt,
                           stepText(index, "send set PWD command failed, " + error.message));
        }
      });
}

void VanyxBLEBaseNewActive::handleChipEncrypt() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start handle chip encrypt"));
  auto handler = handlerDelegate();
  auto device = deviceInfo();
  if (!handler || !device) return;  // held until the time-out ends the attempt
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  handler->handleChipEncrypt(
      device,
      [weakSelf, queue, index] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->logStep(stepText(index, "handle chip encrypt success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->disconnectSession();
        self->stepFailed(queue, error, BLEError::errorWithErrorCode(126, error.message),
                         stepText(index, "handle chip encrypt failed"));
      });
}

void VanyxBLEBaseNewActive::doActiveDevice() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start active device"));
  const Value result = regRes();
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  // The activation write waits for the device; it runs off the step queue's thread.
  vanyxsdk_dispatch_async_on_default_global_thread([weakSelf, queue, index, result] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto device = self->deviceInfo();
    auto config = self->config();
    if (!device || !config) {
      self->activeFail(baseActiveText(result, "devId"));
      self->cancelQueue(queue);
      return;
    }
    config->setHandlerDelegate(self->handlerDelegate());
    VanyxSmartActiveBLEParams params;
    params.deviceInfo = device;
    params.uuid = baseActiveText(result, "uuid");
    params.devId = baseActiveText(result, "devId");
    params.pwd = baseActiveText(result, "localKey");
    params.beaconkey = baseActiveText(result, "beaconKey");
    if (result.is_object() && result.contains("blecore_oldLoaclKey") && result["blecore_oldLoaclKey"].is_string()) {
      params.localKey = result["blecore_oldLoaclKey"].get<std::string>();
    }
    params.secretKey = baseActiveText(result, "secKey");
    params.sign = baseActiveText(result, "sign");
    params.needAllDp = false;
    params.needUpdate = true;
    // The activation answers once, with success or failure (whose error is not used).
    auto handle = [weakSelf, queue, index, devId = params.devId](bool ok) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (self->isTimeout_.load() || !self->running_.load() || queue != self->currentQueue()) {
        self->cancelQueue(queue);
        return;
      }
      if (ok) {
        self->logStep(stepText(index, "active device success"));
        self->resumeOrCancel(queue);
      } else {
        self->activeFail(devId);
        self->logStep(stepText(index, "active device failed"));
        self->cancelQueue(queue);
      }
    };
    config->activeBLEWithParams(params, [handle] { handle(true); }, [handle](const VanyxError&) { handle(false); });
  });
}

void VanyxBLEBaseNewActive::activeFail(const std::string& devId) {
  if (auto handler = handlerDelegate()) handler->activeFailed(devId);
  const auto error = BLEError::errorWithErrorCode(VanyxBLEErrorPair, "VANYX_BLE_PAIR_FAILURE");
  failureError(error);
  logEventStepWithError(error);
}

void VanyxBLEBaseNewActive::syncDeviceInfo() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex_.load();
  logStep(stepText(index, "start sync device info"));
  auto device = deviceInfo();
  if (!device) return;
  device->updateFields([](VanyxBLEDeviceFields& f) {
    f.bondState = true;
    if (f.advModel) f.advModel->isActive = true;
  });
  const std::string devId = baseActiveText(regRes(), "devId");
  auto handler = handlerDelegate();
  if (!handler) return;  // held until the time-out ends the attempt
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  handler->syncDeviceInfo(
      device, devId,
      [weakSelf, queue, index, devId](const Value& record) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->isTimeout_.load() || !self->running_.load() || queue != self->currentQueue()) {
          self->cancelQueue(queue);
          return;
        }
        {
          std::lock_guard lock(self->activeStateMutex_);
          self->device_ = record;
        }
        VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(devId, kBaseActiveApmSynced, "", nullptr, nullptr);
        auto device = self->deviceInfo();
        if (device) device->updateActiveEvent();
        uint64_t capability = 0;
        if (record.is_object() && record.contains("capability") && record["capability"].is_number()) {
          capability = record["capability"].get<uint64_t>();
        }
        self->actievSuccess(device, devId, capability);
        self->logStep(stepText(index, "sync device info success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        if (auto self = weakSelf.lock()) {
          self->stepFailed(queue, error, BLEError::errorWithErrorCode(139, "VANYX_BLE_SERVER_GET_DEVINFO"),
                           stepText(index, "sync device info failed, " + error.message));
        }
      });
}

void VanyxBLEBaseNewActive::queryDeviceDP() {
  logStep("BLE ACTIVE SUCCESS FRM_ALL_DP_QUERY - QUERY DEVICE DP");
  auto device = deviceInfo();
  auto config = this->config();
  if (device && config) config->publishCommandWithDeviceInfo(device, kBaseActiveAllDpQueryCommand, {}, nullptr, nullptr);
}

void VanyxBLEBaseNewActive::notifyDelegate() {
  auto receiver = delegate();
  if (!receiver) {
    logStep("notify Delegate failed");
    running_.store(false);
    return;
  }
  const uint64_t attempt = attemptNumber_.load();
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  delayed_.perform("active.notify", secondsToDuration(kBaseActiveNotifyDelaySeconds), [weakSelf, attempt] {
    auto self = weakSelf.lock();
    if (!self || attempt != self->attemptNumber_.load() || !self->running_.exchange(false)) return;
    if (self->hasRetry_.load()) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[BLE RETRY] === BLE RETRY SUCCESS === ");
    }
    const Value record = self->device();
    if (auto receiver = self->delegate()) {
      receiver->activeManagerDidActiveSuccess(*self, self->deviceInfo(), record, std::nullopt);
    }
    VanyxSuccessID success;
    {
      std::lock_guard lock(self->activeStateMutex_);
      success = self->successBlock_;
    }
    if (success) success(record);
  });
}

// ---- overall time-out ----

void VanyxBLEBaseNewActive::armTimeout() {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  delayed_.cancel(kBaseActiveTimeoutKey);
  delayed_.perform(kBaseActiveTimeoutKey, secondsToDuration(kVanyxBLEActiveTimeoutSeconds), [weakSelf] {
    if (auto self = weakSelf.lock()) self->onActiveTimeOut();
  });
}

void VanyxBLEBaseNewActive::cancelTimeout() { delayed_.cancel(kBaseActiveTimeoutKey); }

}  // namespace vanyx
