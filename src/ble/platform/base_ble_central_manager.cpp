#include "ble/platform/base_ble_central_manager.h"

#include <algorithm>

#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

namespace {

constexpr double kBaseConnectDefaultTimeout = 10;
constexpr double kBaseDiscoveryTimeout = 5;
constexpr std::string_view kBaseWriteTypeWithResponse = "write";

const std::string kConnectPrepared = "BLE connect failed when prepared.";
const std::string kServicesPrepared = "BLE get device services failed when prepared.";
const std::string kCharacteristicsPrepared = "BLE get device characteristics failed when prepared.";
const std::string kReadPrepared = "BLE read device characteristics failed when prepared.";
const std::string kNotifyPrepared = "BLE notify device characteristics failed when prepared.";
const std::string kMtuPrepared = "BLE get MTU failed when prepared.";
const std::string kClosePrepared = "BLE close ble connection failed when prepared.";

// Runs the operation where the central's state lives.
void onBaseCentralQueue(const Task& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }

void failBaseOperation(const VanyxFailureError& failure, const VanyxError& error) {
  if (failure) failure(error);
}

std::string characteristicRecordKey(const std::string& deviceId, const std::string& serviceId) {
  return deviceId + "/" + serviceId;
}

}  // namespace

std::shared_ptr<VanyxBaseBLECentralManager> VanyxBaseBLECentralManager::create() {
  std::shared_ptr<VanyxBaseBLECentralManager> central(new VanyxBaseBLECentralManager());
  auto manager = installedBleRadio()->makeCentralManager(central, mainQueue());
  onBaseCentralQueue([&] { central->cbManager_ = std::move(manager); });
  return central;
}

VanyxBaseBLECentralManager::~VanyxBaseBLECentralManager() {
  if (reportTimer_) reportTimer_->invalidate();
}

void VanyxBaseBLECentralManager::setDelegate(std::weak_ptr<VanyxBaseBLECentralDelegate> delegate) {
  onBaseCentralQueue([&] { delegate_ = std::move(delegate); });
}

bool VanyxBaseBLECentralManager::isDiscoverying() {
  bool scanning = false;
  onBaseCentralQueue([&] { scanning = cbManager_ && cbManager_->isScanning(); });
  return scanning;
}

// ---- checks ----

std::shared_ptr<BlePeripheral> VanyxBaseBLECentralManager::seenPeripheral(const std::string& deviceId) const {
  auto it = discoveryServiceMap_.find(deviceId);
  return it == discoveryServiceMap_.end() ? nullptr : it->second.peripheral;
}

std::optional<VanyxError> VanyxBaseBLECentralManager::checkDevice(const std::string& deviceId,
                                                                  const std::string& message) const {
  if (deviceId.empty()) return makeBaseBLEError(kBaseBLEErrorNoDeviceId, message);
  auto peripheral = seenPeripheral(deviceId);
  if (!peripheral) return makeBaseBLEError(kBaseBLEErrorUnknownDevice, message);
  if (peripheral->state() != BlePeripheralState::connected) return makeBaseBLEError(kBaseBLEErrorNotConnected, message);
  if (!cbManager_ || cbManager_->state() == BleManagerState::poweredOff) {
    return makeBaseBLEError(kBaseBLEErrorPoweredOff, message);
  }
  return std::nullopt;
}

std::optional<VanyxError> VanyxBaseBLECentralManager::checkCharacteristicRequest(const std::string& deviceId,
                                                                                 const std::string& serviceId,
                                                                                 const std::string& characteristicId,
                                                                                 const std::string& message) const {
  if (auto error = checkDevice(deviceId, message)) return error;
  if (serviceId.empty()) return makeBaseBLEError(kBaseBLEErrorNoService, message);
  if (characteristicId.empty()) return makeBaseBLEError(kBaseBLEErrorNoCharacteristic, message);
  return std::nullopt;
}

