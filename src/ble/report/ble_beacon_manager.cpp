#include "ble/report/ble_beacon_manager.h"

#include <algorithm>
#include <cctype>

#include "ble/frame/ble_utils.h"
#include "ble/frame/dp_control_model.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/report/ble_beacon_command.h"
#include "ble/report/ble_report_service.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

constexpr uint64_t kBeaconDeviceTypeBle = 1;
constexpr uint64_t kBeaconReportModeCache = 2;

std::string beaconLower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

uint64_t beaconHexNumber(const std::string& hex) {
  uint64_t n = 0;
  for (uint8_t b : vanyxsdk_dataFromHexString(hex)) n = (n << 8) | b;
  return n;
}

// A timer on the main queue whose block reaches the manager only while it lives.
std::shared_ptr<VanyxBLEGCDTimer> beaconTimer(double interval, bool repeats, std::weak_ptr<VanyxBLEBeaconManager> weak,
                                              std::function<void(VanyxBLEBeaconManager&)> tick) {
  return VanyxBLEGCDTimer::timerWithTimeInterval(interval, {}, repeats, mainQueue(),
                                                 [weak, tick = std::move(tick)](VanyxBLEGCDTimer&) {
                                                   if (auto self = weak.lock()) tick(*self);
                                                 });
}

void beaconInvalidate(std::shared_ptr<VanyxBLEGCDTimer>& timer) {
  if (timer) timer->invalidate();
  timer.reset();
}

}  // namespace

void VanyxBleBeaconAsyncOnMainQueue(Task block) { vanyxsdk_dispatch_async_on_main_thread(std::move(block)); }

std::shared_ptr<VanyxBLEBeaconManager> VanyxBLEBeaconManager::shared() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEBeaconManager>> manager(
      std::shared_ptr<VanyxBLEBeaconManager>(new VanyxBLEBeaconManager()));
  return *manager;
}

VanyxBLEBeaconManager::~VanyxBLEBeaconManager() {
  beaconInvalidate(heartbeatTimer_);
  beaconInvalidate(beaconScanTimer_);
  beaconInvalidate(timeoutTimer_);
  beaconInvalidate(bleBeaconRepeatTimer_);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxBLEBeaconManager::beaconDevices() const {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> out;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->deviceType() == kBeaconDeviceTypeBle && isBeaconCapabilitySupportForDevice(model->devId())) {
      out.push_back(model);
    }
  }
  return out;
}

bool VanyxBLEBeaconManager::isBeaconCapabilitySupportForDevice(const std::optional<std::string>& devId) const {
  if (!devId || devId->empty()) return false;
  auto ota = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(*devId);
  return ota && ota->deviceCapabilitySupport(kVanyxBeaconCapabilityIndex);
}

bool VanyxBLEBeaconManager::hasBleBeaconDevices() const { return !beaconDevices().empty(); }

std::string VanyxBLEBeaconManager::listenedDeviceId() const {
  std::lock_guard lock(mutex_);
  return listenedDeviceId_;
}

void VanyxBLEBeaconManager::setBeaconOnline(const std::string& devId, bool online) {
  VanyxBLEOnlineStatus::sharedInstance().updateBLEBeaconOnlineStatusWithDevId(devId, online);
}

void VanyxBLEBeaconManager::startBleBeaconListening() {
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    beaconInvalidate(bleBeaconRepeatTimer_);
    bleBeaconRepeatTimer_ = beaconTimer(kVanyxBeaconStartDelay, false, weak_from_this(), [](VanyxBLEBeaconManager& self) {
      if (!self.hasBleBeaconDevices()) {
        VANYX_LOGE(kVanyxSmartBLEKitLogModule,
                   "[VanyxBleBeacon] Failed to start listening because no ble beacon device was found.");
        return;
      }
      self.scheduleHeartBeatTimerForAllBleBeaconDevices();
      self.startScanningWithTimer(kVanyxBeaconScanRestart);
    });
    timer = bleBeaconRepeatTimer_;
  }
  timer->fire();
}

void VanyxBLEBeaconManager::startScanningWithTimer(double interval) {
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    beaconInvalidate(beaconScanTimer_);
    if (interval > 0) {
      beaconScanTimer_ = beaconTimer(interval, true, weak_from_this(), [](VanyxBLEBeaconManager& self) {
        VanyxSmartBLEBeaconScanBridge::sharedInstance().stopBleBeaconScan();
        self.startScanning();
      });
      timer = beaconScanTimer_;
    }
  }
  if (timer) timer->fire();
  startScanning();
}

