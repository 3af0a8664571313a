// Information on the phone's networks: the address of an interface and the current Wi-Fi network.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vanyx {

// The address record of one interface.
struct VanyxSmartIPInfo {
  std::optional<std::string> ip;   // its IPv4 address text, none when it has none
  std::optional<std::string> dst;  // its broadcast (or point-to-point destination) address
};

// Interface types of getIpAddressWithType.
enum VanyxSmartInterfaceType : int {
  VanyxSmartInterfaceTypeOther = 0,
  VanyxSmartInterfaceTypeWiFi = 1,
  VanyxSmartInterfaceTypeCellular = 2,
  VanyxSmartInterfaceTypeWired = 3,
  VanyxSmartInterfaceTypeLoopback = 4,
};

class VanyxSmartNetworkInfoUtil {
 public:
  // Looks up the first interface of `type` (Wi-Fi: the configured Wi-Fi interface, see
  // vanyxsdk_setWifiInterfaceName; other: the first non-loopback interface that is up) and calls `handler`
  // once, on the global queue, with its address record (an empty record when there is no such interface).
  static void getIpAddressWithType(int type, std::function<void(const VanyxSmartIPInfo&)> handler);
};

// The current Wi-Fi network as the system reports it.
struct VanyxWifiNetwork {
  std::string ssid;
  std::string bssid;  // "aa:bb:cc:dd:ee:ff"
};

// Where the Wi-Fi information comes from; the shipped source is NetworkManager's active access point when
// NetworkManager is on the system bus (platform/net/network_manager.h), else the kernel's wireless
// extensions of the Wi-Fi interface. Hosts and tests may install another.
class VanyxWifiInfoSource {
 public:
  virtual ~VanyxWifiInfoSource() = default;
  virtual std::optional<VanyxWifiNetwork> currentNetwork() = 0;
};
// Null goes back to the shipped source.
void vanyxsdk_setWifiInfoSource(std::shared_ptr<VanyxWifiInfoSource> source);

namespace VanyxSDKUtil {

// The SSID of the current Wi-Fi network; none when there is none or its BSSID is "00:00:00:00:00:00".
std::optional<std::string> vanyxsdk_currentWifiSSID();
// The BSSID text of the current Wi-Fi network, or none.
std::optional<std::string> vanyxsdk_currentWifiBSSID();

}  // namespace VanyxSDKUtil

}  // namespace vanyx
