// The link half of a device session: connect the peripheral under a guard timer, find the device service and
// its write, notify and firmware characteristics (layout by advertised protocol version), subscribe, and hand
// every notification to the packet layer. A GATT database that looks wrong gets one more attempt.
#include <algorithm>
#include <atomic>
#include <cctype>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/write_notify.h"
#include "ble/session/event_connect_helper.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr double kLinkGuardSeconds = 31;
constexpr double kLinkTimeoutSeconds = 30;
constexpr double kLinkDisconnectSeconds = 10;
constexpr double kLinkSuccessDelaySeconds = 0.5;

struct LinkGattLayout {
  std::string service, serviceFull, notify, notifyFull, write, writeFull;
};

const LinkGattLayout& linkLayoutOf(int32_t bleProtocolV) {
  static const LinkGattLayout kOld{"1910", "00001910-0000-1000-8000-00805F9B34FB", "2B10",
                                   "00002B10-0000-1000-8000-00805F9B34FB", "2B11",
                                   "00002B11-0000-1000-8000-00805F9B34FB"};
  static const LinkGattLayout kNew{"FD50", "0000FD50-0000-1000-8000-00805F9B34FB", "0002",
                                   "00000002-0000-1001-8001-00805F9B07D0", "0001",
                                   "00000001-0000-1001-8001-00805F9B07D0"};
  return bleProtocolV < 4 ? kOld : kNew;
}

std::string linkUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool linkUuidIs(const std::string& uuid, std::string_view shortForm, std::string_view fullForm) {
  const std::string upper = linkUpper(uuid);
  return upper == shortForm || upper == fullForm;
}

struct LinkCompatStage {
  std::string type, errorCode, errorMsg;
};

LinkCompatStage linkCompatStageOf(int64_t code) {
  switch (code) {
    case VanyxBLEErrorFindService:
      return {"ble_compat_connect", "ble_discover_service_null", "Discover null service"};
    case VanyxBLEErrorCharacteristic:
      return {"ble_compat_connect", "ble_discover_character_wrong", "Discover character wrong"};
    case VanyxBLEErrorNotifyOpen:
      return {"ble_compat_connect", "ble_discover_notify_character_wrong", "Notify character wrong"};
    default:
      return {};
  }
}

void linkSetState(const std::string& uuid, uint64_t state) {
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(uuid, state);
}

void linkDisconnect(const VanyxBLEDeviceFields& fields) {
  if (fields.agent && fields.peripheral) fields.agent->disconnectPeripheral(fields.peripheral, nullptr, kLinkDisconnectSeconds);
}

}  // namespace

// One connect (or rediscovery) attempt. The caller hears once: a retry shares the flag of the attempt it
// follows, so a late subscription failure after the success, or a guard timer after a link error, is silent.
struct VanyxBLEBaseNewConfig::LinkAttempt {
  // Weak: the attempt lives in the notify characteristic's callback, which the device itself holds.
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> device;
  bool isNeedReconnect = true;
  bool rediscovery = false;
  std::shared_ptr<std::atomic<bool>> reported = std::make_shared<std::atomic<bool>>(false);
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  // One GATT failure per attempt decides (a subscription error after a missing characteristic is moot).
  std::atomic<bool> stageFailed{false};

  bool hasReported() const { return reported->load(); }
  void succeed() {
    if (reported->exchange(true)) return;
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  }
  void fail(VanyxError error) {
    if (reported->exchange(true)) return;
    if (failure) vanyxsdk_dispatch_async_on_main_thread([f = failure, error = std::move(error)] { f(error); });
  }
};

std::shared_ptr<VanyxBLEGCDTimer> VanyxBLEBaseNewConfig::swapTimer(
    std::shared_ptr<VanyxBLEGCDTimer> VanyxBLEBaseNewConfig::*slot, std::shared_ptr<VanyxBLEGCDTimer> replacement) {
  std::shared_ptr<VanyxBLEGCDTimer> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(this->*slot, std::move(replacement));
  }
  if (old) old->invalidate();
  return old;
}

void VanyxBLEBaseNewConfig::resetAllparameters() {
  swapTimer(&VanyxBLEBaseNewConfig::linkSuccessTimer_, nullptr);
  swapTimer(&VanyxBLEBaseNewConfig::activeStepTimer_, nullptr);
  swapTimer(&VanyxBLEBaseNewConfig::connectPeripheralTimer_, nullptr);
  swapTimer(&VanyxBLEBaseNewConfig::discoverServiceTimer_, nullptr);
  swapTimer(&VanyxBLEBaseNewConfig::connectTotalTimer_, nullptr);
}

void VanyxBLEBaseNewConfig::connectPeripheral(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  connectPeripheralWithDeviceInfo(device, true, std::move(success), std::move(failure));
}

