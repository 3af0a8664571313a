// BleRadio: the Bluetooth backend the SDK runs on, which makes central and peripheral managers. The SDK
// ships one backend, the in-process virtual radio (platform/bluetooth/virtual_air.h); the installed radio
// is that one unless the host or a test installs another.
#pragma once

#include <memory>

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
};

// The radio managers are made on: the installed one, else a process-wide virtual radio made on first use.
std::shared_ptr<BleRadio> installedBleRadio();
// Installs a radio for managers made from now on (none: back to the process-wide virtual radio).
void installBleRadio(std::shared_ptr<BleRadio> radio);

}  // namespace vanyx
