// The mesh module's place in the start-up list: the SIG mesh device class, the home utilities' action that
// takes the SIG meshes offline, the shared mesh object (sign-out, default cloud services), and the reset of
// the mesh singletons for tests.
#pragma once

namespace vanyx {

// Called once per process by the start-up list.
void vanyxsdk_registerMeshModule();
// Unregisters every SIG mesh manager and returns the scanner, the network limit and the cloud services to
// their first state; empties the vendor mesh session record, its settings, frame counters and pairing
// recorder.
void vanyxsdk_resetMeshModule();

}  // namespace vanyx
