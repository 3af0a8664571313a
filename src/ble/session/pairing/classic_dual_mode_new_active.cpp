#include "ble/session/pairing/classic_dual_mode_new_active.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/write_notify.h"
#include "ble/frame/write_notify_protocol.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/session/pairing/classic_dual_mode_frame.h"
#include "ble/session/pairing/classic_dual_mode_settings.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"
#include "foundation/crypto/aes.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr double kDualActiveLinkSeconds = 30;
constexpr double kDualActiveExchangeDelaySeconds = 1;
constexpr size_t kDualActiveRandomSize = 6;
constexpr size_t kDualActiveTradeNoSize = 15;
constexpr size_t kDualActivePairingKeySize = 16;
// The session manager sends an already built frame unchanged under this command type.
constexpr uint64_t kDualActiveRawCommand = static_cast<uint64_t>(-1);
const std::string kDualActiveService = "00001000-7A65-6C76-626C-636F6E666967";
const std::string kDualActiveWrite = "00001001-7A65-6C76-626C-636F6E666967";
const std::string kDualActiveNotify = "00001002-7A65-6C76-626C-636F6E666967";

std::string dualActiveUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

VanyxError dualActiveError(int32_t code, std::string_view message) {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(code, message);
}

VanyxError dualActiveConfigError(std::string_view message) { return dualActiveError(107, message); }

std::optional<Bytes> dualActivePairingKey() {
  auto key = vanyxsdk_classicDualModeSettings().pairingKey;
  if (!key || key->size() != kDualActivePairingKeySize) return std::nullopt;
  return key;
}

std::shared_ptr<VanyxBLEBaseNewConfig> dualActiveConfigOf(const VanyxBLEDevicePtr& device) {
  return device ? std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager()) : nullptr;
}

std::shared_ptr<VanyxBLEBaseCryptology> dualActiveCodecOf(const VanyxBLEDevicePtr& device) {
  auto config = dualActiveConfigOf(device);
  return config ? std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(config->cryptologyManager()) : nullptr;
}

void dualActiveDisconnect(const VanyxBLEDevicePtr& device) {
  if (auto config = device ? device->configManager() : nullptr) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
}

// Success or failure, once, on the main thread.
struct DualActiveOutcome {
  std::atomic<bool> done{false};
  VanyxSuccessID success;
  VanyxFailureError failure;
  void succeed() {
    if (done.exchange(true)) return;
    if (success) vanyxsdk_dispatch_async_on_main_thread([s = success] { s(Value()); });
  }
  void fail(const VanyxError& error) {
    if (done.exchange(true)) return;
    if (failure) vanyxsdk_dispatch_async_on_main_thread([f = failure, error] { f(error); });
  }
};

// One exchange: the answer and the time-out race; the first decides.
struct DualActiveExchange {
  std::atomic<bool> done{false};
  bool claim() { return !done.exchange(true); }
};

}  // namespace

std::shared_ptr<VanyxBLEClassicDualModeNewActive> VanyxBLEClassicDualModeNewActive::create() {
  std::shared_ptr<VanyxBLEClassicDualModeNewActive> manager(new VanyxBLEClassicDualModeNewActive());
  manager->observeBluetoothClose();
  return manager;
}

void VanyxBLEClassicDualModeNewActive::multiActiveWithDevice(const VanyxBLEDevicePtr&, const std::string&,
                                                             const std::string&, const std::string&,
                                                             std::weak_ptr<VanyxSmartBLEActiveDelegate>, VanyxSuccessID,
                                                             VanyxFailureError) {
  VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "classic dual mode device not support multi active");
}

