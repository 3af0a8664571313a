// The pairing step that runs on an open link (the generation's exchange, then state 3, online and the
// announcement), the Classic and Plus pairing exchange, and the advertisement read of a device that the
// phone's system holds connected and that therefore does not advertise to the scanner.
#include <array>
#include <atomic>
#include <mutex>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/redact.h"

namespace vanyx {

namespace {

constexpr double kActiveStepSeconds = 30;
constexpr double kActivePairCommandSeconds = 10;
constexpr double kActiveAdvertisementLinkSeconds = 10;
constexpr double kActiveDisconnectSeconds = 10;
constexpr uint64_t kActiveApmPaired = 2;
constexpr size_t kActivePwdPrefix = 6;
const std::string kActiveAdvertisementCharacteristic = "00000003-0000-1001-8001-00805F9B07D0";

std::string activeUpper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The step's outcome: the exchange, the 30 s timer and the device's own state 3 race; the first decides.
struct ActiveStepState {
  std::mutex mutex;
  bool decided = false;
  bool exchangeSucceeded = false;
  std::optional<VanyxError> error;
  // Owned by the session (the timer's block holds this state).
  std::weak_ptr<VanyxBLEGCDTimer> timer;
};

// The advertisement read reports the first result (of either service that carries the characteristic).
struct AdvertisementReadOutcome {
  std::atomic<bool> reported{false};
  VanyxBLEAdvertisementSuccess success;
  VanyxFailureError failure;
  void succeed(const Value& advertisement) {
    if (reported.exchange(true)) return;
    if (success) success(advertisement);
  }
  void fail(const VanyxError& error) {
    if (reported.exchange(true)) return;
    if (failure) failure(error);
  }
};

}  // namespace

void VanyxBLEBaseNewConfig::activeBLEWithParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  auto device = params.deviceInfo;
  if (!device) {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
             "-> {} -> activeBLE -> uuid is {},devId is {},pwd is {},secretKey:{},sign:{}", device->uuid(),
             params.uuid, params.devId, vanyxsdk_redactSecret(params.pwd),
             vanyxsdk_redactSecret(params.secretKey.value_or("")), vanyxsdk_redactSecret(params.sign.value_or("")));
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = params.devId; });

  auto state = std::make_shared<ActiveStepState>();
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  // What the step keeps is held by the session's timer and the exchange's pending commands: the device only
  // weakly, so neither keeps the other alive.
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  VanyxSmartActiveBLEParams bare = params;
  bare.deviceInfo = nullptr;
  // Runs once: on the exchange's answer or when the 30 s are up.
  auto decide = [weakSelf, weakDevice, state, bare, success, failure] {
    auto self = weakSelf.lock();
    auto device = weakDevice.lock();
    if (!self || !device) return;
    std::optional<VanyxError> error;
    bool succeeded = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->decided) return;
      state->decided = true;
      succeeded = state->exchangeSucceeded;
      error = state->error;
      if (auto timer = state->timer.lock()) timer->invalidate();
    }
    const auto fields = device->fields();
    if (!succeeded && fields.state != VanyxBLEDeviceStateConnected) {
      VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> activeBLE -> pair uuid failure", fields.uuid);
      if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
      VanyxBLEStatusService::sharedInstance().removeDevcieInfo(device);
      if (failure) {
        failure(error.value_or(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorTimeout, "ble_timeout")));
      }
      return;
    }
    auto handler = self->handlerDelegate();
    if (bare.needUpdate && handler) handler->updateDeviceInfo(device);
    VanyxBLEStatusService::sharedInstance().updateDeviceInfo(fields.uuid, VanyxBLEDeviceStateConnected);
    if (handler) handler->updateBLEOnlineStatus(device, true);
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(bare.devId, kActiveApmPaired, "", nullptr, nullptr);
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEActiveDeviceUpdate);
    if (bare.needAllDp) self->publishDpsStateQueryWithDeviceInfo(device, Value::array(), nullptr, nullptr);
    if (success) success();
  };
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kActiveStepSeconds, {}, false, mainQueue(),
                                                       [decide](VanyxBLEGCDTimer&) { decide(); });
  {
    std::lock_guard lock(state->mutex);
    state->timer = timer;
  }
  swapTimer(&VanyxBLEBaseNewConfig::activeStepTimer_, timer);
  timer->fire();
  pairWithActiveParams(
      params,
      [state, decide] {
        {
          std::lock_guard lock(state->mutex);
          state->exchangeSucceeded = true;
        }
        decide();
      },
      [state, decide](const std::optional<VanyxError>& error) {
        {
          std::lock_guard lock(state->mutex);
          state->error = error;
        }
        decide();
      });
}

