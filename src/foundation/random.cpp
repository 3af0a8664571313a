/*
 * Draws bytes from OpenSSL through one helper and shapes them into buffers, integers and uniform
 * ranges.
 */
#include "foundation/random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <utility>

namespace vanyx {

namespace {

void fill(void* out, size_t count) {
  if (count == 0) return;
  if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(count)) != 1) std::abort();
}

}  // namespace

Bytes vanyxsdk_randomBytes(size_t count) {
  Bytes out(count);
  fill(out.data(), count);
  return out;
}

uint32_t vanyxsdk_randomUInt32() {
  uint32_t v = 0;
  fill(&v, sizeof(v));
  return v;
}

uint64_t vanyxsdk_randomUInt64() {
  uint64_t v = 0;
  fill(&v, sizeof(v));
  return v;
}

int64_t vanyxsdk_randomIntBetween(int64_t min, int64_t max) {
  if (min > max) std::swap(min, max);
  uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  // Here span + 1 would wrap to 0 and the modulo below would divide by zero.
  if (span == UINT64_MAX) return static_cast<int64_t>(vanyxsdk_randomUInt64());
  uint64_t range = span + 1;
  // Rejection sampling keeps the draw uniform.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  // The limit is a multiple of range, so each remainder is equally likely; at least half of all
  // draws pass.
  uint64_t r;
  do {
    r = vanyxsdk_randomUInt64();
  } while (r >= limit);
  // Unsigned addition wraps back correctly: min -5 with remainder 7 gives 2.
  return static_cast<int64_t>(static_cast<uint64_t>(min) + r % range);
}

}  // namespace vanyx
