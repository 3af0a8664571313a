// The extension modules' place in the BLE module's start-up: the BLE manager's forwarding operations (and
// through them the pairing step and the connection trigger) and the packet dispatcher's module row.
#pragma once

namespace vanyx {

// Makes the manager (which then follows the cloud's confirmations) and installs its operations behind the
// manager's hooks and the dispatcher's 0x50 row (again after a reset).
void vanyxsdk_registerBleExtModule();
// Forgets the manager's records, pending activations and listeners.
void vanyxsdk_resetBleExtModule();

}  // namespace vanyx
