// The one visible list of what every subsystem hooks in at start-up, and of every singleton tests reset.
// Declared here, where start-up calls it; defined in startup/, the top of the layers, the one folder that
// sees every subsystem.
#pragma once

namespace vanyx {

// Calls every subsystem's register...() once per process (later calls do nothing). Start-up calls it; tests
// that use the router without starting the SDK may call it too.
void vanyxsdk_registerAllModules();

// Puts every singleton of the SDK back into its state before start-up (settings, environment, caches),
// so that tests in one process do not see each other. Not for use while SDK work is in flight.
void vanyxsdk_resetAllSingletons();

}  // namespace vanyx
