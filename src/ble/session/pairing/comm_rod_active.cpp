#include "ble/session/pairing/comm_rod_active.h"

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_device_error.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/session/base_new_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

constexpr uint64_t kCommRodKeyExchangeType = 0x0020;
constexpr uint64_t kCommRodTransportType = 0x801E;
constexpr uint8_t kCommRodKeyExchangeTag = 0x03;
constexpr double kCommRodKeyExchangeSeconds = 30;
constexpr uint16_t kCommRodMachineKeyType = 7;
constexpr uint16_t kCommRodSchemaCheckType = 8;
constexpr uint16_t kCommRodSchemaSyncType = 9;

std::atomic<size_t> commRodSchemaLimit{64 * 1024};

// The schema text as stored: the app's JSON text, or the device's schema written out.
std::string commRodSchemaText(const Value& schema) {
  if (schema.is_string()) return schema.get<std::string>();
  if (schema.is_null()) return {};
  return schema.dump();
}

}  // namespace

size_t vanyxBLELocalSchemaLimit() { return commRodSchemaLimit.load(); }
void vanyxBLESetLocalSchemaLimit(size_t bytes) { commRodSchemaLimit.store(bytes); }

std::shared_ptr<VanyxBLECommRodActive> VanyxBLECommRodActive::create() {
  std::shared_ptr<VanyxBLECommRodActive> manager(new VanyxBLECommRodActive());
  manager->observeBluetoothClose();
  return manager;
}

Bytes VanyxBLECommRodActive::machineKeyFrame(const std::string& machineKey) {
  Bytes frame{0x00, 0x00, 0x00, static_cast<uint8_t>(kCommRodMachineKeyType)};
  vanyxsdk_appendBytes(frame, machineKey);
  return frame;
}

Bytes VanyxBLECommRodActive::schemaFrame(uint16_t transportType, const Value& schema) {
  Bytes frame{0x00, 0x00, static_cast<uint8_t>(transportType >> 8), static_cast<uint8_t>(transportType)};
  const std::string text = commRodSchemaText(schema);
  if (!text.empty()) {
    const Bytes hash = vanyxsdk_sha256Data(Bytes(text.begin(), text.end()));
    frame.insert(frame.end(), hash.begin(), hash.end());
  }
  return frame;
}

std::optional<std::string> VanyxBLECommRodActive::key6ForDeviceKey(VanyxECDHService& ecdh, const Bytes& deviceKey) {
  // An empty key, one that is no P-256 point, or the phone's own would leave key 6 empty or known to anyone.
  const auto own = ecdh.pubKeyHexData();
  if (deviceKey.empty() || (own && deviceKey == *own)) return std::nullopt;
  const auto secret = ecdh.ecdhWithServerPubKey(deviceKey);
  if (!secret || secret->empty()) return std::nullopt;
  return vanyxsdk_md5String(*secret);
}

std::optional<Value> VanyxBLECommRodActive::parseDeviceSchema(const Bytes& answer) {
  // The schema comes from the device: bounded before it is parsed.
  if (answer.size() > vanyxBLELocalSchemaLimit()) return std::nullopt;
  return vanyxsdk_objectFromJSONData(answer);
}

void VanyxBLECommRodActive::configMachineKey(const std::string& machineKey) {
  std::lock_guard lock(rodMutex_);
  machineKey_ = machineKey;
}

void VanyxBLECommRodActive::configSchema(const std::string& schema) {
  std::lock_guard lock(rodMutex_);
  schema_ = schema;
}

Value VanyxBLECommRodActive::schema() const {
  std::lock_guard lock(rodMutex_);
  return schema_;
}

void VanyxBLECommRodActive::connectDevice(const VanyxBLEDevicePtr& device, VanyxLocalSchemaHandler schemaHandler,
                                          VanyxLocalDeviceSuccess success, VanyxFailureError failure) {
  {
    std::lock_guard lock(rodMutex_);
    schemaHandler_ = std::move(schemaHandler);
    connectedHandler_ = std::move(success);
    connectFailure_ = std::move(failure);
    awaiting_ = Awaiting::nothing;
  }
  startActiveWithDevice(device, handlerDelegate());
}

std::vector<VanyxBLEBaseNewActive::Step> VanyxBLECommRodActive::hookProcess(const StepOps& ops) {
  std::weak_ptr<VanyxBLECommRodActive> weakSelf = std::static_pointer_cast<VanyxBLECommRodActive>(shared_from_this());
  auto own = [&](void (VanyxBLECommRodActive::*body)()) {
    return operationWithTask([weakSelf, body] {
      if (auto self = weakSelf.lock()) ((*self).*body)();
    });
  };
  return {ops.startConnectOP,
          own(&VanyxBLECommRodActive::ecdhKeyExchange),
          own(&VanyxBLECommRodActive::publishMachineKey),
          ops.getDevInfoOP,
          ops.activeDeviceOP,
          own(&VanyxBLECommRodActive::schemaCheck),
          own(&VanyxBLECommRodActive::syncDeviceSchema),
          own(&VanyxBLECommRodActive::connectSuccess)};
}

