// VanyxPairingUtils: the phone's own Wi-Fi connection as the pairing modes need it: the current network's
// name and BSSID, the phone's address on the Wi-Fi interface (the configured one, see
// vanyxsdk_setWifiInterfaceName), the addresses of the wired and wireless interfaces, and the address at
// which a device's hotspot answers. All read the one interface list of platform/net.
#pragma once

#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxPairingUtils {
 public:
  // Reads the current SSID (BSSID) on the global queue and answers on main: success with a non-empty text,
  // else failure with 1501 "no Wi-Fi network".
  static void getSSID(VanyxSuccessString success, VanyxFailureError failure);
  static void getBSSID(VanyxSuccessString success, VanyxFailureError failure);
  // {"ip", "dst"} of the Wi-Fi interface; empty when it has no IPv4 address, a key left out when unknown.
  static Value getWLANAddressInfo();
  // The Wi-Fi address, empty when missing (then, on a Wi-Fi network, an analytics event says so).
  static std::string getIpAddress();
  // The IPv4 addresses of every wired and wireless interface, in the system's order.
  static std::vector<std::string> getAllENAddressInfo();
  // The phone's address with its last number replaced by 1 (a device's hotspot), empty unless it has 4 parts.
  static std::string getDeviceIp();
};

// Whether the phone is on a device hotspot's address range (third number 175 or 176).
class VanyxSmartPairUtil {
 public:
  static bool validIPSegment();
  static bool valid175176WithIP(const std::string& ip);
};

}  // namespace vanyx
