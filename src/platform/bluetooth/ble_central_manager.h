// BleCentralManager: the phone's central role: power state, scanning, connections, retrieval of
// peripherals the system knows, and state restoration. Every event reaches the delegate on the serial
// executor given at creation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_peripheral.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

class BleCentralManager;

// The adapter state as a manager reports it.
enum class BleManagerState {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5
};

struct BleCentralManagerOptions {
  // Non-empty: the system keeps this manager's connections across a relaunch and hands them to the next
  // manager made with the same identifier (centralManagerWillRestoreState).
  std::string restoreIdentifier;
  bool showPowerAlert = false;
};

struct BleScanOptions {
  // Report every advertisement of a peripheral; otherwise once per scan, and again only when the
  // peripheral's advertisement data changed.
  bool allowDuplicates = false;
};

// Connect options are carried to the backend as given; the virtual radio does not act on them.
struct BleConnectOptions {
  bool notifyOnConnection = false;
  bool notifyOnDisconnection = false;
  bool notifyOnNotification = false;
  bool enableTransportBridging = false;
  Value extra;
};

struct BleRestoredState {
  std::vector<std::shared_ptr<BlePeripheral>> peripherals;
};

// Events of a central manager; every method is optional.
class BleCentralManagerDelegate {
 public:
  virtual ~BleCentralManagerDelegate() = default;
  // state() changed; also sent once after creation.
  virtual void centralManagerDidUpdateState(BleCentralManager&) {}
  // Sent before the first state update to a manager made with a restore identifier the system held
  // peripherals for.
  virtual void centralManagerWillRestoreState(BleCentralManager&, const BleRestoredState&) {}
  virtual void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                         const BleAdvertisementData&, int /*rssi*/) {}
  virtual void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) {}
  virtual void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                              const VanyxError&) {}
  // The link ended: none when this side cancelled it, else why (kBleErrorDomain).
  virtual void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                           const std::optional<VanyxError>&) {}
  // The stack refused to start the scan (kBleErrorDomain): isScanning() is false and nothing is discovered.
  // The scan stays asked for: the radio starts it again once the adapter's state allows, and isScanning()
  // turns true then; stopScan() gives it up.
  virtual void centralManagerDidFailToScan(BleCentralManager&, const VanyxError&) {}
};

class BleCentralManager {
 public:
  virtual ~BleCentralManager() = default;

  virtual BleManagerState state() const = 0;
  virtual bool isScanning() const = 0;
  // The delegate is held weakly.
  virtual void setDelegate(std::weak_ptr<BleCentralManagerDelegate> delegate) = 0;

  // Scans for peripherals advertising one of `services` (empty: every peripheral), replacing an earlier
  // scan of this manager. Needs the adapter powered on; a power-off ends the scan.
  virtual void scanForPeripherals(std::vector<BleUuid> services, BleScanOptions options = {}) = 0;
  virtual void stopScan() = 0;

  // Connects. Accepted in any state: answered by centralManagerDidConnect or DidFailToConnect; a connect
  // of a connected peripheral answers DidConnect again; a pending connect never times out by itself.
  virtual void connect(const std::shared_ptr<BlePeripheral>& peripheral, BleConnectOptions options = {}) = 0;
  // Ends a link or a pending connect (centralManagerDidDisconnect with no error); no effect otherwise.
  virtual void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) = 0;

  // Peripherals connected to the system (by any app) that offer one of `services`.
  virtual std::vector<std::shared_ptr<BlePeripheral>> retrieveConnectedPeripherals(
      const std::vector<BleUuid>& services) = 0;
  // Handles on known peripherals by identifier; unknown identifiers are left out.
  virtual std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(
      const std::vector<std::string>& identifiers) = 0;
};

}  // namespace vanyx
