// VanyxBLEPeripheral: the wrapper of one platform peripheral, made by the central manager and kept in its
// discovered list. It is the platform peripheral's delegate: it rebuilds the service list on discovery and
// routes every GATT answer (on the main queue) to the service or characteristic wrapper it concerns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/ble_characteristic.h"
#include "ble/platform/pending_callbacks.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

using VanyxBLEServicesCallback =
    std::function<void(const VanyxBLEServiceList& services, const std::optional<VanyxError>& error)>;
using VanyxBLERssiCallback = std::function<void(std::optional<int> rssi, const std::optional<VanyxError>& error)>;
using VanyxBLEModifyServicesBlock = std::function<void(const std::shared_ptr<BlePeripheral>& peripheral,
                                                       const std::vector<std::shared_ptr<BleService>>& invalidated)>;
using VanyxBLEReadyToWriteBlock = std::function<void(const std::shared_ptr<BlePeripheral>& peripheral)>;

class VanyxBLEPeripheral : public BlePeripheralDelegate, public std::enable_shared_from_this<VanyxBLEPeripheral> {
 public:
  // Wraps `peripheral` and becomes its delegate.
  static std::shared_ptr<VanyxBLEPeripheral> initWithCBPeripheral(std::shared_ptr<BlePeripheral> peripheral);
  ~VanyxBLEPeripheral() override;

  // Replaces the wrapped platform peripheral and becomes its delegate.
  void updatecbPeripheral(std::shared_ptr<BlePeripheral> peripheral);
  std::shared_ptr<BlePeripheral> cbPeripheral() const;
  // The platform identifier's own text (upper case, dashed); empty without a platform peripheral.
  std::string UUIDString() const;
  bool isConnected() const;
  // The services of the last discovery (a copy).
  VanyxBLEServiceList services() const;
  // The first service whose UUID text equals `uuid` exactly ("fd50"; "FD50" finds none), or none.
  std::shared_ptr<VanyxBLEService> retrieveServiceByUUID(std::string_view uuid) const;

  // Discovers the services (all of them without a list). Each request is answered once, oldest first,
  // after the list was rebuilt, with the platform's error when there is one; 401 at once when not
  // connected.
  void discoverServicesWithCompletion(VanyxBLEServicesCallback completion);
  void discoverServices(std::optional<std::vector<BleUuid>> uuids, VanyxBLEServicesCallback completion);
  // Reads the RSSI; answered once (401 at once when not connected).
  void readRSSIValueCompletion(VanyxBLERssiCallback completion);

  // The last advertisement kept for the peripheral.
  std::optional<BleAdvertisementData> advertisingData() const;
  void setAdvertisingData(std::optional<BleAdvertisementData> advertisement);

  int64_t RSSI() const { return rssi_.load(); }
  void setRSSI(int64_t rssi) { rssi_ = rssi; }
  int64_t lastScanTime() const { return lastScanTime_.load(); }
  void setLastScanTime(int64_t ms) { lastScanTime_ = ms; }
  bool isConnectedNotOpenApp() const { return isConnectedNotOpenApp_.load(); }
  void setIsConnectedNotOpenApp(bool v) { isConnectedNotOpenApp_ = v; }
  bool isModifyServices() const { return isModifyServices_.load(); }
  void setIsModifyServices(bool v) { isModifyServices_ = v; }
  bool isSupportConnectKeep() const { return isSupportConnectKeep_.load(); }
  void setIsSupportConnectKeep(bool v) { isSupportConnectKeep_ = v; }
  bool isWillRestoreState() const { return isWillRestoreState_.load(); }
  void setIsWillRestoreState(bool v) { isWillRestoreState_ = v; }

  void setDidModifyServicesBlock(VanyxBLEModifyServicesBlock block);
  void setReadyToSendWriteWithoutResponseBlock(VanyxBLEReadyToWriteBlock block);

  // BlePeripheralDelegate: the platform's answers, on the main queue.
  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>&, const std::optional<VanyxError>&) override;
  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleService>&,
                                            const std::optional<VanyxError>&) override;
  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                              const Bytes&, const std::optional<VanyxError>&) override;
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes&) override;
  void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                               const std::optional<VanyxError>&) override;
  void peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>&,
                                            const std::shared_ptr<BleCharacteristic>&,
                                            const std::optional<VanyxError>&) override;
  void peripheralDidReadRSSI(const std::shared_ptr<BlePeripheral>&, int, const std::optional<VanyxError>&) override;
  void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>&) override;
  void peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>&,
                                   const std::vector<std::shared_ptr<BleService>>&) override;

 private:
  VanyxBLEPeripheral() = default;
  // The characteristic wrapper of the current lists that a platform event concerns, or none.
  std::shared_ptr<VanyxBLECharacteristic> characteristicFor(const std::shared_ptr<BleCharacteristic>& c) const;

  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<BlePeripheral> cbPeripheral_;
  VanyxBLEServiceList services_;
  std::optional<BleAdvertisementData> advertisingData_;
  VanyxBLEModifyServicesBlock didModifyServicesBlock_;
  VanyxBLEReadyToWriteBlock readyToSendWriteWithoutResponseBlock_;

  PendingCallbacks<VanyxBLEServicesCallback> discoveries_;
  PendingCallbacks<VanyxBLERssiCallback> rssiReads_;
  std::atomic<int64_t> rssi_{0};
  std::atomic<int64_t> lastScanTime_{0};
  std::atomic<bool> isConnectedNotOpenApp_{false};
  std::atomic<bool> isModifyServices_{false};
  std::atomic<bool> isSupportConnectKeep_{false};
  std::atomic<bool> isWillRestoreState_{false};
};

}  // namespace vanyx
