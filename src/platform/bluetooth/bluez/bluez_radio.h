// The BlueZ radio: a BleRadio whose managers speak BlueZ 5's D-Bus interfaces (org.bluez on the system bus),
// the Bluetooth stack of a Linux host. One D-Bus connection on a thread of its own carries every manager's
// requests; every event reaches the executor its manager was made with, as the virtual radio's do.
//
// The host needs bluetoothd running with an adapter, the adapter powered, and the permission to use it (the
// system bus policy of org.bluez: usually membership of the "bluetooth" group, or root). Without a bus, an
// owner of org.bluez or an adapter, the managers report `unsupported` and follow org.bluez appearing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/executor.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

namespace bluez {
class BluezClient;
}

struct BluezRadioOptions {
  // The bus to find org.bluez on. Empty: the system bus (its address from DBUS_SYSTEM_BUS_ADDRESS when set).
  std::string busAddress;
  // The adapter's object path ("/org/bluez/hci1"). Empty: the first adapter BlueZ lists.
  std::string adapterPath;
};

class BluezRadio : public BleRadio {
 public:
  static std::shared_ptr<BluezRadio> create(BluezRadioOptions options = {});
  ~BluezRadio() override;

  std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                        std::shared_ptr<Executor> executor,
                                                        BleCentralManagerOptions options = {}) override;
  std::shared_ptr<BlePeripheralManager> makePeripheralManager(std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                                                              std::shared_ptr<Executor> executor) override;
  // "BlueZ (org.bluez) on <bus>, adapter <path>", the bus and adapter as the options ask for them.
  std::string describe() const override;

  // Returns once every request sent so far has been answered and every message org.bluez sent before that
  // answer has been handled (its events queued on their executors). Must not be called on an executor a
  // manager of this radio delivers to while that executor is blocked, nor from the bus thread.
  void flush();
  // Counts the messages and tasks the radio has handled; waiting code watches it stop moving.
  uint64_t activity() const;
  // The GATT reads and writes of this radio's servers that wait for the app's answer: a request org.bluez
  // made that is neither answered nor held here is still on its way.
  int64_t heldRequestCount() const;

 private:
  BluezRadio(std::shared_ptr<bluez::BluezClient> client, BluezRadioOptions options)
      : client_(std::move(client)), options_(std::move(options)) {}
  std::shared_ptr<bluez::BluezClient> client_;
  const BluezRadioOptions options_;  // as asked for, for describe()
};

}  // namespace vanyx