void VanyxBLEBaseNewConfig::connectPeripheralWithDeviceInfo(const VanyxBLEDevicePtr& argument, bool isNeedReconnect,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  auto attempt = std::make_shared<LinkAttempt>();
  attempt->isNeedReconnect = isNeedReconnect;
  attempt->success = std::move(success);
  attempt->failure = std::move(failure);
  auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!registered) {
    // Reported on the calling thread, as callers expect of a device that is not known at all.
    attempt->reported->store(true);
    if (attempt->failure) attempt->failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  attempt->device = registered;
  runLinkAttempt(attempt);
}

void VanyxBLEBaseNewConfig::discoverService(const VanyxBLEDevicePtr& argument, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  auto attempt = std::make_shared<LinkAttempt>();
  attempt->isNeedReconnect = false;
  attempt->rediscovery = true;
  attempt->success = std::move(success);
  attempt->failure = std::move(failure);
  auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!registered) {
    attempt->reported->store(true);
    if (attempt->failure) attempt->failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  attempt->device = registered;
  runLinkAttempt(attempt);
}

void VanyxBLEBaseNewConfig::runLinkAttempt(const std::shared_ptr<LinkAttempt>& attempt) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (!attempt->rediscovery) linkSetState(fields.uuid, VanyxBLEDeviceStateConnecting);
  const bool keep = !attempt->rediscovery && fields.peripheral && fields.peripheral->isSupportConnectKeep();
  double linkTimeout = -1;
  if (!keep) {
    std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
    std::weak_ptr<LinkAttempt> weakAttempt = attempt;
    std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
    auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
        kLinkGuardSeconds, {}, false, mainQueue(), [weakSelf, weakAttempt, weakDevice](VanyxBLEGCDTimer&) {
          auto self = weakSelf.lock();
          auto current = weakAttempt.lock();
          if (self && current && weakDevice.lock()) self->onGuardTimer(current);
        });
    swapTimer(attempt->rediscovery ? &VanyxBLEBaseNewConfig::discoverServiceTimer_
                                   : &VanyxBLEBaseNewConfig::connectPeripheralTimer_,
              timer);
    timer->fire();
    linkTimeout = kLinkTimeoutSeconds;
  }
  if (attempt->rediscovery) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEConfig ==>  discoverServiceing deviceInfo {} peripheral {}",
               fields.uuid, fields.peripheral ? fields.peripheral->UUIDString() : "");
  } else {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEConfig ==> connecting deviceInfo {} peripheral {}", fields.uuid,
               fields.peripheral ? fields.peripheral->UUIDString() : "");
  }
  if (!fields.agent || !fields.peripheral) {
    onLinkCompleted(attempt, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorConnect));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  fields.agent->connectPeripheral(fields.peripheral, "", "", linkTimeout,
                                  [weakSelf, attempt](const auto&, const std::optional<VanyxError>& error) {
                                    if (auto self = weakSelf.lock()) self->onLinkCompleted(attempt, error);
                                  });
}

void VanyxBLEBaseNewConfig::onGuardTimer(const std::shared_ptr<LinkAttempt>& attempt) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (attempt->rediscovery) {
    if (fields.peripheral) fields.peripheral->setIsModifyServices(false);
    if (fields.state == VanyxBLEDeviceStateConnected || fields.state == VanyxBLEDeviceStateKnown) return;
  } else if (fields.state == VanyxBLEDeviceStateConnected || fields.state == VanyxBLEDeviceStateUpgrading) {
    return;
  }
  VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLEConfig ==> {} deviceInfo {} state {}",
             attempt->rediscovery ? "discoverServiceTimer-" : "connectPeripheralTimer", fields.uuid, fields.state);
  linkSetState(fields.uuid, VanyxBLEDeviceStateKnown);
  if (!attempt->rediscovery) {
    if (auto handler = handlerDelegate()) handler->updateBLEOnlineStatus(device, false);
  }
  linkDisconnect(fields);
  attempt->fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(
      attempt->rediscovery ? VanyxBLEErrorTimeout : VanyxBLEErrorConnect, "ble_timeout"));
}

void VanyxBLEBaseNewConfig::onLinkCompleted(const std::shared_ptr<LinkAttempt>& attempt,
                                            const std::optional<VanyxError>& error) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (attempt->rediscovery) {
    swapTimer(&VanyxBLEBaseNewConfig::discoverServiceTimer_, nullptr);
  } else {
    VanyxBleEventConnectHelper::sharedInstance().updateStage(kVanyxBLEConnectStageLinkUp, fields.devId, fields.uuid);
    swapTimer(&VanyxBLEBaseNewConfig::connectPeripheralTimer_, nullptr);
  }
  if (attempt->hasReported()) return;  // the guard timer already answered
  if (error) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> connect1 -> connectPeripheral failure, {}", fields.uuid,
               error->code);
    linkSetState(fields.uuid, VanyxBLEDeviceStateKnown);
    if (!attempt->rediscovery) {
      if (auto handler = handlerDelegate()) handler->updateBLEOnlineStatus(device, false);
    }
    linkDisconnect(fields);
    attempt->fail(*error);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} success uuid:{}",
             attempt->rediscovery ? "rediscoverService" : "connectPeripheral", fields.uuid);
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  globalQueue()->async([weakSelf, attempt] {
    if (auto self = weakSelf.lock()) self->evaluateGatt(attempt);
  });
}

