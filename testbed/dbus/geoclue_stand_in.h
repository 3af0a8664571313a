// GeoClue on a private bus of the test's own: the stand-in of its published D-Bus API (templates/geoclue2.py,
// run by python3-dbusmock). The test sends positions; every started client hears LocationUpdated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testbed/dbus/private_bus.h"
#include "testbed/dbus/service_process.h"

namespace vanyx::testbed {

class GeoClueStandIn {
 public:
  GeoClueStandIn();
  ~GeoClueStandIn();

  bool running() const { return service_ && service_->running(); }
  const std::string& address() const { return bus_.address(); }

  // A new Location, announced to every started client.
  void sendPosition(double latitude, double longitude, double accuracy = 10);
  // Start refuses clients of this desktop id (the user denied it location access).
  void deny(const std::string& desktopId);
  // Every client as "desktop id/accuracy level/started or stopped".
  std::vector<std::string> clients();

 private:
  PrivateBus bus_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<BusClient> client_;
};

}  // namespace vanyx::testbed
