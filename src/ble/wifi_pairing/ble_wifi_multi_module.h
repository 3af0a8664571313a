// Multi-device BLE Wi-Fi pairing's place in the start-up list: the hooks it fills in the BLE manager (the
// beacon-Wi-Fi discoveries of the listening scan) and in the single-device activator (the batch helper's
// master checks), and the reset of its singletons for tests.
#pragma once

namespace vanyx {

void vanyxsdk_registerBleWifiMulti();
// Returns the batch helper to its first state and installs the hooks again when they were registered.
void vanyxsdk_resetBleWifiMulti();

}  // namespace vanyx
