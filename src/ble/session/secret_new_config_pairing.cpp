// The Security pairing exchange: device information (and the checks and keys it brings), the wait for link
// encryption that some devices demand, the advanced secret key of unbound devices, and the pair request in its
// three layouts by protocol version.
#include <algorithm>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/core/active_protocols.h"
#include "ble/session/secret_new_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {

namespace {

constexpr double kSecretPairCommandSeconds = 10.0;
constexpr double kSecretDevInfoSeconds = 10.0;
constexpr size_t kSecretIdentityBlock = 44;
constexpr size_t kSecretKeyBlockEmpty = 36;
constexpr size_t kSecretPwdPrefix = 6;
constexpr uint32_t kSecretStructDpBit = 19;
constexpr const char* kSecretPairingAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

double secretPairingNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  try {
    return std::stod(*text);
  } catch (...) {
    return 0;
  }
}

std::optional<std::string> secretPairingPwdPrefix(const std::string& pwd) {
  if (pwd.size() < kSecretPwdPrefix) return std::nullopt;
  return pwd.substr(0, kSecretPwdPrefix);
}

void secretPairingAppend(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

bool secretPairingIsDualModeType(const VanyxBLEDeviceFields& fields) {
  const int64_t type = fields.advModel ? fields.advModel->bleType : 0;
  return type == VanyxBLETypeClassicDualMode || type == VanyxBLETypeSecurityDualMode6 ||
         type == VanyxBLETypeSecurityDualMode7 || type == VanyxBLETypeSecurityDualMode11;
}

}  // namespace

