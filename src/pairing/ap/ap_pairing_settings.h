// Ports and addresses of hotspot pairing. The defaults are what devices listen on; tests point them at
// loopback ports of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vanyx {

struct VanyxAPPairingSettings {
  // Devices on their hotspot listen here for the UDP configuration messages.
  uint16_t configPort = 6669;
  // The TLS service of a device's hotspot, under the devices' default key.
  std::string tlsPort = "6668";
  // The TLS service of an AP+ device whose key is derived from its PIN.
  std::string pinKeyedTlsPort = "7001";
  // Bytes of the key derived from an AP+ device's PIN. The devices use 37; a TLS library built for shorter
  // pre-shared keys (mbedTLS takes at most 32 unless built otherwise) cannot start such a session.
  uint32_t pinKeyLength = 37;
  // The phone announces itself to security-level devices on the LAN here.
  uint16_t appEntryPort = 7000;
  // The limited broadcast address the configuration messages also go to.
  std::string limitedBroadcastAddress = "255.255.255.255";
  // The cloud host patterns of regions 1 to 5, as an AP+ device's log names the cloud it failed to reach.
  std::array<std::string, 5> cloudRegionPatterns = {"*.vanyxcn.com", "*.vanyxus.com", "*.vanyxeu.com",
                                                    "*.vanyxin.com", "*.vanyxweu.com"};
};

VanyxAPPairingSettings vanyxsdk_apPairingSettings();
void vanyxsdk_setApPairingSettings(VanyxAPPairingSettings settings);

}  // namespace vanyx
