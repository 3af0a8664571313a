// The dynamic value of the SDK: DP dictionaries, cloud results, notification objects and settings.
#pragma once

#include <nlohmann/json.hpp>

namespace vanyx {

// A JSON value. Null stands for "no object" where a dynamic value may be missing.
using Value = nlohmann::json;

}  // namespace vanyx
