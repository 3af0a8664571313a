/*
 * Drives the BLE half of a Plus pairing and then delivers the Wi-Fi credentials over the same
 * session. The pre-activation feeds the cloud's key answer to the session's codec, draws a login
 * key and leaves the remaining steps to the base class. The credentials send works on the device
 * the base class remembers, so a pre-activation has to come first. It then takes one of two
 * channels, chosen by the device's security level. One mutex guards the token, both blocks and the
 * login key, and it is released before a block or a codec is called.
 */
#include "ble/session/pairing/plus_active.h"

#include <string_view>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"
#include "ble/session/secret_new_config.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

constexpr uint8_t kPlusWifiAccepted = 0x00;
constexpr uint8_t kPlusWifiRefused = 0x01;
// Letters and digits: the login key travels as text in the pair request and its first six characters make
// the session key.
constexpr std::string_view kPlusWifiLoginKeyAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Gives an empty string when the result is no object, the key is absent or its value is no string,
// so an answer such as {"random": 5} yields "" instead of a JSON type exception.
std::string plusWifiText(const Value& result, const char* key) {
  return result.is_object() && result.contains(key) && result[key].is_string() ? result[key].get<std::string>()
                                                                                : std::string();
}

// Null for a missing device, a missing config manager or a codec of another type; callers have to
// check before use.
std::shared_ptr<VanyxBLEBaseCryptology> plusWifiCodec(const VanyxBLEDevicePtr& device) {
  auto config = device ? device->configManager() : nullptr;
  return config ? std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(config->cryptologyManager()) : nullptr;
}

// A login key from the CSPRNG, new for each pre-activation.
std::string plusWifiNewLoginKey() {
  std::string key;
  key.reserve(kVanyxPlusActiveLoginKeyLength);
  for (size_t i = 0; i < kVanyxPlusActiveLoginKeyLength; ++i) {
    // The alphabet has 10 + 26 + 26 = 62 characters, so the bounds passed are 0 and 61, the first
    // and last index.
    key += kPlusWifiLoginKeyAlphabet[static_cast<size_t>(
        vanyxsdk_randomIntBetween(0, static_cast<int64_t>(kPlusWifiLoginKeyAlphabet.size()) - 1))];
  }
  return key;
}

}  // namespace

// The constructor is protected, which rules out std::make_shared. Observation starts only after a
// shared_ptr owns the object, because shared_from_this throws before that.
std::shared_ptr<VanyxBLEPlusActive> VanyxBLEPlusActive::create() {
  std::shared_ptr<VanyxBLEPlusActive> manager(new VanyxBLEPlusActive());
  manager->observeBluetoothClose();
  return manager;
}

// ---- properties ----

std::string VanyxBLEPlusActive::token() const {
  std::lock_guard lock(plusActiveMutex_);
  return token_;
}

void VanyxBLEPlusActive::setToken(std::string token) {
  std::lock_guard lock(plusActiveMutex_);
  token_ = std::move(token);
}

VanyxSuccessID VanyxBLEPlusActive::successBlock() const {
  std::lock_guard lock(plusActiveMutex_);
  // Hands out a copy, so the caller runs the block without the lock. The mutex is not recursive: a
  // block that called a setter under it would deadlock.
  return successBlock_;
}

void VanyxBLEPlusActive::setSuccessBlock(VanyxSuccessID block) {
  std::lock_guard lock(plusActiveMutex_);
  successBlock_ = std::move(block);
}

VanyxFailureError VanyxBLEPlusActive::failureBlock() const {
  std::lock_guard lock(plusActiveMutex_);
  return failureBlock_;
}

void VanyxBLEPlusActive::setFailureBlock(VanyxFailureError block) {
  std::lock_guard lock(plusActiveMutex_);
  failureBlock_ = std::move(block);
}

// ---- BLE half ----

void VanyxBLEPlusActive::startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  // A waiting restart must not keep this object alive. shared_from_this yields the base type,
  // hence the cast back inside the closure.
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  // The closure copies both blocks, and they are moved from only after this call, so a restart
  // still has them. On false the 110 or the restart is already taken care of, and nothing more may
  // be started here.
  if (!openPreActive(device, failure, [weakBase, device, success, failure] {
        auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
        if (self) self->startPreActiveWithDevice(device, success, failure);
      })) {
    return;
  }
  execDualActiveSuccess(std::move(success), std::move(failure));
}

void VanyxBLEPlusActive::configCryptology(const Value& result) {
  auto codec = plusWifiCodec(deviceInfo());
  if (!codec) return;
  // A field missing from the answer reaches the codec as an empty string and replaces what it
  // held.
  codec->setPlusSecretKey1(plusWifiText(result, "encryptedAuthKey"));
  codec->setPlusServerRand(plusWifiText(result, "random"));
}

