/*
 * Checks the growing wait of the reconnect timer under a manual clock, so no test sleeps. The
 * fixture counts firings, and the tests arm, re-arm, reset and stop the timer while moving time
 * forward by hand.
 */
#include "mqtt/channel/reconnect_timer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/clock.h"
#include "foundation/dispatch.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

class ReconnectTimerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("reconnect.timer.test");
  std::atomic<int> fired{0};
  std::shared_ptr<VanyxReconnectTimer> timer =
      VanyxReconnectTimer::initWithRetryInterval(3.0, 48.0, queue, [this] { ++fired; });

  // Schedules and answers the wait until the firing: advancing 1 ms less must not fire it.
  void expectNextWait(double seconds) {
    const int before = fired;
    timer->schedule();
    // For a wait of 3 s this moves to 2.999 s, where nothing may fire; the last millisecond must
    // fire once.
    clock.advance(secondsToDuration(seconds) - 1ms);
    EXPECT_EQ(fired, before) << "fired before " << seconds << " s";
    clock.advance(1ms);
    EXPECT_EQ(fired, before + 1) << "did not fire at " << seconds << " s";
  }
};

TEST_F(ReconnectTimerTest, WaitsDoubleUpToTheMaximumAndResetStartsOver) {
  for (double wait : {3.0, 6.0, 12.0, 24.0, 48.0, 48.0}) expectNextWait(wait);
  timer->resetRetryInterval();
  for (double wait : {3.0, 6.0, 12.0}) expectNextWait(wait);
  timer->resetRetryInterval();
  expectNextWait(3.0);
}

TEST_F(ReconnectTimerTest, ScheduleReplacesAnArmedTimerAndStopDisarms) {
  timer->schedule();
  clock.advance(2s);
  timer->schedule();  // the first timer is stopped, not merely forgotten
  // Now 3 s after the first schedule and 1 s after the second. The second has fired by 5 s, so
  // re-arming before a firing does not double the wait.
  clock.advance(1s);
  EXPECT_EQ(fired, 0);
  clock.advance(2s);
  EXPECT_EQ(fired, 1);
  clock.advance(60s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isScheduled());

  timer->schedule();
  EXPECT_TRUE(timer->isScheduled());
  timer->stop();
  clock.advance(60s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isScheduled());
}

}  // namespace
}  // namespace vanyx
