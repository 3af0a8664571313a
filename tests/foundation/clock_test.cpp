#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/outside_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vanyx {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, OneShotFiresOnceAtItsDeadline) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.timer");
  int fired = 0;
  queue->after(3s, [&] { ++fired; });
  clock.advance(2999ms);
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  EXPECT_EQ(fired, 1);
  clock.advance(10s);
  EXPECT_EQ(fired, 1);
}

TEST(ManualClockTest, FiresDueTimersInDeadlineOrderAndSeesTimersTheyArm) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.order");
  std::vector<std::string> order;
  queue->after(2s, [&] { order.push_back("b"); });
  queue->after(1s, [&] {
    order.push_back("a");
    queue->after(500ms, [&] { order.push_back("a+"); });
  });
  auto start = Clock::monotonicNow();
  clock.advance(5s);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a+", "b"}));
  EXPECT_EQ(Clock::monotonicNow() - start, 5s);
}

// What a firing sets off on other queues, and what was queued before the jump, runs at its own moment: a
// timer armed two hops away from a firing fires before a later deadline, at the time real time would give.
TEST(ManualClockTest, WorkAFiringQueuesElsewhereSettlesBeforeTheNextDeadline) {
  ManualClock clock;
  auto first = DispatchQueue::create("test.settle.first");
  auto second = DispatchQueue::create("test.settle.second");
  std::mutex mutex;
  std::vector<std::pair<std::string, Duration>> fired;
  const auto start = Clock::monotonicNow();
  auto record = [&](const char* name) {
    std::lock_guard lock(mutex);
    fired.emplace_back(name, Clock::monotonicNow() - start);
  };
  first->after(2s, [&] { record("later"); });
  first->after(1s, [&] {
    record("first");
    second->async([&] { globalQueue()->async([&] { second->after(500ms, [&] { record("two hops"); }); }); });
  });
  // Queued before the jump: it arms its timer at the time it was queued.
  second->async([&] { second->after(1200ms, [&] { record("queued before"); }); });
  clock.advance(5s);
  const std::vector<std::pair<std::string, Duration>> expected{
      {"first", 1s}, {"queued before", 1200ms}, {"two hops", 1500ms}, {"later", 2s}};
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, expected);
}

// A task that waits for the world outside the queues does not hold the settle up; one that waits unmarked
// holds it until the settle gives up.
TEST(ManualClockTest, TheSettleSkipsATaskWaitingOutsideTheQueues) {
  auto queue = DispatchQueue::create("test.settle.outside");
  std::atomic<bool> release{false};
  auto waitForRelease = [&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  };
  queue->async([&] {
    const VanyxWaitOutsideQueues waiting;
    waitForRelease();
  });
  EXPECT_TRUE(vanyxsdk_settleTaskLines(std::chrono::milliseconds(100), std::chrono::seconds(10)));
  release = true;
  queue->sync([] {});

  release = false;
  queue->async(waitForRelease);
  EXPECT_FALSE(vanyxsdk_settleTaskLines(std::chrono::milliseconds(100), std::chrono::seconds(10)));
  release = true;
  queue->sync([] {});
  EXPECT_TRUE(vanyxsdk_settleTaskLines());
}

TEST(ManualClockTest, CancelledTimerNeverFires) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.cancel");
  bool fired = false;
  auto handle = queue->after(1s, [&] { fired = true; });
  EXPECT_TRUE(handle.isActive());
  handle.cancel();
  EXPECT_FALSE(handle.isActive());
  clock.advance(2s);
  EXPECT_FALSE(fired);
}

// A test that jumps to the next deadline must land on the earliest one still armed: landing on a later one
// would fire both at once, and a cancelled one must not stop the jump short.
TEST(ManualClockTest, UntilNextTimerAnswersTheEarliestArmedDeadline) {
  ManualClock clock;
  auto queue = DispatchQueue::create("test.next");
  EXPECT_EQ(clock.untilNextTimer(), std::nullopt);
  auto soon = queue->after(1s, [] {});
  auto later = queue->after(30s, [] {});
  EXPECT_EQ(clock.untilNextTimer(), Duration(1s));
  soon.cancel();
  EXPECT_EQ(clock.untilNextTimer(), Duration(30s));
  clock.advance(1s);
  EXPECT_EQ(clock.untilNextTimer(), Duration(29s));
  later.cancel();
  EXPECT_EQ(clock.untilNextTimer(), std::nullopt);
}

}  // namespace
}  // namespace vanyx