void VanyxBLEPlusActive::doActiveDevice() {
  const std::string loginKey = plusWifiNewLoginKey();
  {
    // The key must be stored before the base method runs, since activationPwd supplies it from
    // this field. The lock ends with this scope because activationPwd takes the same mutex.
    std::lock_guard lock(plusActiveMutex_);
    loginKey_ = loginKey;
  }
  // The frames after the pair request go under the session key the codec makes of this key.
  if (auto codec = plusWifiCodec(deviceInfo())) codec->setLocalKey(loginKey);
  VanyxBLEDualBaseNewActive::doActiveDevice();
}

std::string VanyxBLEPlusActive::activationPwd() const {
  std::lock_guard lock(plusActiveMutex_);
  return loginKey_;
}

// ---- Wi-Fi credentials ----

void VanyxBLEPlusActive::sendConfigWifiInfoWithSsid(const std::string& ssid, const std::string& passwd,
                                                    const std::string& token) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE-WIFI Security SEND WIFI INFO");
  setToken(token);
  // Both blocks are read once here, so replacing them later does not redirect a send that is
  // already running.
  const VanyxSuccessID success = successBlock();
  const VanyxFailureError failure = failureBlock();
  auto device = dualDevice();
  if (!device) {
    failureError(failure, BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  // Checked before any payload is prepared. This failure and the 110 above leave the link as it
  // is, unlike the delivery failures further down, which drop it.
  if (!vanyxBLEWifiCredentialsAreText(ssid, passwd, token)) {
    failureError(failure, BLEError::errorWithErrorCode(119, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  prepareWifiInfoPayload(
      device, ssid, passwd, token,
      [weakBase, device, success, failure](const Bytes& payload) {
        auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
        if (self) self->sendWifiInfo(payload, device, success, failure);
      },
      // Reported to the send's own failure block, like every other failure of the send: the pre-activation's
      // block has already had its success.
      [weakBase, device, failure] {
        auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
        if (self) self->failureError(failure, credentialDeliveryError(device, 141, "VANYX_BLE_FETCH_SL_API_FAILURE"));
      });
}

void VanyxBLEPlusActive::sendWifiInfo(const Bytes& payload, const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  auto config = device->configManager();
  // The security level decides the channel: transparent data reports 142 on failure, the plain
  // command 107.
  if (device->fields().isSecurityLevelDevice) {
    // The error passed in is dropped; whatever the cause, the failure block sees 142.
    auto sendFailed = [weakBase, device, failure](const VanyxError&) {
      auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
      if (self) self->failureError(failure, credentialDeliveryError(device, 142, "VANYX_BLE_CONFIG_INFO_SL_FAILURE"));
    };
    // Transparent data is a Security session's channel.
    auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config);
    // The cast also gives null for a null config manager, so this one check covers both cases.
    if (!secret) {
      sendFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(142));
      return;
    }
    secret->publishTransparentDataWithDeviceInfo(
        device, payload,
        [weakBase, success] {
          // Holding self keeps the object alive while the block runs. If the object is already
          // gone, neither block is called.
          auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
          if (!self) return;
          if (success) success(nullptr);
          self->performs_.cancelAll();
        },
        sendFailed);
    return;
  }
  // The incoming error code goes only to the log, while the failure block gets 107 for a refusal,
  // a time-out and a failed command alike.
  auto commandFailed = [weakBase, device, failure](const VanyxError& error) {
    auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
    if (!self) return;
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> wifi config -> command failed: {}", device->uuid(),
               error.code);
    self->failureError(failure, credentialDeliveryError(device, 107, "VANYX_BLE_CONFIG_INFO_FAILURE"));
  };
  if (!config) {
    commandFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(107));
    return;
  }
  // Each 00 answer is a success: this device has no rule that takes silence as acceptance, so a silent
  // device ends the send with 107 when the answer's time is up.
  config->publishCommandWithDeviceInfo(
      device, kVanyxPlusWifiConfigType, payload, kVanyxPlusActiveWifiAnswerSeconds,
      [weakBase, device, success, commandFailed](const Bytes& answer) {
        auto self = std::dynamic_pointer_cast<VanyxBLEPlusActive>(weakBase.lock());
        if (!self) return;
        // The size is tested first, so an empty answer never reaches answer[0]. For example, 00 is
        // a success and 01 ends in 107, while 00 00 or 02 is only logged, by its length and not
        // its content.
        if (answer.size() == 1 && answer[0] == kPlusWifiAccepted) {
          if (success) success(nullptr);
          self->performs_.cancelAll();
        } else if (answer.size() == 1 && answer[0] == kPlusWifiRefused) {
          commandFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(107));
        } else {
          VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> wifi config -> answer of {} bytes ignored",
                     device->uuid(), answer.size());
        }
      },
      commandFailed);
}

}  // namespace vanyx
