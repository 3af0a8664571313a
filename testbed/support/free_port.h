// Free loopback ports for the testbed's servers, so that test suites can run side by side.
#pragma once

#include <cstdint>

namespace vanyx::testbed {

// A TCP port on 127.0.0.1 that was free when asked (bound once to port 0, then released).
uint16_t freeTcpPort();
// The same for UDP.
uint16_t freeUdpPort();

}  // namespace vanyx::testbed
