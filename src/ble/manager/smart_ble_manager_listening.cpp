// The manager's listening policy: the routing of every session the listening scan hands over (connect a
// paired device of the user, reclaim a device bound elsewhere, list an unpaired one for the app), the
// multi-user road, reports to the app, the timed scan of paired devices, and automatic listening after home
// changes, dual-mode Wi-Fi losses and lost reachability.
#include <cstdlib>

#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_config.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

// Scan types: which unpaired devices are reported.
constexpr int64_t kListeningScanOrdinary = 1;
constexpr int64_t kListeningScanQRCode = 2;
// Device types of BLE devices (single and dual-mode) in the home.
constexpr uint64_t kListeningDeviceTypeBle = 1;
constexpr uint64_t kListeningDeviceTypeBleWifi = 14;

bool listeningLocalNodeOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model, const VanyxBLEDeviceFields& fields) {
  auto communication = model ? model->communication() : nullptr;
  if (!communication || !communication->isCarriedByLocalNode()) return false;
  auto node = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(communication->localCommunicationNode());
  return node && node->isOnline() && !fields.isFromeSysBle;
}

bool listeningTypeAdmits(int64_t scanType, bool qrCode) {
  const bool ordinary = scanType & kListeningScanOrdinary;
  const bool qr = scanType & kListeningScanQRCode;
  if (!ordinary && !qr) return true;  // type 0 reports both, as type 3 does
  return qrCode ? qr : ordinary;
}

void listeningSetHistory(const VanyxBLEDevicePtr& device, bool history) {
  auto config = device->configManager();
  if (auto codec = config ? config->cryptologyManager() : nullptr) codec->setIsHistoryConnectProcess(history);
}

Value listeningAdvertText(const VanyxBLEAdvModel& model) {
  return Value{{"uuid", model.uuid.value_or("")},
               {"productId", model.productId.value_or("")},
               {"mac", model.mac.value_or("")},
               {"isActive", model.isActive},
               {"bleType", model.bleType}};
}

}  // namespace

// ---- starting ----

void VanyxSmartBLEManager::startListening(bool cacheStatu) { startListeningWithType(kListeningScanOrdinary, cacheStatu); }

void VanyxSmartBLEManager::startListeningWithType(int64_t scanType, bool cacheStatu) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- start scan Scantype:{} cacheStatu:{}", scanType, cacheStatu ? 1 : 0);
  setScanType(scanType);
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  startListenCore(
      true, routingHandler(),
      [weak](const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->bwLock());
        vanyxSmartBLEManagerServiceHooks().beaconWiFiDiscovered(frame);
      },
      vanyxSmartBLEManagerPackageReceiver(), scanType);
}

VanyxBLEScanDeviceHandler VanyxSmartBLEManager::routingHandler() {
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  return [weak](const VanyxBLEDevicePtr& device, bool willRestoreState) {
    if (auto self = weak.lock()) self->routeScannedDevice(device, willRestoreState);
  };
}

// ---- routing ----

void VanyxSmartBLEManager::routeScannedDevice(const VanyxBLEDevicePtr& device, bool willRestoreState) {
  if (!device) return;
  auto self = std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(shared_from_this());
  if (auto active = device->activeManager()) active->setHandlerDelegate(self);
  if (auto config = device->configManager()) config->setHandlerDelegate(self);
  const std::string uuid = device->uuid();
  if (willRestoreState && VanyxBLEBizTools::deviceIsActive(uuid)) {
    // A device of the home the platform restores for the app is one of the user's, whatever it advertises.
    device->updateFields([](VanyxBLEDeviceFields& f) {
      if (f.advModel) f.advModel->isActive = true;
    });
  }
  auto fields = device->fields();
  if (fields.businessType == kVanyxBLEBusinessTypeMultiUser) {
    processMultiUserDevice(device);
    return;
  }
  if (!fields.advModel || !fields.advModel->isActive) {
    if (!listeningTypeAdmits(scanType(), fields.advModel && fields.advModel->isQRCodeDevice)) return;
    VanyxBLEStatusService::sharedInstance().updateDeviceInfo(uuid, VanyxBLEDeviceStateKnown);
    reportUnpaired(device);
    return;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = model ? model->devId() : std::string(); });
  const uint64_t connectType = VanyxBLEBizTools::getConfigConnectType(device);
  if (connectType == kVanyxBLEConnectTypeManual || connectType == kVanyxBLEConnectTypeNever) return;
  if (VanyxBLEManagerUtils::gatewayPriorOnline(model)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit]-- device is in gateway and Gateway Prior so no need connect :{}",
               uuid);
    return;
  }
  const bool inHome = VanyxBLEBizTools::deviceIsActive(fields.advModel->uuid.value_or(uuid));
  if (VanyxBLEBizTools::isDualModeDevice(uuid) && !VanyxBLEBizTools::dualModeDeviceSupportBLEControl(device)) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "scan the dual-mode {} -- but no need connect", uuid);
    return;
  }
  if (listeningLocalNodeOnline(model, device->fields())) return;
  if (!inHome) {
    forceDeleteUnknown(device, model, false);
    return;
  }
  if (VanyxSDKConfig::sharedInstance().isMultiPairing()) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bleKit] --> device connect configMetas uuid:{},configMetas:{}", uuid,
             model ? vanyxBLERedactedAnswer(model->configMetas()).dump() : "");
  if (historyBleConnectProcess(device)) {
    connect(device, "", "", std::nullopt);
    return;
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  correctBleSecretKey(
      device,
      [weak, weakDevice, model](const Value& result) {
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        const auto corrected =
            vanyxBLEReadCorrectedKeys(result, model ? model->localKey() : "", model ? model->secKey() : "");
        listeningSetHistory(device, false);
        self->connect(device, corrected.localKey, corrected.secKey, corrected.sign);
      },
      [weak, weakDevice](const std::optional<VanyxError>&) {
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        listeningSetHistory(device, true);
        self->connect(device, "", "", std::nullopt);
      });
}

