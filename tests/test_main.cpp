// The main of every test executable: runs the tests, then leaves without running static destructors. The
// SDK's queues, timers and network thread keep working until the process ends (a test's last sign-out is
// still being cleaned up when the tests return), and its singletons are not built to be torn down under them.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(result);
}
