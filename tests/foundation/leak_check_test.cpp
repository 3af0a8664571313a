// The test programs check for leaks before they leave. This test leaks on purpose; it is disabled and run
// only by the ctest entry that expects its program to fail with a leak report (tests/CMakeLists.txt).
#include <gtest/gtest.h>

namespace {

// A helper that forgets what it allocated, as a faulty test helper would.
__attribute__((noinline)) void forgetSomeMemory() {
  for (int i = 0; i < 8; ++i) {
    char* volatile block = new char[64];
    block[0] = 1;
    block = nullptr;
  }
}

}  // namespace

TEST(LeakCheckTest, DISABLED_ADeliberateLeakInAHelperFailsTheRun) { forgetSomeMemory(); }