Bytes VanyxBLESecretNewConfig::handlePairingUUID(const std::string& uuid) {
  if (uuid.size() != 20) return Bytes(uuid.begin(), uuid.end());
  // 20 characters of 6 bits each, first character in the highest bits: 120 bits, 15 bytes, then FF.
  Bytes out(15, 0);
  size_t bit = 0;
  for (char c : uuid) {
    const char* at = std::strchr(kSecretPairingAlphabet, c);
    const uint32_t value = (at && c) ? static_cast<uint32_t>(at - kSecretPairingAlphabet) : 0;
    for (int i = 5; i >= 0; --i, ++bit) {
      if ((value >> i) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  out.push_back(0xFF);
  return out;
}

std::string VanyxBLESecretNewConfig::secretKeyEncrypyMD5(const std::string& hex) {
  return vanyxsdk_md5String(vanyxsdk_dataFromHexString(hex));
}

void VanyxBLESecretNewConfig::_addAppFlag(uint16_t* flags, bool enable, uint32_t bit) {
  if (flags && enable && bit < 16) *flags = static_cast<uint16_t>(*flags | (1u << bit));
}

std::optional<Bytes> VanyxBLESecretNewConfig::handlePairRequestDataWithPV(
    const std::string& pv, const std::optional<std::string>& pwd, const std::optional<std::string>& devId,
    const std::string& uuid, const std::optional<std::string>& beaconkey, const std::optional<std::string>& localKey,
    const std::optional<std::string>& secKey, const std::optional<std::string>& sign, const std::string& bleCapability,
    bool* tooLong) {
  if (tooLong) *tooLong = false;
  if (pv.empty() || uuid.empty()) return std::nullopt;
  const double version = secretPairingNumber(pv);
  Bytes identity = handlePairingUUID(uuid);
  if (pwd) secretPairingAppend(identity, *pwd);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
             "VanyxBLESecretNewConfig ==> bind status devId {} pv:{},pwd:{},localKey:{},seckey:{},sign:{}",
             devId.value_or(""), pv, vanyxsdk_redactSecret(pwd.value_or("")), vanyxsdk_redactSecret(localKey.value_or("")),
             vanyxsdk_redactSecret(secKey.value_or("")), vanyxsdk_redactSecret(sign.value_or("")));
  const bool layout1 = version >= 4.1;
  const bool layout2 = version >= 3.0 && version <= 4.0;
  if (!layout1 && !layout2) return identity;
  if (devId) secretPairingAppend(identity, *devId);
  if (identity.size() > kSecretIdentityBlock) {
    // Cutting it would bind the device under a truncated identity.
    if (tooLong) *tooLong = true;
    return std::nullopt;
  }
  identity.resize(kSecretIdentityBlock, 0);
  Bytes keyBlock;
  if (localKey) {
    if (localKey->empty()) {
      keyBlock.assign(kSecretKeyBlockEmpty, 0);
    } else {
      secretPairingAppend(keyBlock, *localKey);
      if (secKey) secretPairingAppend(keyBlock, *secKey);
      const Bytes signBytes = vanyxsdk_dataFromHexString(sign.value_or("00000000"));
      keyBlock.insert(keyBlock.end(), signBytes.begin(), signBytes.end());
    }
  }
  Bytes payload = identity;
  if (layout1) {
    const Bytes beacon = beaconkey ? vanyxsdk_dataFromHexString(*beaconkey) : Bytes{};
    payload.push_back(static_cast<uint8_t>(beacon.size()));
    payload.insert(payload.end(), beacon.begin(), beacon.end());
    payload.push_back(0x05);
  }
  payload.insert(payload.end(), keyBlock.begin(), keyBlock.end());
  if (layout1 && version >= 4.8) {
    uint16_t flags = 0;
    _addAppFlag(&flags, vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kSecretStructDpBit, bleCapability), 0);
    if (flags) {
      payload.push_back(2);
      payload.push_back(static_cast<uint8_t>(flags >> 8));
      payload.push_back(static_cast<uint8_t>(flags));
    } else {
      payload.push_back(0);
    }
  }
  return payload;
}

void VanyxBLESecretNewConfig::getDevInfo(const VanyxBLEDevicePtr& device, VanyxBLESecurityDevInfoSuccess success,
                                         VanyxFailureError failure) {
  if (!device) {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  Bytes request;
  if (fields.bleProtocolV >= 4) {
    request = {static_cast<uint8_t>(fields.maxMtuLen >> 8), static_cast<uint8_t>(fields.maxMtuLen)};
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakBase = shared_from_this();
  publishCommandWithDeviceInfo(
      device, kVanyxBLECommandDeviceInfo, request, kSecretDevInfoSeconds, true,
      [weakBase, weakDevice = std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device), success, failure](const Bytes& answer) {
        auto self = std::static_pointer_cast<VanyxBLESecretNewConfig>(weakBase.lock());
        auto device = weakDevice.lock();
        if (!self || !device) return;
        const VanyxBLESecurityDevInfo reply = VanyxBLEDevInfoInterpreter::getSecurityDevInfo(vanyxsdk_hexString(answer));
        auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(self->cryptologyManager());
        const bool history = codec && codec->isHistoryConnectProcess();
        const auto now = device->fields();
        if (!secretPairingIsDualModeType(now) && !history &&
            (reply.isSupportV2Secret != now.isSupportV2Secret || reply.isExecutedV2Secret != now.isExecutedV2Secret)) {
          self->disconnectWithDeviceInfo(device, nullptr, nullptr);
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule,
                     "[blecore] -- uuid:{} -- devid:{} disconnect because devinfo isSupportV2:{},isExecutedV2:{} "
                     "deviceInfo isSupportV2:{},isExecutedV2:{}",
                     now.uuid, now.devId, reply.isSupportV2Secret, reply.isExecutedV2Secret, now.isSupportV2Secret,
                     now.isExecutedV2Secret);
          if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(115, "THE_BLE_SECRET_ERROR"));
          return;
        }
        if (codec) codec->setDeviceSrand(reply.srand.value_or(""));
        device->updateFields([&](VanyxBLEDeviceFields& f) {
          f.encryptType = 1;
          f.bondState = reply.bond;
          f.certCheck = reply.certCheck;
          f.advanceEncrypt = reply.advanceEncrypt;
          f.pv = reply.pv.value_or("");
          f.sv = reply.sv.value_or("");
          f.sv2 = reply.sv2.value_or("");
          f.use_sv2 = reply.use_sv2;
          f.dv = reply.dv.value_or("");
          f.dv2 = reply.dv2.value_or("");
          f.use_dv2 = reply.use_dv2;
          f.mcuSv = reply.mcuSv.value_or("");
          f.mcuDv = reply.mcuDv.value_or("");
          f.isSupportPlugPlay = reply.isSupportPlugPlay;
          f.bleMac = reply.bleMac.value_or("");
          f.zigbeeMac = reply.zigbeeMac.value_or("");
          f.channel_modules = reply.channel_modules.is_null() ? Value::array() : reply.channel_modules;
          f.bleCapability = reply.bleCapability.value_or("");
          f.storedPacketMaxSize = reply.storedPacketMaxSize > 0 ? static_cast<uint64_t>(reply.storedPacketMaxSize) : 0;
          f.isSupportBeaconkey = reply.isSupportBeaconkey;
          f.isLinkEncrypt = reply.isLinkEncrypt;
          f.isForceLinkDevice = reply.isForceLinkDevice;
          f.isSecurityLevelDevice = reply.isSecurityLevelDevice;
          f.slValue = reply.slValue ? Value(*reply.slValue) : Value();
          f.isSupportQueryWifiList = reply.isSupportQueryWifiList;
          f.isSupportUploadDeviceLog = reply.isSupportUploadDeviceLog;
          f.isSupportReportConfigState = reply.isSupportReportConfigState;
          f.isSupportFitting = reply.isSupportFitting;
          f.isSupportMasterSlaveDevice = reply.isSupportMasterSlaveDevice;
          f.bootOTASupport = reply.bootOTASupport;
          f.bootOTABeing = reply.bootOTABeing;
        });
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
                   "VanyxBLESecretConfig Config ==> Get Dev Info Command, devId : {}, isSupportPlugPlay {}, bondState {}, "
                   "bleCapability {}",
                   reply.devId.value_or(""), reply.isSupportPlugPlay, reply.bond, reply.bleCapability.value_or(""));
        if (vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kSecretStructDpBit, reply.bleCapability.value_or(""))) {
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretConfig Config ==> support struct dp");
        }
        if (codec) {
          if (!reply.isSupportRegisterKey) {
            codec->setSecretKey1(vanyxsdk_md5String(vanyxsdk_dataFromHexString(reply.authKey.value_or(""))));
          }
          codec->setSecretKey2(secretKeyEncrypyMD5(codec->secretKey1() + reply.srand.value_or("")));
          codec->setSrand(reply.srand);
        }
        self->waitLinkResult(reply, device, success, failure);
      },
      failure);
}

