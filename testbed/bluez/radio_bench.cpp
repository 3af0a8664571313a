#include "testbed/bluez/radio_bench.h"

#include "platform/bluetooth/bluez/bluez_radio.h"
#include "platform/bluetooth/bluez/bluez_values.h"
#include "testbed/ble/settle.h"
#include "testbed/bluez/bluez_stand_in.h"
#include "testbed/dbus/private_bus.h"
#include "testbed/support/main_queue.h"

namespace vanyx::testbed {

std::string radioKindName(RadioKind kind) { return kind == RadioKind::bluez ? "BlueZ" : "VirtualRadio"; }

RadioBench::RadioBench(RadioKind kind, std::shared_ptr<VirtualAir> air) : kind_(kind), air_(std::move(air)) {
  if (kind_ == RadioKind::virtualRadio) {
    radio_ = air_;
    return;
  }
  bus_ = std::make_unique<PrivateBus>();
  standIn_ = std::make_unique<BluezStandIn>(air_, bus_->address());
  bluez_ = BluezRadio::create({.busAddress = bus_->address(), .adapterPath = {}});
  radio_ = bluez_;
}

RadioBench::~RadioBench() {
  radio_.reset();
  bluez_.reset();
  standIn_.reset();
  bus_.reset();
}

const std::string& RadioBench::busAddress() const {
  static const std::string kNone;
  return bus_ ? bus_->address() : kNone;
}

void RadioBench::settle() {
  if (kind_ == RadioKind::virtualRadio) {
    settleAir(*air_);
    return;
  }
  // Each round lets every hop run once (air, main queue, stand-in, the bus both ways); the bound keeps a peer
  // that answers itself for ever from hanging the test.
  constexpr int kMaxRounds = 200;
  for (int round = 0; round < kMaxRounds; ++round) {
    uint64_t before = air_->activity() + standIn_->activity() + bluez_->activity();
    settleAir(*air_);
    standIn_->sync();
    bluez_->flush();
    drainMainQueue();
    uint64_t after = air_->activity() + standIn_->activity() + bluez_->activity();
    // A GATT request of the stand-in to the SDK's server moves no counter while it travels, or while its
    // reply does: the bench is idle only once each is answered or held for the app's answer.
    if (after == before && standIn_->callsInFlight() <= bluez_->heldRequestCount()) return;
  }
}

uint64_t RadioBench::activity() const {
  if (kind_ == RadioKind::virtualRadio) return air_->activity();
  return air_->activity() + standIn_->activity() + bluez_->activity();
}

std::string RadioBench::identifierOf(const std::string& virtualIdentifier) const {
  if (kind_ == RadioKind::virtualRadio) return virtualIdentifier;
  return bluez::identifierFromAddress(BluezStandIn::addressOf(virtualIdentifier)).value_or("");
}

}  // namespace vanyx::testbed
