// The per-thread state OpenSSL keeps for a thread that used it (random generators, error queue).
#pragma once

namespace vanyx {

// Frees the calling thread's OpenSSL state now. Each of the SDK's own threads calls it as the last thing it
// does before it reports itself finished: OpenSSL otherwise frees that state as the thread dies, and a thread
// that dies while the process exits can come after OpenSSL's own clean-up has run, which then leaks it.
void vanyxsdk_releaseThreadCryptoState();

}  // namespace vanyx
