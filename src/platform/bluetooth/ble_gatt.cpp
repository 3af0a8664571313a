#include "platform/bluetooth/ble_gatt.h"

namespace vanyx {

BleCharacteristic::BleCharacteristic(BleUuid uuid, uint32_t properties, uint32_t handle,
                                     std::weak_ptr<BleService> service)
    : uuid_(uuid), properties_(properties), handle_(handle), service_(std::move(service)) {}

Bytes BleCharacteristic::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool BleCharacteristic::isNotifying() const {
  std::lock_guard lock(mutex_);
  return notifying_;
}

void BleCharacteristic::setValue(Bytes value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

void BleCharacteristic::setNotifying(bool on) {
  std::lock_guard lock(mutex_);
  notifying_ = on;
}

BleService::BleService(BleUuid uuid, bool isPrimary, uint32_t handle, std::weak_ptr<BlePeripheral> peripheral)
    : uuid_(uuid), isPrimary_(isPrimary), handle_(handle), peripheral_(std::move(peripheral)) {}

std::vector<std::shared_ptr<BleCharacteristic>> BleService::characteristics() const {
  std::lock_guard lock(mutex_);
  return characteristics_;
}

std::shared_ptr<BleCharacteristic> BleService::characteristic(const BleUuid& uuid) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : characteristics_) {
    if (c->uuid() == uuid) return c;
  }
  return nullptr;
}

void BleService::setCharacteristics(std::vector<std::shared_ptr<BleCharacteristic>> characteristics) {
  std::lock_guard lock(mutex_);
  characteristics_ = std::move(characteristics);
}

}  // namespace vanyx