void VanyxSmartBLEManager::forceDeleteUnknown(const VanyxBLEDevicePtr& device,
                                              const std::shared_ptr<VanyxSmartDeviceModel>& model, bool multiUser) {
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  const std::string devId = model ? model->devId() : device->fields().devId;
  forceDeleteWithDeviceInfo(
      device,
      [weak, weakDevice, devId, multiUser] {
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        if (!devId.empty() && VanyxBLEOnlineStatus::sharedInstance().isOnline(devId)) {
          if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
        }
        if (multiUser) self->startListening(true);
      },
      [weak, weakDevice, multiUser](const VanyxError& error) {
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (!self || !device || !multiUser) return;
        // The cloud refused to say whom the device belongs to: the routing ends here.
        if (error.code == kVanyxBLEErrorServerBindStatus) return;
        VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateKnown);
        self->reportUnpaired(device);
      });
}

void VanyxSmartBLEManager::processMultiUserDevice(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  const std::string uuid = fields.uuid;
  const bool bound = fields.advModel && fields.advModel->isActive;
  if (bound && VanyxBLEBizTools::deviceIsActive(uuid)) {
    const uint64_t connectType = VanyxBLEBizTools::getConfigConnectType(device);
    if (connectType == kVanyxBLEConnectTypeManual || connectType == kVanyxBLEConnectTypeNever) return;
    connect(device, "", "", std::nullopt);
    return;
  }
  if (bound) {
    forceDeleteUnknown(device, VanyxBLEBizTools::getDeviceModelWithUUID(uuid), true);
    return;
  }
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(uuid, VanyxBLEDeviceStateKnown);
  reportUnpaired(device);
}

void VanyxSmartBLEManager::reportUnpaired(const VanyxBLEDevicePtr& device) {
  if (callbackWithScanDevicesCache()) {
    didScanDevices(VanyxBLEStatusHandler::sharedInstance().getUnActivedListInfo());
  } else {
    didScanDevices({device});
  }
}

// ---- reports to the app ----

void VanyxSmartBLEManager::didScanDevices(const std::vector<VanyxBLEDevicePtr>& devices) {
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  Value texts = Value::array();
  auto delegate = this->delegate();
  for (const auto& device : devices) {
    if (!device) continue;
    const auto fields = device->fields();
    auto model = fields.advModel;
    if (!model) continue;
    std::string uuid = model->uuid.value_or("");
    std::string productId = model->productId.value_or("");
    model->peripheral = fields.peripheral;
    if (uuid.empty()) continue;
    if (model->isActive && fields.businessType == 0) continue;
    if (model->isActive && fields.businessType == kVanyxBLEBusinessTypeMultiUser) {
      // A shared device bound elsewhere is listed without its product.
      productId.clear();
      model->productId = std::string();
    }
    if (delegate) {
      vanyxsdk_dispatch_async_on_main_thread([delegate, uuid, productId, model] {
        delegate->didDiscoveryDeviceWithUUID(uuid, productId);
        delegate->didDiscoveryDeviceWithDeviceInfo(model);
      });
    }
    models.push_back(model);
    texts.push_back(listeningAdvertText(*model));
  }
  Notification notification;
  notification.name = std::string(kNotificationBLEUnActiveDeviceUpdate);
  notification.object = std::move(texts);
  notification.userInfoObjects["advModels"] = models;
  VanyxSDKNotification::post(std::move(notification));
}

