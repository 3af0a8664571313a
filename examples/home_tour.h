// The part of the example's road that runs while signed in: list the homes, open the first one, show its
// devices with their DPs and online state, switch each device and wait for the report that comes back, pair
// a Wi-Fi device into the home, list the home's rooms and members, list the home's scenes and run the first
// tap-to-run one, read the message centre, list the devices other accounts share with the user and, with a
// BLE radio, pair a BLE device and switch it over the radio, pair a beacon device and switch it, and update the
// BLE device's firmware through the update centre.
#pragma once

#include <optional>

#include "pairing_tour.h"

namespace vanyx::example {

// True when every step worked. Without a network the pairing step is left out, without `withBle` the BLE one.
bool tourFirstHome(const std::optional<WifiNetwork>& network, bool withBle);

}  // namespace vanyx::example
