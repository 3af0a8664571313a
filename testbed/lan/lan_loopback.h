// Keeps the SDK's LAN device service on loopback for tests and the demo: its UDP servers bind 127.0.0.1 on
// free ports, its announcements go to loopback addresses, and the phone's interfaces are one loopback entry.
// Without it a signed-in test process would announce itself on the machine's real networks.
#pragma once

namespace vanyx::testbed {

// Applies the loopback settings to the shared LAN service and socket channel. Call before signing in; the
// settings survive vanyxsdk_resetAllSingletons().
void keepLanOnLoopback();

}  // namespace vanyx::testbed