std::optional<VanyxError> VanyxBaseBLECentralManager::locate(const std::string& deviceId, const std::string& serviceId,
                                                             const std::string& characteristicId, Located& out) const {
  out.peripheral = seenPeripheral(deviceId);
  auto services = out.peripheral ? out.peripheral->services() : std::vector<std::shared_ptr<BleService>>{};
  auto service = std::find_if(services.begin(), services.end(),
                              [&](const auto& s) { return s->uuid().uuidString() == serviceId; });
  if (service == services.end()) {
    return makeBaseBLEError(kBaseBLEErrorNotFound, "BLE notify device characteristics failed because no service");
  }
  for (const auto& characteristic : (*service)->characteristics()) {
    if (characteristic->uuid().uuidString() == characteristicId) {
      out.characteristic = characteristic;
      return std::nullopt;
    }
  }
  return makeBaseBLEError(kBaseBLEErrorNotFound, "BLE notify device characteristics failed because no characteristic");
}

// ---- pending records ----

template <typename Success>
bool VanyxBaseBLECentralManager::joinOrStart(RecordMap<Success>& map, const std::string& key, double seconds,
                                             std::string timeoutMessage, Success success, VanyxFailureError failure,
                                             std::function<void()> onTimeout) {
  auto [it, fresh] = map.try_emplace(key);
  it->second.successes.push_back(std::move(success));
  it->second.failures.push_back(std::move(failure));
  if (!fresh) return false;
  std::weak_ptr<VanyxBaseBLECentralManager> weak = weak_from_this();
  it->second.timer = VanyxBaseBLEGCDTimer::timerWithTimeInterval(
      seconds, {}, false, mainQueue(),
      [weak, &map, key, timeoutMessage = std::move(timeoutMessage), onTimeout = std::move(onTimeout)](
          VanyxBLEGCDTimer&) {
        auto self = weak.lock();
        if (!self) return;
        auto record = takeRecord(map, key);
        if (!record) return;
        for (const auto& failure : record->failures) {
          failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorTimeout, timeoutMessage));
        }
        if (onTimeout) onTimeout();
      });
  it->second.timer->fire();
  return true;
}

template <typename Success>
std::optional<VanyxBaseBLECentralManager::PendingRecord<Success>> VanyxBaseBLECentralManager::takeRecord(
    RecordMap<Success>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  PendingRecord<Success> record = std::move(it->second);
  map.erase(it);
  if (record.timer) record.timer->invalidate();
  return record;
}

// ---- discovery ----

void VanyxBaseBLECentralManager::startBluetoothDevicesDiscoveryForServices(const std::vector<std::string>& services,
                                                                           bool allowDuplicatesKey, double interval,
                                                                           VanyxSuccessHandler success,
                                                                           VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    serviceUUIDs_.clear();
    for (const auto& text : services) {
      if (auto uuid = BleUuid::fromString(text)) serviceUUIDs_.push_back(*uuid);
    }
    reportList_.clear();
    reportQueued_.clear();
    reportTimeInterval_ = interval;
    allowDuplicatesKey_ = allowDuplicatesKey;
    discoveryServiceMap_.clear();
    lastSeen_.clear();
    if (reportTimer_) reportTimer_->invalidate();
    reportTimer_.reset();
    if (interval > 0) {
      std::weak_ptr<VanyxBaseBLECentralManager> weak = weak_from_this();
      reportTimer_ = VanyxBaseBLEGCDTimer::timerWithTimeInterval(interval / 1000, {}, true, mainQueue(),
                                                                 [weak](VanyxBLEGCDTimer&) {
                                                                   if (auto self = weak.lock()) self->reportDevice();
                                                                 });
      reportTimer_->fire();
    }
    if (!cbManager_ || cbManager_->state() == BleManagerState::poweredOff) {
      return failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorPoweredOff, "BLE state is power off."));
    }
    // Repeated sightings are asked of the platform only when the caller wants each one.
    cbManager_->scanForPeripherals(serviceUUIDs_, BleScanOptions{allowDuplicatesKey});
    if (success) success();
  });
}

void VanyxBaseBLECentralManager::stopDiscovery() {
  onBaseCentralQueue([&] {
    if (reportTimer_) reportTimer_->invalidate();
    reportTimer_.reset();
    reportList_.clear();
    reportQueued_.clear();
    if (cbManager_) cbManager_->stopScan();
  });
}

void VanyxBaseBLECentralManager::reportDevice() {
  if (reportList_.empty()) return;
  std::string deviceId = reportList_.front();
  reportList_.pop_front();
  reportQueued_.erase(deviceId);
  auto it = discoveryServiceMap_.find(deviceId);
  if (auto d = delegate(); d && it != discoveryServiceMap_.end()) d->centralDidDiscoveryPeripheral(*this, it->second);
}