void VanyxBLEClassicDualModeNewActive::startActiveWithDeviceSsid(const VanyxBLEDevicePtr& device,
                                                                 const std::string& ssid, const std::string& passwd,
                                                                 const std::string& token,
                                                                 std::weak_ptr<VanyxSmartBLEActiveDelegate>,
                                                                 VanyxSuccessID success, VanyxFailureError failure) {
  auto outcome = std::make_shared<DualActiveOutcome>();
  outcome->success = std::move(success);
  outcome->failure = std::move(failure);
  if (ssid.empty() || token.empty()) {
    outcome->fail(dualActiveError(119, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
    return;
  }
  if (!device) {
    outcome->fail(dualActiveError(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  if (!dualActivePairingKey()) {
    VANYX_LOGE(kVanyxSmartBLECoreKitLogModule, "-> {} -> active -> classic dual mode pairing key is not configured",
               device->uuid());
    outcome->fail(dualActiveConfigError("classic dual mode pairing key is not configured"));
    return;
  }
  std::weak_ptr<VanyxBLEClassicDualModeNewActive> weakSelf =
      std::static_pointer_cast<VanyxBLEClassicDualModeNewActive>(shared_from_this());
  connectPeripheral(
      device,
      [weakSelf, device, ssid, passwd, token, outcome] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->sendWifiInfoCommand(
            device, ssid, passwd, token,
            [device, outcome](bool accepted) {
              if (accepted) {
                outcome->succeed();
              } else {
                VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> sendWifi -> device refused the wifi config",
                           device->uuid());
                outcome->fail(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
              }
              dualActiveDisconnect(device);
            },
            [device, outcome](const VanyxError& error) {
              // A credential frame that cannot be built keeps its own code; a failed exchange is 107.
              outcome->fail(error.code == 119 ? error : dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
              dualActiveDisconnect(device);
            });
      },
      [outcome](const VanyxError& error) { outcome->fail(error); });
}

void VanyxBLEClassicDualModeNewActive::connectPeripheral(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                         VanyxFailureError failure) {
  auto onMain = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
  if (!device || !fields.peripheral || !fields.agent) {
    onMain(dualActiveError(121, "VANYX_BLE_FIND_PERP_FAILURE"));
    return;
  }
  std::weak_ptr<VanyxBLEClassicDualModeNewActive> weakSelf =
      std::static_pointer_cast<VanyxBLEClassicDualModeNewActive>(shared_from_this());
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  fields.agent->connectPeripheral(
      fields.peripheral, "", "", kDualActiveLinkSeconds,
      [weakSelf, weakDevice, success, onMain](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                               const std::optional<VanyxError>& error) {
        auto device = weakDevice.lock();
        if (!device) return;
        if (error) {
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule,
                     "-> {} -> connect -> classic dual mode device connectPeripheral failure, {}", device->uuid(),
                     error->code);
          onMain(*error);
          return;
        }
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> connect -> connectPeripheral success", device->uuid());
        globalQueue()->async([weakSelf, device, peripheral, success, onMain] {
          auto self = weakSelf.lock();
          if (!self) return;
          const auto services = peripheral ? peripheral->services() : VanyxBLEServiceList{};
          if (services.empty()) {
            VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> connect -> discoverServicesWithCompletion failure",
                       device->uuid());
            // A link that cannot pair is of no use: it is closed rather than left open.
            dualActiveDisconnect(device);
            onMain(dualActiveError(102, "VANYX_BLE_FIND_SERVICE_FAILURE"));
            return;
          }
          std::shared_ptr<VanyxBLECharacteristic> write, notify;
          for (const auto& service : services) {
            VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "s uuid is {}", service->UUIDString());
            if (dualActiveUpper(service->UUIDString()) != kDualActiveService) continue;
            for (const auto& c : service->characteristics()) {
              const std::string uuid = dualActiveUpper(c->UUIDString());
              if (uuid == kDualActiveWrite) write = c;
              if (uuid == kDualActiveNotify) notify = c;
            }
          }
          if (!write || !notify) {
            dualActiveDisconnect(device);
            onMain(dualActiveError(103, "VANYX_BLE_CHARACTER_FAILURE"));
            return;
          }
          device->updateFields([&](VanyxBLEDeviceFields& f) {
            f.notifyCharacteristic = notify;
            f.writeCharacteristic = write;
          });
          self->subscribe(device, notify);
          VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateConnecting);
          std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
          self->exchangeCalls_.perform("randomExchange", secondsToDuration(kDualActiveExchangeDelaySeconds),
                                 [weakSelf, weakDevice, success, onMain] {
                                   auto self = weakSelf.lock();
                                   auto device = weakDevice.lock();
                                   if (!self || !device) return;
                                   self->runRandomExchange(device, success, [device, onMain](const VanyxError& error) {
                                     dualActiveDisconnect(device);
                                     onMain(error);
                                   });
                                 });
        });
      });
}

void VanyxBLEClassicDualModeNewActive::subscribe(const VanyxBLEDevicePtr& device,
                                                 const std::shared_ptr<VanyxBLECharacteristic>& notify) {
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  notify->notifyValue(true, [weakDevice](const Bytes& data, const std::optional<VanyxError>& error) {
    auto device = weakDevice.lock();
    if (!device) return;
    if (error) {
      VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "didUpdateValue notify data error : {}", error->message);
      return;
    }
    if (data.empty()) return;
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE_LOG_BLEWIFI NotifyData: {} bytes", data.size());
    auto config = device->configManager();
    auto layer = config ? config->writeNotifyManager() : nullptr;
    if (layer && layer->writeNotify()) layer->writeNotify()->didNotifyData(data);
  });
}