void VanyxBLEBaseNewConfig::failLinkStage(const std::shared_ptr<LinkAttempt>& attempt, int64_t code) {
  if (attempt->stageFailed.exchange(true)) return;
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (code != VanyxBLEErrorNotifyOpen) linkSetState(fields.uuid, VanyxBLEDeviceStateKnown);
  linkDisconnect(fields);
  if (attempt->rediscovery) {
    attempt->fail(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(code));
    return;
  }
  // A failure after the success was reported ends the link; there is nobody left to retry for.
  if (attempt->hasReported()) return;
  bleCompatWithDeviceInfo(device, kLinkTimeoutSeconds, attempt->isNeedReconnect, code, attempt->success,
                          attempt->failure);
}

void VanyxBLEBaseNewConfig::fillCompatRecord(const VanyxBLEDevicePtr& device) {
  const auto fields = device->fields();
  auto record = connectCompatEventService();
  std::lock_guard lock(mutex_);
  record->uuid = fields.uuid;
  record->pid = fields.pid;
  record->devId = fields.devId;
}

void VanyxBLEBaseNewConfig::bleCompatWithDeviceInfo(const VanyxBLEDevicePtr& device, double, bool isNeedReconnect,
                                                    int64_t errorCode, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  VanyxError error = BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(errorCode);
  fillCompatRecord(device);
  const LinkCompatStage stage = linkCompatStageOf(errorCode);
  auto record = connectCompatEventService();
  if (isNeedReconnect) {
    std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
    vanyxsdk_dispatch_async_on_main_thread([weakSelf, record, stage, device, success, failure] {
      auto self = weakSelf.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        record->event = std::string(kVanyxBLECompatEventId);
        record->type = stage.type;
        record->errorCode = stage.errorCode;
        record->errorMsg = stage.errorMsg;
      }
      self->connectPeripheralWithDeviceInfo(device, false, success, failure);
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!stage.errorCode.empty() && record->errorCode == stage.errorCode) {
      record->isSuccess = false;
      record->logEvent();
    }
  }
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
}

void VanyxBLEBaseNewConfig::passLinkStage(const std::shared_ptr<LinkAttempt>& attempt, std::string_view stageCode) {
  if (attempt->rediscovery) return;
  auto record = connectCompatEventService();
  std::lock_guard lock(mutex_);
  if (record->errorCode == stageCode) {
    record->isSuccess = true;
    record->logEvent();
  }
}

void VanyxBLEBaseNewConfig::evaluateGatt(const std::shared_ptr<LinkAttempt>& attempt) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (attempt->hasReported()) return;
  const auto services = fields.peripheral ? fields.peripheral->services() : VanyxBLEServiceList{};
  if (services.empty()) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> connect -> discoverServicesWithCompletion failure", fields.uuid);
    failLinkStage(attempt, VanyxBLEErrorFindService);
    return;
  }
  passLinkStage(attempt, "ble_discover_service_null");
  VanyxBLEServiceList channelServices;
  for (const auto& service : services) {
    if (linkUuidIs(service->UUIDString(), "1920", "00001920-0000-1000-8000-00805F9B34FB")) {
      channelServices.push_back(service);
    }
  }
  if (channelServices.empty()) return evaluateGattCharacteristics(attempt, services, false);
  // The history channel's characteristics are discovered afresh; the wait holds no thread, however many
  // devices connect at once.
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  vanyxBLEDiscoverCharacteristicsInTurn(
      channelServices, kVanyxBLECharacteristicsDiscoveryLimit,
      [weakSelf, attempt, services](const std::vector<VanyxBLECharacteristicList>& found) {
        bool historyChannel = false;
        for (const auto& characteristics : found) {
          bool a = false, b = false;
          for (const auto& c : characteristics) {
            a = a || linkUpper(c->UUIDString()) == "2B23";
            b = b || linkUpper(c->UUIDString()) == "2B24";
          }
          historyChannel = historyChannel || (a && b);
        }
        globalQueue()->async([weakSelf, attempt, services, historyChannel] {
          if (auto self = weakSelf.lock()) self->evaluateGattCharacteristics(attempt, services, historyChannel);
        });
      });
}