void VanyxBLESecretNewConfig::waitLinkResult(const VanyxBLESecurityDevInfo& reply, const VanyxBLEDevicePtr& device,
                                             VanyxBLESecurityDevInfoSuccess success, VanyxFailureError) {
  VanyxBLESecurityDevInfo answered = reply;
  if (secretPairingNumber(reply.pv) >= 4.4 && reply.isForceLinkDevice && !reply.isLinkEncrypt) {
    std::lock_guard lock(secretMutex_);
    // A report that came in before the reply was read must not be lost: the wait would then never end.
    if (!linkEncryptReported_) {
      securityDevInfo_ = reply;
      linkSuccessBlock_ = std::move(success);
      return;
    }
    answered.isLinkEncrypt = true;
  }
  if (answered.isLinkEncrypt && device) device->updateFields([](VanyxBLEDeviceFields& f) { f.isLinkEncrypt = true; });
  if (success) success(answered);
}

void VanyxBLESecretNewConfig::handleDeviceLinkEncryptState(bool encrypted) {
  if (auto device = deviceInfo()) device->updateFields([&](VanyxBLEDeviceFields& f) { f.isLinkEncrypt = encrypted; });
  VanyxBLESecurityDevInfoSuccess parked;
  VanyxBLESecurityDevInfo reply;
  {
    std::lock_guard lock(secretMutex_);
    linkEncryptReported_ = encrypted;
    if (securityDevInfo_) securityDevInfo_->isLinkEncrypt = encrypted;
    if (encrypted && linkSuccessBlock_ && securityDevInfo_) {
      parked = std::exchange(linkSuccessBlock_, nullptr);
      reply = *securityDevInfo_;
    }
  }
  if (parked) parked(reply);
}

