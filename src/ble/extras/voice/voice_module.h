// The voice channel's place in the BLE module's start-up.
#pragma once

namespace vanyx {

// Installs what the voice channel serves for the layers below it (again after a reset).
void vanyxsdk_registerBleVoice();
// Forgets the pending token requests of the core audio manager (when made).
void vanyxsdk_resetBleVoice();

}  // namespace vanyx
