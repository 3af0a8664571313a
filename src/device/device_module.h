// The device-control layer's hooks into the SDK, installed once per process from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Hands the device DP store to the DP write funnel and clears the store at sign-out.
void vanyxsdk_registerDeviceModule();

// Puts the device-control singletons back into their state before start-up (tests).
void vanyxsdk_resetDeviceModule();

}  // namespace vanyx