void VanyxBLESecretNewConfig::getAdvancedSecretKey(const VanyxBLEDevicePtr& device, VanyxBLEStringSuccess success,
                                                   VanyxFailureError failure) {
  auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(cryptologyManager());
  if (codec && !codec->secretKey2().empty() && device && device->fields().encryptType == 1) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> secretKey2 {}",
               vanyxsdk_redactSecret(codec->secretKey2()));
    if (success) success(codec->secretKey2());
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakBase = shared_from_this();
  getDevInfo(
      device,
      [weakBase, success](const VanyxBLESecurityDevInfo& reply) {
        auto self = weakBase.lock();
        auto codec = self ? std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(self->cryptologyManager()) : nullptr;
        if (!codec) return;
        codec->setSecretKey2(secretKeyEncrypyMD5(codec->secretKey1() + reply.srand.value_or("")));
        if (success) success(codec->secretKey2());
      },
      failure);
}

void VanyxBLESecretNewConfig::sendPairRequest(const VanyxSmartActiveBLEParams& params, const Bytes& payload, bool bound,
                                              VanyxSuccessHandler success,
                                              std::function<void(const std::optional<VanyxError>&)> failure) {
  auto device = params.deviceInfo;
  auto config = device->configManager();
  if (!config) config = shared_from_this();
  std::weak_ptr<VanyxBLEBaseNewConfig> weakBase = shared_from_this();
  auto record = [weakBase, bound](const VanyxError& error) {
    auto self = weakBase.lock();
    if (!self || !bound) return;
    auto event = self->logEventService();
    event->updateLogEventWithError(error);
    event->logEvent();
  };
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLECommandPair, payload, kSecretPairCommandSeconds, true,
      [success, failure, record, bound](const Bytes& answer) {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> {}PAIR_REQ success",
                   bound ? "" : "ACTIVATOR ");
        if (answer == Bytes{0x00} || answer == Bytes{0x02}) {
          if (success) success();
          return;
        }
        // 01 is the device's refusal; any other answer is no acceptance either, and the caller hears why.
        const VanyxError error = BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair);
        if (answer == Bytes{0x01}) record(error);
        if (failure) failure(error);
      },
      [weakBase, weakDevice = std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device), failure, record, bound](
          const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> {}PAIR_REQ failure, {}",
                   bound ? "" : "ACTIVATOR ", error.code);
        record(error);
        if (bound && error.code == VanyxBLEErrorPairTimeout) {
          auto self = weakBase.lock();
          if (self && weakDevice.lock()) self->bleCompatLogWithDeviceInfo(weakDevice.lock(), "ble_pair_timeout");
        }
        if (failure) failure(error);
      });
}

