// The discovery side of the central manager: scanning, the discovered list, the power state and state
// restoration.
#include <algorithm>
#include <chrono>

#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_uuid_text.h"
#include "ble/platform/bluetooth_util.h"
#include "ble/platform/central_manager.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_config.h"

namespace vanyx {

namespace {

// Fills one list of wrapped peripherals from three sources: adverts heard while scanning,
// peripherals looked up from the platform, and those handed back by restoration. All three go
// through addPeripheralToDiscoveryList, which reuses the wrapper of a known identifier, so agents
// share one object per device. A scan request is stored before the power state is checked, so that
// a later power-on can start it. Restored peripherals are held until a scan starts and are then
// announced once. The request and the restored peripherals share scanMutex_, while the list has a
// lock of its own.
constexpr std::string_view kCentralScanTimerKey = "scan";
// Restoration brings no measured signal strength, so delegates get this fixed value as the rssi.
constexpr int64_t kRestoredPeripheralRssi = -50;

// The state agents hear: on, off and unauthorized stay; undetermined, resetting and unsupported read as off.
int centralStateOf(BleManagerState state) {
  switch (state) {
    case BleManagerState::poweredOn:
    case BleManagerState::poweredOff:
    case BleManagerState::unauthorized:
      return static_cast<int>(state);
    default:
      return static_cast<int>(BleManagerState::poweredOff);
  }
}

}  // namespace

// Reads the wall clock, so a change of the system time can make a later stamp smaller than an
// earlier one.
int64_t VanyxBLECentralManager::lastScanTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch()).count();
}

// ---- scanning ----

void VanyxBLECentralManager::scanForPeripheralsWithServices(std::optional<std::vector<BleUuid>> services,
                                                            std::optional<BleScanOptions> options, double timeout) {
  // An earlier request's time-out would otherwise stop the new scan.
  timers_.cancel(kCentralScanTimerKey);
  {
    // Stored whatever the power state is. The time-out is not stored, so a scan started later by
    // power-on runs without one.
    std::lock_guard lock(scanMutex_);
    serviceUUIDs_ = std::move(services);
    options_ = options;
  }
  BleManagerState state = cbManager_->state();
  if (state == BleManagerState::poweredOn) {
    // A running scan is stopped first so that the new services and options apply. stopScan also
    // cancels the scan timer, which is why the new one is armed only after this.
    if (cbManager_->isScanning()) stopScan();
    startScan();
    if (timeout > 0) {
      std::weak_ptr<VanyxBLECentralManager> weak = weak_from_this();
      timers_.perform(std::string(kCentralScanTimerKey), secondsToDuration(timeout), [weak] {
        if (auto self = weak.lock()) self->stopScan();
      });
    }
  } else if (state == BleManagerState::poweredOff) {
    handleStatePowerOff();
  }
}

void VanyxBLECentralManager::startScan() {
  std::vector<BleUuid> services;
  BleScanOptions options;
  {
    // The lock ends with this block because restoreStatePeripherals below takes the same mutex,
    // which can't be locked twice by one thread.
    std::lock_guard lock(scanMutex_);
    services = serviceUUIDs_.value_or(std::vector<BleUuid>{});
    options = options_.value_or(BleScanOptions{});
  }
  cbManager_->scanForPeripherals(std::move(services), options);
  restoreStatePeripherals();
}

void VanyxBLECentralManager::stopScan() {
  // A scan stopped by hand must not leave its timer behind to stop a later scan.
  timers_.cancel(kCentralScanTimerKey);
  cbManager_->stopScan();
}

// Uses the last stored request. If there was none, the scan runs with an empty service list and
// default options.
void VanyxBLECentralManager::handleStatePowerOn() {
  if (shouldAutoDiscoveryWhenCenteralPoweredOn()) startScan();
}

void VanyxBLECentralManager::handleStatePowerOff() { VANYX_LOGD(kVanyxBluetoothLogModule, "Powerd off"); }

// ---- the discovered list ----

std::vector<std::shared_ptr<VanyxBLEPeripheral>> VanyxBLECentralManager::retrieveConnectedPeripheralsWithServices(
    const std::vector<BleUuid>& services) {
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> out;
  for (const auto& platform : cbManager_->retrieveConnectedPeripherals(services)) {
    // There is no advert here, so the 0 is only a filler: a wrapper that already has an advert
    // keeps its stored rssi.
    out.push_back(addPeripheralToDiscoveryList(platform, std::nullopt, 0));
  }
  return out;
}

std::vector<std::shared_ptr<BlePeripheral>> VanyxBLECentralManager::retrievePeripheralsWithIdentifiers(
    const std::vector<std::string>& identifiers) {
  auto found = cbManager_->retrievePeripherals(identifiers);
  for (const auto& platform : found) addPeripheralToDiscoveryList(platform, std::nullopt, 0);
  return found;
}

