// The BLE module's place in the start-up list: what it hooks in when the SDK starts, and the reset of its
// singletons for tests.
#pragma once

namespace vanyx {

// Makes the BLE manager and installs what the lower BLE layers ask of the higher ones: the manager hook table
// (with the scanner's pairing scan), the frame dispatcher as every session's receiver, the sessions' scan
// restart and the registry's mac finder. Called once per process by the start-up list.
void vanyxsdk_registerBleModule();

// Returns the manager, the registry, the status handler, the business tools and the process-wide scanner to
// their first state (hooks installed again when the module was registered).
void vanyxsdk_resetBleModule();

}  // namespace vanyx