void VanyxBLESecretNewConfig::pairWithActiveParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                                                   std::function<void(const std::optional<VanyxError>&)> failure) {
  auto device = params.deviceInfo;
  auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(cryptologyManager());
  if (!device || !codec) {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  if (device->fields().businessType == 1) {
    if (!params.localKey) VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[blekit] -- deviceInfo localKey = nil");
    const bool bond = params.localKey && *params.localKey == params.pwd;
    device->updateFields([bond](VanyxBLEDeviceFields& f) { f.bondState = bond; });
  }
  const auto fields = device->fields();
  const bool history = codec->isHistoryConnectProcess();
  std::weak_ptr<VanyxBLEBaseNewConfig> weakBase = shared_from_this();
  // A parked continuation (the link-encryption wait) lives in this session: it holds the device weakly.
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  VanyxSmartActiveBLEParams bare = params;
  bare.deviceInfo = nullptr;
  auto tooLongFailure = [failure] {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorPair));
  };

  if (fields.bondState) {
    if (fields.isSupportV2Secret && !history) {
      const std::string secret = params.secretKey.value_or("");
      codec->setSecretKey4(secretKeyEncrypyMD5(vanyxsdk_hexString(Bytes(params.pwd.begin(), params.pwd.end())) +
                                               vanyxsdk_hexString(Bytes(secret.begin(), secret.end()))));
    } else {
      const auto prefix = secretPairingPwdPrefix(params.pwd);
      codec->setSecretKey4(prefix ? vanyxsdk_md5String(*prefix) : std::string());
    }
    codec->setPwd(params.pwd);
    getDevInfo(
        device,
        [weakBase, bare, codec, weakDevice, success, failure, tooLongFailure](const VanyxBLESecurityDevInfo& reply) {
          auto self = std::static_pointer_cast<VanyxBLESecretNewConfig>(weakBase.lock());
          auto device = weakDevice.lock();
          if (!self || !device) return;
          VanyxSmartActiveBLEParams params = bare;
          params.deviceInfo = device;
          codec->setSrand(reply.srand);
          codec->setLocalKey(params.pwd);
          codec->setSecretKey(params.secretKey.value_or(""));
          codec->setSign(params.sign);
          codec->updateSesssionKeyWith(device);
          const std::string devId = reply.devId.value_or(device->fields().devId);
          const bool v2 = reply.isSupportV2Secret && !codec->isHistoryConnectProcess();
          bool tooLong = false;
          const auto payload = handlePairRequestDataWithPV(
              reply.pv.value_or(""), secretPairingPwdPrefix(params.pwd), devId, params.uuid, params.beaconkey,
              v2 ? params.localKey : std::nullopt, v2 ? params.secretKey : std::nullopt, v2 ? params.sign : std::nullopt,
              reply.bleCapability.value_or(""), &tooLong);
          if (!payload) {
            tooLongFailure();
            return;
          }
          auto handler = self->handlerDelegate();
          if (!handler) {
            if (failure) failure(VanyxError("com.ble.www", 126, "VANYX_BLE_CHIP_DEVICE_FAILURE"));
            return;
          }
          handler->validateBLEBeaconCapability(device);
          handler->handleChipEncrypt(
              device,
              [weakBase, weakDevice, bare, payload, success, failure] {
                auto self = std::static_pointer_cast<VanyxBLESecretNewConfig>(weakBase.lock());
                auto device = weakDevice.lock();
                if (!self || !device) return;
                VanyxSmartActiveBLEParams params = bare;
                params.deviceInfo = device;
                self->sendPairRequest(params, *payload, true, success, failure);
              },
              [weakBase, failure](const VanyxError& error) {
                VANYX_LOGW(kVanyxSmartBLECoreKitLogModule,
                           "VanyxBLESecretNewConfig ==> handleChipEncryptWithDevice failure, {}", error.code);
                if (auto self = weakBase.lock()) {
                  auto event = self->logEventService();
                  event->isSuccess = false;
                  event->errorMsg = error.message;
                  event->step = "ble_devcert";
                  event->logEvent();
                }
                if (failure) failure(error);
              });
        },
        [weakBase, failure](const VanyxError& error) {
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> FRM_QRY_DEV_INFO_REQ failure, {}",
                     error.code);
          if (auto self = weakBase.lock()) {
            auto event = self->logEventService();
            event->updateLogEventWithError(error);
            event->logEvent();
          }
          if (failure) failure(error);
        });
    return;
  }

  codec->setPwd(params.pwd);
  codec->setSecretKey(params.secretKey.value_or(""));
  codec->setSign(params.sign);
  codec->updateSesssionKeyWith(device);
  getAdvancedSecretKey(
      device,
      [weakBase, bare, codec, weakDevice, success, failure, tooLongFailure](const std::string& key) {
        auto self = std::static_pointer_cast<VanyxBLESecretNewConfig>(weakBase.lock());
        auto device = weakDevice.lock();
        if (!self || !device) return;
        VanyxSmartActiveBLEParams params = bare;
        params.deviceInfo = device;
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> get SecretKey2 success");
        codec->setSecretKey2(key);
        const auto now = device->fields();
        const bool v2 = now.isSupportV2Secret;
        bool tooLong = false;
        const auto payload = handlePairRequestDataWithPV(
            now.pv, secretPairingPwdPrefix(params.pwd), now.devId, params.uuid, params.beaconkey,
            v2 ? std::optional<std::string>(params.pwd) : std::nullopt, v2 ? params.secretKey : std::nullopt,
            v2 ? params.sign : std::nullopt, now.bleCapability, &tooLong);
        codec->setLocalKey(params.pwd);
        codec->setSecretKey(params.secretKey.value_or(""));
        codec->setSign(params.sign);
        codec->updateSesssionKeyWith(device);
        if (!payload) {
          tooLongFailure();
          return;
        }
        self->sendPairRequest(params, *payload, false, success, failure);
      },
      [failure](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> FRM_QRY_DEV_INFO_REQ failure, {}",
                   error.code);
        if (failure) failure(error);
      });
}

}  // namespace vanyx
