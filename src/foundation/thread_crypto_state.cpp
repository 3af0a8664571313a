/*
 * Wraps OpenSSL's thread clean-up so that callers need no OpenSSL header.
 */
#include "foundation/thread_crypto_state.h"

#include <openssl/crypto.h>

namespace vanyx {

void vanyxsdk_releaseThreadCryptoState() { OPENSSL_thread_stop(); }

}  // namespace vanyx
