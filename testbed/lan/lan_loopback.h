// Keeps the SDK's LAN device service on loopback for tests and the demo: its UDP servers bind 127.0.0.1 on
// free ports, its announcements go to loopback addresses, and the phone's interfaces are one loopback entry.
// Without it a signed-in test process would announce itself on the machine's real networks.
#pragma once

#include <cstdint>
#include <string>

namespace vanyx {
class VanyxSocketService;
struct VanyxSocketServiceSettings;
}  // namespace vanyx

namespace vanyx::testbed {

// The settings of a LAN service kept on loopback: free UDP ports for discovery and the announcements, which go
// to `broadcastAddress` (127.0.0.4 by default: a loopback address nothing of a test listens on).
VanyxSocketServiceSettings loopbackLanSettings(std::string broadcastAddress = "127.0.0.4");

// Keeps `service` (the shared one or a test's own) on loopback: its channel binds 127.0.0.1 and serves TCP on
// `tcpPort`, with loopbackLanSettings(). The phone's interfaces are left as the test sets them.
void keepLanServiceOnLoopback(VanyxSocketService& service, uint16_t tcpPort);

// The phone's interfaces are one wired entry `name` at 127.0.0.1, whose directed broadcast is `dst` (a loopback
// address), so nothing the LAN service announces leaves the machine.
void useOneLoopbackInterface(std::string name, std::string dst);

// Applies the loopback settings to the shared LAN service and socket channel. Call before signing in; the
// settings survive vanyxsdk_resetAllSingletons().
void keepLanOnLoopback();

}  // namespace vanyx::testbed
