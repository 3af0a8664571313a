// The system's network interfaces (getifaddrs) as the SDK's network information reads them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vanyx {

enum class VanyxInterfaceKind { Loopback, WiFi, Wired, Cellular, Other };

struct VanyxInterfaceInfo {
  std::string name;
  VanyxInterfaceKind kind = VanyxInterfaceKind::Other;
  bool up = false;                  // up and running
  std::optional<std::string> ipv4;  // the first IPv4 address
  std::optional<std::string> dst;   // its broadcast (or point-to-point destination) address
  bool hasIpv6 = false;
};

// Every interface of the system, in the system's order, one entry per name.
std::vector<VanyxInterfaceInfo> vanyxsdk_systemInterfaces();
// The interface list that the LAN service and the pairing layer read: the system's, or the one a host or a
// test installed (an empty function puts the system's back).
std::vector<VanyxInterfaceInfo> vanyxsdk_listInterfaces();
void vanyxsdk_setInterfaceLister(std::function<std::vector<VanyxInterfaceInfo>()> lister);

// The interface that stands for the phone's Wi-Fi. Set by the host; by default the first wireless interface
// of the system, else "wlan0".
std::string vanyxsdk_wifiInterfaceName();
void vanyxsdk_setWifiInterfaceName(std::string name);

// True when the system has a default route (IPv4 or IPv6), i.e. a way beyond the local networks.
bool vanyxsdk_hasDefaultRoute();

}  // namespace vanyx
