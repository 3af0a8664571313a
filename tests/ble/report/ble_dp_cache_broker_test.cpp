// The offline DP cache's replay started by the SDK's MQTT channel connecting to the real broker.
#include <gtest/gtest.h>

#include "ble/report/ble_dp_data_cache.h"
#include "platform/http/http_session.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_ble_reports.h"
#include "testbed/support/main_queue.h"
#include "tests/account/account_test_support.h"

namespace vanyx {
namespace {

// Runs the offline DP cache against a live broker connection instead of calling the channel's
// delegate method by hand. The fixture starts the SDK with a broker that does not yet know the
// session, so entries can be stored while the channel is still down. Letting the session in then
// connects the channel, which starts the replay, and the batch calls show up in the test cloud's
// reports.
class BleDpCacheBrokerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    broker = startSdkWithUserBroker();
  }
  void TearDown() override {
    // Held-back answers are released first so that their requests can end; otherwise the wait
    // below could use up its ten seconds. The wait's result is ignored, so teardown goes on either
    // way.
    reports.releaseSilent();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    signOut();
    stopUserBrokerDns();
    testbed::drainMainQueue();
  }

  std::unique_ptr<testbed::TestBroker> broker;
  testbed::WorldBleReports reports{fixture.cloud()};
};

TEST_F(BleDpCacheBrokerTest, TheChannelConnectingToTheBrokerReplaysTheSignedInUsersEntries) {
  ASSERT_EQ(signIn(), std::nullopt);
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  EXPECT_TRUE(cache->isListening()) << "listening since the BLE module's start-up";
  for (int i = 0; i < 3; ++i) cache->restoreDataWithDevId("brk1", Value{{"1", i}}, std::to_string(1700000000 + i));
  ASSERT_EQ(cache->storedEntries(0)["brk1"].size(), 3u);
  ASSERT_FALSE(VanyxSmartMQTTChannel::sharedInstance().isConnected()) << "the broker does not know the session yet";
  letSessionIntoBroker(*broker);
  ASSERT_TRUE(VanyxSmartMQTTChannel::sharedInstance().isConnected()) << broker->log();
  ASSERT_TRUE(testbed::waitUntil([&] { return !reports.calls(testbed::WorldBleReports::kBatchReportApi).empty(); },
                                 std::chrono::seconds(20)));
  const auto call = reports.calls(testbed::WorldBleReports::kBatchReportApi)[0];
  EXPECT_EQ(call.postData.value("devId", ""), "brk1");
  EXPECT_EQ(call.postData["batchDps"].size(), 3u);
  // The call is visible before its answer has been handled, so the removal needs a wait of its
  // own.
  EXPECT_TRUE(testbed::waitUntil([&] { return cache->storedEntries(0).value("brk1", Value::array()).empty(); },
                                 std::chrono::seconds(20)));
  // The channel drops its delegates when it closes at sign-out: the next sign-in's connection replays too.
  ASSERT_EQ(signOut(), std::nullopt);
  ASSERT_EQ(signIn(), std::nullopt);
  cache->restoreDataWithDevId("brk2", Value{{"1", 9}}, std::string("1700000100"));
  ASSERT_EQ(cache->storedEntries(0)["brk2"].size(), 1u);
  letSessionIntoBroker(*broker);
  // The call list still holds the brk1 batch, so a non-empty list would prove nothing; the wait
  // looks for brk2.
  ASSERT_TRUE(testbed::waitUntil(
      [&] {
        for (const auto& c : reports.calls(testbed::WorldBleReports::kBatchReportApi)) {
          if (c.postData.value("devId", "") == "brk2") return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vanyx
