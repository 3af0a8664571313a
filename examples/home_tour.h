// The part of the example's road that runs while signed in: list the homes, open the first one, show its
// devices with their DPs and online state, switch each device and wait for the report that comes back, then
// list the home's scenes and run the first tap-to-run one.
#pragma once

namespace vanyx::example {

// True when every step worked.
bool tourFirstHome();

}  // namespace vanyx::example
