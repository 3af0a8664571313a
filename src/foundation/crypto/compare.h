// Comparison of secrets (MACs, tags, proofs) in time that does not depend on where they differ.
#pragma once

#include <cstdint>
#include <span>

namespace vanyx {

// True when both hold the same bytes. Different lengths answer false at once (lengths are not secret).
bool vanyxsdk_constantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace vanyx
