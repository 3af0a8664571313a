// The phone's radio in a test, by parameter: the virtual radio itself, or the BlueZ radio talking over a
// private D-Bus to the BlueZ stand-in, which drives the same virtual air. Suites written against BleRadio run
// on both with the same assertions.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx {
class BluezRadio;
}

namespace vanyx::testbed {

class PrivateBus;
class BluezStandIn;

enum class RadioKind { virtualRadio, bluez };
std::string radioKindName(RadioKind kind);
inline std::ostream& operator<<(std::ostream& out, RadioKind kind) { return out << radioKindName(kind); }

class RadioBench {
 public:
  RadioBench(RadioKind kind, std::shared_ptr<VirtualAir> air);
  ~RadioBench();

  RadioKind kind() const { return kind_; }
  bool isBluez() const { return kind_ == RadioKind::bluez; }
  // The radio the phone's managers are made on.
  std::shared_ptr<BleRadio> radio() const { return radio_; }
  // Returns once the air, the main queue and (for BlueZ) both ends of the bus are idle.
  void settle();
  // Counts what the air and (for BlueZ) both ends of the bus have handled; waiting code watches it stop.
  uint64_t activity() const;
  // The identifier the phone's radio gives the simulated peripheral `virtualIdentifier`.
  std::string identifierOf(const std::string& virtualIdentifier) const;

  // BlueZ only (null otherwise).
  BluezStandIn* standIn() const { return standIn_.get(); }
  BluezRadio* bluez() const { return bluez_.get(); }
  const std::string& busAddress() const;

 private:
  RadioKind kind_;
  std::shared_ptr<VirtualAir> air_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BluezStandIn> standIn_;
  std::shared_ptr<BluezRadio> bluez_;
  std::shared_ptr<BleRadio> radio_;
};

}  // namespace vanyx::testbed
