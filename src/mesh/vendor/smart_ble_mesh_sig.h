// The SIG mesh side of the mesh objects: the SIG mesh operations of VanyxSmartBleMesh (sub-device join,
// address allocation, removal, sign-out), defined here, and the hooks through which the SIG mesh managers
// below reach the mesh objects (mesh/sig_manager/sig_mesh_object_hooks.h).
#pragma once

namespace vanyx {

// Installs the SIG mesh managers' mesh-object hooks; the mesh module does at start-up. Idempotent.
void vanyxInstallSmartBleMeshObjectHooks();

}  // namespace vanyx
