// VanyxBaseBLECentralManager: a self-contained BLE central offered to the host app, on its own platform
// central: discovery with optional report pacing, connection with a time-out, service and characteristic
// discovery with time-outs, reads, writes, notifications, the write length and disconnection, addressed by
// device id and UUID text ("FD50"). Every operation completes once through its blocks; a second request of
// the same kind for a device while one is pending joins it, and both are answered.
//
// Threads: any; the work runs on the main queue (an operation called elsewhere waits for it), where the
// blocks and the delegate are called too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ble/platform/base_ble_models.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/blocks.h"
#include "platform/bluetooth/ble_central_manager.h"

namespace vanyx {

class VanyxBaseBLECentralManager;

class VanyxBaseBLECentralDelegate {
 public:
  virtual ~VanyxBaseBLECentralDelegate() = default;
  // 0 unknown, 1 resetting, 2 unsupported, 3 unauthorised, 4 off, 5 on.
  virtual void centralPowerStateChanged(VanyxBaseBLECentralManager&, int /*state*/) {}
  virtual void centralDidDiscoveryPeripheral(VanyxBaseBLECentralManager&, const VanyxBaseBLEPeripheral&) {}
  // 2 connected, 0 disconnected.
  virtual void centralDeviceIdConnectStateChanged(VanyxBaseBLECentralManager&, const std::string& /*deviceId*/,
                                                  int /*state*/) {}
  // A read answer or a notification.
  virtual void centralDeviceDidCharacteristicValueChanged(VanyxBaseBLECentralManager&, const std::string& /*deviceId*/,
                                                          const std::string& /*characteristic*/,
                                                          const std::string& /*service*/, const Bytes& /*value*/) {}
};

using VanyxBaseBLEServicesSuccess = std::function<void(const std::vector<VanyxBaseBLEService>&)>;
using VanyxBaseBLECharacteristicsSuccess = std::function<void(const std::vector<VanyxBaseBLECharacteristics>&)>;
using VanyxBaseBLEMtuSuccess = std::function<void(uint16_t)>;

class VanyxBaseBLECentralManager : public BleCentralManagerDelegate,
                                   public BlePeripheralDelegate,
                                   public std::enable_shared_from_this<VanyxBaseBLECentralManager> {
 public:
  static std::shared_ptr<VanyxBaseBLECentralManager> create();
  ~VanyxBaseBLECentralManager() override;

  void setDelegate(std::weak_ptr<VanyxBaseBLECentralDelegate> delegate);
  bool isDiscoverying();

  // Scans for `services` (UUID texts); `interval` ms above 0 paces reports to one per interval.
  void startBluetoothDevicesDiscoveryForServices(const std::vector<std::string>& services, bool allowDuplicatesKey,
                                                 double interval, VanyxSuccessHandler success,
                                                 VanyxFailureError failure);
  void stopDiscovery();
  // A time-out of 0 or below means 10 s.
  void connectBluetoothDevice(const std::string& deviceId, double timeout, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  void getDeviceServices(const std::string& deviceId, VanyxBaseBLEServicesSuccess success, VanyxFailureError failure);
  void getBLEDeviceCharacteristics(const std::string& deviceId, const std::string& serviceId,
                                   VanyxBaseBLECharacteristicsSuccess success, VanyxFailureError failure);
  // Success once the read is asked for; the value comes through the delegate.
  void readBLECharacteristicValue(const std::string& deviceId, const std::string& serviceId,
                                  const std::string& characteristicId, VanyxSuccessHandler success,
                                  VanyxFailureError failure);
  // "write": with response (success at the answer); any other type: without response (success once handed
  // over).
  void writeValue(const Bytes& value, const std::string& deviceId, const std::string& serviceId,
                  const std::string& characteristicId, const std::string& type, VanyxSuccessHandler success,
                  VanyxFailureError failure);
  void notifyBLECharacteristicValueChange(const std::string& deviceId, const std::string& serviceId,
                                          const std::string& characteristicId, bool shouldNotify,
                                          VanyxSuccessHandler success, VanyxFailureError failure);
  // writeType 0: with response; anything else: without.
  void getBLEMTU(const std::string& deviceId, int writeType, VanyxBaseBLEMtuSuccess success, VanyxFailureError failure);
  void closeBLEConnection(const std::string& deviceId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Stops scanning, drops every connection and device and lets the platform central go for good.
  void closeBLE();

  std::vector<VanyxBaseBLEPeripheral> getConnectedBluetoothDevices();
  std::vector<VanyxBaseBLEPeripheral> getBluetoothDevices();
  std::optional<int> getBLEDeviceRSSI(const std::string& deviceId);
  int getManagerStatus();

  // A device advertising every 20 ms is seen 50 times a second while a paced scan reports one device per
  // interval: each device waits in the report queue once (its newest sighting is what is reported), the
  // queue holds at most kMaxQueuedReports devices (the oldest waiting one gives way; its next sighting
  // queues it again), and at most kMaxDiscoveredDevices sightings are kept, the least recently seen
  // unconnected device going first.
  static constexpr size_t kMaxQueuedReports = 128;
  static constexpr size_t kMaxDiscoveredDevices = 512;
  size_t queuedReportCountForTesting();
  size_t discoveredCountForTesting();
  // Lower limits for tests (0 keeps the default).
  void setLimitsForTesting(size_t queuedReports, size_t discoveredDevices);

  // Platform callbacks (main queue).
  void centralManagerDidUpdateState(BleCentralManager&) override;
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                 const BleAdvertisementData&, int rssi) override;
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override;
  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                      const VanyxError&) override;
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                   const std::optional<VanyxError>&) override;
  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>&, const std::optional<VanyxError>&) override;
  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleService>&,
                                            const std::optional<VanyxError>&) override;
  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                              const Bytes&, const std::optional<VanyxError>&) override;
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes&) override;
  void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                               const std::optional<VanyxError>&) override;

 private:
  // A pending connect, service or characteristic discovery of one device: its time-out and every caller.
  template <typename Success>
  struct PendingRecord {
    std::shared_ptr<VanyxBaseBLEGCDTimer> timer;
    std::vector<Success> successes;
    std::vector<VanyxFailureError> failures;
  };
  template <typename Success>
  using RecordMap = std::map<std::string, PendingRecord<Success>>;
  struct Located {
    std::shared_ptr<BlePeripheral> peripheral;
    std::shared_ptr<BleCharacteristic> characteristic;
  };

  VanyxBaseBLECentralManager() = default;
  std::shared_ptr<VanyxBaseBLECentralDelegate> delegate() const { return delegate_.lock(); }
  std::shared_ptr<BlePeripheral> seenPeripheral(const std::string& deviceId) const;
  // The checks every device operation starts with: id given, device seen, connected, Bluetooth on.
  std::optional<VanyxError> checkDevice(const std::string& deviceId, const std::string& message) const;
  std::optional<VanyxError> checkCharacteristicRequest(const std::string& deviceId, const std::string& serviceId,
                                                       const std::string& characteristicId,
                                                       const std::string& message) const;
  // The characteristic among the discovered ones, or the -1 error naming what is missing.
  std::optional<VanyxError> locate(const std::string& deviceId, const std::string& serviceId,
                                   const std::string& characteristicId, Located& out) const;
  // Joins a pending record or starts one whose time-out fails every caller with 10012 and
  // `timeoutMessage` (then runs `onTimeout`); answers whether it is new (the platform request is to be made).
  template <typename Success>
  bool joinOrStart(RecordMap<Success>& map, const std::string& key, double seconds, std::string timeoutMessage,
                   Success success, VanyxFailureError failure, std::function<void()> onTimeout = {});
  // Takes the pending record of `key` out of its map (its timer ended), or none.
  template <typename Success>
  static std::optional<PendingRecord<Success>> takeRecord(RecordMap<Success>& map, const std::string& key);
  void updatePeripheral(const std::shared_ptr<BlePeripheral>& peripheral,
                        const std::optional<BleAdvertisementData>& advertisement, std::optional<int> rssi);
  void reportDevice();
  // Drops the least recently seen devices beyond the limit, never a connected or connecting one.
  void evictDiscovered();
  void tellConnectState(const std::string& deviceId, int state);

  std::weak_ptr<VanyxBaseBLECentralDelegate> delegate_;
  std::shared_ptr<BleCentralManager> cbManager_;
  std::vector<BleUuid> serviceUUIDs_;
  double reportTimeInterval_ = 0;
  std::shared_ptr<VanyxBaseBLEGCDTimer> reportTimer_;
  bool allowDuplicatesKey_ = false;
  std::map<std::string, VanyxBaseBLEPeripheral> discoveryServiceMap_;
  RecordMap<VanyxSuccessHandler> connectTimeMap_;
  RecordMap<VanyxBaseBLEServicesSuccess> serviceTimeMap_;
  RecordMap<VanyxBaseBLECharacteristicsSuccess> characteriticTimeMap_;  // by device id and service UUID text
  std::deque<std::string> reportList_;  // device ids waiting for the pacing timer, each once
  std::set<std::string> reportQueued_;  // the ids in reportList_
  std::map<std::string, uint64_t> lastSeen_;  // sighting order of the devices in discoveryServiceMap_
  uint64_t sightings_ = 0;
  size_t maxQueuedReports_ = kMaxQueuedReports;
  size_t maxDiscovered_ = kMaxDiscoveredDevices;
  // Writes with response waiting for their answers, oldest first, per device.
  std::map<std::string, std::deque<std::pair<VanyxSuccessHandler, VanyxFailureError>>> pendingWrites_;
};

}  // namespace vanyx