void VanyxBLEClassicDualModeNewActive::runRandomExchange(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                         VanyxFailureError failure) {
  sendQueryCommand(
      device,
      [device, success, failure](const Bytes& answer) {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> query -> query command return data, {} bytes",
                   device->uuid(), answer.size());
        auto codec = dualActiveCodecOf(device);
        const auto key = dualActivePairingKey();
        const auto payload = vanyxClassicDualModeAnswerPayload(answer, kVanyxClassicDualModeRandomCommand);
        auto deviceRandom = payload && key ? vanyxsdk_aes128DecryptWithKeyData(*payload, *key) : std::nullopt;
        if (!codec || !deviceRandom || deviceRandom->size() < kDualActiveRandomSize) {
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> query -> device random unusable", device->uuid());
          if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
          return;
        }
        const Bytes appRandom = codec->random_app();
        Bytes mix(kDualActiveRandomSize);
        for (size_t i = 0; i < kDualActiveRandomSize && i < appRandom.size(); ++i) mix[i] = appRandom[i] ^ (*deviceRandom)[i];
        codec->setRandom_device(*deviceRandom);
        codec->setMix_random(mix);
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error.code == 107 ? error : dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
      });
}

void VanyxBLEClassicDualModeNewActive::sendQueryCommand(const VanyxBLEDevicePtr& device, VanyxBLEDataSuccess success,
                                                        VanyxFailureError failure) {
  auto codec = dualActiveCodecOf(device);
  if (!device || !codec) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure] { failure(dualActiveError(110, "VANYX_BLE_DEVICE_NOT_EXIST")); });
    return;
  }
  const auto key = dualActivePairingKey();
  if (!key) {
    if (failure) failure(dualActiveConfigError("classic dual mode pairing key is not configured"));
    return;
  }
  const std::string text = VanyxBLEUtils::generateTradeNO(kDualActiveTradeNoSize).substr(0, kDualActiveRandomSize);
  const Bytes appRandom(text.begin(), text.end());
  codec->setRandom_app(appRandom);
  const auto cipher = vanyxsdk_aes128EncryptWithKeyData(appRandom, *key);
  const auto frame = cipher ? vanyxClassicDualModeFrame(kVanyxClassicDualModeRandomCommand, *cipher) : std::nullopt;
  if (!frame) {
    if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
    return;
  }
  exchange(device, kVanyxClassicDualModeRandomCommand, *frame, std::move(success), std::move(failure));
}

std::optional<Bytes> VanyxBLEClassicDualModeNewActive::make_session_key(const Bytes& mix_random) {
  const auto key = dualActivePairingKey();
  if (!key || mix_random.size() < kDualActiveRandomSize) return std::nullopt;
  Bytes material(mix_random.begin(), mix_random.begin() + kDualActiveRandomSize);
  material.insert(material.end(), key->begin(), key->end());
  init_crc8();
  std::array<uint8_t, kVanyxSessionKeySize> session{};
  made_session_key(material, session);
  return Bytes(session.begin(), session.end());
}

