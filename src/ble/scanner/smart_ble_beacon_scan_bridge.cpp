/*
 * Runs beacon scans on one shared agent and hands the caller a session object for each
 * advertisement that passes the own-device check. App-state notifications rewrite the stored
 * service filter and options under the mutex; a scan reads both once, when it starts, so a change
 * takes effect at the next start. The two scans without a MAC share one private routine, while the
 * search with a MAC goes to a separate scanner. The mutex is not recursive, so calls that lock
 * again or reach a delegate are made after it is released.
 */
#include "ble/scanner/smart_ble_beacon_scan_bridge.h"

#include "ble/frame/scan/ble_common_method.h"
#include "ble/scanner/pairing_scan.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/device_info.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

// Gives an empty string when the peripheral, its advertisement or the FD50 service data is absent,
// so the log lines can call it unchecked.
std::string beaconBridgeFd50Hex(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto advertisement = peripheral ? peripheral->advertisingData() : std::nullopt;
  const Bytes* data =
      advertisement ? advertisement->serviceDataFor(BleUuid::from16(kVanyxBLEServiceUuidFD50)) : nullptr;
  return data ? vanyxsdk_hexString(*data) : std::string();
}

// Keeps an absent filter apart from an empty one in the log: the first prints "(null)", the second
// an empty list.
std::string beaconBridgeListText(const std::optional<std::vector<std::string>>& list) {
  return list ? Value(*list).dump() : std::string("(null)");
}

}  // namespace

VanyxSmartBLEBeaconScanBridge& VanyxSmartBLEBeaconScanBridge::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBLEBeaconScanBridge>> bridge([] {
    std::shared_ptr<VanyxSmartBLEBeaconScanBridge> made(new VanyxSmartBLEBeaconScanBridge());
    // Must follow construction: setUp() takes weak_from_this(), which is empty until a shared_ptr
    // owns the bridge.
    made->setUp();
    return made;
  }());
  return **bridge;
}

VanyxSmartBLEBeaconScanBridge::~VanyxSmartBLEBeaconScanBridge() = default;

std::shared_ptr<VanyxBLEScan> VanyxSmartBLEBeaconScanBridge::scan() const {
  {
    std::lock_guard lock(mutex_);
    if (scan_) return scan_;
  }
  // Reached with the lock released, so the pairing scanner is never fetched while mutex_ is held.
  return vanyxBLEPairingScanner();
}

void VanyxSmartBLEBeaconScanBridge::setScan(std::shared_ptr<VanyxBLEScan> scan) {
  std::lock_guard lock(mutex_);
  scan_ = std::move(scan);
}

std::shared_ptr<VanyxSmartBLEBeaconScanDelegate> VanyxSmartBLEBeaconScanBridge::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartBLEBeaconScanBridge::setDelegate(std::weak_ptr<VanyxSmartBLEBeaconScanDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxBLEAgent> VanyxSmartBLEBeaconScanBridge::beaconAgent() {
  std::shared_ptr<VanyxBLEAgent> made;
  {
    std::lock_guard lock(mutex_);
    if (beaconAgent_) return beaconAgent_;
    // A null result from the hub is not remembered in effect: the next call finds the field empty
    // and asks again.
    beaconAgent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
    made = beaconAgent_;
  }
  // Runs only for the caller that fetched the agent, so later calls do not register the bridge
  // again, and runs outside the lock in case the agent calls back into the bridge.
  if (made) made->addDelegate(shared_from_this());
  return made;
}

std::optional<std::vector<std::string>> VanyxSmartBLEBeaconScanBridge::service() const {
  std::lock_guard lock(mutex_);
  return service_;
}

std::optional<BleScanOptions> VanyxSmartBLEBeaconScanBridge::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void VanyxSmartBLEBeaconScanBridge::setUp() {
  // Without the background mode no observer is installed and both fields stay empty, so scans run
  // unfiltered with default options whatever the app state.
  if (!vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
               "Bluetooth Background Permission is not enabled in the current application");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // These values hold only until the first app-state notification replaces them.
    service_ = std::vector<std::string>{"A201", "FD50"};
    options_ = BleScanOptions{true};
  }
  std::weak_ptr<VanyxSmartBLEBeaconScanBridge> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  // The observers hold the bridge weakly, so a notification that outlives it does nothing.
  activeObserver_ =
      center.addObserver(std::string(UIApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->enterFrontDesk();
      });
  backgroundObserver_ =
      center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->enterBackground();
      });
}

void VanyxSmartBLEBeaconScanBridge::enterFrontDesk() {
  std::lock_guard lock(mutex_);
  // Only the stored settings change here; a scan already running is not restarted.
  service_.reset();
  options_.reset();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan : app did become active \n service {} \n options {}",
             beaconBridgeListText(service_), "(null)");
}

