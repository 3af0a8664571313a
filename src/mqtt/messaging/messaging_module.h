// The device message layer's start-up: called once from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Installs the sign-in/sign-out observers of the device message service, points the core cache's
// subscription hooks at it and binds it to the shared MQTT channel.
void vanyxsdk_registerMessagingModule();

// Puts the message service and the duplicate filter back to their state after start-up (tests).
void vanyxsdk_resetMessagingModule();

}  // namespace vanyx
