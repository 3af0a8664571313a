#include "foundation/gcd_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/outside_wait.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

class GCDTimerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.gcd-timer");
};

TEST_F(GCDTimerTest, OneShotFiresOnceAtItsDeadlineAndThenHoldsNoSource) {
  int fired = 0;
  auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(3.0, false, queue, [&] {
    EXPECT_TRUE(queue->isCurrent());
    ++fired;
  });
  EXPECT_TRUE(timer->isValid());
  clock.advance(2999ms);
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  clock.advance(30s);
  EXPECT_EQ(fired, 1);
}

TEST_F(GCDTimerTest, RepeatingFiresEveryIntervalUntilInvalidated) {
  int fired = 0;
  auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(2.0, true, queue, [&] { ++fired; });
  clock.advance(1s);
  EXPECT_EQ(fired, 0);
  clock.advance(9s);  // t = 10 s: ticks at 2, 4, 6, 8, 10
  EXPECT_EQ(fired, 5);
  timer->invalidate();
  timer->invalidate();
  clock.advance(10s);
  EXPECT_EQ(fired, 5);
  EXPECT_EQ(TimerService::shared().armedCount(), 0u);
}

TEST_F(GCDTimerTest, ArmedTimerOutlivesItsCreator) {
  int fired = 0;
  std::weak_ptr<VanyxGCDTimer> weak;
  {
    auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(1.0, true, queue, [&] { ++fired; });
    weak = timer;
  }  // the creator dropped its only reference
  clock.advance(3s);
  EXPECT_EQ(fired, 3);
  ASSERT_FALSE(weak.expired());
  weak.lock()->invalidate();
  clock.advance(3s);
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(weak.expired());  // invalidating released the self-reference
}

TEST_F(GCDTimerTest, InvalidateStopsATickAlreadyQueued) {
  int fired = 0;
  auto timer = VanyxGCDTimer::scheduledTimerWithTimeInterval(1.0, false, queue, [&] { ++fired; });
  // The tick is queued behind a task that invalidates the timer first.
  std::thread advancer;
  queue->sync([&] {
    advancer = std::thread([&] { clock.advance(1s); });
    {
      // Waits for the advancing thread, which itself waits for the queues to settle before it fires.
      const VanyxWaitOutsideQueues waiting;
      while (TimerService::shared().armedCount() != 0) std::this_thread::yield();
    }
    timer->invalidate();
  });
  advancer.join();
  EXPECT_EQ(fired, 0);
}

TEST_F(GCDTimerTest, RunLoopFormRunsOnTheCallersQueueAndMayInvalidateItself) {
  int fired = 0;
  queue->sync([&] {
    vanyxsdk_scheduledTimerWithTimeInterval(0.5, true, [&](VanyxGCDTimer& t) {
      EXPECT_TRUE(queue->isCurrent());
      if (++fired == 2) t.invalidate();
    });
  });
  clock.advance(5s);
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace vanyx
