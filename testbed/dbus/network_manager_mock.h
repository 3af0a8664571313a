// NetworkManager as python3-dbusmock's networkmanager template plays it, on a private bus of the test's own
// (never the host's NetworkManager): Wi-Fi devices, access points, saved and active connections. Its
// AddAndActivateConnection is the template's, wrapped so that the test sees the settings it was given and
// may hold the new connection in "activating" to end it as it likes (activated, failed, or never). The
// template knows only AddAndActivateConnection; AddAndActivateConnection2 (NetworkManager 1.16 on) is added
// the same way, with its options remembered, unless the test plays an older NetworkManager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testbed/dbus/private_bus.h"
#include "testbed/dbus/service_process.h"

namespace vanyx::testbed {

class NetworkManagerMock {
 public:
  // Active connection states of NetworkManager's D-Bus API.
  static constexpr uint32_t kActivating = 1;
  static constexpr uint32_t kActivated = 2;
  static constexpr uint32_t kDeactivated = 4;

  explicit NetworkManagerMock(bool withAddAndActivate2 = true);
  ~NetworkManagerMock();

  bool running() const { return service_ && service_->running(); }
  const std::string& address() const { return bus_.address(); }

  std::string addWifiDevice(const std::string& name, const std::string& interfaceName);
  std::string addEthernetDevice(const std::string& name, const std::string& interfaceName);
  // `secured`: WPA2-PSK; else an open network.
  std::string addAccessPoint(const std::string& device, const std::string& name, const std::string& ssid,
                             const std::string& bssid, bool secured = true);
  // A network the host saved itself, and one active on `device` through `accessPoint`. Names become object
  // path elements: letters, digits and "_" only.
  std::string addSavedConnection(const std::string& device, const std::string& name, const std::string& ssid);
  std::string addActiveConnection(const std::string& device, const std::string& connection,
                                  const std::string& accessPoint, const std::string& name);

  // Whether later joins stay "activating" until setActiveState ends them.
  void holdActivations(bool hold);
  void setActiveState(const std::string& activeConnection, uint32_t state);
  // The active connection the last AddAndActivateConnection made ("" before any).
  std::string lastActivePath();
  // What the last AddAndActivateConnection's settings held: key management and key ("" when absent).
  std::string lastKeyManagement();
  std::string lastKey();
  // The "persist" option of the last AddAndActivateConnection2 ("" after the older call).
  std::string lastPersist();

  std::vector<std::string> savedConnections();
  std::vector<std::string> activeConnections();

 private:
  std::string callForString(const std::string& path, const std::string& interface, const std::string& member,
                            const char* types, ...);
  std::vector<std::string> readPaths(sd_bus_message* reply, bool variant);

  PrivateBus bus_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<BusClient> client_;
};

}  // namespace vanyx::testbed
