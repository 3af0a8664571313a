// The drivers' shared run: the register string taken apart, the cloud search with its retries, reports and
// de-duplication, and the stop, on the manual clock with a scripted front.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "pairing/core_pairinger.h"
#include "testbed/support/main_queue.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

// A driver whose search is the base cloud search with its token.
class SearchingTestDriver : public VanyxCorePairinger {
 public:
  void searchDevice() override {
    ++searches;
    deviceActive(token_);
  }
  int searches = 0;
};

class CorePairingerTest : public ::testing::Test {
 protected:
  void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }
  void start(const std::string& token = "EUab12cd34ef56") {
    onMain([&] {
      VanyxSmartPairConfiguration config;
      config.token = token;
      driver->setDelegate(handler);
      driver->pairingWithConfiguration(config, nullptr);
    });
  }

  ManualClock clock;
  std::shared_ptr<pairingtest::PairingTestHandler> handler = std::make_shared<pairingtest::PairingTestHandler>();
  std::shared_ptr<SearchingTestDriver> driver = std::make_shared<SearchingTestDriver>();
};

TEST_F(CorePairingerTest, RegisterStringSplit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EUab12cd34ef56", "ab12cd34"}, {"EUab12cd34ef5", ""}, {"EUab12cd34ef567", ""}, {"", ""}};
  for (const auto& [text, token] : cases) {
    start(text);
    EXPECT_EQ(driver->token(), token) << text;
    EXPECT_EQ(driver->registerString(), token.empty() ? "" : text) << text;
    EXPECT_TRUE(driver->isRunning());
  }
}

TEST_F(CorePairingerTest, SearchRetriesEveryTwoSecondsThenReportsTheDeviceTwiceAndStops) {
  handler->polls = {{pairingtest::ScriptedPoll::Retry, "", Value()}, {pairingtest::ScriptedPoll::Found, "d1", Value{{"id", "d1"}}}};
  start();
  onMain([&] { driver->searchDevice(); });
  EXPECT_EQ(handler->polledTokens, std::vector<std::string>{"ab12cd34"});
  advance(1.9);
  EXPECT_EQ(driver->searches, 1);
  advance(0.1);
  EXPECT_EQ(driver->searches, 2);
  ASSERT_EQ(handler->reports.size(), 1u);
  EXPECT_EQ(handler->reports[0].step, 1u);
  EXPECT_EQ(handler->checked, std::vector<std::string>{"d1/ab12cd34"});
  EXPECT_FALSE(driver->isRunning());
  advance(1.0);
  ASSERT_EQ(handler->reports.size(), 2u);
  EXPECT_EQ(handler->reports[1].step, 2u);
  EXPECT_EQ(handler->reports[1].result, (Value{{"id", "d1"}}));
  advance(10);
  EXPECT_EQ(driver->searches, 2);
}

TEST_F(CorePairingerTest, EachDeviceIsReportedOnceAndAFailedOneDoesNotStopTheRun) {
  handler->polls = {{pairingtest::ScriptedPoll::Failed, "bad", Value{{"id", "bad"}}},
                    {pairingtest::ScriptedPoll::Failed, "bad", Value{{"id", "bad"}}}};
  start();
  onMain([&] { driver->deviceActive(driver->token()); });
  onMain([&] { driver->deviceActive(driver->token()); });
  ASSERT_EQ(handler->reports.size(), 1u);
  EXPECT_EQ(handler->reports[0].step, 3u);
  EXPECT_EQ(handler->reports[0].error->code, 1520);
  EXPECT_TRUE(driver->isRunning());
  EXPECT_EQ(driver->devSet(), std::set<std::string>{"bad"});
}

TEST_F(CorePairingerTest, StopCancelsThePendingRetryAndLaterCallsDoNothing) {
  start();
  onMain([&] { driver->searchDevice(); });
  onMain([&] { driver->stopPairing(); });
  advance(5);
  EXPECT_EQ(driver->searches, 1);
  onMain([&] {
    driver->deviceActive("ab12cd34");
    driver->deviceStatusCheck("d1");
  });
  EXPECT_EQ(handler->polledTokens.size(), 1u);
  EXPECT_TRUE(handler->checked.empty());

  // A front that does not serve the search: nothing runs, nothing is scheduled.
  handler->served.erase(VanyxPairingHandlerOp::pollingDeviceWithToken);
  start();
  onMain([&] { driver->searchDevice(); });
  advance(5);
  EXPECT_EQ(driver->searches, 2);
}

}  // namespace
}  // namespace vanyx
