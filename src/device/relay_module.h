// The relay network's start-up wiring on the device side: the relay channel's module-router entry, the
// device hooks of the relay facade, the relay answers of the device channel table, and the login observers.
#pragma once

namespace vanyx {

void vanyxsdk_registerRelayModule();
// Unregisters the relay and forgets its values (tests, a fresh start of the SDK).
void vanyxsdk_resetRelayModule();

}  // namespace vanyx
