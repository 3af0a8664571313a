// The code a host branches on when a road ended because the user signed out (docs/errors.md). It stands alone
// so that the umbrella header gives it without the session-end machinery of session_end.h.
#pragma once

#include <cstdint>

namespace vanyx {

// The error a road that has no cancel error of its own ends with when the user signs out during it.
inline constexpr int64_t VanyxErrorCodeSignedOut = 1530;

}  // namespace vanyx
