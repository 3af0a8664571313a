#include "foundation/ble_gcd_timer.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/dispatch.h"
#include "foundation/outside_wait.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

class BLEGCDTimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VanyxBLEGCDTimer> blockTimer(double interval, bool repeats) {
    return VanyxBLEGCDTimer::timerWithTimeInterval(interval, std::string("info"), repeats, queue,
                                                   [this](VanyxBLEGCDTimer& t) {
                                                     EXPECT_TRUE(queue->isCurrent());
                                                     ++ticks;
                                                   });
  }
  ManualClock clock;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.ble-timer");
  int ticks = 0;
};

TEST_F(BLEGCDTimerTest, NeverFiredNeverRuns) {
  auto timer = blockTimer(1.0, true);
  clock.advance(10s);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(std::any_cast<std::string>(timer->userInfo()), "info");
  EXPECT_FALSE(timer->isTarget());
}

TEST_F(BLEGCDTimerTest, OneShotRunsOnceAtIntervalThenInvalidates) {
  auto timer = blockTimer(5.0, false);
  timer->fire();
  timer->fire();  // armed once
  clock.advance(4900ms);
  EXPECT_EQ(ticks, 0);
  clock.advance(100ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(timer->isInvalidated());
  timer->fire();
  clock.advance(10s);
  EXPECT_EQ(ticks, 1);
}

TEST_F(BLEGCDTimerTest, PauseThenFireRestartsAFullIntervalLater) {
  auto timer = blockTimer(2.0, true);
  timer->pause();  // never fired: no effect
  EXPECT_FALSE(timer->isPaused());
  timer->fire();
  clock.advance(3s);  // tick at 2
  EXPECT_EQ(ticks, 1);
  timer->pause();
  EXPECT_TRUE(timer->isPaused());
  clock.advance(5s);
  EXPECT_EQ(ticks, 1);
  timer->fire();  // t = 8: next ticks at 10, 12
  clock.advance(1999ms);
  EXPECT_EQ(ticks, 1);
  clock.advance(1ms);
  EXPECT_EQ(ticks, 2);
  clock.advance(2s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(BLEGCDTimerTest, AfterInvalidateNothingHasAnEffect) {
  auto timer = blockTimer(1.0, true);
  timer->fire();
  clock.advance(1s);
  timer->invalidate();
  timer->fire();
  timer->pause();
  timer->setTolerance(0.5);
  clock.advance(10s);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer->isFired());
}

struct Target {
  int calls = 0;
  void onTimer(VanyxBLEGCDTimer&) { ++calls; }
};

TEST_F(BLEGCDTimerTest, TargetFormInvalidatesOnceTheTargetIsGone) {
  auto target = std::make_shared<Target>();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(1.0, target, &Target::onTimer, {}, true, queue);
  EXPECT_TRUE(timer->isTarget());
  timer->fire();
  clock.advance(2s);
  EXPECT_EQ(target->calls, 2);
  std::weak_ptr<Target> weak = target;
  target.reset();  // the timer did not keep it alive
  EXPECT_TRUE(weak.expired());
  clock.advance(1s);
  EXPECT_TRUE(timer->isInvalidated());
}

TEST_F(BLEGCDTimerTest, ToleranceChangeRearmsFromNowAndSameValueChangesNothing) {
  auto timer = blockTimer(3.0, false);
  timer->fire();
  clock.advance(2s);
  timer->setTolerance(0.1);  // the current value
  clock.advance(1s);
  EXPECT_EQ(ticks, 1);

  auto second = blockTimer(3.0, false);
  second->setTolerance(0.2);  // never fired, yet a new value arms it from now
  EXPECT_DOUBLE_EQ(second->tolerance(), 0.2);
  clock.advance(2s);
  second->setTolerance(0.3);  // re-armed: due 3 s from here
  clock.advance(2s);
  EXPECT_EQ(ticks, 1);
  clock.advance(1s);
  EXPECT_EQ(ticks, 2);
}

TEST_F(BLEGCDTimerTest, ReleasingTheTimerCancelsIt) {
  auto timer = blockTimer(1.0, true);
  timer->fire();
  timer.reset();
  clock.advance(5s);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(TimerService::shared().armedCount(), 0u);
}

TEST_F(BLEGCDTimerTest, InvalidateFromAnotherThreadBeatsAQueuedTick) {
  auto timer = blockTimer(1.0, false);
  timer->fire();
  std::thread advancer;
  queue->sync([&] {
    advancer = std::thread([&] { clock.advance(1s); });
    {
      // Waits for the advancing thread, which itself waits for the queues to settle before it fires.
      const VanyxWaitOutsideQueues waiting;
      while (TimerService::shared().armedCount() != 0) std::this_thread::yield();
    }
    std::thread([&] { timer->invalidate(); }).join();
  });
  advancer.join();
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace vanyx
