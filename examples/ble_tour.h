// The BLE step of the example's road: listen on the radio, pair the first unpaired BLE device heard into the
// home, publish a DP to it over the radio and wait for its report.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx::example {

// The paired device's id when it was paired, took the DP and reported it; else empty.
std::string tourBleDevice(int64_t homeId);

}  // namespace vanyx::example