void VanyxBLEBeaconManager::startScanning() {
  auto& bridge = VanyxSmartBLEBeaconScanBridge::sharedInstance();
  bool adopt = false;
  {
    std::lock_guard lock(mutex_);
    adopt = !bridgeAdopted_;
    bridgeAdopted_ = true;
  }
  if (adopt) bridge.setDelegate(weak_from_this());
  std::weak_ptr<VanyxBLEBeaconManager> weak = weak_from_this();
  bridge.startBleBeaconScanning([weak](const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const VanyxBLEDevicePtr& session) {
    if (auto self = weak.lock()) self->handleAdvert(peripheral, session);
  });
}

std::optional<std::string> VanyxBLEBeaconManager::identify(const VanyxBLEDevicePtr& session) const {
  if (!session) return std::nullopt;
  const auto fields = session->fields();
  const auto devices = VanyxBLEManagerUtils::getCurrentHomeDevices();
  for (const auto& model : devices) {
    if (!model) continue;
    if (fields.IDType != 0) {
      if (!fields.mac.empty() &&
          beaconLower(VanyxBLEUtils::standardMacString2MacString(model->mac())) == beaconLower(fields.mac)) {
        return model->devId();
      }
    } else if (model->deviceType() == kBeaconDeviceTypeBle && !fields.uuid.empty() && model->uuid() == fields.uuid) {
      return model->devId();
    }
  }
  return std::nullopt;
}

void VanyxBLEBeaconManager::handleAdvert(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                         const VanyxBLEDevicePtr& session) {
  const auto devId = identify(session);
  if (!devId) return;
  const auto fields = session->fields();
  const bool capable = isBeaconCapabilitySupportForDevice(*devId);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleBeacon] advert of {} ({}), beacon capable {}", fields.uuid, *devId,
             capable);
  if (capable && fields.advModel) setBeaconOnline(*devId, fields.advModel->isActive);
  resetHeartBeatTimerForDevice(*devId);
  {
    std::lock_guard lock(mutex_);
    if (*devId == listenedDeviceId_) beaconInvalidate(timeoutTimer_);
  }
  updateDpData(peripheral, *devId);
}

void VanyxBLEBeaconManager::updateDpData(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::string& devId) {
  const auto advertisement = peripheral ? peripheral->advertisingData() : std::nullopt;
  if (!advertisement || devId.empty()) return;
  const Bytes* fd50 = advertisement->serviceDataFor(BleUuid::from16(0xFD50));
  if (!fd50) return;
  const std::string hex = vanyxsdk_hexString(*fd50);
  const auto control = VanyxBLEDevInfoInterpreter::frameControlResolution(hex);
  if (!control.dpDataInclude) return;
  setBeaconOnline(devId, true);
  auto broadcast = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*advertisement);
  reportDpData(hex, control, devId, broadcast ? broadcast->IDType : 0);
}

std::optional<Value> VanyxBLEBeaconManager::reportDpData(const std::string& serviceDataHex,
                                                         const FrameControlModel& frameControl,
                                                         const std::string& devId, uint64_t /*advIDType*/) {
  auto dropped = [&](std::string_view why) -> std::optional<Value> {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Beacon do not decode dp is：{} ({})", serviceDataHex, why);
    return std::nullopt;
  };
  const DPControlModel control(serviceDataHex, frameControl.idInclude);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const bool encrypted = control.encryptedType != kVanyxBeaconPlain;
  const uint64_t counter = beaconHexNumber(control.frameCounter);
  {
    std::lock_guard lock(mutex_);
    if (!encrypted && encryptedSeen_.count(devId)) return dropped("plain after encrypted");
    auto last = lastCounter_.find(devId);
    if (encrypted && last != lastCounter_.end() && counter <= last->second) return dropped("replayed counter");
  }
  std::string keyText;
  if (control.encryptedType == kVanyxBeaconLocalKeyCCM && model) keyText = model->localKey();
  if (control.encryptedType == kVanyxBeaconBeaconKeyCCM) {
    if (auto ota = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(devId)) keyText = ota->beaconKey();
  }
  const auto list = VanyxBLEBeaconCommand::dpListOf(control, keyText);
  if (!list) return dropped("not decrypted");
  if (encrypted) {
    std::lock_guard lock(mutex_);
    lastCounter_[devId] = counter;
    encryptedSeen_.insert(devId);
  }
  const VanyxSmartSchemaModelList schema = model ? model->schemaArray() : VanyxSmartSchemaModelList{};
  const auto dps = list->empty() ? std::optional<Value>(Value::object()) : VanyxBLEBeaconCommand::dpsOfdecodeDpStr(*list, schema);
  if (!dps || dps->empty()) return dropped("no DP");
  const Value kept = VanyxDpFilterService::filter(*dps, devId, schema, false);
  if (kept.empty()) return dropped("refused by the schema");
  auto service = reportServiceOfDeviceId(devId);
  service->reportDps(*dps, devId, std::nullopt, kBeaconReportModeCache, 0, nullptr, nullptr);
  service->reportBeaconCloudDps(*dps, std::nullopt, 0, std::to_string(counter), nullptr);
  return dps;
}