void VanyxBLEBaseNewConfig::evaluateGattCharacteristics(const std::shared_ptr<LinkAttempt>& attempt,
                                                        const VanyxBLEServiceList& services, bool historyChannel) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (attempt->hasReported()) return;  // the guard timer may have answered while the channel was discovered
  const LinkGattLayout& layout = linkLayoutOf(fields.bleProtocolV);
  std::vector<std::shared_ptr<VanyxBLECharacteristic>> candidates;
  for (const auto& service : services) {
    const std::string uuid = service->UUIDString();
    if (linkUuidIs(uuid, layout.service, layout.serviceFull) || linkUpper(uuid) == "1912") {
      const auto list = service->characteristics();
      candidates.insert(candidates.end(), list.begin(), list.end());
    }
  }
  std::shared_ptr<VanyxBLECharacteristic> write, notify, ota;
  for (const auto& c : candidates) {
    if (write && notify && ota) break;
    const std::string uuid = c->UUIDString();
    if (linkUuidIs(uuid, layout.notify, layout.notifyFull)) notify = c;
    else if (linkUuidIs(uuid, layout.write, layout.writeFull)) write = c;
    else if (linkUpper(uuid) == "2B12") ota = c;
  }
  if (!write || !notify) {
    failLinkStage(attempt, VanyxBLEErrorCharacteristic);
    return;
  }
  passLinkStage(attempt, "ble_discover_character_wrong");
  fields.peripheral->readRSSIValueCompletion(nullptr);
  const auto platform = fields.peripheral->cbPeripheral();
  const uint64_t mtu = platform ? platform->maximumWriteValueLength(BleWriteType::withoutResponse) : 0;
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    f.writeCharacteristic = write;
    f.notifyCharacteristic = notify;
    f.otaCharacteristic = ota;
    f.maxMtuLen = mtu;
  });
  didLinkUp(device);
  if (historyChannel && !attempt->rediscovery) {
    if (auto handler = handlerDelegate()) {
      Value list = Value::array();
      for (const auto& s : services) list.push_back(s->UUIDString());
      handler->discoverBleChannel(device, list);
    }
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  notify->notifyValue(true, [weakSelf, attempt](const Bytes& data, const std::optional<VanyxError>& error) {
    if (auto self = weakSelf.lock()) self->onNotification(attempt, data, error);
  });
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEBaseNewConfig ==>  maximumWriteValueLength {}", mtu);
  // The success does not wait for the subscription's answer; a refusal that comes later still ends the link.
  std::weak_ptr<LinkAttempt> weakAttempt = attempt;
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kLinkSuccessDelaySeconds, {}, false, mainQueue(),
                                                       [weakAttempt](VanyxBLEGCDTimer&) {
                                                         auto a = weakAttempt.lock();
                                                         if (a && !a->stageFailed) a->succeed();
                                                       });
  swapTimer(&VanyxBLEBaseNewConfig::linkSuccessTimer_, timer);
  timer->fire();
}

void VanyxBLEBaseNewConfig::onNotification(const std::shared_ptr<LinkAttempt>& attempt, const Bytes& data,
                                           const std::optional<VanyxError>& error) {
  auto device = attempt->device.lock();
  if (!device) return;
  const auto fields = device->fields();
  if (error) {
    if (!error->message.empty()) {
      VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "didUpdateValue notify data error : {}", error->message);
    }
    failLinkStage(attempt, VanyxBLEErrorNotifyOpen);
    return;
  }
  if (data.empty()) return;
  if (!attempt->rediscovery) {
    auto record = connectCompatEventService();
    std::lock_guard lock(mutex_);
    if (record->errorCode == "ble_discover_notify_character_wrong") {
      record->isSuccess = true;
      record->logEvent();
    }
  }
  const std::string hex = vanyxsdk_hexString(data);
  std::string upper = linkUpper(hex);
  // A Security device updated by the version-one method answers its end packet the same way, with just
  // these four bytes (a sub-packet of its own frames cannot begin so: that would be sub-packet 10922).
  const bool versionOneEnd = upper.starts_with("AA55FF") && fields.advModel &&
                             (fields.advModel->bleType == VanyxBLETypeClassic ||
                              (isSecretGeneration() && data.size() == 4));
  if (fields.state == VanyxBLEDeviceStateUpgrading && versionOneEnd) {
    VanyxBLEStatusService::sharedInstance().addOtaStatusDevice(
        upper == "AA55FF01" ? VanyxBLEOTAStatusEnded : VanyxBLEOTAStatusFailed, fields.uuid);
    return;
  }
  auto layer = writeNotifyManager();
  if (layer && layer->writeNotify()) layer->writeNotify()->didNotifyData(data);
}

}  // namespace vanyx
