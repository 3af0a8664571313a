#include "ble/session/pairing/dual_base_new_active.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/active_ble_params.h"
#include "ble/session/base_new_config.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {

namespace {

constexpr uint64_t kDualBaseKeyTypePairing = 1;
constexpr double kDualBaseRoomWaitSeconds = 0.2;
// The activation key of a device without a registered key: this part of the MD5 text of its key.
constexpr size_t kDualBaseAuthKeyOffset = 8;
constexpr size_t kDualBaseAuthKeyLength = 16;

std::string dualBaseText(const Value& dict, const char* key) {
  return dict.is_object() && dict.contains(key) && dict[key].is_string() ? dict[key].get<std::string>() : std::string();
}

std::optional<std::string> dualBaseOptionalText(const Value& dict, const char* key) {
  if (dict.is_object() && dict.contains(key) && dict[key].is_string()) return dict[key].get<std::string>();
  return std::nullopt;
}

}  // namespace

void VanyxBLEDualBaseNewActive::execDualActiveSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  {
    std::lock_guard lock(dualMutex_);
    dualSuccess_ = success;
    dualFailure_ = failure;
  }
  // The base's failure path (connect and device-information steps) reports to the same failure block.
  setResultBlocks(nullptr, std::move(failure));
  execStepsOfDevice(dualDevice());
}

VanyxBLEDevicePtr VanyxBLEDualBaseNewActive::dualDevice() const {
  std::lock_guard lock(dualMutex_);
  return dualDevice_.lock();
}

void VanyxBLEDualBaseNewActive::setDualDevice(const VanyxBLEDevicePtr& device) {
  std::lock_guard lock(dualMutex_);
  dualDevice_ = device;
}

VanyxSuccessID VanyxBLEDualBaseNewActive::dualSuccess() const {
  std::lock_guard lock(dualMutex_);
  return dualSuccess_;
}

VanyxFailureError VanyxBLEDualBaseNewActive::dualFailure() const {
  std::lock_guard lock(dualMutex_);
  return dualFailure_;
}

std::vector<VanyxBLEBaseNewActive::Step> VanyxBLEDualBaseNewActive::hookProcess(const StepOps& ops) {
  return {ops.getEncKeyOP, ops.startConnectOP, ops.getDevInfoOP, ops.activeDeviceOP};
}

bool VanyxBLEDualBaseNewActive::waitForRoom(const std::string& uuid, std::function<void()> retry) {
  if (!VanyxBLEStatusHandler::sharedInstance().handleConnectedDevices(uuid)) return false;
  // Each round has one more device disconnected, so the wait ends.
  roomWait_.perform("dual.room", secondsToDuration(kDualBaseRoomWaitSeconds), std::move(retry));
  return true;
}

