// Silences, around one statement and on GCC 12 only, the middle-end warnings that GCC 12 raises inside
// libstdc++'s own inlined copies at -O2 and above for correct code: a vector that grows by an insert right
// after it was built from a short brace list ("offset 2 is out of the bounds [0, 2]", -Warray-bounds and
// -Wstringop-overread on the memcpy/memmove of the reallocation), and a vector copied under a lock and
// destroyed in a lambda (-Wfree-nonheap-object on its operator delete). The bounds GCC reports are those of
// the old buffer the copy has already left. Clang and other GCC releases keep every warning.
//
//   VANYX_GCC12_COPY_WARNINGS_OFF
//   bytes.insert(bytes.end(), more.begin(), more.end());
//   VANYX_GCC12_COPY_WARNINGS_ON
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define VANYX_GCC12_COPY_WARNINGS_OFF                               \
  _Pragma("GCC diagnostic push")                                    \
  _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")              \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")         \
  _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")         \
  _Pragma("GCC diagnostic ignored \"-Wfree-nonheap-object\"")
#define VANYX_GCC12_COPY_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define VANYX_GCC12_COPY_WARNINGS_OFF
#define VANYX_GCC12_COPY_WARNINGS_ON
#endif
