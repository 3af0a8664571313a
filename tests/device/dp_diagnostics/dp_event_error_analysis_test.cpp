// The DP error analysis's histories on the manual clock: LAN link stability, bursts of identical publishes,
// their queries and when they are forgotten.
#include "sdk/user_notifications.h"
#include "device/dp_diagnostics/dp_diagnostics_fixture.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {
namespace {

// Drives the error analysis directly, without going through publish results, and reads back its
// records of LAN links and repeated publishes. Both are judged by manual clock times against the
// loaded configuration: connects and disconnects yield unstable moments, identical publishes yield
// bursts, and each counts for a limited time. The analysis is a shared instance whose records
// outlive a restart of the analyser, so tests can switch configurations midway and still find
// earlier history.
class DpErrorAnalysisTest : public DpDiagnosticsTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first: it empties the records and installs the channel functions
    // before the configuration is loaded.
    DpDiagnosticsTest::SetUp();
    startWithConfig(configJson());
  }
  // Connect, disconnect after `alive` seconds, connect again after `gap` seconds.
  void flap(const std::string& devId, double alive, double gap) {
    analysis().monitorUnstableLan(devId, true);
    clock.advanceSeconds(alive);
    analysis().monitorUnstableLan(devId, false);
    clock.advanceSeconds(gap);
    // The link is left connected and the clock has moved by alive plus gap; the moment is judged
    // at this second connect.
    analysis().monitorUnstableLan(devId, true);
  }
  size_t unstableCount(const std::string& devId) {
    auto info = analysis().safeGetLanLinkInfo(devId);
    // Zero covers both a device without a record and one whose links were stable.
    return info ? info->lastUnstables.size() : 0;
  }
  void publishSame(const Value& dps, uint64_t src = 0) { analysis().monitorPublishSameDps(dps, "d1", src); }
  // Reads through the record without a check, so publishSame has to have run first.
  int64_t sameCount() { return analysis().safeGetSameDpsInfo("d1")->sameCount; }
  size_t bursts() { return analysis().safeGetSameDpsInfo("d1")->lastSameTimes.size(); }
};

TEST_F(DpErrorAnalysisTest, AShortLinkThatComesBackQuicklyIsUnstable) {
  struct Case {
    const char* name;
    double alive, gap;
    size_t unstable;
  };
  // With l_a_time 10 and l_w_time 5 both limits must be met: 12 s alive is too long, and a gap of
  // 6 s is too slow.
  const Case cases[] = {{"short and quick", 4, 2, 1}, {"lived 12 s", 12, 2, 0}, {"came back after 6 s", 4, 6, 0}};
  for (const auto& c : cases) {
    // A device id per case keeps the records apart, as the analysis is not reset inside the loop.
    const std::string devId = std::string("lan-") + c.name;
    flap(devId, c.alive, c.gap);
    EXPECT_EQ(unstableCount(devId), c.unstable) << c.name;
    EXPECT_EQ(analysis().checkLastUnstableLan(devId), c.unstable > 0) << c.name;
  }
}

TEST_F(DpErrorAnalysisTest, LinkRecordsKeepTheThreeNewestMomentsAndJudgeOnlyConnectDisconnectConnect) {
  // Each further flap begins with a connect on a link that is already up, which merely restarts
  // it, so five flaps give five moments, of which three are kept, newest first.
  for (int i = 0; i < 5; ++i) flap("d1", 1, 1);
  auto info = analysis().safeGetLanLinkInfo("d1");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->lastUnstables.size(), 3u);
  EXPECT_GT(info->lastUnstables[0], info->lastUnstables[1]);

  analysis().monitorUnstableLan("d2", true);
  clock.advanceSeconds(1);
  analysis().monitorUnstableLan("d2", true);  // restarts the link
  EXPECT_EQ(unstableCount("d2"), 0u);
  EXPECT_TRUE(analysis().safeGetLanLinkInfo("d2")->connectDate);

  // A disconnect without a connect still creates a record, but stores no dates in it.
  analysis().monitorUnstableLan("d3", false);  // no connect recorded
  auto empty = analysis().safeGetLanLinkInfo("d3");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->connectDate);
  EXPECT_FALSE(empty->disconnectDate);
}

TEST_F(DpErrorAnalysisTest, AnUnstableLinkCountsForLBTimeSecondsAndNotWithTheSwitchOff) {
  flap("d1", 1, 1);
  // l_b_time is 60 s: 59 s after the moment it still counts, 61 s after it no longer does.
  clock.advanceSeconds(59);
  EXPECT_TRUE(analysis().checkLastUnstableLan("d1"));
  clock.advanceSeconds(2);
  EXPECT_FALSE(analysis().checkLastUnstableLan("d1"));

  // Only the analyser restarts here. The link record stays, and the switch merely stops it from
  // being used or erased.
  startWithConfig(configJson({{"checkLan", false}}));
  EXPECT_EQ(unstableCount("d1"), 1u);  // the record is still there
  EXPECT_FALSE(analysis().checkLastUnstableLan("d1"));
  analysis().stopMonitorLan();  // kept while the switch is off
  EXPECT_TRUE(analysis().safeGetLanLinkInfo("d1"));
  startWithConfig(configJson());
  analysis().stopMonitorLan();
  EXPECT_FALSE(analysis().safeGetLanLinkInfo("d1"));
}

