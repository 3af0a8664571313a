// The sharing step of the example's road: the accounts that share devices with the user, and for each of
// them the devices it shares.
#pragma once

namespace vanyx::example {

// True when the lists were read.
bool tourSharedDevices();

}  // namespace vanyx::example
