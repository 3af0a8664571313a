// Whole smart-link runs on the manual clock through the loopback router: the schedule, stops at every stage,
// starts that overlap, and what reaches the log.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "pairing/smartlink/smart_config.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "testbed/pairing/smart_link_decoder.h"
#include "tests/pairing/pairing_test_support.h"

namespace vanyx {
namespace {

// The worked example: 1001 preamble datagrams and five rounds of 13 × 83 a pass.
constexpr size_t kSenderTestPreamble = 143 * 7;
constexpr size_t kSenderTestRound = 13 * 83;
constexpr size_t kSenderTestRun = 2 * (kSenderTestPreamble + 5 * kSenderTestRound);
const std::string kSenderTestPassword = "secret12";
const std::string kSenderTestToken = "EUab12cd34ef56";

class SmartLinkSenderTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxLogSettings::setForwardingEnabled(true); }
  void TearDown() override {
    stop_config_wifi();
    EXPECT_FALSE(sender().isRunning());
    VanyxLogSettings::setForwardingEnabled(false);
  }
  static VanyxSmartLinkSender& sender() { return VanyxSmartLinkSender::sharedInstance(); }
  void startExample(const std::string& ssid = "HomeNet") { start_config_wifi(ssid, kSenderTestPassword, kSenderTestToken); }
  std::optional<testbed::SmartLinkCredentials> decodedMulticast() {
    return decoder.decodeMulticast(decoder.multicastGroups(router->datagrams()));
  }

  ManualClock clock;
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
  testbed::SmartLinkDecoder decoder;
  pairingtest::EventCapture capture;
};

TEST_F(SmartLinkSenderTest, AWholeRunSendsTwoPassesOnTheManualClockAndNothingLeavesTheProcess) {
  startExample();
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(router->count(), 0u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(sender().isRunning());
  clock.advance(std::chrono::seconds(83));
  EXPECT_TRUE(sender().isRunning());
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(sender().isRunning());

  const auto datagrams = router->datagrams();
  ASSERT_EQ(datagrams.size(), kSenderTestRun);
  EXPECT_EQ(router->forwardedCount(), 0u);
  size_t broadcasts = 0;
  for (const auto& d : datagrams) {
    if (d.port == 30011) {
      ++broadcasts;
      EXPECT_EQ(d.host, "255.255.255.255");
    } else {
      ASSERT_EQ(d.port, 30012);
      ASSERT_EQ(d.payload, Bytes(1, 0));
    }
  }
  EXPECT_EQ(broadcasts, 2 * (143 * 4 + 5 * 13 * 52));
  const testbed::SmartLinkCredentials expected{"HomeNet", kSenderTestPassword, kSenderTestToken};
  EXPECT_EQ(decoder.decodeBroadcast(decoder.broadcastLengths(datagrams)), expected);
  EXPECT_EQ(decodedMulticast(), expected);

  const std::string logs = capture.allText();
  EXPECT_NE(logs.find("send broadcast data to 255.255.255.255 successed!"), std::string::npos);
  EXPECT_EQ(logs.find(kSenderTestPassword), std::string::npos);
  EXPECT_EQ(logs.find(kSenderTestToken), std::string::npos);
  EXPECT_EQ(logs.find("226.32.14.14"), std::string::npos);  // data groups carry the token's bytes
}

TEST_F(SmartLinkSenderTest, StopEndsTheRunInEveryStage) {
  // During the start delay: nothing is ever sent.
  startExample();
  clock.advance(std::chrono::milliseconds(200));
  stop_config_wifi();
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(router->count(), 0u);

  // Mid-run: not one more datagram after the stop.
  startExample();
  clock.advance(std::chrono::milliseconds(1500));
  stop_config_wifi();
  EXPECT_FALSE(sender().isRunning());
  const size_t midRun = router->count();
  EXPECT_EQ(midRun, 201u);  // one at 0.5 s, then one every 5 ms up to 1.5 s
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(router->count(), midRun);

  // In the first round pause (after preamble and one round: 10.4 s of datagrams): cut at once.
  router->clear();
  startExample();
  clock.advance(std::chrono::milliseconds(500 + 10400 + 500));
  EXPECT_EQ(router->count(), kSenderTestPreamble + kSenderTestRound);
  stop_config_wifi();
  EXPECT_FALSE(sender().isRunning());

  // A start right after that stop runs.
  startExample("Second");
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(sender().isRunning());
  EXPECT_GT(router->count(), kSenderTestPreamble + kSenderTestRound);
}

TEST_F(SmartLinkSenderTest, ASecondStartWhileRunningIsDroppedAndOverlongInputSendsNothing) {
  startExample("FirstNt");  // 7 bytes, as in the counts above
  clock.advance(std::chrono::seconds(1));
  startExample("Second2");
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(router->count(), kSenderTestRun);
  ASSERT_TRUE(decodedMulticast());
  EXPECT_EQ(decodedMulticast()->ssid, "FirstNt");

  router->clear();
  start_config_wifi(std::string(200, 's'), "pw", kSenderTestToken);
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(sender().isRunning());
  EXPECT_EQ(router->count(), 0u);
  EXPECT_NE(capture.allText().find("smart link input refused"), std::string::npos);
}

TEST_F(SmartLinkSenderTest, StartAndStopFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        if ((i + t) % 3 == 0) {
          stop_config_wifi();
        } else {
          startExample("T" + std::to_string(t));
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) clock.advance(std::chrono::milliseconds(100));
  for (auto& thread : threads) thread.join();
  stop_config_wifi();
  EXPECT_FALSE(sender().isRunning());
  const size_t afterStop = router->count();
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(router->count(), afterStop);
}

}  // namespace
}  // namespace vanyx
