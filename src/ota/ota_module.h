// Start-up registration of the firmware update centre.
#pragma once

namespace vanyx {

// Installs the firmware service factory that device objects use.
void vanyxsdk_registerOtaModule();

}  // namespace vanyx
