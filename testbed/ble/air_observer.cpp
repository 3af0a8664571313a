/*
 * Turns the air's start and stop events for phone advertising into a list of time spans guarded by
 * one mutex. The constructor subscribes and the destructor unsubscribes, which it must, since the
 * callback holds a bare pointer to the observer. Readers get copies taken under the lock.
 */
#include "testbed/ble/air_observer.h"

namespace vanyx::testbed {

AirObserver::AirObserver(VirtualAir& air) : air_(air) {
  observation_ = air_.observe([this](const AirEvent& event) { onEvent(event); });
}

AirObserver::~AirObserver() { air_.stopObserving(observation_); }

void AirObserver::onEvent(const AirEvent& event) {
  std::lock_guard lock(mutex_);
  if (event.kind == AirEvent::Kind::phoneAdvertisingStarted) {
    spans_.push_back({event.advertisement, event.advertiser, event.time, std::nullopt});
  } else if (event.kind == AirEvent::Kind::phoneAdvertisingStopped) {
    for (auto& span : spans_) {
      // A stop closes only open spans, so an earlier span of the same advertiser keeps its own end
      // time.
      if (span.advertiser == event.advertiser && !span.end) span.end = event.time;
    }
  }
}

std::vector<AirObserver::Span> AirObserver::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

std::vector<BleAdvertisementData> AirObserver::onAir() const {
  std::lock_guard lock(mutex_);
  std::vector<BleAdvertisementData> out;
  for (const auto& span : spans_) {
    if (!span.end) out.push_back(span.advertisement);
  }
  return out;
}

std::optional<AirObserver::IBeacon> AirObserver::readIBeacon(const BleAdvertisementData& advertisement) {
  if (!advertisement.manufacturerData) return std::nullopt;
  const Bytes& data = *advertisement.manufacturerData;
  // Company 0x004C little-endian, beacon type 0x02, remaining length 0x15 (21 bytes).
  if (data.size() != 25 || data[0] != 0x4C || data[1] != 0x00 || data[2] != 0x02 || data[3] != 0x15) {
    return std::nullopt;
  }
  IBeacon beacon;
  for (size_t i = 0; i < 16; ++i) beacon.proximityUuid[i] = data[4 + i];
  // The high byte comes first: 01 02 gives 258.
  beacon.major = static_cast<uint16_t>(data[20] << 8 | data[21]);
  beacon.minor = static_cast<uint16_t>(data[22] << 8 | data[23]);
  // The cast keeps the sign: 0xC5 reads as -59.
  beacon.measuredPower = static_cast<int8_t>(data[24]);
  return beacon;
}

}  // namespace vanyx::testbed
