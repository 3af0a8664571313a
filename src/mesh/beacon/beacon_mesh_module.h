// Start-up of the beacon mesh: installs its pairing engine in the SIG mesh front activator and the hooks
// through which the SIG mesh side reaches the beacon-mesh
// control adverts (the quick control's on, off, toggle, flash and advert duration).
#pragma once

namespace vanyx {

void vanyxsdk_registerBeaconMeshModule();
// Empties the control-advert queue and starts it over on the radio installed now, for tests.
void vanyxsdk_resetBeaconMeshModule();

}  // namespace vanyx