void VanyxBLECommRodActive::preActiveConfig() {
  // No cloud key step arms the time-out here: it runs from the start, so a silent device ends the attempt.
  armTimeout();
}

void VanyxBLECommRodActive::await(Awaiting what, const std::shared_ptr<OperationQueue>& queue) {
  std::lock_guard lock(rodMutex_);
  awaiting_ = what;
  awaitingQueue_ = queue;
}

std::shared_ptr<OperationQueue> VanyxBLECommRodActive::takeAwaiting(Awaiting what) {
  std::lock_guard lock(rodMutex_);
  if (awaiting_ != what) return nullptr;
  awaiting_ = Awaiting::nothing;
  return awaitingQueue_.lock();
}

void VanyxBLECommRodActive::ecdhKeyExchange() {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> ecdhKeyExchange ");
  auto queue = currentQueue();
  suspendQueue(queue);
  auto device = deviceInfo();
  auto config = this->config();
  const auto publicKey = ecdhService_.pubKeyHexData();
  const VanyxError sendError = BLEError::errorWithErrorCode(205750, "VANYX_SEND_PUBLIC_KEY_FAILURE");
  if (!device || !config || !publicKey) {
    connectFailWithError(sendError);
    cancelQueue(queue);
    return;
  }
  Bytes payload{kCommRodKeyExchangeTag};
  vanyxsdk_appendBytes(payload, *publicKey);
  await(Awaiting::pubKey, queue);
  std::weak_ptr<VanyxBLECommRodActive> weakSelf = std::static_pointer_cast<VanyxBLECommRodActive>(shared_from_this());
  config->publishCommandWithDeviceInfo(
      device, kCommRodKeyExchangeType, payload, kCommRodKeyExchangeSeconds,
      [](const Bytes&) { VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> ecdhKeyExchange success"); },
      [weakSelf, queue, sendError](const VanyxError&) {
        auto self = weakSelf.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> ecdhKeyExchange fail");
        self->takeAwaiting(Awaiting::pubKey);
        self->connectFailWithError(sendError);
        self->cancelQueue(queue);
      });
}

void VanyxBLECommRodActive::receiveDevicePubKey(const Bytes& key) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> receiveDevicePubKey {} bytes", key.size());
  // Only the key exchange in progress takes a key: an unsolicited one cannot replace key 6.
  auto queue = takeAwaiting(Awaiting::pubKey);
  if (!queue) return;
  const auto key6 = key6ForDeviceKey(ecdhService_, key);
  auto device = deviceInfo();
  auto config = device ? device->configManager() : nullptr;
  auto codec = config ? std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(config->cryptologyManager()) : nullptr;
  if (!key6 || !codec) {
    cancelQueue(queue);
    connectFailWithError(BLEError::errorWithErrorCode(205751, "Device pubKey illegal"));
    return;
  }
  codec->setSecretKey6(*key6);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==>  key6 set");
  isLocalConnecting_.store(true);
  resumeOrCancel(queue);
}

void VanyxBLECommRodActive::sendTransport(uint16_t type, const Bytes& frame, int64_t failCode,
                                          const std::string& failText, const std::shared_ptr<OperationQueue>& queue) {
  auto device = deviceInfo();
  auto config = this->config();
  const VanyxError sendError = BLEError::errorWithErrorCode(failCode, failText);
  if (!device || !config) {
    failureError(sendError);
    cancelQueue(queue);
    return;
  }
  std::weak_ptr<VanyxBLECommRodActive> weakSelf = std::static_pointer_cast<VanyxBLECommRodActive>(shared_from_this());
  config->publishCommandWithDeviceInfo(
      device, kCommRodTransportType, frame,
      [type](const Bytes&) {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> transport {} success", type);
      },
      [weakSelf, queue, sendError, type](const VanyxError&) {
        auto self = weakSelf.lock();
        if (!self) return;
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> transport {} fail", type);
        self->failureError(sendError);
        self->cancelQueue(queue);
      });
}

void VanyxBLECommRodActive::publishMachineKey() {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> publishMachineKey ");
  auto queue = currentQueue();
  suspendQueue(queue);
  std::string machineKey;
  {
    std::lock_guard lock(rodMutex_);
    machineKey = machineKey_;
  }
  await(Awaiting::machineKey, queue);
  sendTransport(kCommRodMachineKeyType, machineKeyFrame(machineKey), 205751, "VANYX_SEND_MACHINE_KEY_FAILURE", queue);
}

void VanyxBLECommRodActive::receiveDeviceMachineKeyCheckResult(const Bytes& answer) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> receiveDeviceMachineKeyCheckResult {} bytes",
             answer.size());
  auto queue = takeAwaiting(Awaiting::machineKey);
  if (!queue) return;
  if (answer == Bytes{0x00}) {
    resumeOrCancel(queue);
    return;
  }
  cancelQueue(queue);
  connectFailWithError(BLEError::errorWithErrorCode(205752, "MachineKey Check Fail"));
}

