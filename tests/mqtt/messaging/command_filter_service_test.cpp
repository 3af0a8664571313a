#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "mqtt/messaging/command_filter_service.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

TEST(CommandFilterServiceTest, RepeatsWithinTheWindowPerDevice) {
  ManualClock clock;
  VanyxCommandFilterService filter;
  EXPECT_FALSE(filter.isDuplicate(7, "a"));
  EXPECT_TRUE(filter.isDuplicate(7, "a"));
  EXPECT_FALSE(filter.isDuplicate(7, "b"));  // another device
  EXPECT_FALSE(filter.isDuplicate(8, "a"));
  EXPECT_FALSE(filter.isDuplicate(0, "a"));  // 0 is never a repeat
  EXPECT_FALSE(filter.isDuplicate(0, "a"));
  EXPECT_FALSE(filter.isDuplicate(7, ""));   // no device: nothing recorded
  EXPECT_FALSE(filter.isDuplicate(7, ""));
  EXPECT_EQ(filter.deviceCount(), 2u);
}

TEST(CommandFilterServiceTest, QuietDevicesAreForgottenBetween10And15Seconds) {
  ManualClock clock;
  VanyxCommandFilterService filter;
  EXPECT_FALSE(filter.isDuplicate(0, "zero"));  // a first report of 0 makes the set
  EXPECT_FALSE(filter.isDuplicate(3, "d"));
  clock.advanceSeconds(6);
  EXPECT_TRUE(filter.isDuplicate(3, "d"));  // a repeat does not refresh the device's time
  clock.advanceSeconds(4);                  // 10 s: the heartbeat at 10 s finds exactly 10 s, not more
  testbed::drainMainQueue();
  EXPECT_EQ(filter.deviceCount(), 2u);
  clock.advanceSeconds(5);  // heartbeat at 15 s
  testbed::drainMainQueue();
  EXPECT_EQ(filter.deviceCount(), 0u);
  EXPECT_FALSE(filter.isDuplicate(3, "d"));  // heard again
}

TEST(CommandFilterServiceTest, NewNumbersKeepADeviceRemembered) {
  ManualClock clock;
  VanyxCommandFilterService filter;
  EXPECT_FALSE(filter.isDuplicate(1, "d"));
  clock.advanceSeconds(9);
  EXPECT_FALSE(filter.isDuplicate(2, "d"));
  clock.advanceSeconds(9);
  testbed::drainMainQueue();
  EXPECT_TRUE(filter.isDuplicate(1, "d"));
}

}  // namespace
}  // namespace vanyx
