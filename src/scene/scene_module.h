// The scene side's hooks into the SDK, installed once per process from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Registers the scene caches' sign-in and sign-out observers.
void vanyxsdk_registerSceneModule();

// Waits for queued scene file work, empties the scene caches' memory and forgets the cache key (tests).
void vanyxsdk_resetSceneModule();

}  // namespace vanyx
