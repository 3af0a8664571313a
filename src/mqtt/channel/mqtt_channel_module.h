// Start-up wiring of the MQTT channel and its login configuration, and their reset for tests.
#pragma once

namespace vanyx {

// Lets the account layer's channel registry entry join the shared channel's delegates.
void vanyxsdk_registerMQTTChannelModule();
// Closes the shared channel and forgets the login configuration and the channel's settings.
void vanyxsdk_resetMQTTChannelModule();

}  // namespace vanyx