TEST_F(DpErrorAnalysisTest, IdenticalPublishesInQuickSuccessionMakeBursts) {
  const Value dps{{"1", true}};
  // The first publish only sets the reference, so the count stays 0. With r_cnt 2 the burst comes
  // at the third identical publish, and each one after it adds another.
  publishSame(dps);  // 0 s
  EXPECT_EQ(sameCount(), 0);
  clock.advanceSeconds(1);
  publishSame(dps);  // 1 s
  EXPECT_EQ(sameCount(), 1);
  EXPECT_EQ(bursts(), 0u);
  clock.advanceSeconds(1);
  publishSame(dps);  // 2 s: the burst
  EXPECT_EQ(sameCount(), 2);
  EXPECT_EQ(bursts(), 1u);
  clock.advanceSeconds(1);
  publishSame(dps);  // 3 s: another
  EXPECT_EQ(bursts(), 2u);
  // 6 s exceeds r_i_time (5), so the count starts over. The bursts already recorded stay, which is
  // why there are still two at the end.
  clock.advanceSeconds(6);
  publishSame(dps);  // 6 s later: afresh
  EXPECT_EQ(sameCount(), 0);
  clock.advanceSeconds(1);
  publishSame(dps, 1);  // another source: afresh
  EXPECT_EQ(sameCount(), 0);
  publishSame(Value{{"1", false}}, 1);  // other DPs: afresh
  EXPECT_EQ(sameCount(), 0);
  EXPECT_EQ(bursts(), 2u);
}

TEST_F(DpErrorAnalysisTest, ABurstCountsForRBTimeSeconds) {
  const Value dps{{"1", true}};
  // Publishes fall at 0, 1 and 2 s, and the loop leaves the clock at 3 s, so the burst is already
  // 1 s old; 28 s more make 29, just under r_b_time (30).
  for (int i = 0; i < 3; ++i) {
    publishSame(dps);
    clock.advanceSeconds(1);
  }
  ASSERT_EQ(bursts(), 1u);
  clock.advanceSeconds(28);  // 29 s after the burst
  EXPECT_TRUE(analysis().checkPublishSameDps("d1"));
  clock.advanceSeconds(2);  // 31 s
  EXPECT_FALSE(analysis().checkPublishSameDps("d1"));
}

TEST_F(DpErrorAnalysisTest, SignOutAndBackgroundForgetRepeatedPublishesOnlyUnderTheirSwitches) {
  struct Case {
    const char* name;
    bool checkDps, checkSignal;
    std::string_view notification;
    bool cleared;
  };
  const Case cases[] = {
      {"both off, logout", false, false, kNotificationLogout, false},
      {"dps on, logout", true, false, kNotificationLogout, true},
      {"signal on, background", false, true, UIApplicationDidEnterBackgroundNotification, true},
  };
  for (const auto& c : cases) {
    // Records are first made with the checks on; the switches under test are loaded afterwards and
    // apply only to the notification.
    startWithConfig(configJson({{"checkDps", true}}));
    publishSame(Value{{"1", true}});
    flap("d1", 1, 1);
    // With checkLan off the LAN service's stop at sign-out keeps the link records too.
    startWithConfig(configJson({{"checkDps", c.checkDps}, {"checkSignal", c.checkSignal}, {"checkLan", false}}));
    NotificationCenter::defaultCenter().post(c.notification);
    EXPECT_EQ(!analysis().safeGetSameDpsInfo("d1"), c.cleared) << c.name;
    EXPECT_TRUE(analysis().safeGetLanLinkInfo("d1")) << c.name;  // not cleared by the analysis
    // Removes the records that a case keeps, so that the next one cannot pass or fail on them.
    analysis().resetForTesting();
  }
}

TEST_F(DpErrorAnalysisTest, ASignalCheckThatCannotBeMadeAnswersZero) {
  std::vector<int> answers;
  analysis().checkDeviceAvaliableWithDevId("d1", [&](int a) { answers.push_back(a); });
  EXPECT_EQ(answers, std::vector<int>{0});  // switch off: before the call returns
  startWithConfig(configJson({{"checkSignal", true}}));
  // Starts at -1 so that a 0 proves the callback ran. With the switch on the answer may arrive
  // later and from another thread, hence the atomic and the drained main queue.
  std::atomic<int> answer{-1};
  analysis().checkDeviceAvaliableWithDevId("unknown", [&](int a) { answer = a; });
  testbed::drainMainQueue();
  EXPECT_EQ(answer, 0);  // no device object for the id
}

}  // namespace
}  // namespace vanyx
