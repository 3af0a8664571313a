#include "ble/platform/base_ble_models.h"

namespace vanyx {

VanyxBaseBLEPeripheral VanyxBaseBLEPeripheral::initWithCBPeripheral(
    const std::shared_ptr<BlePeripheral>& peripheral, const std::optional<BleAdvertisementData>& advertisement) {
  VanyxBaseBLEPeripheral record;
  record.deviceId = peripheral->identifier();
  if (advertisement) record.advertisementData = *advertisement;
  record.updatePeripheral(peripheral, advertisement);
  return record;
}

void VanyxBaseBLEPeripheral::updatePeripheral(const std::shared_ptr<BlePeripheral>& p,
                                              const std::optional<BleAdvertisementData>& advertisement) {
  if (!p || p->identifier() != deviceId) return;
  peripheral = p;
  name = p->name().value_or("");
  if (!advertisement) return;
  serviceUUIDs.clear();
  if (!advertisement->serviceUuids.empty()) {
    for (const auto& uuid : advertisement->serviceUuids) serviceUUIDs.push_back(uuid.uuidString());
  } else {
    for (const auto& [uuid, data] : advertisement->serviceData) serviceUUIDs.push_back(uuid.uuidString());
  }
  serviceData = advertisement->serviceData;
  localName = advertisement->localName;
  connectable = advertisement->isConnectable.value_or(false);
  manufacturerData = advertisement->manufacturerData;
}

VanyxBaseBLEService VanyxBaseBLEService::initWithCBService(const BleService& service) {
  return VanyxBaseBLEService{service.uuid().uuidString(), service.isPrimary()};
}

VanyxBaseBLECharacteristics VanyxBaseBLECharacteristics::initWithCharacterics(const BleCharacteristic& c) {
  VanyxBaseBLECharacteristics out;
  out.uuid = c.uuid().uuidString();
  out.read = c.properties() & kBlePropertyRead;
  out.writeNoResponse = c.properties() & kBlePropertyWriteWithoutResponse;
  out.write = c.properties() & kBlePropertyWrite;
  out.notify = c.properties() & kBlePropertyNotify;
  out.indicate = c.properties() & kBlePropertyIndicate;
  out.writeDefault = out.write && !out.writeNoResponse;
  return out;
}

}  // namespace vanyx
