// VanyxSmartBLEBeaconScanBridge: scans for advertising (beacon) BLE devices on an agent of its own
// ("BLE_BEACON"), apart from the scanner of paired devices, with no filter in the foreground and a service
// filter in the background (when the host declares "bluetooth-central"). A device search by MAC goes to the
// paired-device scanner. Its client (the BLE beacon manager) becomes its delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/scanner/ble_scan.h"
#include "ble/platform/agent.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxSmartBLEBeaconScanDelegate {
 public:
  virtual ~VanyxSmartBLEBeaconScanDelegate() = default;
  virtual void centralManagerDidUpdatePowerState(bool poweredOn) = 0;
};

class VanyxSmartBLEBeaconScanBridge : public VanyxBLEAgentDelegate,
                                      public std::enable_shared_from_this<VanyxSmartBLEBeaconScanBridge> {
 public:
  // The one bridge, set up on first use.
  static VanyxSmartBLEBeaconScanBridge& sharedInstance();
  ~VanyxSmartBLEBeaconScanBridge() override;

  // The scanner a device search with a MAC goes to; the process-wide pairing scanner unless one is set.
  std::shared_ptr<VanyxBLEScan> scan() const;
  void setScan(std::shared_ptr<VanyxBLEScan> scan);
  std::shared_ptr<VanyxSmartBLEBeaconScanDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBLEBeaconScanDelegate> delegate);
  // The "BLE_BEACON" agent, made on first use with the bridge as its delegate.
  std::shared_ptr<VanyxBLEAgent> beaconAgent();
  // The filter (none: every device) and options (none: defaults) of the next scan.
  std::optional<std::vector<std::string>> service() const;
  std::optional<BleScanOptions> options() const;

  // Foreground and background preparation; runs once at creation.
  void setUp();
  void enterFrontDesk();
  void enterBackground();

  // Scans with the current filter; `block` gets every own-device advertisement with a fresh, unregistered
  // session object on the beacon agent.
  void startBleBeaconScanning(VanyxBLEScanPeripheralCallback block);
  // With a device id, the same but only for the device whose session uuid equals `uuid`; without one no
  // scan starts.
  void startBleBeaconScanWithDeviceId(const std::optional<std::string>& devId, const std::string& uuid,
                                      VanyxBLEScanPeripheralCallback block);
  // Forwarded to the scanner's device search.
  void startBleBeaconScanWithDeviceId(const std::string& devId, const std::string& uuid, const std::string& macId,
                                      VanyxBLEScanPeripheralCallback block);
  void stopBleBeaconScan();
  void stopBeaconScan() { stopBleBeaconScan(); }
  void stopScan() { stopBleBeaconScan(); }

  void onCentralDidUpdateState(bool poweredOn) override;

  // Forgets the agent, the scanner and the app-state set-up, and sets up afresh (tests).
  void resetForTesting();

 private:
  VanyxSmartBLEBeaconScanBridge() = default;
  void scanOwnDevices(std::function<void(const std::shared_ptr<VanyxBLEPeripheral>&, const VanyxBLEDevicePtr&)> block);

  ObserverToken activeObserver_;
  ObserverToken backgroundObserver_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<VanyxBLEScan> scan_;
  std::weak_ptr<VanyxSmartBLEBeaconScanDelegate> delegate_;
  std::shared_ptr<VanyxBLEAgent> beaconAgent_;
  std::optional<std::vector<std::string>> service_;
  std::optional<BleScanOptions> options_;
};

}  // namespace vanyx