// Returns null only for a null peripheral. A wrapper that already has an advert is refreshed; a
// new one, or one known only from a platform lookup, is filled in by the second half.
std::shared_ptr<VanyxBLEPeripheral> VanyxBLECentralManager::addPeripheralToDiscoveryList(
    const std::shared_ptr<BlePeripheral>& peripheral, const std::optional<BleAdvertisementData>& advert, int rssi,
    bool isWillRestoreState) {
  if (!peripheral) return nullptr;
  const std::string key = peripheral->identifier();
  std::lock_guard lock(discoveredMutex_);
  std::shared_ptr<VanyxBLEPeripheral> wrapper;
  if (auto it = discoveredList_.find(key); it != discoveredList_.end()) wrapper = it->second;

  if (wrapper && wrapper->advertisingData()) {
    // A lookup without an advert leaves the stored advert, rssi and restore flag as they are.
    if (advert) {
      // A single-device advert without manufacturer data never replaces one that had it.
      bool keepStored = agentKey_ == Vanyx_BLE_AGENT_SIGEL_BLE && !advert->manufacturerData;
      if (!keepStored) wrapper->setAdvertisingData(advert);
      // The signal strength is refreshed even when the stored advert is kept.
      wrapper->setRSSI(rssi);
      wrapper->setIsWillRestoreState(isWillRestoreState);
    }
    // Without the cache setting the wrapper moves to the platform object just reported; with it,
    // the wrapper keeps the one it has.
    if (!VanyxSDKConfig::sharedInstance().useCacheCB()) wrapper->updatecbPeripheral(peripheral);
    wrapper->setLastScanTime(lastScanTime());
    return wrapper;
  }
  if (!wrapper) {
    wrapper = VanyxBLEPeripheral::initWithCBPeripheral(peripheral);
    // The wrapper holds this callback and the manager's list holds the wrapper, so strong pointers
    // here would form a cycle and neither would be freed.
    std::weak_ptr<VanyxBLECentralManager> weakManager = weak_from_this();
    std::weak_ptr<VanyxBLEPeripheral> weakWrapper = wrapper;
    wrapper->setDidModifyServicesBlock(
        [weakManager, weakWrapper](const std::shared_ptr<BlePeripheral>&,
                                   const std::vector<std::shared_ptr<BleService>>& invalidated) {
          auto manager = weakManager.lock();
          auto changed = weakWrapper.lock();
          if (!manager || !changed) return;
          // The raw manager pointer stays valid because postToDiscoveryDelegates holds the manager
          // until the block has run.
          manager->postToDiscoveryDelegates(
              [manager = manager.get(), changed, invalidated](VanyxBLECentralManagerDiscoveryDelegate& delegate) {
                delegate.centralManagerDidModifyPeripheral(*manager, changed, invalidated);
              });
        });
  }
  wrapper->setAdvertisingData(advert);
  wrapper->setRSSI(rssi);
  wrapper->setIsWillRestoreState(isWillRestoreState);
  // No advert means that the peripheral came from a platform lookup and not from a scan.
  if (!advert) wrapper->setIsConnectedNotOpenApp(true);
  wrapper->setLastScanTime(lastScanTime());
  // A wrapper without an identifier is returned but not listed, so the next call for it makes
  // another.
  if (!key.empty()) discoveredList_[key] = wrapper;
  return wrapper;
}

std::vector<std::shared_ptr<VanyxBLEPeripheral>> VanyxBLECentralManager::discoveredDevices() const {
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> out;
  std::lock_guard lock(discoveredMutex_);
  for (const auto& [key, wrapper] : discoveredList_) out.push_back(wrapper);
  return out;
}

// The test runs under discoveredMutex_, so it must not call anything that takes that lock, such as
// findPeripheral. The connecting and connected lists hold their own pointers and are not changed.
void VanyxBLECentralManager::removeDiscovered(const std::function<bool(const VanyxBLEPeripheral&)>& matches) {
  std::lock_guard lock(discoveredMutex_);
  std::erase_if(discoveredList_, [&](const auto& entry) { return matches(*entry.second); });
}

void VanyxBLECentralManager::cleanScanedCache() {
  removeDiscovered([](const VanyxBLEPeripheral&) { return true; });
}

void VanyxBLECentralManager::cleanScanedCache(std::string_view serviceUuid) {
  if (serviceUuid.empty()) return cleanScanedCache();
  auto uuid = BleUuid::fromString(serviceUuid);
  // Text that is not a valid UUID removes nothing; only empty text clears the whole list.
  if (!uuid) return;
  removeDiscovered([&](const VanyxBLEPeripheral& peripheral) {
    auto advert = peripheral.advertisingData();
    const Bytes* data = advert ? advert->serviceDataFor(*uuid) : nullptr;
    // Service data that is present but empty does not count as a match, so that entry stays.
    return data && !data->empty();
  });
}

