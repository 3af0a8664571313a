// VanyxNetworkManager: the host's NetworkManager (org.freedesktop.NetworkManager on the system bus) as the
// SDK's hotspot helper and as its source of the current Wi-Fi network.
//
// Joining makes a connection of its own (AddAndActivateConnection2 on the first Wi-Fi device, volatile so
// that NetworkManager never writes it to disk; AddAndActivateConnection on a NetworkManager older than
// 1.16), with the SSID and, when a password is given, a WPA-PSK key, and waits for the active connection's
// state within a bound; leaving deactivates and deletes only the connections it made. The host's own saved networks are never
// changed. The password goes into the connection's settings call and nowhere else (no log line, no error).
//
// The process's instance is made on first use when NetworkManager owns its name on the system bus and the
// host has not switched it off (vanyxsdk_setNetworkManagerEnabled); it is then the default hotspot helper
// and Wi-Fi source. A host installs another helper or source as before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/network_info_util.h"
#include "platform/system/hotspot_helper.h"

namespace vanyx {

// Errors of the NetworkManager helper (a D-Bus failure of the service keeps the D-Bus facility's domain).
inline constexpr std::string_view kVanyxNetworkManagerErrorDomain = "com.vanyx.networkmanager";
inline constexpr int64_t kVanyxNetworkManagerErrorUnavailable = 1;       // no NetworkManager on the bus
inline constexpr int64_t kVanyxNetworkManagerErrorNoWifiDevice = 2;      // it manages no Wi-Fi device
inline constexpr int64_t kVanyxNetworkManagerErrorNetworkNotFound = 3;   // no access point of that name
inline constexpr int64_t kVanyxNetworkManagerErrorActivationFailed = 4;  // the network refused the join
inline constexpr int64_t kVanyxNetworkManagerErrorTimeout = 5;           // not active within the bound

struct VanyxNetworkManagerOptions {
  // The bus to find NetworkManager on. Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
  std::string busAddress;
  // Seconds a join waits for its connection to become active (monotonic clock).
  double activationTimeout = 30;
  // Seconds a join by prefix waits for a matching access point to appear after its scan request.
  double scanTimeout = 10;
  // Seconds a synchronous look-up (the current network) waits for the service's answers (real time).
  double lookupTimeout = 2;
};

class VanyxNetworkManager : public VanyxHotspotHelper,
                            public VanyxWifiInfoSource,
                            public std::enable_shared_from_this<VanyxNetworkManager> {
 public:
  static std::shared_ptr<VanyxNetworkManager> create(VanyxNetworkManagerOptions options = {});
  ~VanyxNetworkManager() override;

  // Each completion is called once, on the helper's bus thread (a join still waiting when the helper is
  // destroyed is answered kVanyxNetworkManagerErrorUnavailable then).
  void connectWifiWithSSID(const std::string& ssid, const std::string& password, Completion completion) override;
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password,
                                 Completion completion) override;
  // Deactivates and deletes the connections this helper made for `ssid`; any other connection stays.
  void disconnectWifiWithSSID(const std::string& ssid) override;

  // The active access point of the first Wi-Fi device (its BSSID in lower case); none without one, or when
  // the service does not answer within the look-up bound. Not on the helper's own thread.
  std::optional<VanyxWifiNetwork> currentNetwork() override;

  // Returns once every request sent so far has been answered (tests).
  void flush();

  struct Impl;

 private:
  explicit VanyxNetworkManager(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Whether the SDK may look for NetworkManager on the system bus and use it by default (default on). Off,
// or set before the first use, nothing is asked of the bus.
void vanyxsdk_setNetworkManagerEnabled(bool enabled);
// The process's NetworkManager helper: made on first use when enabled and NetworkManager is on the system
// bus, else null (asked once per process).
std::shared_ptr<VanyxNetworkManager> vanyxsdk_systemNetworkManager();

}  // namespace vanyx