void VanyxBaseBLECentralManager::updatePeripheral(const std::shared_ptr<BlePeripheral>& peripheral,
                                                  const std::optional<BleAdvertisementData>& advertisement,
                                                  std::optional<int> rssi) {
  if (!peripheral) return;
  auto it = discoveryServiceMap_.find(peripheral->identifier());
  if (it == discoveryServiceMap_.end()) {
    it = discoveryServiceMap_
             .emplace(peripheral->identifier(), VanyxBaseBLEPeripheral::initWithCBPeripheral(peripheral, advertisement))
             .first;
  } else {
    it->second.updatePeripheral(peripheral, advertisement);
  }
  if (rssi) it->second.rssi = rssi;
  lastSeen_[peripheral->identifier()] = ++sightings_;
  if (discoveryServiceMap_.size() > maxDiscovered_) evictDiscovered();
}

void VanyxBaseBLECentralManager::evictDiscovered() {
  std::vector<std::pair<uint64_t, std::string>> candidates;
  for (const auto& [id, record] : discoveryServiceMap_) {
    if (connectTimeMap_.count(id)) continue;
    if (record.peripheral && record.peripheral->state() != BlePeripheralState::disconnected) continue;
    auto seen = lastSeen_.find(id);
    candidates.emplace_back(seen == lastSeen_.end() ? 0 : seen->second, id);
  }
  std::sort(candidates.begin(), candidates.end());
  size_t excess = discoveryServiceMap_.size() - maxDiscovered_;
  for (size_t i = 0; i < candidates.size() && i < excess; ++i) {
    const std::string& id = candidates[i].second;
    discoveryServiceMap_.erase(id);
    lastSeen_.erase(id);
    if (reportQueued_.erase(id)) std::erase(reportList_, id);
  }
}

size_t VanyxBaseBLECentralManager::queuedReportCountForTesting() {
  size_t count = 0;
  onBaseCentralQueue([&] { count = reportList_.size(); });
  return count;
}

size_t VanyxBaseBLECentralManager::discoveredCountForTesting() {
  size_t count = 0;
  onBaseCentralQueue([&] { count = discoveryServiceMap_.size(); });
  return count;
}

void VanyxBaseBLECentralManager::setLimitsForTesting(size_t queuedReports, size_t discoveredDevices) {
  onBaseCentralQueue([&] {
    maxQueuedReports_ = queuedReports ? queuedReports : kMaxQueuedReports;
    maxDiscovered_ = discoveredDevices ? discoveredDevices : kMaxDiscoveredDevices;
  });
}

void VanyxBaseBLECentralManager::centralManagerDidDiscover(BleCentralManager&,
                                                           const std::shared_ptr<BlePeripheral>& peripheral,
                                                           const BleAdvertisementData& advertisement, int rssi) {
  bool isNew = !discoveryServiceMap_.count(peripheral->identifier());
  updatePeripheral(peripheral, advertisement, rssi);
  if (!allowDuplicatesKey_ && !isNew) return;
  auto record = discoveryServiceMap_.find(peripheral->identifier());
  if (record == discoveryServiceMap_.end()) return;  // evicted at once: every other device is connected
  if (reportTimer_ && !reportTimer_->isInvalidated()) {
    // Queued once: the report reads the record, so the newest sighting is what goes out.
    if (!reportQueued_.insert(peripheral->identifier()).second) return;
    reportList_.push_back(peripheral->identifier());
    if (reportList_.size() > maxQueuedReports_) {
      reportQueued_.erase(reportList_.front());
      reportList_.pop_front();
    }
  } else if (auto d = delegate()) {
    d->centralDidDiscoveryPeripheral(*this, record->second);
  }
}

// ---- connection ----

void VanyxBaseBLECentralManager::connectBluetoothDevice(const std::string& deviceId, double timeout,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    auto peripheral = deviceId.empty() ? nullptr : seenPeripheral(deviceId);
    if (!peripheral) return failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorUnknownDevice, kConnectPrepared));
    if (peripheral->state() != BlePeripheralState::connected &&
        (!cbManager_ || cbManager_->state() == BleManagerState::poweredOff)) {
      return failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorPoweredOff, kConnectPrepared));
    }
    std::weak_ptr<VanyxBaseBLECentralManager> weak = weak_from_this();
    auto onTimeout = [weak, peripheral, deviceId] {
      auto self = weak.lock();
      if (!self) return;
      if (self->cbManager_) self->cbManager_->cancelPeripheralConnection(peripheral);
      self->tellConnectState(deviceId, 0);
    };
    bool fresh = joinOrStart(connectTimeMap_, deviceId, timeout > 0 ? timeout : kBaseConnectDefaultTimeout,
                             "BLE connect timeout.", std::move(success), std::move(failure), onTimeout);
    if (fresh) cbManager_->connect(peripheral);
  });
}

