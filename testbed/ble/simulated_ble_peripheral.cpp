/*
 * Keeps a GATT database, stored values and a write log under one mutex, and passes the answers to
 * reads and acknowledged writes through deliver, where the fault switches act. Database edits stay
 * local until publish hands a copy to the device. Calls into the device are made without holding
 * the mutex. attach must run before anything that uses device_.
 */
#include "testbed/ble/simulated_ble_peripheral.h"

#include <algorithm>

namespace vanyx::testbed {

void SimulatedBlePeripheral::attach(VirtualAir& air, VirtualPeripheralConfig config) {
  queue_ = DispatchQueue::create("testbed.ble.peripheral");
  // weak_from_this gives an empty pointer until a shared_ptr owns the object, which is why
  // createAs calls attach after construction and not from the constructor.
  device_ = air.addPeripheral(std::move(config), weak_from_this());
}

SimulatedBlePeripheral::~SimulatedBlePeripheral() = default;

SimulatedBlePeripheral& SimulatedBlePeripheral::addService(const BleUuid& service) {
  std::lock_guard lock(mutex_);
  database_.push_back({service, true, {}});
  return *this;
}

SimulatedBlePeripheral& SimulatedBlePeripheral::addCharacteristic(const BleUuid& service, const BleUuid& characteristic,
                                                                  uint32_t properties, Bytes initialValue) {
  std::lock_guard lock(mutex_);
  // The service must have been added already: without a match the characteristic joins no service,
  // though its value is still stored.
  for (auto& entry : database_) {
    if (entry.uuid == service) entry.characteristics.push_back({characteristic, properties});
  }
  values_[characteristic.uuidString()] = std::move(initialValue);
  return *this;
}

SimulatedBlePeripheral& SimulatedBlePeripheral::removeService(const BleUuid& service) {
  std::lock_guard lock(mutex_);
  // Stored values and logged writes stay, and the device learns of the removal only at the next
  // publish.
  std::erase_if(database_, [&](const auto& entry) { return entry.uuid == service; });
  return *this;
}

void SimulatedBlePeripheral::publish() {
  std::vector<VirtualGattService> database;
  {
    std::lock_guard lock(mutex_);
    database = database_;
  }
  device_->setGattDatabase(std::move(database));
}

void SimulatedBlePeripheral::advertise(BleAdvertisementData advertisement) {
  device_->setAdvertisement(std::move(advertisement));
  device_->startAdvertising();
}

Bytes SimulatedBlePeripheral::value(const BleUuid& characteristic) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(characteristic.uuidString());
  return it == values_.end() ? Bytes{} : it->second;
}

void SimulatedBlePeripheral::setValue(const BleUuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex_);
  values_[characteristic.uuidString()] = std::move(value);
}

std::vector<Bytes> SimulatedBlePeripheral::writes(const BleUuid& characteristic) const {
  std::lock_guard lock(mutex_);
  auto it = writes_.find(characteristic.uuidString());
  return it == writes_.end() ? std::vector<Bytes>{} : it->second;
}

bool SimulatedBlePeripheral::isSubscribed(const BleUuid& characteristic) const {
  std::lock_guard lock(mutex_);
  auto it = subscribed_.find(characteristic.uuidString());
  return it != subscribed_.end() && it->second;
}

size_t SimulatedBlePeripheral::connectRequests() const {
  std::lock_guard lock(mutex_);
  return connectRequests_;
}

uint64_t SimulatedBlePeripheral::lastLink() const {
  std::lock_guard lock(mutex_);
  return lastLink_;
}

void SimulatedBlePeripheral::setConnectAnswer(ConnectAnswer answer) {
  std::lock_guard lock(mutex_);
  connectAnswer_ = answer;
}

void SimulatedBlePeripheral::setAnswerDelay(Duration delay) {
  std::lock_guard lock(mutex_);
  answerDelay_ = delay;
}

void SimulatedBlePeripheral::setNeverAnswer(bool never) {
  std::lock_guard lock(mutex_);
  neverAnswer_ = never;
}

void SimulatedBlePeripheral::setAttError(std::optional<int64_t> attError) {
  std::lock_guard lock(mutex_);
  attError_ = attError;
}

VirtualPeripheralHandler::ConnectAnswer SimulatedBlePeripheral::onConnectRequest(uint64_t link) {
  std::lock_guard lock(mutex_);
  // Counts every request, whatever the answer will be.
  ++connectRequests_;
  lastLink_ = link;
  return connectAnswer_;
}

// Never answering wins over an ATT error, which wins over the caller's result; the delay applies
// to whichever answer remains. The switches are read here, so changing them later leaves an
// already scheduled answer as it was.
void SimulatedBlePeripheral::deliver(VirtualGattReply reply, int64_t attResult, Bytes value) {
  Duration delay;
  {
    std::lock_guard lock(mutex_);
    if (neverAnswer_) return;
    if (attError_) {
      attResult = *attError_;
      value.clear();
    }
    delay = answerDelay_;
  }
  auto answer = [reply, attResult, value] {
    if (attResult == kBleAttSuccess) {
      reply.answer(value);
    } else {
      reply.fail(attResult);
    }
  };
  // Without a delay the answer goes out on the calling thread, before this method returns.
  if (delay <= Duration::zero()) {
    answer();
  } else {
    TimerService::shared().schedule(queue_, delay, answer);
  }
}

void SimulatedBlePeripheral::onRead(const VirtualGattRequest& request, VirtualGattReply reply) {
  // The value is fetched now, so a delayed answer carries what was stored when the phone asked.
  deliver(std::move(reply), kBleAttSuccess, value(request.characteristic));
}

void SimulatedBlePeripheral::onWrite(const VirtualGattRequest& request, VirtualGattReply reply) {
  {
    // Stored before the answer is decided: a write that then fails or gets no answer still shows
    // in value() and writes(). The scope ends the lock, since deliver takes the same mutex.
    std::lock_guard lock(mutex_);
    values_[request.characteristic.uuidString()] = request.value;
    writes_[request.characteristic.uuidString()].push_back(request.value);
  }
  deliver(std::move(reply), kBleAttSuccess, {});
}

// There is no reply to send, so the switches in deliver have no effect here.
void SimulatedBlePeripheral::onWriteWithoutResponse(const VirtualGattRequest& request) {
  std::lock_guard lock(mutex_);
  values_[request.characteristic.uuidString()] = request.value;
  writes_[request.characteristic.uuidString()].push_back(request.value);
}

void SimulatedBlePeripheral::onSubscriptionChanged(uint64_t, const BleUuid&, const BleUuid& characteristic, bool on) {
  std::lock_guard lock(mutex_);
  subscribed_[characteristic.uuidString()] = on;
}

}  // namespace vanyx::testbed
