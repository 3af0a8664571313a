/*
 * Central manager work runs on one serial queue, which stands in for a lock around the manager
 * pointer, while the delegate has its own mutex because it may be set from another thread. Public
 * calls hop onto that queue and wait for the result. The radio reports back through the two
 * centralManagerDid methods, which filter adverts and pass the rest to the delegate.
 */
#include "beacon/scanner/b_adversting_scanner.h"

#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "device_model/cache/beacon_online_status.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

// The static is set up once, so all scanners in the process share one queue and one UUID in its
// name.
std::shared_ptr<DispatchQueue> VanyxBAdverstingScanner::scanQueue() {
  static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(
      DispatchQueue::create("com.zv.beacon.adv.scan.serialQueue-" + VanyxSDKDevice::vanyxsdk_generateUUID()));
  return *queue;
}

std::shared_ptr<VanyxBAdverstingScanner> VanyxBAdverstingScanner::create() {
  std::shared_ptr<VanyxBAdverstingScanner> scanner(new VanyxBAdverstingScanner());
  // This has to follow the construction of the shared_ptr: centralManager() hands out
  // weak_from_this(), which is empty until a shared_ptr owns the scanner.
  scanner->onScanQueue([&] { scanner->centralManager(); });
  return scanner;
}

// Runs `work` to its end before returning, so callers may capture locals by reference. When
// already on the queue it calls `work` directly, since a sync onto the current serial queue would
// wait for itself.
void VanyxBAdverstingScanner::onScanQueue(const std::function<void()>& work) {
  auto queue = scanQueue();
  if (queue->isCurrent()) {
    work();
  } else {
    queue->sync(work);
  }
}

std::shared_ptr<BleCentralManager> VanyxBAdverstingScanner::centralManager() {
  if (!centralManager_) {
    BleCentralManagerOptions options;
    options.showPowerAlert = false;
    centralManager_ = installedBleRadio()->makeCentralManager(weak_from_this(), scanQueue(), options);
  }
  return centralManager_;
}

void VanyxBAdverstingScanner::setDelegate(std::weak_ptr<VanyxBAdverstingScannerProtocol> delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = std::move(delegate);
}

// The lock is released on return, before the caller invokes the delegate, so a callback may call
// setDelegate() without blocking on this mutex.
std::shared_ptr<VanyxBAdverstingScannerProtocol> VanyxBAdverstingScanner::delegate() {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

void VanyxBAdverstingScanner::startScanning() {
  onScanQueue([&] {
    auto manager = centralManager();
    // Starting while a scan runs is a restart: the old scan ends first, without a did-stop call to
    // the delegate.
    if (manager->isScanning()) manager->stopScan();
    VANYX_LOGD(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] scanner start scanning");
    auto d = delegate();
    if (d) d->scannerWillStartScanning(*this);
    // With the radio not powered on, the delegate hears will-start and then the failure, never
    // did-start. Nothing here retries once power returns; the delegate gets the state change and
    // can start again.
    if (manager->state() != BleManagerState::poweredOn) {
      manager->stopScan();
      if (d) d->scannerCentralManagerDidFailedToStartScanningWithState(*this, *manager, manager->state());
      return;
    }
    if (manager->isScanning()) return;
    if (d) d->scannerDidStartScanning(*this);
    manager->scanForPeripherals({}, BleScanOptions{});
  });
}

void VanyxBAdverstingScanner::stopScanning() {
  onScanQueue([&] {
    auto manager = centralManager();
    // The did-stop callback thus follows only a scan that was running.
    if (!manager->isScanning()) return;
    manager->stopScan();
    if (auto d = delegate()) d->scannerDidStopScanning(*this);
  });
}

bool VanyxBAdverstingScanner::isManagerStatePoweredOn() {
  bool on = false;
  onScanQueue([&] { on = centralManager()->state() == BleManagerState::poweredOn; });
  return on;
}

bool VanyxBAdverstingScanner::isScanning() {
  bool scanning = false;
  onScanQueue([&] { scanning = centralManager()->isScanning(); });
  return scanning;
}

void VanyxBAdverstingScanner::centralManagerDidUpdateState(BleCentralManager& manager) {
  const BleManagerState state = manager.state();
  // Online status is cleared before the delegate hears of the state, so a delegate reading it in
  // the callback finds it already updated.
  if (state != BleManagerState::poweredOn) VanyxBeaconOnlineStatus::sharedInstance().updateAllBeaconOnlineStatus(false);
  if (auto d = delegate()) d->scannerCentralManagerDidUpdateState(*this, manager, state);
}

void VanyxBAdverstingScanner::centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                                        const BleAdvertisementData& advertisement, int rssi) {
  // An advert passes when either test accepts it; only one that fails both is dropped.
  if (!VanyxBAdverstingFrame::isVanyxCompanyAdvertisementData(advertisement) &&
      !VanyxBAdverstingQuickFrame::validateQuickBeaconformatData(advertisement)) {
    return;
  }
  if (auto d = delegate()) d->scannerDidDiscoverAdvertisementData(*this, advertisement, rssi);
}

}  // namespace vanyx
