// The household step of the example's road: the home's rooms and its members, each as the cloud lists them
// now.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when both lists were read.
bool tourHousehold(int64_t homeId);

}  // namespace vanyx::example