void VanyxBaseBLECentralManager::tellConnectState(const std::string& deviceId, int state) {
  if (auto d = delegate()) d->centralDeviceIdConnectStateChanged(*this, deviceId, state);
}

void VanyxBaseBLECentralManager::centralManagerDidConnect(BleCentralManager&,
                                                          const std::shared_ptr<BlePeripheral>& peripheral) {
  updatePeripheral(peripheral, std::nullopt, std::nullopt);
  auto record = takeRecord(connectTimeMap_, peripheral->identifier());
  if (!record) return;
  for (const auto& success : record->successes) {
    if (success) success();
  }
  tellConnectState(peripheral->identifier(), 2);
}

void VanyxBaseBLECentralManager::centralManagerDidFailToConnect(BleCentralManager&,
                                                                const std::shared_ptr<BlePeripheral>& peripheral,
                                                                const VanyxError& error) {
  updatePeripheral(peripheral, std::nullopt, std::nullopt);
  auto record = takeRecord(connectTimeMap_, peripheral->identifier());
  if (!record) return;
  if (cbManager_) cbManager_->cancelPeripheralConnection(peripheral);
  for (const auto& failure : record->failures) {
    failBaseOperation(failure,
                      makeBaseBLEError(kBaseBLEErrorConnectFailed, "BLE connect failed, error info: " + error.message));
  }
  tellConnectState(peripheral->identifier(), 0);
}

void VanyxBaseBLECentralManager::centralManagerDidDisconnect(BleCentralManager&,
                                                             const std::shared_ptr<BlePeripheral>& peripheral,
                                                             const std::optional<VanyxError>&) {
  if (discoveryServiceMap_.count(peripheral->identifier())) updatePeripheral(peripheral, std::nullopt, std::nullopt);
  tellConnectState(peripheral->identifier(), 0);
}

void VanyxBaseBLECentralManager::closeBLEConnection(const std::string& deviceId, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    if (auto error = checkDevice(deviceId, kClosePrepared)) return failBaseOperation(failure, *error);
    cbManager_->cancelPeripheralConnection(seenPeripheral(deviceId));
    if (success) success();
  });
}

void VanyxBaseBLECentralManager::closeBLE() {
  onBaseCentralQueue([&] {
    if (reportTimer_) reportTimer_->invalidate();
    reportTimer_.reset();
    reportList_.clear();
    reportQueued_.clear();
    if (cbManager_) {
      cbManager_->stopScan();
      for (const auto& [id, record] : discoveryServiceMap_) {
        if (record.peripheral) cbManager_->cancelPeripheralConnection(record.peripheral);
      }
      cbManager_->setDelegate({});
    }
    discoveryServiceMap_.clear();
    lastSeen_.clear();
    cbManager_.reset();
  });
}

// ---- services and characteristics ----

void VanyxBaseBLECentralManager::getDeviceServices(const std::string& deviceId, VanyxBaseBLEServicesSuccess success,
                                                   VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    if (auto error = checkDevice(deviceId, kServicesPrepared)) return failBaseOperation(failure, *error);
    if (!joinOrStart(serviceTimeMap_, deviceId, kBaseDiscoveryTimeout, "BLE found service timeout.",
                     std::move(success), std::move(failure))) {
      return;
    }
    auto peripheral = seenPeripheral(deviceId);
    peripheral->setDelegate(weak_from_this());
    peripheral->discoverServices();
  });
}

void VanyxBaseBLECentralManager::peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                               const std::optional<VanyxError>&) {
  updatePeripheral(peripheral, std::nullopt, std::nullopt);
  auto record = takeRecord(serviceTimeMap_, peripheral->identifier());
  if (!record) return;
  std::vector<VanyxBaseBLEService> services;
  for (const auto& service : peripheral->services()) services.push_back(VanyxBaseBLEService::initWithCBService(*service));
  for (const auto& success : record->successes) {
    if (success) success(services);
  }
}

