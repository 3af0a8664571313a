// The firmware runs' place in the BLE module's start-up: installs them behind the sessions' entry points.
#pragma once

namespace vanyx {

// Installs the Security and version-one runs in the sessions' hook table (again after a reset).
void vanyxsdk_registerBleFirmware();
// Resets the process-wide standard update service and file transfer.
void vanyxsdk_resetBleFirmware();

}  // namespace vanyx
