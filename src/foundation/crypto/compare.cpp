/*
 * Compares lengths first, then contents with CRYPTO_memcmp, whose time does not depend on the
 * bytes; two empty spans are equal.
 */
#include "foundation/crypto/compare.h"

#include <openssl/crypto.h>

namespace vanyx {

bool vanyxsdk_constantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vanyx
