// The GATT objects a central sees on a peripheral (services and characteristics found by discovery) and
// the descriptions of the services the phone publishes as a GATT server.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

class BlePeripheral;
class BleService;

// Characteristic property bits as Bluetooth Core defines them.
enum BleCharacteristicProperty : uint32_t {
  kBlePropertyBroadcast = 0x01,
  kBlePropertyRead = 0x02,
  kBlePropertyWriteWithoutResponse = 0x04,
  kBlePropertyWrite = 0x08,
  kBlePropertyNotify = 0x10,
  kBlePropertyIndicate = 0x20,
  kBlePropertyAuthenticatedSignedWrites = 0x40,
  kBlePropertyExtendedProperties = 0x80,
};

// Attribute permission bits of a published characteristic.
enum BleAttributePermission : uint32_t {
  kBlePermissionReadable = 0x01,
  kBlePermissionWriteable = 0x02,
  kBlePermissionReadEncryptionRequired = 0x04,
  kBlePermissionWriteEncryptionRequired = 0x08,
};

enum class BleWriteType { withResponse = 0, withoutResponse = 1 };

// A characteristic found on a peripheral. Its value and notifying flag change as the owner's events arrive.
class BleCharacteristic {
 public:
  // `handle` is the backend's own identification of the attribute.
  BleCharacteristic(BleUuid uuid, uint32_t properties, uint32_t handle, std::weak_ptr<BleService> service);

  const BleUuid& uuid() const { return uuid_; }
  uint32_t properties() const { return properties_; }
  uint32_t handle() const { return handle_; }
  // The service it belongs to; none once the service is gone.
  std::shared_ptr<BleService> service() const { return service_.lock(); }
  // The last value read or notified.
  Bytes value() const;
  bool isNotifying() const;

  // Set by the backend as events are delivered.
  void setValue(Bytes value);
  void setNotifying(bool on);

 private:
  const BleUuid uuid_;
  const uint32_t properties_;
  const uint32_t handle_;
  const std::weak_ptr<BleService> service_;
  mutable std::mutex mutex_;
  Bytes value_;
  bool notifying_ = false;
};

// A service found on a peripheral, with the characteristics of its last characteristic discovery.
class BleService {
 public:
  BleService(BleUuid uuid, bool isPrimary, uint32_t handle, std::weak_ptr<BlePeripheral> peripheral);

  const BleUuid& uuid() const { return uuid_; }
  bool isPrimary() const { return isPrimary_; }
  uint32_t handle() const { return handle_; }
  std::shared_ptr<BlePeripheral> peripheral() const { return peripheral_.lock(); }
  // A copy of the list; empty before characteristic discovery.
  std::vector<std::shared_ptr<BleCharacteristic>> characteristics() const;
  // The first characteristic of that UUID, or none.
  std::shared_ptr<BleCharacteristic> characteristic(const BleUuid& uuid) const;

  // Set by the backend when characteristics are discovered.
  void setCharacteristics(std::vector<std::shared_ptr<BleCharacteristic>> characteristics);

 private:
  const BleUuid uuid_;
  const bool isPrimary_;
  const uint32_t handle_;
  const std::weak_ptr<BlePeripheral> peripheral_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<BleCharacteristic>> characteristics_;
};

// A descriptor of a published characteristic, with a fixed value.
struct BleMutableDescriptor {
  BleUuid uuid;
  Bytes value;
};

// A characteristic the phone publishes. A fixed value is served by the platform itself and is allowed
// only on a characteristic that can neither be written nor notified; without one, reads and writes go to
// the peripheral manager's owner as requests.
struct BleMutableCharacteristic {
  BleUuid uuid;
  uint32_t properties = 0;
  uint32_t permissions = 0;
  std::optional<Bytes> value;
  std::vector<BleMutableDescriptor> descriptors;
};

struct BleMutableService {
  BleUuid uuid;
  bool isPrimary = true;
  std::vector<BleMutableCharacteristic> characteristics;
};

}  // namespace vanyx
