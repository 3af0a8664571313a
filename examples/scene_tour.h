// The scenes step of the example's road: list the home's scenes and automations, run the first tap-to-run
// scene in the cloud and wait for the reports of the devices whose DPs the scene sets.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when every step worked (a home without a tap-to-run scene has nothing to run and counts as worked).
bool tourScenes(int64_t homeId);

}  // namespace vanyx::example