// ---- timed scan of paired devices ----

void VanyxSmartBLEManager::scanActivatedDeviceWithTimeInterval(double seconds,
                                                               std::function<void(const std::string&)> scanHandler,
                                                               std::function<void()> finishHandler) {
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  startScanWithInterval(
      seconds,
      [weak, scanHandler](const VanyxBLEDevicePtr& device) {
        auto self = weak.lock();
        if (!self || !device) return;
        const std::string uuid = device->uuid();
        auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
        const std::string devId = model ? model->devId() : std::string();
        device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = devId; });
        const auto fields = device->fields();
        if (!VanyxBLEBizTools::deviceIsActive(uuid) || !fields.advModel || !fields.advModel->isActive) return;
        if (auto config = device->configManager()) {
          config->setPackageNotify(vanyxSmartBLEManagerPackageReceiver());
          config->setHandlerDelegate(std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(self));
        }
        if (scanHandler) scanHandler(devId);
      },
      std::move(finishHandler));
}

// ---- automatic listening ----

void VanyxSmartBLEManager::checkBleDebounceTime() {
  if (!VanyxBLEStatusHandler::sharedInstance().autoScanning()) return;
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kVanyxBLECheckDebounceInterval, {}, false, mainQueue(),
                                                       [weak](VanyxBLEGCDTimer&) {
                                                         if (auto self = weak.lock()) self->checkBLEDevice();
                                                       });
  std::shared_ptr<VanyxBLEGCDTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(checkDebounceTimer_, timer);
  }
  if (previous) previous->invalidate();
  timer->fire();
}

void VanyxSmartBLEManager::checkBLEDevice() {
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (!model) continue;
    if (model->capabilityIsSupport(kVanyxCapabilityBitBLE)) {
      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "startAuto listening");
      if (VanyxSDKConfig::sharedInstance().isMultiPairing()) return;
      startListeningWithType(kListeningScanOrdinary, false);
      return;
    }
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !bJudgmentedDoubleV2_;
      bJudgmentedDoubleV2_ = true;
    }
    if (!first) continue;
    if (model->deviceType() != kListeningDeviceTypeBle) continue;
    if (!model->capabilityIsSupport(kVanyxCapabilityBitWifi) && !model->capabilityIsSupport(kVanyxCapabilityBitWired)) continue;
    const Value meta = model->meta();
    if (!meta.is_object() || !meta.contains("btScyChannel") || !meta["btScyChannel"].is_string()) continue;
    auto channel = vanyxsdk_objectFromJSONString(meta["btScyChannel"].get<std::string>());
    if (channel && channel->is_object() && channel->contains("enable") && !(*channel)["enable"].is_null()) {
      sendMessageWithDoubleDevice(model);
    }
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "startAuto listening");
}

void VanyxSmartBLEManager::sendMessageWithDoubleDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return;
  auto device = VanyxSmartDevice::deviceWithDeviceId(model->devId());
  if (!device) return;
  device->publishCustomMessageWithData(Value{{"reqType", "bleV2Crpt"}, {"data", Value::object()}}, 64, nullptr, nullptr);
  device->publishMessageInLanWithBody(Value{{"reqType", "ble_v2_crpt"}, {"data", Value::object()}}, 64, nullptr, nullptr);
}

void VanyxSmartBLEManager::checkDualModuleDevice(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || !object.contains("gwId") || !object["gwId"].is_string()) return;
  auto device = VanyxSmartDevice::deviceWithDeviceId(object["gwId"].get<std::string>());
  auto model = device ? device->deviceModel() : nullptr;
  if (!model || !VanyxBLEBizTools::isDualModeDevice(model->uuid())) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", model->uuid(), "checkDualModuleDevice",
             std::string("deviceModel.isOnline ") + (model->isOnline() ? "yes" : "no") + " --");
  if (VanyxBLEOnlineStatus::sharedInstance().isBLECloudOnline(model->devId())) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", model->uuid(), "checkDualModuleDevice",
             "kNotificationGatewayInfoUpdate -- checkBLEDevice");
  checkBleDebounceTime();
}

void VanyxSmartBLEManager::reachabilityChanged(const Notification& notification) {
  const Value& info = notification.userInfo;
  if (!info.is_object() || !info.contains("status") || !info["status"].is_number()) return;
  if (info["status"].get<int>() == VanyxNetworkNotReachable) checkBLEDeviceWithNotReachable();
}

void VanyxSmartBLEManager::checkBLEDeviceWithNotReachable() {
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && (model->deviceType() == kListeningDeviceTypeBle || model->deviceType() == kListeningDeviceTypeBleWifi)) {
      startListening(false);
      return;
    }
  }
}

}  // namespace vanyx
