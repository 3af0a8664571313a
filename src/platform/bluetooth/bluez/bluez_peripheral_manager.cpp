#include "platform/bluetooth/bluez/bluez_peripheral_manager.h"

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_client.h"

namespace vanyx::bluez {

BluezPeripheralManager::BluezPeripheralManager(std::shared_ptr<BluezClient> client,
                                               std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                                               std::shared_ptr<Executor> executor)
    : client_(std::move(client)), executor_(std::move(executor)), delegate_(std::move(delegate)) {}

BleManagerState BluezPeripheralManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
bool BluezPeripheralManager::isAdvertising() const { return false; }
void BluezPeripheralManager::setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<BlePeripheralManagerDelegate> BluezPeripheralManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void BluezPeripheralManager::setReportedState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// The host's GATT server and advertising are not offered through BlueZ yet: each request is refused with
// an error that says so, never silently dropped.
void BluezPeripheralManager::startAdvertising(const BleAdvertisingPayload&) {
  executor_->async([self = shared_from_this()] {
    if (auto d = self->delegate()) {
      d->peripheralManagerDidStartAdvertising(
          *self, makeBleError(kBleErrorOperationNotSupported, "Advertising through BlueZ is not available."));
    }
  });
}
void BluezPeripheralManager::stopAdvertising() {}
void BluezPeripheralManager::addService(const BleMutableService& service) {
  executor_->async([self = shared_from_this(), service] {
    if (auto d = self->delegate()) {
      d->peripheralManagerDidAddService(
          *self, service, makeBleError(kBleErrorOperationNotSupported, "A GATT server through BlueZ is not available."));
    }
  });
}
void BluezPeripheralManager::removeService(const BleUuid&) {}
void BluezPeripheralManager::removeAllServices() {}
bool BluezPeripheralManager::respond(uint64_t, int64_t, const Bytes&) { return false; }
bool BluezPeripheralManager::updateValue(const Bytes&, const BleUuid&, const BleUuid&,
                                         const std::optional<std::vector<std::string>>&) {
  return false;
}

}  // namespace vanyx::bluez
