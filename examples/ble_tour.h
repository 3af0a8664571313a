// The BLE step of the example's road: listen on the radio, pair the first unpaired BLE device heard into the
// home, publish a DP to it over the radio and wait for its report.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when the device was paired, took the DP and reported it.
bool tourBleDevice(int64_t homeId);

}  // namespace vanyx::example