void VanyxBLECommRodActive::doActiveDevice() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex();
  logStep(stepText(index, "start active device"));
  std::weak_ptr<VanyxBLECommRodActive> weakSelf = std::static_pointer_cast<VanyxBLECommRodActive>(shared_from_this());
  // The activation write waits for the device; it runs off the step queue's thread.
  vanyxsdk_dispatch_async_on_default_global_thread([weakSelf, queue, index] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto device = self->deviceInfo();
    auto config = self->config();
    if (!device || !config) {
      self->cancelQueue(queue);
      self->finishWithFailure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair), false);
      return;
    }
    config->setHandlerDelegate(self->handlerDelegate());
    VanyxSmartActiveBLEParams params;
    params.deviceInfo = device;
    params.uuid = device->uuid();
    params.pwd = "";
    params.needAllDp = false;
    params.needUpdate = true;
    device->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = false; });
    config->activeBLEWithParams(
        params,
        [weakSelf, queue, index] {
          auto self = weakSelf.lock();
          if (!self) return;
          self->logStep(stepText(index, "active device success"));
          self->resumeOrCancel(queue);
        },
        [weakSelf, queue, index](const VanyxError& error) {
          auto self = weakSelf.lock();
          if (!self) return;
          self->logStep(stepText(index, "active device failed"));
          self->cancelQueue(queue);
          self->finishWithFailure(error, false);
        });
  });
}

void VanyxBLECommRodActive::schemaCheck() {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> schemaCheck ");
  auto queue = currentQueue();
  suspendQueue(queue);
  await(Awaiting::schemaCheck, queue);
  sendTransport(kCommRodSchemaCheckType, schemaFrame(kCommRodSchemaCheckType, schema()), 205752,
                "VANYX_CHECK_SCHEMA_FAILURE", queue);
}

void VanyxBLECommRodActive::receiveDeviceSchemaCheckResult(const Bytes& answer) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> receiveDeviceSchemaCheckResult {} bytes",
             answer.size());
  auto queue = takeAwaiting(Awaiting::schemaCheck);
  if (!queue) return;
  needSyncSchema_.store(answer != Bytes{0x00});
  resumeOrCancel(queue);
}

void VanyxBLECommRodActive::syncDeviceSchema() {
  auto queue = currentQueue();
  suspendQueue(queue);
  if (!needSyncSchema_.load()) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> no need syncDeviceSchema ");
    resumeOrCancel(queue);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> syncDeviceSchema ");
  await(Awaiting::schema, queue);
  sendTransport(kCommRodSchemaSyncType, schemaFrame(kCommRodSchemaSyncType, schema()), 205753,
                "VANYX_SYNC_SCHEMA_FAILURE", queue);
}

void VanyxBLECommRodActive::receiveDeviceSchema(const Bytes& answer) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> receiveDeviceSchema {} bytes", answer.size());
  auto queue = takeAwaiting(Awaiting::schema);
  if (!queue) return;
  const auto schema = parseDeviceSchema(answer);
  if (!schema) {
    cancelQueue(queue);
    connectFailWithError(BLEError::errorWithErrorCode(205754, "Schema data illegal"));
    return;
  }
  const Value& parsed = *schema;
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "Device schema - :{}", parsed.dump());
  VanyxLocalSchemaHandler handler;
  {
    std::lock_guard lock(rodMutex_);
    schema_ = parsed;
    handler = schemaHandler_;
  }
  if (handler) handler(parsed);
  resumeOrCancel(queue);
}

void VanyxBLECommRodActive::connectSuccess() {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> connectSuccess ");
  auto device = deviceInfo();
  if (!device || !finishAttempt()) return;
  auto localDevice = VanyxSmartBLELocalDevice::create(device);
  device->configSchemaDict(schema());
  VanyxLocalDeviceSuccess success;
  {
    std::lock_guard lock(rodMutex_);
    success = connectedHandler_;
  }
  if (success) success(localDevice);
}

void VanyxBLECommRodActive::failureError(const VanyxError& error) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBLECommRodActive] ==> failure {}", error.code);
  finishWithFailure(error, true);
}

void VanyxBLECommRodActive::connectFailWithError(const VanyxError& error) { finishWithFailure(error, true); }

void VanyxBLECommRodActive::finishWithFailure(const VanyxError& error, bool disconnect) {
  if (!finishAttempt()) return;
  // Frames must not keep going under the key of an attempt that failed.
  isLocalConnecting_.store(false);
  {
    std::lock_guard lock(rodMutex_);
    awaiting_ = Awaiting::nothing;
  }
  if (disconnect) disconnectSession();
  VanyxFailureError failure;
  {
    std::lock_guard lock(rodMutex_);
    failure = connectFailure_;
  }
  if (failure) failure(error);
}

}  // namespace vanyx
