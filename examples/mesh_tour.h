// The SIG mesh step of the example's road: hear a SIG mesh light waiting to be provisioned, provision it
// into the home's mesh through the SDK's SIG mesh manager, publish a DP to it over the mesh and print the
// status report it answers with.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when a mesh light was provisioned into the home's mesh and its status report came back.
bool tourMeshLight(int64_t homeId);

}  // namespace vanyx::example
