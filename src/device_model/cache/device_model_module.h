// Start-up registration of the device model and caches: installs the hooks through which the device
// record reaches the caches, the online rules, the DP rules and the panel cache.
#pragma once

namespace vanyx {

void registerDeviceModelModule();
// Empties the process-wide tables and caches of this subsystem (tests and logout of a test process).
void resetDeviceModelModule();

}  // namespace vanyx