bool VanyxBLEDualBaseNewActive::openPreActive(const VanyxBLEDevicePtr& device, const VanyxFailureError& failure,
                                              std::function<void()> restart) {
  if (!device) {
    if (failure) failureError(failure, BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return false;
  }
  setDualDevice(device);
  if (waitForRoom(device->uuid(), std::move(restart))) return false;
  // A flag left by an earlier run's cancel would stop this run's steps without a report.
  setIsTimeout(false);
  return true;
}

VanyxError VanyxBLEDualBaseNewActive::credentialDeliveryError(const VanyxBLEDevicePtr& device, int64_t code,
                                                              const char* message) {
  const auto fields = device->fields();
  const bool connected =
      fields.peripheral && fields.peripheral->isConnected() && device->state() == VanyxBLEDeviceStateConnected;
  if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
  return BLEError::errorUpdateUserInfo(Value{{"isBLEConnected", connected}}, BLEError::errorWithErrorCode(code, message));
}

void VanyxBLEDualBaseNewActive::prepareWifiInfoPayload(const VanyxBLEDevicePtr& device, const std::string& ssid,
                                                       const std::string& passwd, const std::string& token,
                                                       std::function<void(const Bytes&)> send,
                                                       std::function<void()> fetchFailed) {
  const auto fields = device->fields();
  if (!fields.isSecurityLevelDevice) return send(vanyxDualModeWifiInfoPayload(ssid, passwd, token, std::nullopt));
  // A security-level device also gets its level's key information, from the registry or else the cloud.
  const Value level = fields.slValue;
  const std::string key = level.is_number_unsigned() || level.is_number_integer() ? std::to_string(level.get<int64_t>())
                                                                                   : std::string();
  if (auto info = VanyxBLEStatusService::sharedInstance().getPskSecurityConfigInfoWithKey(key)) {
    return send(vanyxDualModeWifiInfoPayload(ssid, passwd, token, *info));
  }
  auto handler = handlerDelegate();
  if (!handler) return fetchFailed();
  handler->transferPSKInfoWithSL(
      level,
      [ssid, passwd, token, send = std::move(send)](const Value& info) {
        send(vanyxDualModeWifiInfoPayload(ssid, passwd, token, info));
      },
      [fetchFailed = std::move(fetchFailed)](const VanyxError&) { fetchFailed(); });
}

void VanyxBLEDualBaseNewActive::connectToDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  if (!device) {
    if (failure) failure(BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  if (device->state() == VanyxBLEDeviceStateConnected) {
    if (success) success();
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  if (waitForRoom(device->uuid(), [weakSelf, device, success, failure] {
        if (auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakSelf.lock())) {
          self->connectToDevice(device, success, failure);
        }
      })) {
    return;
  }
  auto manager = device->activeManager();
  if (!manager) {
    if (failure) failure(BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  manager->startPreActiveWithDevice(
      device, [success](const Value&) {
        if (success) success();
      },
      failure);
}

void VanyxBLEDualBaseNewActive::failureError(VanyxFailureError block, const VanyxError& error) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakSelf = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weakSelf, block = std::move(block), error] {
    if (block) block(error);
    if (auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakSelf.lock())) self->performs_.cancelAll();
  });
}

void VanyxBLEDualBaseNewActive::activeFailActionWithError(const VanyxError& error) {
  disconnectSession();
  finishAttempt();
  failureError(dualFailure(), error);
  logStep(stepText(logIndex(), "active device failed, " + error.message));
  cancelQueue(currentQueue());
}

std::optional<std::string> VanyxBLEDualBaseNewActive::dualDeviceAuthKey(const std::optional<std::string>& authKey,
                                                                        bool isSupportRegisterKey) {
  if (!authKey || authKey->empty()) return std::nullopt;
  if (isSupportRegisterKey) return authKey;
  return vanyxsdk_md5String(vanyxsdk_dataFromHexString(*authKey)).substr(kDualBaseAuthKeyOffset, kDualBaseAuthKeyLength);
}

std::optional<std::string> VanyxBLEDualBaseNewActive::activationAuthKey() const {
  if (auto reply = securityDevInfo()) return dualDeviceAuthKey(reply->authKey, reply->isSupportRegisterKey);
  // The Classic and Plus replies know no registered key.
  if (auto reply = baseDevInfo()) return dualDeviceAuthKey(reply->authKey, false);
  return std::nullopt;
}

void VanyxBLEDualBaseNewActive::fetchEncryptionKey() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex();
  logStep(stepText(index, "start fetch encryptionKey"));
  auto handler = handlerDelegate();
  auto device = deviceInfo();
  if (!handler || !device) {
    logStep(stepText(index, "fetch encryptionKey failed"));
    finishAttempt();
    cancelQueue(queue);
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  handler->transEncKeyWithAdvModel(
      device->fields().advModel, kDualBaseKeyTypePairing,
      [weakBase, queue, index](const Value& result) {
        auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakBase.lock());
        if (!self) return;
        auto device = self->deviceInfo();
        if (queue != self->currentQueue() || !device) {
          self->cancelQueue(queue);
          return;
        }
        const auto known = activeSuccessErrorTable();
        const std::string code = dualBaseText(result, "errorCode");
        if (!code.empty() && known.contains(code)) {
          Value answer = result;
          answer["uuid"] = device->uuid();
          self->finishAttempt();
          self->keyAnsweredBindError(answer);
          self->cancelQueue(queue);
          return;
        }
        self->willUseEncryptionKey();
        self->configCryptology(result);
        self->logStep(stepText(index, "fetch encryptionKey success"));
        self->resumeOrCancel(queue);
      },
      [weakBase, queue, index](const VanyxError& error) {
        auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakBase.lock());
        if (!self) return;
        self->finishAttempt();
        self->failureError(self->dualFailure(), BLEError::vanyxsdk_BLEErrorWithErrorCode(109));
        self->logStep(stepText(index, "fetch encryptionKey failed, " + error.message));
        self->cancelQueue(queue);
      });
}

