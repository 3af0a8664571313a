// Leaving the process while a queue's task waits in sync() on a queue that the exit halts. The test ends its
// program, so it is disabled and run only by its own ctest entry (tests/CMakeLists.txt), which expects the
// program to print that the sync returned and to leave with status 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/process_exit.h"

namespace vanyx {
namespace {

TEST(DispatchExitTest, DISABLED_ASyncIntoAQueueHaltedByTheExitReturns) {
  vanyxsdk_armProcessExit();
  auto waiting = DispatchQueue::create("test.exit-waiting");
  auto target = DispatchQueue::create("test.exit-target");
  auto haltedLast = DispatchQueue::create("test.exit-halted-last");  // the exit halts queues in creation order
  // The target's running task ends only once the exit has halted every queue (a sync into the last one no
  // longer runs), so the task that `waiting` queues behind it is never run.
  target->async([haltedLast] {
    for (bool ran = true; ran;) {
      ran = false;
      haltedLast->sync([&ran] { ran = true; });
    }
  });
  std::atomic<bool> syncing{false};
  waiting->async([target, &syncing] {
    syncing = true;
    target->sync([] {});
    std::fprintf(stderr, "the sync returned\n");
  });
  while (!syncing) std::this_thread::yield();
  std::exit(0);
}

}  // namespace
}  // namespace vanyx
