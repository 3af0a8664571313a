// VanyxBAdverstingScanner: the central manager that hears beacon devices. It scans with an empty service
// filter on its own serial queue "com.zv.beacon.adv.scan.serialQueue-<UUID>" (each advertiser reported as the
// platform reports it by default, no duplicates asked for) and passes on the adverts that look like beacon
// adverts: version 1 manufacturer data or a quick-beacon list of thirteen service UUIDs.
#pragma once

#include <memory>

#include "platform/bluetooth/ble_central_manager.h"

namespace vanyx {

class DispatchQueue;
class VanyxBAdverstingScanner;

// Every method is optional; all are called on the scan queue.
class VanyxBAdverstingScannerProtocol {
 public:
  virtual ~VanyxBAdverstingScannerProtocol() = default;
  virtual void scannerWillStartScanning(VanyxBAdverstingScanner&) {}
  virtual void scannerDidStartScanning(VanyxBAdverstingScanner&) {}
  virtual void scannerDidStopScanning(VanyxBAdverstingScanner&) {}
  virtual void scannerDidDiscoverAdvertisementData(VanyxBAdverstingScanner&, const BleAdvertisementData&, int /*rssi*/) {}
  virtual void scannerCentralManagerDidUpdateState(VanyxBAdverstingScanner&, BleCentralManager&, BleManagerState) {}
  virtual void scannerCentralManagerDidFailedToStartScanningWithState(VanyxBAdverstingScanner&, BleCentralManager&,
                                                                      BleManagerState) {}
};

class VanyxBAdverstingScanner : public BleCentralManagerDelegate,
                                public std::enable_shared_from_this<VanyxBAdverstingScanner> {
 public:
  // Makes the central manager on the installed radio.
  static std::shared_ptr<VanyxBAdverstingScanner> create();
  static std::shared_ptr<DispatchQueue> scanQueue();

  void setDelegate(std::weak_ptr<VanyxBAdverstingScannerProtocol> delegate);
  void startScanning();
  void stopScanning();
  bool isManagerStatePoweredOn();
  bool isScanning();

  void centralManagerDidUpdateState(BleCentralManager&) override;
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&, const BleAdvertisementData&,
                                 int rssi) override;

 private:
  VanyxBAdverstingScanner() = default;
  std::shared_ptr<BleCentralManager> centralManager();
  std::shared_ptr<VanyxBAdverstingScannerProtocol> delegate();
  void onScanQueue(const std::function<void()>& work);

  std::shared_ptr<BleCentralManager> centralManager_;  // scan queue only
  std::weak_ptr<VanyxBAdverstingScannerProtocol> delegate_;
  std::mutex delegateLock_;
};

}  // namespace vanyx
