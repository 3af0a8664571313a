/*
 * Runs the sequence helper and the channel from several threads at once and judges the totals only
 * after every thread has been joined. Publishing needs one step more, because its failure
 * callbacks are counted after the main queue has been drained.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/dispatch.h"
#include "mqtt/relay/qel_net_channel.h"
#include "mqtt/relay/qel_net_seq_helper.h"
#include "sdk/module_registry.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

constexpr int kRelayRaceThreads = 6;
constexpr int kRelayRaceRounds = 500;

TEST(RelayRaceTest, ConcurrentCallersNeverShareASequenceNumber) {
  VanyxQelNetSeqHelper helper("iOS_me");
  std::mutex mutex;
  std::set<int64_t> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kRelayRaceThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<int64_t> mine;
      for (int i = 0; i < kRelayRaceRounds; ++i) {
        mine.push_back(helper.getNextSeq());
        helper.updateSeqFrom("iOS_peer", i);
      }
      // Taken once per thread, after its loop, so this lock does not put the getNextSeq calls
      // themselves in turn.
      std::lock_guard lock(mutex);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  // The set drops duplicates, so it reaches 6 * 500 = 3000 only if no number was handed out twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRelayRaceThreads * kRelayRaceRounds));
}

TEST(RelayRaceTest, ConcurrentPublishesEachCompleteOnce) {
  vanyxsdk_resetAllSingletons();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRelayRaceThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        VanyxSmartQelNetChannel::sharedInstance().publishMessageWithDeviceId(
            "d1", Value::array(), true, [] { ADD_FAILURE() << "no route can succeed"; },
            [&](const VanyxError& e) {
              EXPECT_EQ(e.code, 1501);
              ++failures;
            });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Callbacks still queued here hold references to failures, so they must run before the count and
  // before this test returns.
  testbed::drainMainQueue();
  EXPECT_EQ(failures, kRelayRaceThreads * 50);
  vanyxsdk_resetAllSingletons();
}

}  // namespace
}  // namespace vanyx