void VanyxBLEDualBaseNewActive::configCryptology(const Value& result) {
  auto device = deviceInfo();
  auto config = device ? device->configManager() : nullptr;
  if (auto codec = config ? config->cryptologyManager() : nullptr) {
    codec->setSecretKey1(dualBaseText(result, "encryptedAuthKey"));
    codec->setSecretKey1IVString(dualBaseText(result, "random"));
  }
}

void VanyxBLEDualBaseNewActive::keyAnsweredBindError(const Value& answerWithUuid) {
  auto success = dualSuccess();
  if (!success) return;
  success(answerWithUuid);
  leaveBoundDevice(answerWithUuid);
}

void VanyxBLEDualBaseNewActive::leaveBoundDevice(const Value& answerWithUuid) {
  disconnectSession();
  performs_.cancelAll();
  const auto known = activeSuccessErrorTable();
  const auto& entry = known[dualBaseText(answerWithUuid, "errorCode")];
  logEventStepWithError(BLEError::errorWithErrorCode(entry["code"].get<int64_t>(), entry["msg"].get<std::string>()));
}

void VanyxBLEDualBaseNewActive::activationSucceeded() {
  auto success = dualSuccess();
  if (success) {
    success(nullptr);
  } else if (auto device = deviceInfo()) {
    VanyxBLEStatusService::sharedInstance().removeReconnectDeviceWithKey(device->uuid());
  }
}

void VanyxBLEDualBaseNewActive::activationFailed(const VanyxError& error) { activeFailActionWithError(error); }

void VanyxBLEDualBaseNewActive::doActiveDevice() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex();
  logStep(stepText(index, "start active device"));
  auto device = deviceInfo();
  const auto key = activationAuthKey();
  if (!key || !device) {
    // Without a key the device cannot be activated; waiting would hold the steps until the caller gives up.
    activeFailActionWithError(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair));
    return;
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretDualModeActive ==> get device authkey from device {}",
             vanyxsdk_redactSecret(*key));
  if (storesActivationAuthKey()) device->updateFields([&](VanyxBLEDeviceFields& f) { f.authKey = *key; });
  const Value result = regRes();
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  vanyxsdk_dispatch_async_on_default_global_thread([weakBase, queue, index, result] {
    auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakBase.lock());
    if (!self) return;
    auto device = self->deviceInfo();
    auto config = self->config();
    if (!device || !config) return;
    device->updateFields([](VanyxBLEDeviceFields& f) {
      if (!f.isSupportV2Secret) f.bondState = false;
    });
    const std::string uuid = device->uuid();
    if (uuid.empty()) {
      self->activeFailActionWithError(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair));
      self->resumeOrCancel(queue);
      return;
    }
    config->setHandlerDelegate(self->handlerDelegate());
    VanyxSmartActiveBLEParams params;
    params.deviceInfo = device;
    params.uuid = uuid;
    params.devId = self->activationDevId(uuid);
    params.pwd = self->activationPwd();
    params.beaconkey = "";
    params.localKey = dualBaseOptionalText(result, "localKey");
    params.secretKey = dualBaseOptionalText(result, "secKey");
    params.sign = dualBaseOptionalText(result, "sign");
    params.needAllDp = false;
    params.needUpdate = false;
    config->activeBLEWithParams(
        params,
        [weakBase, queue, index] {
          auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakBase.lock());
          if (!self || queue != self->currentQueue()) return;
          self->finishAttempt();
          self->activationSucceeded();
          self->logStep(stepText(index, "active device success"));
          self->resumeOrCancel(queue);
        },
        [weakBase, queue](const VanyxError& error) {
          auto self = std::dynamic_pointer_cast<VanyxBLEDualBaseNewActive>(weakBase.lock());
          if (!self || queue != self->currentQueue()) return;
          self->activationFailed(error);
          self->resumeOrCancel(queue);
        });
  });
}

}  // namespace vanyx