std::shared_ptr<VanyxBLEReportService> VanyxBLEBeaconManager::reportServiceOfDeviceId(const std::string& devId) {
  std::lock_guard lock(mutex_);
  auto& service = reportServiceDict_[devId];
  if (!service) service = VanyxBLEReportService::initWithDevId(devId);
  return service;
}

void VanyxBLEBeaconManager::scheduleHeartBeatTimerForAllBleBeaconDevices() {
  const auto devices = beaconDevices();
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    for (const auto& model : devices) headerBeatDict_[model->devId()] = true;
    beaconInvalidate(heartbeatTimer_);
    heartbeatTimer_ = beaconTimer(kVanyxBeaconHeartbeat, true, weak_from_this(), [](VanyxBLEBeaconManager& self) {
      for (const auto& model : self.beaconDevices()) self.refreshOnlineStatusForDeviceIfAvaliable(model->devId());
    });
    timer = heartbeatTimer_;
  }
  timer->fire();
}

void VanyxBLEBeaconManager::refreshOnlineStatusForDeviceIfAvaliable(const std::string& devId) {
  {
    std::lock_guard lock(mutex_);
    auto& seen = headerBeatDict_[devId];
    if (seen) {
      seen = false;
      return;
    }
    // Offline: the device's counter may start again (a reboot), so its replay mark goes.
    lastCounter_.erase(devId);
    encryptedSeen_.erase(devId);
  }
  if (isBeaconCapabilitySupportForDevice(devId)) setBeaconOnline(devId, false);
}

void VanyxBLEBeaconManager::resetHeartBeatTimerForDevice(const std::string& devId) {
  std::lock_guard lock(mutex_);
  headerBeatDict_[devId] = true;
}

void VanyxBLEBeaconManager::setOfflineAfter5SecondsForDevice(const std::string& devId) {
  if (devId.empty()) return;
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    beaconInvalidate(timeoutTimer_);
    timeoutTimer_ = beaconTimer(kVanyxBeaconListenTimeout, false, weak_from_this(),
                                [devId](VanyxBLEBeaconManager& self) { self.setBeaconOnline(devId, false); });
    timer = timeoutTimer_;
  }
  timer->fire();
}

void VanyxBLEBeaconManager::startBleBeaconListeningWithDeviceId(const std::string& devId) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleBeacon] listen to {}", devId);
  if (!isBeaconCapabilitySupportForDevice(devId)) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleBeacon] The device {} is not a valid blebeacon device", devId);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    listenedDeviceId_ = devId;
  }
  setOfflineAfter5SecondsForDevice(devId);
  startBleBeaconListening();
}

void VanyxBLEBeaconManager::stopBleBeaconListeningWithDeviceId(const std::string& devId) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleBeacon] stop listening to {}", devId);
  if (!isBeaconCapabilitySupportForDevice(devId)) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleBeacon] The device {} is not a valid blebeacon device", devId);
    return;
  }
  std::lock_guard lock(mutex_);
  listenedDeviceId_.clear();
}

void VanyxBLEBeaconManager::stopBleBeaconListening() {
  {
    std::lock_guard lock(mutex_);
    beaconInvalidate(heartbeatTimer_);
    beaconInvalidate(beaconScanTimer_);
    beaconInvalidate(timeoutTimer_);
    // A start still waiting for its delay would begin scanning after the stop.
    beaconInvalidate(bleBeaconRepeatTimer_);
  }
  VanyxSmartBLEBeaconScanBridge::sharedInstance().stopBleBeaconScan();
}

void VanyxBLEBeaconManager::centralManagerDidUpdatePowerState(bool poweredOn) {
  if (poweredOn) return;
  for (const auto& model : beaconDevices()) setBeaconOnline(model->devId(), false);
}

void VanyxBLEBeaconManager::invalidateHeartbeatForConnection(const std::string& devId) {
  std::lock_guard lock(mutex_);
  beaconInvalidate(heartbeatTimer_);
  lastCounter_.erase(devId);
  encryptedSeen_.erase(devId);
}

void VanyxBLEBeaconManager::resetForTesting() {
  bool scanned = false;
  {
    std::lock_guard lock(mutex_);
    scanned = bridgeAdopted_;
    beaconInvalidate(heartbeatTimer_);
    beaconInvalidate(beaconScanTimer_);
    beaconInvalidate(timeoutTimer_);
    beaconInvalidate(bleBeaconRepeatTimer_);
  }
  if (scanned) VanyxSmartBLEBeaconScanBridge::sharedInstance().stopBleBeaconScan();
  std::lock_guard lock(mutex_);
  headerBeatDict_.clear();
  reportServiceDict_.clear();
  listenedDeviceId_.clear();
  lastCounter_.clear();
  encryptedSeen_.clear();
  bridgeAdopted_ = false;
}

}  // namespace vanyx
