#include "ble/session/pairing/secret_new_active.h"

#include <cmath>
#include <cstdio>

#include "ble/frame/ble_utils.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/secret_new_config.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

constexpr std::string_view kSecretActiveType = "ble_config_ble_security";
constexpr std::string_view kSecretActiveDevcertType = "ble_config_ble_devcert";
constexpr uint32_t kSecretActiveExtModuleBit = 4;
constexpr uint32_t kSecretActiveCertEncryptMode = 4;
constexpr size_t kSecretActiveAuthKeyOffset = 8;
constexpr size_t kSecretActiveAuthKeyLength = 16;

bool secretActiveExtModuleSupported(const VanyxBLEDeviceFields& fields) {
  return vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kSecretActiveExtModuleBit, fields.bleCapability);
}

std::string secretActiveMillis(double seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", seconds);
  return text;
}

}  // namespace

std::shared_ptr<VanyxBLESecretNewActive> VanyxBLESecretNewActive::create() {
  std::shared_ptr<VanyxBLESecretNewActive> manager(new VanyxBLESecretNewActive());
  manager->observeBluetoothClose();
  return manager;
}

std::vector<VanyxBLEBaseNewActive::Step> VanyxBLESecretNewActive::hookProcess(const StepOps& ops) {
  return {ops.getEncKeyOP,  ops.startConnectOP, ops.getDevInfoOP,       ops.handleChipOP,      ops.reg2ServerOP,
          ops.activeDeviceOP, ops.syncDeviceOP, ops.queryFittingInfoOP, ops.activeExtModuleOP, ops.notifyOP};
}

void VanyxBLESecretNewActive::preActiveConfig() {
  auto device = deviceInfo();
  if (!device) return;
  const auto fields = device->fields();
  const auto advModel = fields.advModel;
  if (advModel && (!VanyxBLEUtils::containVisiableString(advModel->uuid.value_or("")) ||
                   !VanyxBLEUtils::containVisiableString(advModel->productId.value_or("")))) {
    return;
  }
  const double now = Clock::wallSecondsSince1970();
  const double millis = std::floor(now * 1000);
  const std::string pairID = "pairID_" + secretActiveMillis(millis);
  setPairID(pairID);
  Value attributes{{"type", std::string(kSecretActiveType)},
                   {"uuid", fields.uuid},
                   {"pid", fields.pid},
                   {"bleV2Crpt", fields.isSupportV2Secret ? 1 : 0},
                   {"token", pairID},
                   {"lastScanTime", fields.peripheral ? fields.peripheral->lastScanTime() : int64_t{0}},
                   {"beginTime", static_cast<int64_t>(millis)}};
  updateLogEventService([&](VanyxBLELogEventService& record) {
    record.pairID = pairID;
    record.type = std::string(kSecretActiveType);
  });
  auto handler = handlerDelegate();
  if (handler) {
    // The product id joins the start event when the cloud knows it; the steps do not wait for it.
    handler->queryDeviceProductInfo(
        fields.uuid, fields.pid,
        [attributes](const Value& product) {
          Value withProduct = attributes;
          if (product.is_object() && product.contains("productId") && product["productId"].is_string() &&
              !product["productId"].get<std::string>().empty()) {
            withProduct["productId"] = product["productId"];
          }
          VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveStartEvent, withProduct);
        },
        [attributes](const VanyxError&) { VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveStartEvent, attributes); });
  } else {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveStartEvent, attributes);
  }
  if (advModel && advModel->encryptMode == kSecretActiveCertEncryptMode && advModel->certCheck) {
    updateLogEventService([](VanyxBLELogEventService& record) { record.type = std::string(kSecretActiveDevcertType); });
  }
}

void VanyxBLESecretNewActive::configCryptology(const Value& result) {
  auto device = deviceInfo();
  auto config = device ? device->configManager() : nullptr;
  auto codec = config ? config->cryptologyManager() : nullptr;
  if (!codec) return;
  auto text = [&](const char* key) {
    return result.is_object() && result.contains(key) && result[key].is_string() ? result[key].get<std::string>()
                                                                                  : std::string();
  };
  codec->setSecretKey1(text("encryptedAuthKey"));
  codec->setSecretKey1IVString(text("random"));
}

std::optional<std::string> VanyxBLESecretNewActive::registrationAuthKey(const VanyxBLESecurityDevInfo& reply) {
  if (!reply.authKey || reply.authKey->empty()) return std::nullopt;
  if (reply.isSupportRegisterKey) return reply.authKey;
  const std::string digest = vanyxsdk_md5String(vanyxsdk_dataFromHexString(*reply.authKey));
  return digest.substr(kSecretActiveAuthKeyOffset, kSecretActiveAuthKeyLength);
}

std::string VanyxBLESecretNewActive::registrationMac(const VanyxBLESecurityDevInfo& reply,
                                                     const VanyxBLEDeviceFields& fields) {
  std::string mac;
  if (reply.bleMac && !reply.bleMac->empty()) mac = *reply.bleMac;
  if (fields.IDType == 1) mac = fields.mac;
  return mac;
}

