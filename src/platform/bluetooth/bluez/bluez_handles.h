// The handles the BlueZ radio gives its owner: a central manager and its peripherals. They hold what the owner
// reads (state, discovered objects, delegates) and pass every request to the client's bus thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx::bluez {

class BluezClient;

class BluezPeripheral : public BlePeripheral, public std::enable_shared_from_this<BluezPeripheral> {
 public:
  // The handle holds the client weakly: the client keeps its handles, and a request made after the radio is
  // gone is dropped.
  BluezPeripheral(std::weak_ptr<BluezClient> client, uint64_t central, std::string identifier, std::string path);

  std::string identifier() const override { return identifier_; }
  const std::string& path() const { return path_; }
  std::optional<std::string> name() const override;
  BlePeripheralState state() const override;
  size_t maximumWriteValueLength(BleWriteType type) const override;
  bool canSendWriteWithoutResponse() const override;
  std::vector<std::shared_ptr<BleService>> services() const override;
  void setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) override;
  void discoverServices(std::optional<std::vector<BleUuid>> filter) override;
  void discoverCharacteristics(const std::shared_ptr<BleService>& service,
                               std::optional<std::vector<BleUuid>> filter) override;
  void readValue(const std::shared_ptr<BleCharacteristic>& characteristic) override;
  void writeValue(const Bytes& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                  BleWriteType type) override;
  void setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) override;
  void readRSSI() override;

  // Set by the client as events are delivered.
  std::shared_ptr<BlePeripheralDelegate> delegate() const;
  void setState(BlePeripheralState state);
  void setMtu(size_t mtu);
  void setName(std::optional<std::string> name);
  void setServices(std::vector<std::shared_ptr<BleService>> services);
  void setCanSend(bool canSend);

 private:
  const std::weak_ptr<BluezClient> client_;
  const uint64_t central_;
  const std::string identifier_;
  const std::string path_;
  mutable std::mutex mutex_;
  std::weak_ptr<BlePeripheralDelegate> delegate_;
  BlePeripheralState state_ = BlePeripheralState::disconnected;
  size_t mtu_ = 23;
  bool canSend_ = true;
  std::optional<std::string> name_;
  std::vector<std::shared_ptr<BleService>> services_;
};

class BluezCentral : public BleCentralManager, public std::enable_shared_from_this<BluezCentral> {
 public:
  BluezCentral(std::shared_ptr<BluezClient> client, std::weak_ptr<BleCentralManagerDelegate> delegate);
  ~BluezCentral() override;
  void setId(uint64_t id) { id_ = id; }
  uint64_t id() const { return id_; }

  BleManagerState state() const override;
  bool isScanning() const override;
  void setDelegate(std::weak_ptr<BleCentralManagerDelegate> delegate) override;
  void scanForPeripherals(std::vector<BleUuid> services, BleScanOptions options) override;
  void stopScan() override;
  void connect(const std::shared_ptr<BlePeripheral>& peripheral, BleConnectOptions options) override;
  void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) override;
  std::vector<std::shared_ptr<BlePeripheral>> retrieveConnectedPeripherals(
      const std::vector<BleUuid>& services) override;
  std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(const std::vector<std::string>& identifiers) override;

  std::shared_ptr<BleCentralManagerDelegate> delegate() const;
  void setReportedState(BleManagerState state);
  void setScanning(bool scanning);
  // Sets the flag only while the owner has neither scanned nor stopped since its scan number `request`.
  void setScanningFor(uint64_t request, bool scanning);

 private:
  std::shared_ptr<BluezPeripheral> ours(const std::shared_ptr<BlePeripheral>& peripheral) const;

  const std::shared_ptr<BluezClient> client_;
  uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<BleCentralManagerDelegate> delegate_;
  BleManagerState state_ = BleManagerState::unknown;
  bool scanning_ = false;
  uint64_t scanRequest_ = 0;  // counts the owner's scans and stops
};

}  // namespace vanyx::bluez
