// The update centre's boot-update flags: their answers, their lifetime across logout, and the same from many
// threads at once (a ThreadSanitizer suite).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/firmware_boot_flags.h"
#include "foundation/notification_center.h"
#include "ota/ota_center.h"
#include "sdk/module_registry.h"
#include "sdk/user_notifications.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class OtaBootFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_registerAllModules();
    center.resetForTesting();
  }
  void TearDown() override { center.resetForTesting(); }
  VanyxOTACenter& center = VanyxOTACenter::sharedInstance();
};

TEST_F(OtaBootFlagsTest, FlagsAnswerAsSetAndSurviveLogout) {
  struct Step {
    const char* what;
    std::vector<bool> sets;  // flags set in order; empty: never marked
    bool expected;
  };
  for (const auto& step : std::vector<Step>{{"never marked", {}, false},
                                            {"marked", {true}, true},
                                            {"marked then cleared", {true, false}, false},
                                            {"marked again", {true, false, true}, true},
                                            {"cleared without a mark", {false}, false}}) {
    SCOPED_TRACE(step.what);
    const std::string devId = std::string("dev-") + step.what;
    for (bool set : step.sets) center.updateBootOTAWithDevid(devId, set);
    EXPECT_EQ(center.bootOTAStatusWithDeviceId(devId), step.expected);
    // The kits below the centre read the same flag through their hooks.
    EXPECT_EQ(vanyxDeviceBootOTAStatus(devId), step.expected);
  }
  // Another device's flag is its own.
  center.updateBootOTAWithDevid("a", true);
  EXPECT_FALSE(center.bootOTAStatusWithDeviceId("b"));

  // Marked through the kits' hook; still marked after a logout.
  vanyxDeviceUpdateBootOTA("ble1", true);
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  testbed::drainMainQueue();
  EXPECT_TRUE(center.bootOTAStatusWithDeviceId("ble1"));
  EXPECT_TRUE(center.bootOTAStatusWithDeviceId("a"));
}

TEST_F(OtaBootFlagsTest, ManyThreadsSetAndReadAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "dev" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        center.updateBootOTAWithDevid(own, i % 2 == 0);
        center.updateBootOTAWithDevid("shared", (i + t) % 2 == 0);
        vanyxDeviceUpdateBootOTA(own + "-hook", true);
        (void)center.bootOTAStatusWithDeviceId("shared");
        // Only this thread writes its own flag: it reads back what it set, through either path.
        if (center.bootOTAStatusWithDeviceId(own) != (i % 2 == 0)) ++mismatches;
        if (vanyxDeviceBootOTAStatus(own) != (i % 2 == 0)) ++mismatches;
      }
      // The last round (kRounds - 1, odd) cleared the thread's own flag.
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(center.bootOTAStatusWithDeviceId("dev" + std::to_string(t)));
    EXPECT_TRUE(center.bootOTAStatusWithDeviceId("dev" + std::to_string(t) + "-hook"));
  }
}

}  // namespace
}  // namespace vanyx
