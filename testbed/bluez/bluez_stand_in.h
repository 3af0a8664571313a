// A stand-in for bluetoothd: it owns org.bluez on a test's private bus and is the controller of a virtual air.
// A virtual-radio central manager of its own does the radio work; every simulated peripheral of the air is
// exported as an org.bluez.Device1 (its GATT tree once connected), D-Bus calls become virtual-radio requests
// and the radio's events become replies and signals, as BlueZ's published D-Bus API describes them.
//
// Threads: the stand-in's connection and its virtual central manager live on one thread of its own; the
// public methods may be called from any other thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx::testbed {

class BluezStandInCore;

class BluezStandIn {
 public:
  // Connects to `busAddress` and takes the name org.bluez, with one adapter /org/bluez/hci0.
  BluezStandIn(std::shared_ptr<VirtualAir> air, std::string busAddress);
  ~BluezStandIn();

  // The address BlueZ gives the simulated peripheral `identifier` (a random static address made of the
  // identifier's last twelve hex digits).
  static std::string addressOf(const std::string& identifier);

  // Looks at the air for peripherals that came or went, and waits until everything queued on the stand-in's
  // thread so far has run.
  void sync();
  uint64_t activity() const;
  // The calls made to the SDK's exported objects (the GATT reads and writes a simulated central makes of the
  // app's services) whose reply has not been handled yet.
  int callsInFlight() const;

  // Leaves the bus (org.bluez loses its owner; the links of the virtual central end) and comes back.
  void dropBus();
  void restoreBus();

  // Answers every D-Bus request of this member (e.g. "ReadValue", "Connect") with the error `name` instead of
  // carrying it out; an empty name ends that.
  void failNext(const std::string& member, const std::string& name, const std::string& message = {});
  // Holds the calls of `member` ("StartDiscovery", "StopDiscovery", "ReadValue") from now on: each is taken
  // and on its way, but carried out and answered only when the hold ends (`hold` false), in order.
  void holdReplies(const std::string& member, bool hold);

  // The peripheral `identifier` advertises `data` under `company` beside its own manufacturer data (BlueZ
  // keeps one entry per company).
  void addManufacturerData(const std::string& identifier, uint16_t company, Bytes data);
  // The adapter's PowerState ("on", "off", "off-enabling", "on-disabling"), Powered left as it is.
  void setPowerState(const std::string& state);
  // Signals the adapter's Discovering, as a discovery of another client starting or ending does.
  void announceDiscovering(bool discovering);
  // The adapter's Discovering as the stand-in holds it.
  bool discovering();
  // How many calls of `member` the stand-in got so far, refused ones included.
  size_t calls(const std::string& member);
  // BlueZ ends every notification of the peripheral `identifier` on its own: Notifying turns false.
  void endNotifications(const std::string& identifier);
  // The adapter leaves (its object is removed, as when the controller is unplugged).
  void removeAdapter();
  // The UUIDs of the last SetDiscoveryFilter, as the client wrote them.
  std::vector<std::string> discoveryFilterUuids();

 private:
  std::shared_ptr<BluezStandInCore> core_;
};

}  // namespace vanyx::testbed