void VanyxBLEBaseNewConfig::pairWithActiveParams(const VanyxSmartActiveBLEParams& params, VanyxSuccessHandler success,
                                                 std::function<void(const std::optional<VanyxError>&)> failure) {
  auto device = params.deviceInfo;
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  auto fail = [weakSelf, failure](const VanyxError& error) {
    if (auto self = weakSelf.lock()) {
      auto record = self->logEventService();
      record->updateLogEventWithError(error);
      record->logEvent();
    }
    if (failure) failure(error);
  };
  getRandom(
      device,
      [weakSelf, params, device, success, fail](const std::string& randomHex) {
        auto self = weakSelf.lock();
        if (!self) return;
        const std::string prefix = params.pwd.substr(0, std::min(params.pwd.size(), kActivePwdPrefix));
        const Bytes material = vanyxsdk_dataFromHexString(randomHex + vanyxsdk_hexString(Bytes(prefix.begin(), prefix.end())));
        init_crc8();
        std::array<uint8_t, kVanyxSessionKeySize> key{};
        made_session_key(material, key);
        const std::string keyHex = vanyxsdk_hexString(Bytes(key.begin(), key.end()));
        // The session key is never logged.
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> pair -> sessionKey {}, uuid:{}", device->uuid(),
                   vanyxsdk_redactSecret(keyHex), params.uuid);
        if (auto codec = self->cryptologyManager()) {
          codec->setSessionKey(keyHex);
          codec->setSessionKeyHex(keyHex);
        }
        Bytes payload(params.uuid.begin(), params.uuid.end());
        payload.insert(payload.end(), params.pwd.begin(), params.pwd.end());
        self->publishCommandWithDeviceInfo(
            device, kVanyxBLECommandPair, payload, kActivePairCommandSeconds, true,
            [success](const Bytes&) {
              if (success) success();
            },
            fail);
      },
      fail);
}

void VanyxBLEBaseNewConfig::connectBLEPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                 const std::shared_ptr<VanyxBLEAgent>& agent,
                                                 VanyxBLEAdvertisementSuccess success, VanyxFailureError failure) {
  if (!peripheral || !agent) {
    if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorConnect));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  agent->connectPeripheral(
      peripheral, "", "", kActiveAdvertisementLinkSeconds,
      [weakSelf, agent, success, failure](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                          const std::optional<VanyxError>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto device = self->deviceInfo();
        if (error) {
          VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> connect -> connectPeripheral failure, {}",
                     device ? device->uuid() : "", error->code);
          agent->disconnectPeripheral(p, nullptr, kActiveDisconnectSeconds);
          if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, e = *error] { failure(e); });
          return;
        }
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "connectPeripheral success:{} ", p->UUIDString());
        globalQueue()->async([weakSelf, p, agent, success, failure] {
          auto self = weakSelf.lock();
          if (!self) return;
          if (p->services().empty()) {
            VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "findAdvertisementDataWithPeripheral  1");
            self->rediscoverAdvertisementDataWithPeripheral(p, agent, success, failure);
          } else {
            VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "findAdvertisementDataWithPeripheral  2");
            self->findAdvertisementDataWithPeripheral(p, agent, success, failure);
          }
        });
      });
}

void VanyxBLEBaseNewConfig::rediscoverAdvertisementDataWithPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::shared_ptr<VanyxBLEAgent>& agent,
    VanyxBLEAdvertisementSuccess success, VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  mainQueue()->async([weakSelf, peripheral, agent, success, failure] {
    peripheral->discoverServicesWithCompletion([weakSelf, peripheral, agent, success, failure](
                                                   const VanyxBLEServiceList& services, const std::optional<VanyxError>&) {
      if (services.empty()) {
        VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> reconnect -> discoverServicesWithCompletion failure");
        agent->disconnectPeripheral(peripheral, nullptr, kActiveDisconnectSeconds);
        if (failure) {
          vanyxsdk_dispatch_async_on_main_thread([failure] {
            failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorFindService));
          });
        }
        return;
      }
      // At most 2 s per service here (a discovery's usual limit is 10 s).
      vanyxBLEDiscoverCharacteristicsInTurn(
          services, std::chrono::seconds(2),
          [weakSelf, peripheral, agent, success, failure](const std::vector<VanyxBLECharacteristicList>&) {
            globalQueue()->async([weakSelf, peripheral, agent, success, failure] {
              if (auto self = weakSelf.lock()) {
                self->findAdvertisementDataWithPeripheral(peripheral, agent, success, failure);
              }
            });
          });
    });
  });
}

void VanyxBLEBaseNewConfig::findAdvertisementDataWithPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                                const std::shared_ptr<VanyxBLEAgent>& agent,
                                                                VanyxBLEAdvertisementSuccess success,
                                                                VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "discoverServicesWithCompletion success:{}", peripheral->UUIDString());
  auto outcome = std::make_shared<AdvertisementReadOutcome>();
  outcome->success = std::move(success);
  outcome->failure = std::move(failure);
  std::vector<std::shared_ptr<VanyxBLECharacteristic>> reads;
  for (const auto& service : peripheral->services()) {
    const std::string uuid = activeUpper(service->UUIDString());
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[blecorekit] -- service:{} ", uuid);
    if (uuid != "FD50" && uuid != "0000FD50-0000-1000-8000-00805F9B34FB" && uuid != kActiveAdvertisementCharacteristic) {
      continue;
    }
    for (const auto& c : service->characteristics()) {
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "[blecorekit] -- characteristics:{}", c->UUIDString());
      if (activeUpper(c->UUIDString()) == kActiveAdvertisementCharacteristic) reads.push_back(c);
    }
  }
  if (reads.empty()) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLECharacteristic advertisementData discover failure");
    agent->disconnectPeripheral(peripheral, nullptr, -1);
    outcome->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(701, "VANYX_BLE_CHARACTERISTIC_BROADCAST_UUID_NILL"));
    return;
  }
  for (const auto& c : reads) {
    c->readValueWithBlock([outcome](const Bytes& value, const std::optional<VanyxError>&) {
      if (value.empty()) {
        outcome->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_BROADCAST_DATA_NILL"));
        return;
      }
      const auto advertisement = VanyxBLECommonMethod::getAdvertisementData(value);
      outcome->succeed(advertisement ? advertisement->toDictionary() : Value());
    });
  }
}

}  // namespace vanyx
