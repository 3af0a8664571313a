// The phone-side handles of the virtual radio: a central manager, its peripherals and a peripheral
// manager. They hold what the owner sees (state, discovered objects, delegates) and pass every request
// to the air.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/executor.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

class VirtualAirCore;

class VirtualPeripheral : public BlePeripheral, public std::enable_shared_from_this<VirtualPeripheral> {
 public:
  VirtualPeripheral(std::shared_ptr<VirtualAirCore> core, uint64_t central, std::string identifier);

  std::string identifier() const override { return identifier_; }
  // The manager that made the handle.
  uint64_t centralId() const { return central_; }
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

  // Backend side: what the owner sees, changed as events are delivered.
  std::shared_ptr<BlePeripheralDelegate> delegate() const;
  // The state follows one link at a time, the one the latest connect began: a link's late events (the
  // report of its end arriving after a newer connect, or its coming up after the phone cancelled it)
  // leave the state of the newer request alone, so an owner reading "disconnected" can trust that no
  // link of its own is pending.
  void beginLink(uint64_t link);   // connecting, when the connect is asked
  void endingLink(uint64_t link);  // disconnecting, when the phone takes it down
  void linkUp(uint64_t link, size_t mtu);
  void linkDown(uint64_t link);
  void setName(std::optional<std::string> name);
  void setServices(std::vector<std::shared_ptr<BleService>> services);
  // The discovered service or characteristic of that handle, or none.
  std::shared_ptr<BleService> serviceByHandle(uint32_t handle) const;
  std::shared_ptr<BleCharacteristic> characteristicByHandle(uint32_t handle) const;

 private:
  const std::shared_ptr<VirtualAirCore> core_;
  const uint64_t central_;
  const std::string identifier_;
  mutable std::mutex mutex_;
  std::weak_ptr<BlePeripheralDelegate> delegate_;
  BlePeripheralState state_ = BlePeripheralState::disconnected;
  uint64_t link_ = 0;        // the link the state follows
  bool linkEnding_ = false;  // the phone took that link down: it no longer comes up
  size_t mtu_ = 23;
  std::optional<std::string> name_;
  std::vector<std::shared_ptr<BleService>> services_;
};

class VirtualCentralManager : public BleCentralManager, public std::enable_shared_from_this<VirtualCentralManager> {
 public:
  VirtualCentralManager(std::shared_ptr<VirtualAirCore> core, std::weak_ptr<BleCentralManagerDelegate> delegate);
  ~VirtualCentralManager() override;
  // Joins the air; called once right after construction.
  void attach(std::shared_ptr<Executor> executor, const BleCentralManagerOptions& options);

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

 private:
  std::shared_ptr<VirtualPeripheral> ours(const std::shared_ptr<BlePeripheral>& peripheral) const;

  const std::shared_ptr<VirtualAirCore> core_;
  uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<BleCentralManagerDelegate> delegate_;
  BleManagerState state_ = BleManagerState::unknown;
};

class VirtualPeripheralManager : public BlePeripheralManager,
                                 public std::enable_shared_from_this<VirtualPeripheralManager> {
 public:
  VirtualPeripheralManager(std::shared_ptr<VirtualAirCore> core, std::weak_ptr<BlePeripheralManagerDelegate> delegate);
  ~VirtualPeripheralManager() override;
  void attach(std::shared_ptr<Executor> executor);

  BleManagerState state() const override;
  bool isAdvertising() const override;
  void setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) override;
  void startAdvertising(const BleAdvertisingPayload& payload) override;
  void stopAdvertising() override;
  void addService(const BleMutableService& service) override;
  void removeService(const BleUuid& serviceUuid) override;
  void removeAllServices() override;
  bool respond(uint64_t requestId, int64_t attResult, const Bytes& value) override;
  bool updateValue(const Bytes& value, const BleUuid& serviceUuid, const BleUuid& characteristicUuid,
                   const std::optional<std::vector<std::string>>& centralIdentifiers) override;

  std::shared_ptr<BlePeripheralManagerDelegate> delegate() const;
  void setReportedState(BleManagerState state);

 private:
  const std::shared_ptr<VirtualAirCore> core_;
  uint64_t id_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<BlePeripheralManagerDelegate> delegate_;
  BleManagerState state_ = BleManagerState::unknown;
};

}  // namespace vanyx
