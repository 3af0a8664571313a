// The scanner's side of the agent's events (power, disconnect, service change) and of the devices the phone's
// system already holds connected.
#include <chrono>
#include <memory>
#include <utility>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/scanner/ble_scan.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/scanner/system_device_log_service.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

Value bleScanEventErrorValue(const std::optional<VanyxError>& error) {
  if (!error) return nullptr;
  Value value = Value::object();
  value["domain"] = error->domain;
  value["code"] = error->code;
  value["message"] = error->message;
  return value;
}

double bleScanEventNowMs() { return Clock::wallSecondsSince1970() * 1000.0; }

Duration bleScanEventSeconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

bool bleScanEventIsBusy(uint64_t state) {
  return state == VanyxBLEDeviceStateConnecting || state == VanyxBLEDeviceStateConnected ||
         state == VanyxBLEDeviceStateUpgrading;
}

}  // namespace

// ---- power ----

void VanyxBLEScan::onCentralDidUpdateState(bool poweredOn) {
  if (poweredOn) {
    bool listening = false;
    bool needConnect = true;
    VanyxBLEScanDeviceHandler handler;
    {
      std::lock_guard lock(mutex_);
      listening = listening_;
      needConnect = listeningNeedConnect_;
      handler = scanHandler_;
    }
    if (listening) startScan(needConnect, std::move(handler));
  } else {
    VanyxBLEStatusHandler::sharedInstance().disconnectAllDevices();
  }
  if (auto d = delegate()) d->bleOnCentralDidUpdateState(poweredOn);
}

// ---- disconnect ----

void VanyxBLEScan::onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                        const std::optional<VanyxError>& error) {
  if (!peripheral) return;
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan ==> peripheral {} disconnected", peripheral->UUIDString());
  peripheral->setIsModifyServices(false);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  VanyxBLEDevicePtr device;
  const auto advertisement = peripheral->advertisingData();
  const auto model = advertisement ? VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*advertisement) : nullptr;
  if (model) {
    device = registry.findDeviceInfoWithUUID(model->idValue().value_or(""), "");
  } else {
    for (const auto& [uuid, candidate] : registry.findAllDeviceInfo()) {
      if (candidate && candidate->fields().peripheral == peripheral) {
        device = candidate;
        break;
      }
    }
  }
  if (!device) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "return : deviceInfo is nil");
    return;
  }
  const auto fields = device->fields();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan ==> device {} disconnected in state {}", fields.uuid,
             fields.state);
  if (bleScanEventIsBusy(fields.state)) {
    registry.addReconnectDevice(peripheral, fields.uuid);
    VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
    removeAdvManuDataArrayWithUUID(fields.uuid);
    if (fields.state == VanyxBLEDeviceStateUpgrading) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE OTA 2.0 upgrade fail : disconnect");
      // On the main thread (where the agent reports) this runs at once, so the update's end is known before
      // the disconnect notification below.
      Value userInfo{{"uuid", fields.uuid}, {"deviceId", fields.devId}};
      vanyxsdk_dispatch_async_on_main_thread([userInfo] {
        NotificationCenter::defaultCenter().post(kNotificationBLSecretEDeviceOTAStatusEnd, nullptr, userInfo);
      });
    }
  }
  if (auto d = delegate()) d->syncDevice2Cloud(device);
  vanyxSmartBLEManagerHooks().onCentralDidDisconnectFromDevice(fields.devId, error);
  Value userInfo = Value::object();
  userInfo["error"] = bleScanEventErrorValue(error);
  if (!fields.devId.empty()) {
    userInfo["devId"] = fields.devId;
    userInfo["uuid"] = fields.uuid;
  }
  NotificationCenter::defaultCenter().post(kNotificationBLEDeviceDisconnect, nullptr, userInfo);
}

// ---- service change ----

void VanyxBLEScan::onModifyPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                      const std::vector<std::shared_ptr<BleService>>& /*invalidated*/) {
  if (!peripheral) return;
  const auto advertisement = peripheral->advertisingData();
  if (!advertisement || !VanyxBLECommonMethod::isVanyxBLEDevice(*advertisement)) return;
  auto& registry = VanyxBLEStatusService::sharedInstance();
  const std::string uuid = VanyxBLEDeviceInfo::getDeviceUUIDWithPeripheral(peripheral).value_or("");
  VanyxBLEDevicePtr device = uuid.empty() ? nullptr : registry.findDeviceInfoWithUUID(uuid, "");
  if (!device) {
    device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, agent());
    VanyxBLEFactory::distributionMgr(device);
  }
  peripheral->setIsModifyServices(true);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "device service changed,device uuid:{},deviceInfo state:{}",
             device->uuid(), device->state());
  auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager());
  if (!config) {
    peripheral->setIsModifyServices(false);
    return;
  }
  auto codec = config->cryptologyManager();
  const std::string localKey = codec ? codec->localKey() : std::string();
  config->discoverServiceWithDeviceInfo(
      device, localKey,
      [peripheral, device] {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "device {} services rediscovered", device->uuid());
        peripheral->setIsModifyServices(false);
        VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateConnected);
      },
      [peripheral, device, config](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "device {} service rediscovery failed: {}", device->uuid(),
                   error.code);
        peripheral->setIsModifyServices(false);
        if (device->state() == VanyxBLEDeviceStateConnected) return;
        auto& registry = VanyxBLEStatusService::sharedInstance();
        registry.updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateKnown);
        config->disconnectWithDeviceInfo(device, nullptr, nullptr);
        registry.removeDevcieInfo(device);
      });
}

// ---- system-connected devices ----

