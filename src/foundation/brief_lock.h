// Taking a lock that every user holds only for a few instructions (a queue's push and take).
#pragma once

namespace vanyx {

// A pause for a thread waiting in a loop on another core.
inline void vanyxsdk_cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins a little before waiting: when two threads meet at such a lock, the one that would block otherwise
// sleeps in the kernel, and the holder pays a wake-up system call on release, many times the work the lock
// guards. `Lockable`: a mutex or a unique_lock.
template <class Lockable>
void vanyxsdk_lockBriefly(Lockable& lockable) {
  for (int spins = 0; spins < 32; ++spins) {
    if (lockable.try_lock()) return;
    vanyxsdk_cpuRelax();
  }
  lockable.lock();
}

}  // namespace vanyx
