// The beacon subsystem's place in the start-up list: the beacon device class, and the reset of the beacon
// manager for tests.
#pragma once

namespace vanyx {

// Called once per process by the start-up list.
void vanyxsdk_registerBeaconModule();
// Drops the shared beacon manager (its scanning and timers stopped); the next use makes a new one.
void vanyxsdk_resetBeaconModule();

}  // namespace vanyx
