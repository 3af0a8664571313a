// The SDK's one source of random numbers: OpenSSL's CSPRNG.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

namespace vanyx {

// `count` bytes from the CSPRNG. Aborts the process if the CSPRNG fails, as continuing without
// randomness would weaken every key and nonce built on it.
Bytes vanyxsdk_randomBytes(size_t count);
uint32_t vanyxsdk_randomUInt32();
uint64_t vanyxsdk_randomUInt64();
// Uniform over the closed range [min, max] (min and max swapped when given the wrong way round).
int64_t vanyxsdk_randomIntBetween(int64_t min, int64_t max);

}  // namespace vanyx
