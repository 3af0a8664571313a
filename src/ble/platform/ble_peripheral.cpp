/*
 * Turns the platform's delegate events into answers to individual requests. A service discovery or
 * RSSI read checks the connection, queues its callback and only then starts the platform
 * operation; the matching delegate method later takes the oldest queued callback and runs it.
 * Characteristic events are resolved by UUID text through the service list of the last discovery,
 * so an event whose service or characteristic has no wrapper there is dropped. One mutex guards
 * the wrapped pointer, the list, the advertisement and the two blocks, and it is released before
 * callbacks run, so they may call back into the wrapper.
 */
#include "ble/platform/ble_peripheral.h"

#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_uuid_text.h"
#include "ble/platform/link_write_backlog.h"
#include "foundation/hex.h"
#include "foundation/log.h"

namespace vanyx {

std::shared_ptr<VanyxBLEPeripheral> VanyxBLEPeripheral::initWithCBPeripheral(std::shared_ptr<BlePeripheral> peripheral) {
  // The shared pointer must own the wrapper before updatecbPeripheral() runs: weak_from_this() on
  // an object no shared_ptr owns yet is empty, and the peripheral would get no delegate.
  std::shared_ptr<VanyxBLEPeripheral> wrapper(new VanyxBLEPeripheral());
  wrapper->updatecbPeripheral(std::move(peripheral));
  return wrapper;
}

// The platform peripheral holds its delegate weakly, so a released wrapper stops being it by itself.
VanyxBLEPeripheral::~VanyxBLEPeripheral() = default;

void VanyxBLEPeripheral::updatecbPeripheral(std::shared_ptr<BlePeripheral> peripheral) {
  // The delegate is set before the pointer is published and outside the lock, so no platform call
  // runs under mutex_. A null peripheral skips this step and just empties the wrapper.
  if (peripheral) peripheral->setDelegate(weak_from_this());
  std::lock_guard lock(mutex_);
  cbPeripheral_ = std::move(peripheral);
}

// Hands out an owning copy, so a caller can go on using the peripheral without the lock even if
// updatecbPeripheral() swaps it meanwhile.
std::shared_ptr<BlePeripheral> VanyxBLEPeripheral::cbPeripheral() const {
  std::lock_guard lock(mutex_);
  return cbPeripheral_;
}

std::string VanyxBLEPeripheral::UUIDString() const {
  auto peripheral = cbPeripheral();
  return peripheral ? peripheral->identifier() : std::string();
}

bool VanyxBLEPeripheral::isConnected() const {
  auto peripheral = cbPeripheral();
  return peripheral && peripheral->state() == BlePeripheralState::connected;
}

VanyxBLEServiceList VanyxBLEPeripheral::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

std::shared_ptr<VanyxBLEService> VanyxBLEPeripheral::retrieveServiceByUUID(std::string_view uuid) const {
  // The mutex is not recursive, so code that already holds it must not call this;
  // characteristicFor() calls it unlocked.
  std::lock_guard lock(mutex_);
  for (const auto& service : services_) {
    if (service->UUIDString() == uuid) return service;
  }
  return nullptr;
}

void VanyxBLEPeripheral::discoverServicesWithCompletion(VanyxBLEServicesCallback completion) {
  discoverServices(std::nullopt, std::move(completion));
}

void VanyxBLEPeripheral::discoverServices(std::optional<std::vector<BleUuid>> uuids,
                                          VanyxBLEServicesCallback completion) {
  // One copy serves both the state check and the request, so the two concern the same peripheral
  // even if it is replaced in between.
  auto peripheral = cbPeripheral();
  if (!peripheral || peripheral->state() != BlePeripheralState::connected) {
    if (completion) completion({}, makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  // Queued before the request goes out, so that the answer finds its callback however soon it
  // comes. The disconnected case returned earlier without queueing, since no answer would come to
  // take the entry out again.
  discoveries_.push(std::move(completion));
  peripheral->discoverServices(std::move(uuids));
}

void VanyxBLEPeripheral::readRSSIValueCompletion(VanyxBLERssiCallback completion) {
  auto peripheral = cbPeripheral();
  if (!peripheral || peripheral->state() != BlePeripheralState::connected) {
    if (completion) completion(std::nullopt, makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  rssiReads_.push(std::move(completion));
  peripheral->readRSSI();
}

std::optional<BleAdvertisementData> VanyxBLEPeripheral::advertisingData() const {
  std::lock_guard lock(mutex_);
  return advertisingData_;
}

void VanyxBLEPeripheral::setAdvertisingData(std::optional<BleAdvertisementData> advertisement) {
  std::lock_guard lock(mutex_);
  advertisingData_ = std::move(advertisement);
}

void VanyxBLEPeripheral::setDidModifyServicesBlock(VanyxBLEModifyServicesBlock block) {
  std::lock_guard lock(mutex_);
  didModifyServicesBlock_ = std::move(block);
}

void VanyxBLEPeripheral::setReadyToSendWriteWithoutResponseBlock(VanyxBLEReadyToWriteBlock block) {
  std::lock_guard lock(mutex_);
  readyToSendWriteWithoutResponseBlock_ = std::move(block);
}

// Goes from the platform characteristic to its service, then down the wrapper lists by text, so
// the match rests on UUIDs and not on object identity. A null characteristic, a missing service or
// an unknown UUID gives null, which the callers take as "ignore this event".
std::shared_ptr<VanyxBLECharacteristic> VanyxBLEPeripheral::characteristicFor(
    const std::shared_ptr<BleCharacteristic>& characteristic) const {
  if (!characteristic) return nullptr;
  auto platformService = characteristic->service();
  if (!platformService) return nullptr;
  auto service = retrieveServiceByUUID(vp_CoreBLE_UUID2String(platformService->uuid()));
  return service ? service->retrieveCharacteristicByUUID(vp_CoreBLE_UUID2String(characteristic->uuid())) : nullptr;
}

void VanyxBLEPeripheral::peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                       const std::optional<VanyxError>& error) {
  // Every discovery answer makes new service wrappers, also one that carries an error. Wrappers
  // handed out earlier stay alive with their holders but are no longer reached by the routing, so
  // fetch them again after a discovery.
  VanyxBLEServiceList rebuilt;
  for (const auto& service : peripheral->services()) rebuilt.push_back(std::make_shared<VanyxBLEService>(service));
  {
    std::lock_guard lock(mutex_);
    services_ = rebuilt;
  }
  // The first test covers an answer with no request queued, the second a request made without a
  // callback. The callback gets the local list, which is the result of this very answer.
  if (auto discovery = discoveries_.takeOldest(); discovery && *discovery) (*discovery)(rebuilt, error);
}

void VanyxBLEPeripheral::peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>&,
                                                              const std::shared_ptr<BleService>& service,
                                                              const std::optional<VanyxError>& error) {
  if (!service) return;
  if (auto wrapper = retrieveServiceByUUID(vp_CoreBLE_UUID2String(service->uuid()))) {
    // Passed on with an error too, so that the service wrapper can answer the discovery waiting
    // there.
    wrapper->handleDiscoveredCharacteristics(service->characteristics(), error);
  }
}

void VanyxBLEPeripheral::peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&,
                                                const std::shared_ptr<BleCharacteristic>& characteristic,
                                                const Bytes& value, const std::optional<VanyxError>& error) {
  if (auto wrapper = characteristicFor(characteristic)) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "handleRead:{}", wrapper->UUIDString());
    wrapper->handleReadValue(value, error);
  }
}