void VanyxSmartBLEBeaconScanBridge::enterBackground() {
  // iOS delivers no scan results in the background unless services are named, so a filter has to
  // be in place before the next background scan. The list is fetched before locking to keep the
  // outside call out of the critical section.
  const auto services = vanyxBLEBackgroundScanServiceUUIDs();
  std::lock_guard lock(mutex_);
  service_ = services;
  options_ = BleScanOptions{false};
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
             "VanyxBLEScan : app did enter background \n service {} \n options {{allowDuplicates: NO}}",
             beaconBridgeListText(service_));
}

// Common path of both beacon scans. The agent-side filter accepts everything; the own-device test
// is made in the result block, where the whole advertisement is at hand. Without an agent no scan
// starts and the block is never called.
void VanyxSmartBLEBeaconScanBridge::scanOwnDevices(
    std::function<void(const std::shared_ptr<VanyxBLEPeripheral>&, const VanyxBLEDevicePtr&)> block) {
  auto agent = beaconAgent();
  if (!agent) return;
  // The result block is handed to the agent, so it refers back to the agent weakly; a strong
  // reference could form a cycle that keeps both alive.
  std::weak_ptr<VanyxBLEAgent> weakAgent = agent;
  agent->discoverServiceUUID(
      service(), options(), [](const BleAdvertisementData&, int) { return true; },
      [weakAgent, block = std::move(block)](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                            const std::optional<VanyxError>&) {
        // The error argument is ignored: a report without a peripheral ends here and does not
        // reach the caller.
        if (!peripheral) return;
        const auto advertisement = peripheral->advertisingData();
        if (!advertisement || !VanyxBLECommonMethod::isVanyxBLEDevice(*advertisement)) return;
        auto device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, weakAgent.lock());
        block(peripheral, device);
      });
}

void VanyxSmartBLEBeaconScanBridge::startBleBeaconScanning(VanyxBLEScanPeripheralCallback block) {
  scanOwnDevices([block = std::move(block)](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                            const VanyxBLEDevicePtr& device) {
    const auto fields = device->fields();
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[VanyxBleBeacon] receive scan adv [uuid:{},mac:{},adv:{}]", fields.uuid,
               fields.mac, beaconBridgeFd50Hex(peripheral));
    // An empty callback is allowed; the scan then only logs what it receives.
    if (block) block(peripheral, device);
  });
}

void VanyxSmartBLEBeaconScanBridge::startBleBeaconScanWithDeviceId(const std::optional<std::string>& devId,
                                                                   const std::string& uuid,
                                                                   VanyxBLEScanPeripheralCallback block) {
  // The device id only decides whether to scan at all; the match below uses `uuid` alone.
  if (!devId) return;
  scanOwnDevices([uuid, block = std::move(block)](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                  const VanyxBLEDevicePtr& device) {
    const std::string deviceUuid = device->uuid();
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "receive scan adv: {} adv uuid:{} device uuid:{}",
               beaconBridgeFd50Hex(peripheral), deviceUuid, uuid);
    // A match does not end the scan, so the block can run again for further advertisements of the
    // same device until stopBleBeaconScan() is called.
    if (deviceUuid == uuid && block) block(peripheral, device);
  });
}

void VanyxSmartBLEBeaconScanBridge::startBleBeaconScanWithDeviceId(const std::string& devId, const std::string& uuid,
                                                                   const std::string& macId,
                                                                   VanyxBLEScanPeripheralCallback block) {
  // This search runs on scan(), not on the beacon agent, and stopBleBeaconScan() addresses only
  // the latter.
  if (auto s = scan()) s->startBleBeaconScanWithDeviceId(devId, uuid, macId, std::move(block));
}

void VanyxSmartBLEBeaconScanBridge::stopBleBeaconScan() {
  if (auto agent = beaconAgent()) agent->stopDiscovering();
}

void VanyxSmartBLEBeaconScanBridge::onCentralDidUpdateState(bool poweredOn) {
  // delegate() returns a strong reference and releases the lock first, so the delegate stays alive
  // during the call and may use the bridge's accessors without deadlock.
  if (auto d = delegate()) d->centralManagerDidUpdatePowerState(poweredOn);
}

void VanyxSmartBLEBeaconScanBridge::resetForTesting() {
  // The observer tokens lie outside the mutex's protection and are dropped first, before the
  // fields their handlers write are cleared.
  activeObserver_.reset();
  backgroundObserver_.reset();
  {
    std::lock_guard lock(mutex_);
    scan_.reset();
    beaconAgent_.reset();
    service_.reset();
    options_.reset();
    delegate_.reset();
  }
  // Called after the lock's scope ends because setUp() locks mutex_ itself.
  setUp();
}

}  // namespace vanyx
