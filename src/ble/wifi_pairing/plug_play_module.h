// Plug-and-play activation's place in the BLE module's start-up: the BLE manager's plug-and-play forms and
// the Wi-Fi activator's fallback to BLE-only activation are served from here.
#pragma once

namespace vanyx {

// Installs the manager's plug-and-play hooks and the activator's BLE-only activation.
void vanyxsdk_registerBlePlugPlay();
// Ends a Wi-Fi stage under way and forgets its blocks (tests).
void vanyxsdk_resetBlePlugPlay();

}  // namespace vanyx