void VanyxBLECentralManager::cleanScanedCacheWithServices(const std::vector<BleUuid>& services) {
  if (services.empty()) return cleanScanedCache();
  // One shared service is enough. With services A and B, an entry advertising B and C goes, while
  // one advertising only C or having no advert stays.
  removeDiscovered([&](const VanyxBLEPeripheral& peripheral) {
    auto advert = peripheral.advertisingData();
    if (!advert) return false;
    return std::any_of(services.begin(), services.end(), [&](const BleUuid& service) {
      return std::find(advert->serviceUuids.begin(), advert->serviceUuids.end(), service) !=
             advert->serviceUuids.end();
    });
  });
}

// ---- platform events ----

void VanyxBLECentralManager::centralManagerDidUpdateState() {
  // Read once and carried into the block, so the notification, the config and the delegates all
  // report the same state even if the radio changes meanwhile.
  BleManagerState state = cbManager_->state();
  bool poweredOn = static_cast<int>(state) >= static_cast<int>(BleManagerState::poweredOn);
  mainQueue()->async([self = shared_from_this(), state, poweredOn] {
    int central = centralStateOf(state);
    NotificationCenter::defaultCenter().post(kNotificationUpdateBluetoothState, Value(poweredOn));
    auto& config = VanyxSDKConfig::sharedInstance();
    // Set before the delegates are called, so one that reads the config during its callback finds
    // the new state.
    config.setBleState(poweredOn);
    if (state == BleManagerState::unauthorized) config.setBleUnAuthorized(true);
    for (const auto& delegate : self->discoveryDelegates()) {
      delegate->centralManagerDidUpdateState(*self, poweredOn);
      delegate->centralManagerDidUpdateCentralState(*self, central);
    }
  });
  // A host waiting for the radio reads these two: the adapter is ready, or there is none to wait for.
  if (state == BleManagerState::poweredOn) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "central manager \"{}\": Bluetooth is powered on", agentKey_);
  } else if (state == BleManagerState::unsupported) {
    VANYX_LOGI(kVanyxBluetoothLogModule,
               "central manager \"{}\": Bluetooth is unsupported (no BlueZ on the bus, or no adapter)", agentKey_);
  }
  if (state == BleManagerState::poweredOn) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "CBCentralManagerStatePoweredOn");
    // Runs directly and not in the posted block, so with auto-discovery on, the scan is asked for
    // before the delegates hear of the power-on.
    handleStatePowerOn();
  } else {
    handleStatePowerOff();
  }
}

void VanyxBLECentralManager::centralManagerDidDiscover(const std::shared_ptr<BlePeripheral>& peripheral,
                                                       const BleAdvertisementData& advertisement, int rssi) {
  // For this key, adverts without manufacturer data are dropped before any filter or the list sees
  // them, unless the advert cache setting is on.
  if (agentKey_ == Vanyx_BLE_AGENT_SIGEL_BLE && !VanyxSDKConfig::sharedInstance().useCacheAdv() &&
      !advertisement.manufacturerData) {
    return;
  }
  // Each delegate applies its own filter, and the peripheral is listed only once one of them
  // accepts it. With no delegates, or with every filter refusing, the list stays as it was. A
  // second acceptance just refreshes the same wrapper.
  for (const auto& delegate : discoveryDelegates()) {
    if (auto filter = delegate->scanFilter(); filter && !filter(advertisement, rssi)) continue;
    auto wrapper = addPeripheralToDiscoveryList(peripheral, advertisement, rssi, false);
    delegate->centralManagerDidDiscoverPeripheral(*this, wrapper, advertisement, rssi);
  }
}

void VanyxBLECentralManager::centralManagerWillRestoreState(const BleRestoredState& state) {
  std::lock_guard lock(scanMutex_);
  // Only stored here: the announcement waits for startScan. A second restored state replaces one
  // not yet used.
  willRestoreStatePeripherals_ = state.peripherals;
}

void VanyxBLECentralManager::restoreStatePeripherals() {
  std::vector<std::shared_ptr<BlePeripheral>> restored;
  {
    std::lock_guard lock(scanMutex_);
    if (!willRestoreStatePeripherals_) return;
    // Taken out and reset under the lock, so later scans don't announce the same peripherals
    // again.
    restored = std::move(*willRestoreStatePeripherals_);
    willRestoreStatePeripherals_.reset();
  }
  for (const auto& platform : restored) {
    mainQueue()->async([self = shared_from_this(), platform] {
      for (const auto& delegate : self->discoveryDelegates()) {
        auto advert = VanyxBluetoothUtil::getAdvertisingDataWithIdentifier(platform->identifier());
        // Without an advert stored by an earlier connect there is nothing to describe the
        // peripheral with, so it is passed over.
        if (!advert) continue;
        // The true marks the wrapper as restored until connectPeripheral clears it.
        auto wrapper = self->addPeripheralToDiscoveryList(platform, advert, kRestoredPeripheralRssi, true);
        wrapper->setRSSI(kRestoredPeripheralRssi);
        delegate->centralManagerDidDiscoverPeripheral(*self, wrapper, *advert, kRestoredPeripheralRssi);
      }
    });
  }
}

}  // namespace vanyx