void VanyxBLEClassicDualModeNewActive::sendWifiCommand(const VanyxBLEDevicePtr& device, const std::string& ssid,
                                                       const std::string& passwd, const std::string& token,
                                                       VanyxBLEDataSuccess success, VanyxFailureError failure) {
  auto codec = dualActiveCodecOf(device);
  if (!device || !codec) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure] { failure(dualActiveError(110, "VANYX_BLE_DEVICE_NOT_EXIST")); });
    return;
  }
  const auto sessionKey = make_session_key(codec->mix_random());
  if (!sessionKey) {
    if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
    return;
  }
  if (!vanyxBLEWifiCredentialsAreText(ssid, passwd, token)) {
    if (failure) failure(dualActiveError(119, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
    return;
  }
  // Password and token never reach the log.
  const std::string json = Value{{"ssid", ssid}, {"passwd", passwd}, {"token", token}}.dump();
  const auto cipher = vanyxsdk_aes128EncryptWithKeyData(Bytes(json.begin(), json.end()), *sessionKey);
  const auto frame = cipher ? vanyxClassicDualModeFrame(kVanyxClassicDualModeWifiCommand, *cipher) : std::nullopt;
  if (!frame) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> sendWifi -> credentials do not fit a frame", device->uuid());
    if (failure) failure(dualActiveError(119, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> sendWifi -> encryptedData {} bytes", device->uuid(),
             cipher->size());
  exchange(device, kVanyxClassicDualModeWifiCommand, *frame, std::move(success), std::move(failure));
}

void VanyxBLEClassicDualModeNewActive::sendWifiInfoCommand(const VanyxBLEDevicePtr& device, const std::string& ssid,
                                                           const std::string& passwd, const std::string& token,
                                                           VanyxSuccessBOOL success, VanyxFailureError failure) {
  sendWifiCommand(
      device, ssid, passwd, token,
      [device, success, failure](const Bytes& answer) {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> sendWifi -> wifi command return data, {} bytes",
                   device->uuid(), answer.size());
        auto codec = dualActiveCodecOf(device);
        const auto key = codec ? make_session_key(codec->mix_random()) : std::nullopt;
        const auto payload = vanyxClassicDualModeAnswerPayload(answer, kVanyxClassicDualModeWifiCommand);
        const auto plain = payload && key ? vanyxsdk_aes128DecryptWithKeyData(*payload, *key) : std::nullopt;
        if (!plain) {
          if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
          return;
        }
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> sendWifi -> wifi command result {} bytes", device->uuid(),
                   plain->size());
        if (success) success(*plain == Bytes{0x00});
      },
      failure);
}

void VanyxBLEClassicDualModeNewActive::exchange(const VanyxBLEDevicePtr& device, uint8_t command, const Bytes& frame,
                                                VanyxBLEDataSuccess success, VanyxFailureError failure) {
  auto config = dualActiveConfigOf(device);
  if (!config) {
    if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
    return;
  }
  // An earlier exchange that timed out must not take this one's answer.
  config->removeCMDTokenWithType(command);
  auto state = std::make_shared<DualActiveExchange>();
  const std::string key = "exchange" + std::to_string(command);
  std::weak_ptr<VanyxBLEBaseNewConfig> weakConfig = config;
  exchangeCalls_.perform(key, secondsToDuration(vanyxsdk_classicDualModeSettings().exchangeTimeoutSeconds),
                   [state, weakConfig, command, failure] {
                     if (!state->claim()) return;
                     if (auto config = weakConfig.lock()) config->removeCMDTokenWithType(command);
                     VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "classic dual mode exchange {:x} timed out", command);
                     if (failure) failure(dualActiveConfigError("VANYX_BLE_CONFIG_INFO_FAILURE"));
                   });
  config->publishCommandWithDeviceInfo(
      device, kDualActiveRawCommand, frame, 0, true,
      [state, command, success](const Bytes& answer) {
        // A damaged answer is dropped; the time-out then ends the exchange.
        if (!vanyxClassicDualModeAnswerPayload(answer, command)) {
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "classic dual mode answer {:x} dropped (checksum or length)",
                     command);
          return;
        }
        if (!state->claim()) return;
        if (success) success(answer);
      },
      [state, failure](const VanyxError& error) {
        if (!state->claim()) return;
        if (failure) failure(error);
      });
}

}  // namespace vanyx
