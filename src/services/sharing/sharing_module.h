// The sharing side's start-up: the share message listener follows sign-in and sign-out from here on.
#pragma once

namespace vanyx {

// Registers the share message listener for sign-in and sign-out (once per process).
void vanyxsdk_registerSharingModule();

// Takes the listener off the MQTT channel (tests).
void vanyxsdk_resetSharingModule();

}  // namespace vanyx
