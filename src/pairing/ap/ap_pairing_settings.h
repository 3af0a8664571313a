// Ports and addresses of hotspot pairing. The defaults are what devices listen on; tests point them at
// loopback ports of their own.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx {

struct VanyxAPPairingSettings {
  // Devices on their hotspot listen here for the UDP configuration messages.
  uint16_t configPort = 6669;
  // The TLS service of a device's hotspot.
  std::string tlsPort = "6668";
  // The phone announces itself to security-level devices on the LAN here.
  uint16_t appEntryPort = 7000;
  // The limited broadcast address the configuration messages also go to.
  std::string limitedBroadcastAddress = "255.255.255.255";
};

VanyxAPPairingSettings vanyxsdk_apPairingSettings();
void vanyxsdk_setApPairingSettings(VanyxAPPairingSettings settings);

}  // namespace vanyx
