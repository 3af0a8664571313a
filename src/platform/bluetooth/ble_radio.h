// BleRadio: the Bluetooth backend the SDK runs on, which makes central and peripheral managers. The SDK
// ships two: the BlueZ radio (platform/bluetooth/bluez/bluez_radio.h), the host's Bluetooth stack over D-Bus,
// and the in-process virtual radio (platform/bluetooth/virtual_air.h) that tests and the demo run on. The
// installed radio is the BlueZ one unless the host or a test installs another.
#pragma once

#include <memory>
#include <string>

#include "foundation/executor.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

class BleRadio {
 public:
  virtual ~BleRadio() = default;
  // A central manager whose events run on `executor` (a serial one: the SDK passes its main queue).
  virtual std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                std::shared_ptr<Executor> executor,
                                                                BleCentralManagerOptions options = {}) = 0;
  virtual std::shared_ptr<BlePeripheralManager> makePeripheralManager(
      std::weak_ptr<BlePeripheralManagerDelegate> delegate, std::shared_ptr<Executor> executor) = 0;
  // One line for the log: which stack the radio is and where it finds it (bus, adapter), so a host can tell
  // from its log which Bluetooth the SDK listens on.
  virtual std::string describe() const { return "a Bluetooth radio installed by the host"; }
};

// The radio managers are made on: the installed one, else the process-wide default radio made on first use
// (the BlueZ radio on the system bus, or a virtual radio once useVirtualBleRadioByDefault() was called).
std::shared_ptr<BleRadio> installedBleRadio();
// Installs a radio for managers made from now on (none: back to the process-wide default radio).
void installBleRadio(std::shared_ptr<BleRadio> radio);
// Makes the process-wide default a virtual radio instead of BlueZ: for test programs and demos, which must
// never reach the host's Bluetooth stack. Takes effect when the default is made (the first use without an
// installed radio).
void useVirtualBleRadioByDefault();

}  // namespace vanyx
