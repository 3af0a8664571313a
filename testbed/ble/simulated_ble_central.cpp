/*
 * Drives a virtual central and gathers what comes back into one mutex-guarded block. The callbacks
 * hold that block by shared pointer instead of the object itself, so a late answer still has
 * somewhere to land after the object is gone. Reads and writes hand back an index, whose slot the
 * callback fills.
 */
#include "testbed/ble/simulated_ble_central.h"

namespace vanyx::testbed {

SimulatedBleCentral::SimulatedBleCentral(VirtualAir& air, std::string identifier)
    : central_(air.addCentral(std::move(identifier))) {}

void SimulatedBleCentral::startScan() {
  auto shared = shared_;
  central_->startScan([shared](const BleAdvertisementData& advert, int) {
    std::lock_guard lock(shared->mutex);
    shared->adverts.push_back(advert);
  });
}

std::vector<BleAdvertisementData> SimulatedBleCentral::advertsSeen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->adverts;
}

// The slot is reserved before the request goes out, so indexes follow call order even if answers
// arrive in another: a read, a write and a read on a new object give 0, 1 and 2. The lock is
// released first because the callback takes the same non-recursive mutex.
size_t SimulatedBleCentral::read(const BleUuid& service, const BleUuid& characteristic) {
  size_t index;
  {
    std::lock_guard lock(shared_->mutex);
    index = shared_->answers.size();
    shared_->answers.emplace_back();
  }
  auto shared = shared_;
  central_->read(service, characteristic, [shared, index](int64_t att, const Bytes& value) {
    std::lock_guard lock(shared->mutex);
    shared->answers[index] = {att, value};
  });
  return index;
}

size_t SimulatedBleCentral::write(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
  size_t index;
  {
    std::lock_guard lock(shared_->mutex);
    index = shared_->answers.size();
    shared_->answers.emplace_back();
  }
  auto shared = shared_;
  central_->write(service, characteristic, value, [shared, index](int64_t att) {
    std::lock_guard lock(shared->mutex);
    // Only the result is set; the value of a write's answer stays empty.
    shared->answers[index].attResult = att;
  });
  return index;
}

std::vector<SimulatedBleCentral::Answer> SimulatedBleCentral::answers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answers;
}

int64_t SimulatedBleCentral::subscribe(const BleUuid& service, const BleUuid& characteristic, bool on) {
  auto shared = shared_;
  // Keyed by the characteristic alone, so one UUID under two services shares a single list.
  std::string key = characteristic.uuidString();
  return central_->subscribe(service, characteristic, on, [shared, key](const Bytes& value) {
    std::lock_guard lock(shared->mutex);
    shared->received[key].push_back(value);
  });
}

std::vector<Bytes> SimulatedBleCentral::received(const BleUuid& characteristic) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->received.find(characteristic.uuidString());
  return it == shared_->received.end() ? std::vector<Bytes>{} : it->second;
}

}  // namespace vanyx::testbed