void VanyxBLEScan::connectSystemBLEDevice(const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler) {
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, target, handler] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->connectingSystemDevice_) return;
      self->connectingSystemDevice_ = true;
      self->devInfo_ = target;
      self->handler_ = handler;
    }
    auto main = mainQueue();
    main->after(bleScanEventSeconds(kVanyxBLESystemPassWindow), [weak] {
      if (auto scan = weak.lock()) {
        std::lock_guard lock(scan->mutex_);
        scan->connectingSystemDevice_ = false;
      }
    });
    main->after(bleScanEventSeconds(kVanyxBLESystemPassDelay), [weak] {
      auto scan = weak.lock();
      if (!scan) return;
      VanyxBLEDevicePtr pending;
      VanyxBLEScanHandlerKind kind;
      {
        std::lock_guard lock(scan->mutex_);
        pending = scan->devInfo_;
        kind = scan->handler_;
      }
      scan->startScanConnectedPeripheralsWithAdv(pending, kind);
    });
  });
}

void VanyxBLEScan::startScanConnectedPeripheralsWithAdv(const VanyxBLEDevicePtr& target,
                                                        VanyxBLEScanHandlerKind handler) {
  auto a = agent();
  if (!a) return;
  std::vector<BleUuid> services;
  for (const auto& text : VanyxBLEAgentHub::getServiceUUIDsWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE)) {
    if (auto uuid = BleUuid::fromString(text)) services.push_back(*uuid);
  }
  auto& registry = VanyxBLEStatusService::sharedInstance();
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  for (const auto& peripheral : a->retrieveConnectedPeripheralsWithServices(services)) {
    if (!peripheral) continue;
    const auto advertisement = peripheral->advertisingData();
    if (advertisement && !VanyxBLECommonMethod::isVanyxBLEDevice(*advertisement)) {
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan ==> system peripheral {} is not ours",
                 peripheral->UUIDString());
      continue;
    }
    bool busy = false;
    const std::string uuid = VanyxBLEDeviceInfo::getDeviceUUIDWithPeripheral(peripheral).value_or("");
    if (auto known = uuid.empty() ? nullptr : registry.findDeviceInfoWithUUID(uuid, "")) {
      busy = bleScanEventIsBusy(known->state());
    }
    if (auto platform = peripheral->cbPeripheral(); platform && platform->state() == BlePeripheralState::connecting) {
      busy = true;
    }
    if (peripheral->UUIDString().empty() || busy || peripheral->isModifyServices()) continue;
    const double startTime = bleScanEventNowMs();
    connectSystemPairBLE(peripheral, [weak, startTime, target, handler](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                                        const std::optional<VanyxError>& error) {
      if (auto self = weak.lock()) self->onSystemPairAnswer(p, error, static_cast<int64_t>(startTime), target, handler);
    });
  }
}

void VanyxBLEScan::onSystemPairAnswer(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                      const std::optional<VanyxError>& error, int64_t startTimeMs,
                                      const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler) {
  if (!peripheral) return;
  const std::string identifier = peripheral->UUIDString();
  if (error) {
    logEventService_->connectErrorEvent(identifier, static_cast<double>(startTimeMs), *error);
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan ==> system peripheral {} failed: {}", identifier,
               error->code);
    return;
  }
  if (VanyxBLEDeviceInfo::getDeviceIsActiveWithPeripheral(peripheral)) {
    logEventService_->startConnectEvent(identifier, static_cast<double>(startTimeMs));
  } else {
    logEventService_->connectErrorEvent(
        identifier, static_cast<double>(startTimeMs),
        BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEScanErrorDeviceReset, "device reset"));
  }
  handlerPeripheral(peripheral, true, target, handler, true);
}

void VanyxBLEScan::connectSystemPairBLE(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
    std::function<void(const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&)> callback) {
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, peripheral, callback = std::move(callback)] {
    auto self = weak.lock();
    if (!self || !peripheral) return;
    const std::string identifier = peripheral->UUIDString();
    if (self->isRefuseConnect(identifier)) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan ==> Device uuid : {} isRefuseConnect, stop connect",
                 identifier);
      if (callback) {
        callback(peripheral, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEScanErrorRefuseConnect,
                                                                      "VANYX_BLE_IS_REFUSE_CONNECT"));
      }
      return;
    }
    auto config = VanyxBLEBaseNewConfig::create();
    auto a = self->agent();
    config->connectBLEPeripheral(
        peripheral, a,
        [weak, peripheral, identifier, callback, config, a](const Value& advertisement) {
          auto scan = weak.lock();
          if (scan) scan->resetConnectingPeripheral(identifier);
          if (!advertisement.is_object()) {
            if (callback) {
              callback(peripheral,
                       BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_BROADCAST_DATA_NILL"));
            }
            return;
          }
          peripheral->setAdvertisingData(BleAdvertisementData::fromDictionary(advertisement));
          if (callback) {
            callback(peripheral, std::nullopt);
          } else if (a) {
            a->disconnectPeripheral(peripheral);
          }
        },
        [weak, peripheral, identifier, callback, config](const VanyxError& error) {
          if (auto scan = weak.lock()) scan->resetConnectingPeripheral(identifier);
          if (callback) callback(peripheral, error);
        });
  });
}

bool VanyxBLEScan::isRefuseConnect(const std::string& identifier) {
  const double now = Clock::wallSecondsSince1970();
  std::lock_guard lock(mutex_);
  auto it = connectingPeripheral_.find(identifier);
  const bool refuse = it != connectingPeripheral_.end() && now - it->second < kVanyxBLERefuseConnectWindow;
  connectingPeripheral_[identifier] = now;
  return refuse;
}

void VanyxBLEScan::resetConnectingPeripheral(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  connectingPeripheral_.erase(identifier);
}

}  // namespace vanyx