void VanyxBaseBLECentralManager::getBLEDeviceCharacteristics(const std::string& deviceId, const std::string& serviceId,
                                                             VanyxBaseBLECharacteristicsSuccess success,
                                                             VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    if (auto error = checkDevice(deviceId, kCharacteristicsPrepared)) return failBaseOperation(failure, *error);
    if (serviceId.empty()) {
      return failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorNoService, kCharacteristicsPrepared));
    }
    auto peripheral = seenPeripheral(deviceId);
    auto services = peripheral->services();
    auto service = std::find_if(services.begin(), services.end(),
                                [&](const auto& s) { return s->uuid().uuidString() == serviceId; });
    if (service == services.end()) {
      return failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorNoService,
                                                         "BLE get device characteristics failed because no target service."));
    }
    if (joinOrStart(characteriticTimeMap_, characteristicRecordKey(deviceId, serviceId), kBaseDiscoveryTimeout,
                    "BLE found characteris timeout.", std::move(success), std::move(failure))) {
      peripheral->discoverCharacteristics(*service);
    }
  });
}

void VanyxBaseBLECentralManager::peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>& peripheral,
                                                                      const std::shared_ptr<BleService>& service,
                                                                      const std::optional<VanyxError>&) {
  updatePeripheral(peripheral, std::nullopt, std::nullopt);
  if (!service) return;
  auto record =
      takeRecord(characteriticTimeMap_, characteristicRecordKey(peripheral->identifier(), service->uuid().uuidString()));
  if (!record) return;
  std::vector<VanyxBaseBLECharacteristics> characteristics;
  for (const auto& c : service->characteristics()) {
    characteristics.push_back(VanyxBaseBLECharacteristics::initWithCharacterics(*c));
  }
  for (const auto& success : record->successes) {
    if (success) success(characteristics);
  }
}

// ---- read, write, notify ----

void VanyxBaseBLECentralManager::readBLECharacteristicValue(const std::string& deviceId, const std::string& serviceId,
                                                            const std::string& characteristicId,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    Located target;
    auto error = checkCharacteristicRequest(deviceId, serviceId, characteristicId, kReadPrepared);
    if (!error) error = locate(deviceId, serviceId, characteristicId, target);
    if (error) return failBaseOperation(failure, *error);
    target.peripheral->setDelegate(weak_from_this());
    target.peripheral->readValue(target.characteristic);
    if (success) success();
  });
}

void VanyxBaseBLECentralManager::writeValue(const Bytes& value, const std::string& deviceId,
                                            const std::string& serviceId, const std::string& characteristicId,
                                            const std::string& type, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    // The checks stop a write as they stop a read: a write to a device that is gone fails here.
    Located target;
    auto error = checkCharacteristicRequest(deviceId, serviceId, characteristicId, kReadPrepared);
    if (!error) error = locate(deviceId, serviceId, characteristicId, target);
    if (error) return failBaseOperation(failure, *error);
    bool withResponse = type == kBaseWriteTypeWithResponse;
    uint32_t needed = withResponse ? kBlePropertyWrite : kBlePropertyWriteWithoutResponse;
    if (!(target.characteristic->properties() & needed)) {
      return failBaseOperation(
          failure, makeBaseBLEError(kBaseBLEErrorUnsupportedRequest,
                                    withResponse ? "BLE write value failed because propety not support write"
                                                 : "BLE write value failed because propety not support writeWithoutReponse"));
    }
    target.peripheral->setDelegate(weak_from_this());
    if (!withResponse) {
      target.peripheral->writeValue(value, target.characteristic, BleWriteType::withoutResponse);
      if (success) success();
      return;
    }
    pendingWrites_[deviceId].emplace_back(std::move(success), std::move(failure));
    target.peripheral->writeValue(value, target.characteristic, BleWriteType::withResponse);
  });
}

void VanyxBaseBLECentralManager::peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                                         const std::shared_ptr<BleCharacteristic>&,
                                                         const std::optional<VanyxError>& error) {
  auto it = pendingWrites_.find(peripheral->identifier());
  if (it == pendingWrites_.end() || it->second.empty()) return;
  auto [success, failure] = std::move(it->second.front());
  it->second.pop_front();
  if (error) {
    failBaseOperation(failure, makeBaseBLEError(kBaseBLEErrorPlatform, error->message));
  } else if (success) {
    success();
  }
}

