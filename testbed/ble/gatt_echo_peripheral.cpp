#include "testbed/ble/gatt_echo_peripheral.h"

namespace vanyx::testbed {

const BleUuid& GattEchoPeripheral::frameService() {
  static const BleUuid uuid = BleUuid::from16(0xFD50);
  return uuid;
}

const BleUuid& GattEchoPeripheral::writeCharacteristic() {
  static const BleUuid uuid = *BleUuid::fromString("00000001-0000-1001-8001-00805F9B07D0");
  return uuid;
}

const BleUuid& GattEchoPeripheral::notifyCharacteristic() {
  static const BleUuid uuid = *BleUuid::fromString("00000002-0000-1001-8001-00805F9B07D0");
  return uuid;
}

std::shared_ptr<GattEchoPeripheral> GattEchoPeripheral::create(VirtualAir& air, const std::string& name,
                                                               uint32_t writeProperties, size_t maximumMtu) {
  VirtualPeripheralConfig config;
  config.maximumMtu = maximumMtu;
  auto device = createAs<GattEchoPeripheral>(air, config);
  device->addService(frameService())
      .addCharacteristic(frameService(), writeCharacteristic(), writeProperties)
      .addCharacteristic(frameService(), notifyCharacteristic(), kBlePropertyNotify);
  device->publish();
  BleAdvertisementData advert;
  advert.localName = name;
  advert.serviceUuids = {frameService()};
  advert.isConnectable = true;
  device->advertise(advert);
  return device;
}

std::vector<bool> GattEchoPeripheral::frameWritesWithResponse() const {
  std::lock_guard lock(echoMutex_);
  return withResponse_;
}

void GattEchoPeripheral::setScript(Script script) {
  std::lock_guard lock(echoMutex_);
  script_ = std::move(script);
}

void GattEchoPeripheral::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  SimulatedBlePeripheral::onWrite(request, std::move(reply));
  afterWrite(request, true);
}

void GattEchoPeripheral::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  afterWrite(request, false);
}

void GattEchoPeripheral::afterWrite(const VirtualGattRequest& request, bool withResponse) {
  if (request.characteristic != writeCharacteristic()) return;
  Script script;
  {
    std::lock_guard lock(echoMutex_);
    withResponse_.push_back(withResponse);
    script = script_;
  }
  if (!script) return;
  for (const auto& value : script(request.value)) notifyFrame(value);
}

}  // namespace vanyx::testbed