Value VanyxBLESecretNewActive::registrationOptions(const VanyxBLESecurityDevInfo& reply,
                                                   const VanyxBLEDeviceFields& fields) {
  Value options = Value::object();
  if (!fields.mcuSv.empty() && fields.mcuSv != "0.0.0") options["mcuVer"] = fields.mcuSv;
  options["generateBeaconKey"] = reply.isSupportBeaconkey;
  if (secretActiveExtModuleSupported(fields)) options["em"] = 1;
  if (reply.channel_modules.is_array() && !reply.channel_modules.empty()) {
    options["modules"] = reply.channel_modules.dump(2);
  }
  if (reply.isSupportFitting) options["fittingEnable"] = true;
  if (fields.isRoaming) options["roam"] = 1;
  if (fields.isSupportMasterSlaveDevice) options["followerEnable"] = true;
  return options;
}

void VanyxBLESecretNewActive::registerToServer() {
  auto queue = openRegistrationStep();
  if (!queue) return;
  const int64_t index = logIndex();
  auto device = deviceInfo();
  const auto reply = securityDevInfo();
  const auto authKey = reply ? registrationAuthKey(*reply) : std::nullopt;
  if (!device || !authKey) {
    // No key to register with: the attempt ends with its time-out.
    cancelActive();
    return;
  }
  const auto fields = device->fields();
  if (reply->devId) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewActive Active ==> devId get from localCache {}",
               *reply->devId);
  }
  auto handler = handlerDelegate();
  if (!handler) return;  // held until the time-out
  std::weak_ptr<VanyxBLESecretNewActive> weakSelf = std::static_pointer_cast<VanyxBLESecretNewActive>(shared_from_this());
  handler->registerToServe(
      fields.uuid, reply->devId.value_or(""), *authKey, fields.pid, reply->pv.value_or(""), reply->sv.value_or(""),
      registrationMac(*reply, fields), reply->isSupportRegisterKey,
      fields.businessType == kVanyxBLEBusinessTypeMultiUser, registrationOptions(*reply, fields),
      [weakSelf, queue, index](const Value& result) {
        auto self = weakSelf.lock();
        if (!self || !self->keepRegistrationResult(queue, result)) return;
        if (result.is_object() && result.contains("errorCode") && !result["errorCode"].is_null()) {
          self->activeSuccessError(self->deviceInfo(), result);
          self->cancelQueue(queue);
          return;
        }
        self->logStep(stepText(index, "register 2 server success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        if (auto self = weakSelf.lock()) {
          self->registrationFailed(queue, error, stepText(index, "register 2 server failed, " + error.message));
        }
      });
}

void VanyxBLESecretNewActive::queryFittingInfo() {
  auto device = deviceInfo();
  if (!device || !device->fields().isSupportFitting) return;
  logStep(stepText(logIndex(), "query fitting info"));
  if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config())) {
    secret->queryFittingInfo(device, false, nullptr, nullptr);
  }
}

void VanyxBLESecretNewActive::activateExtModule() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex();
  logStep(stepText(index, "start activate extended module"));
  if (isTimeout()) {
    cancelQueue(queue);
    return;
  }
  auto device = deviceInfo();
  const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
  if (!secretActiveExtModuleSupported(fields)) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
               "[VanyxBExtModuleActivate] ble capability does not support extended modules. uuid:{} index:{}",
               fields.uuid, index);
    resumeOrCancel(queue);
    return;
  }
  auto handler = handlerDelegate();
  if (!handler) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
               "[VanyxBExtModuleActivate] The handlerDelegate failed to respond to the extended module activation "
               "interface. uuid:{} index:{}",
               fields.uuid, index);
    resumeOrCancel(queue);
    return;
  }
  std::weak_ptr<VanyxBLESecretNewActive> weakSelf = std::static_pointer_cast<VanyxBLESecretNewActive>(shared_from_this());
  const std::string uuid = fields.uuid;
  // A module that fails to activate never fails the pairing.
  // The module's road finds the device in the device cache, which the sync step before this one fills
  // through the cache's queue: it starts once that write is in, from the main queue as a host's call would.
  auto activate = [handler, devId = fields.devId, weakSelf, queue, uuid, index] {
    handler->activateExtendedModule(
        devId, true,
        [weakSelf, queue, uuid, index] {
          auto self = weakSelf.lock();
          if (!self) return;
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
                     "[VanyxBExtModuleActivate] extended module activated successfully. uuid:{} index:{}", uuid, index);
          self->resumeOrCancel(queue);
        },
        [weakSelf, queue, index](const VanyxError& error) {
          auto self = weakSelf.lock();
          if (!self) return;
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, " {}、failed to activate extended module, {}", index, error.message);
          self->resumeOrCancel(queue);
        });
  };
  VanyxCoreCacheService::sharedInstance().afterQueuedWrites(
      [activate = std::move(activate)] { vanyxsdk_dispatch_async_on_main_thread(activate); });
}

}  // namespace vanyx