void VanyxBaseBLECentralManager::notifyBLECharacteristicValueChange(const std::string& deviceId,
                                                                    const std::string& serviceId,
                                                                    const std::string& characteristicId,
                                                                    bool shouldNotify, VanyxSuccessHandler success,
                                                                    VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    Located target;
    auto error = checkCharacteristicRequest(deviceId, serviceId, characteristicId, kNotifyPrepared);
    if (!error) error = locate(deviceId, serviceId, characteristicId, target);
    if (error) return failBaseOperation(failure, *error);
    target.peripheral->setDelegate(weak_from_this());
    target.peripheral->setNotifyValue(shouldNotify, target.characteristic);
    if (success) success();
  });
}

void VanyxBaseBLECentralManager::getBLEMTU(const std::string& deviceId, int writeType, VanyxBaseBLEMtuSuccess success,
                                           VanyxFailureError failure) {
  onBaseCentralQueue([&] {
    if (auto error = checkDevice(deviceId, kMtuPrepared)) return failBaseOperation(failure, *error);
    auto type = writeType == 0 ? BleWriteType::withResponse : BleWriteType::withoutResponse;
    if (success) success(static_cast<uint16_t>(seenPeripheral(deviceId)->maximumWriteValueLength(type)));
  });
}

namespace {

// The UUID text of the first discovered service holding a characteristic of that UUID, or empty.
std::string serviceHoldingCharacteristic(const BlePeripheral& peripheral, const BleUuid& characteristic) {
  for (const auto& service : peripheral.services()) {
    for (const auto& c : service->characteristics()) {
      if (c->uuid().uuidString() == characteristic.uuidString()) return service->uuid().uuidString();
    }
  }
  return {};
}

}  // namespace

void VanyxBaseBLECentralManager::peripheralDidReadValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                                        const std::shared_ptr<BleCharacteristic>& characteristic,
                                                        const Bytes& value, const std::optional<VanyxError>&) {
  peripheralDidUpdateValue(peripheral, characteristic, value);
}

void VanyxBaseBLECentralManager::peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                                          const std::shared_ptr<BleCharacteristic>& characteristic,
                                                          const Bytes& value) {
  auto d = delegate();
  if (!d || !characteristic) return;
  d->centralDeviceDidCharacteristicValueChanged(*this, peripheral->identifier(), characteristic->uuid().uuidString(),
                                                serviceHoldingCharacteristic(*peripheral, characteristic->uuid()),
                                                value);
}

// ---- status ----

void VanyxBaseBLECentralManager::centralManagerDidUpdateState(BleCentralManager& manager) {
  if (auto d = delegate()) d->centralPowerStateChanged(*this, static_cast<int>(manager.state()));
}

std::vector<VanyxBaseBLEPeripheral> VanyxBaseBLECentralManager::getConnectedBluetoothDevices() {
  std::vector<VanyxBaseBLEPeripheral> out;
  onBaseCentralQueue([&] {
    for (const auto& [id, record] : discoveryServiceMap_) {
      if (record.peripheral && record.peripheral->state() == BlePeripheralState::connected) out.push_back(record);
    }
  });
  return out;
}

std::vector<VanyxBaseBLEPeripheral> VanyxBaseBLECentralManager::getBluetoothDevices() {
  std::vector<VanyxBaseBLEPeripheral> out;
  onBaseCentralQueue([&] {
    for (const auto& [id, record] : discoveryServiceMap_) out.push_back(record);
  });
  return out;
}

std::optional<int> VanyxBaseBLECentralManager::getBLEDeviceRSSI(const std::string& deviceId) {
  std::optional<int> rssi;
  onBaseCentralQueue([&] {
    if (auto it = discoveryServiceMap_.find(deviceId); it != discoveryServiceMap_.end()) rssi = it->second.rssi;
  });
  return rssi;
}

int VanyxBaseBLECentralManager::getManagerStatus() {
  int state = 0;
  onBaseCentralQueue([&] {
    if (!cbManager_) return;
    int platform = static_cast<int>(cbManager_->state());
    state = platform >= 1 && platform <= 5 ? platform : 0;
  });
  return state;
}

}  // namespace vanyx
