// The homes side's hooks into the SDK, installed once per process from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Creates the home cache service (which hands its queue to the core cache and becomes its delegate),
// registers its sign-in, sign-out and app life-cycle observers, and installs the home side's hooks.
void vanyxsdk_registerHomeModule();

// Empties the home cache and the core cache and resets the home singletons' state (tests).
void vanyxsdk_resetHomeModule();

}  // namespace vanyx
