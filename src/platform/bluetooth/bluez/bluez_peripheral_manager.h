// The BlueZ radio's peripheral manager: the host's own GATT server (an object tree registered through
// GattManager1.RegisterApplication) and its advertisement (LEAdvertisingManager1.RegisterAdvertisement).
#pragma once

#include <memory>
#include <mutex>

#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx::bluez {

class BluezClient;

class BluezPeripheralManager : public BlePeripheralManager,
                               public std::enable_shared_from_this<BluezPeripheralManager> {
 public:
  BluezPeripheralManager(std::shared_ptr<BluezClient> client, std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                         std::shared_ptr<Executor> executor);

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
  const std::shared_ptr<Executor>& executor() const { return executor_; }

 private:
  const std::shared_ptr<BluezClient> client_;
  const std::shared_ptr<Executor> executor_;
  mutable std::mutex mutex_;
  std::weak_ptr<BlePeripheralManagerDelegate> delegate_;
  BleManagerState state_ = BleManagerState::unknown;
};

}  // namespace vanyx::bluez
