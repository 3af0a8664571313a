// The beacon step of the example's road: hear a beacon device waiting to be paired, pair it into the home
// through the SDK's beacon manager, publish a DP to it over the adverts and print its answer.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when a beacon device was paired into the home and answered the DP.
bool tourBeaconDevice(int64_t homeId);

}  // namespace vanyx::example
