// Start-up registration of the firmware update centre.
#pragma once

namespace vanyx {

// Installs the firmware service factory that device objects use and the boot-update flag hooks of the kits.
void vanyxsdk_registerOtaModule();
// Resets the update centre's shared state (the SDK's reset of its singletons).
void vanyxsdk_resetOtaModule();

}  // namespace vanyx