void VanyxBLEPeripheral::peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&,
                                                  const std::shared_ptr<BleCharacteristic>& characteristic,
                                                  const Bytes& value) {
  auto wrapper = characteristicFor(characteristic);
  if (!wrapper) return;
  // Either property is enough. A value for a characteristic with neither is only logged and
  // reaches no callback.
  if (wrapper->properties() & (kBlePropertyNotify | kBlePropertyIndicate)) {
    wrapper->handleSetNotified(value, std::nullopt);
  } else {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Empty:{}", wrapper->UUIDString());
  }
}

void VanyxBLEPeripheral::peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>&,
                                                 const std::shared_ptr<BleCharacteristic>& characteristic,
                                                 const std::optional<VanyxError>& error) {
  if (auto wrapper = characteristicFor(characteristic)) wrapper->handleWrittenValueWithError(error);
}

void VanyxBLEPeripheral::peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>&,
                                                              const std::shared_ptr<BleCharacteristic>& characteristic,
                                                              const std::optional<VanyxError>& error) {
  if (auto wrapper = characteristicFor(characteristic)) wrapper->handleNotfiyStateUpdate(error);
}

void VanyxBLEPeripheral::peripheralDidReadRSSI(const std::shared_ptr<BlePeripheral>&, int rssi,
                                               const std::optional<VanyxError>& error) {
  // A failed read leaves the last known value in place; setRSSI() writes the same field, so RSSI()
  // returns whichever came last.
  if (!error) rssi_ = rssi;
  if (auto read = rssiReads_.takeOldest(); read && *read) {
    (*read)(error ? std::nullopt : std::optional<int>(rssi), error);
  }
}

void VanyxBLEPeripheral::peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>& peripheral) {
  // The backlog goes first: writes that waited for this room must not be overtaken by the block's own.
  if (peripheral) VanyxBLELinkWriteBacklog::shared().roomOn(peripheral);
  VanyxBLEReadyToWriteBlock block;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and run after it: a block that replaces itself through the setter
    // would otherwise deadlock on mutex_.
    block = readyToSendWriteWithoutResponseBlock_;
  }
  if (block) block(peripheral);
}

// Only reports the change: services_ keeps its wrappers until the next service discovery rebuilds
// it, so starting one is up to the block.
void VanyxBLEPeripheral::peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                     const std::vector<std::shared_ptr<BleService>>& invalidated) {
  VANYX_LOGI(kVanyxBluetoothLogModule, "didModifyServices:{},{}", peripheral ? peripheral->identifier() : "",
             invalidated.size());
  VanyxBLEModifyServicesBlock block;
  {
    std::lock_guard lock(mutex_);
    block = didModifyServicesBlock_;
  }
  if (block) block(peripheral, invalidated);
}

}  // namespace vanyx
