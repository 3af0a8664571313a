#include "foundation/clock.h"
#include "foundation/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace vanyx
