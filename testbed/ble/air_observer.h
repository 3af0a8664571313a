// AirObserver: what the phone advertised on the virtual air and when, as spans of time per advertisement,
// with iBeacon content read back from the standard layout.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/clock.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class AirObserver {
 public:
  struct Span {
    BleAdvertisementData advertisement;
    uint64_t advertiser = 0;
    MonoTime start;
    std::optional<MonoTime> end;  // none while still on air
    Duration length() const { return end ? *end - start : Duration::zero(); }
  };
  struct IBeacon {
    std::array<uint8_t, 16> proximityUuid{};
    uint16_t major = 0;
    uint16_t minor = 0;
    int8_t measuredPower = 0;
  };

  explicit AirObserver(VirtualAir& air);
  ~AirObserver();
  AirObserver(const AirObserver&) = delete;
  AirObserver& operator=(const AirObserver&) = delete;

  // Every advertisement the phone put on air since the observer was made, oldest first.
  std::vector<Span> spans() const;
  // What is on air now (several peripheral managers may advertise at once).
  std::vector<BleAdvertisementData> onAir() const;

  // The iBeacon an advertisement carries: manufacturer data 4C 00 02 15, 16 bytes of proximity UUID,
  // major and minor big-endian, one signed byte of measured power. None for anything else.
  static std::optional<IBeacon> readIBeacon(const BleAdvertisementData& advertisement);

 private:
  void onEvent(const AirEvent& event);

  VirtualAir& air_;
  uint64_t observation_ = 0;
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
};

}  // namespace vanyx::testbed
