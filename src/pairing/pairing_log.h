// Log module names of the pairing code.
#pragma once

#include <string_view>

namespace vanyx {

// The pairing front, its services, sub-device and analytics code.
inline constexpr std::string_view kVanyxActivatorCoreKitModule = "VanyxSmartActivatorCoreKit";

}  // namespace vanyx
