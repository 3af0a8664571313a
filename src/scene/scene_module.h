// The scene side's hooks into the SDK, installed once per process from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Registers the scene caches' sign-in and sign-out observers and makes the geofence service, which drops
// the user's regions on sign-out.
void vanyxsdk_registerSceneModule();

// Waits for queued scene file work, empties the scene caches' memory and forgets the cache key; puts the
// location layer back as a new process finds it (tests).
void vanyxsdk_resetSceneModule();

}  // namespace vanyx
