// The user object's current vendor mesh: the mesh object and the mesh record the app chose, through which
// the vendor mesh code finds its mesh. Both belong to the user who was signed in when they were set: another
// user reads none, and sign-out ("kNotificationLogout") clears them. Safe from any thread.
#pragma once

#include <memory>

namespace vanyx {

class VanyxSmartBleMesh;
class VanyxSmartBleMeshModel;
class VanyxSmartUser;

// The current mesh object, or none.
std::shared_ptr<VanyxSmartBleMesh> mesh(const VanyxSmartUser& user);
// Holds `mesh` (strongly) for the signed-in user; an empty pointer clears it.
void setMesh(VanyxSmartUser& user, std::shared_ptr<VanyxSmartBleMesh> mesh);
// The current mesh's record (its mesh id, home id, name in `code` and password), or none.
std::shared_ptr<VanyxSmartBleMeshModel> meshModel(const VanyxSmartUser& user);
void setMeshModel(VanyxSmartUser& user, std::shared_ptr<VanyxSmartBleMeshModel> meshModel);

// Starts clearing both at sign-out (start-up calls it once; later calls do nothing).
void vanyxsdk_installUserBleMeshStore();
// Forgets both (tests).
void vanyxsdk_resetUserBleMeshStoreForTesting();

}  // namespace vanyx
