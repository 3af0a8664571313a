// The pairing step of the example's road: ask the cloud for a pairing token for the home, run EZ pairing for
// a Wi-Fi network and follow the new device through the steps the SDK reports until it is bound into the
// home.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx::example {

// The network the device is to join. The password is a secret: it is never printed.
struct WifiNetwork {
  std::string ssid;
  std::string password;
};

// True when a device was paired and is listed in the home.
bool pairWifiDevice(int64_t homeId, const WifiNetwork& network);

}  // namespace vanyx::example
