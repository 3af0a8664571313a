// Stored-record transfers driven from several threads at once: package and sync frames from a notify path,
// reads, stops and deletes from the app's threads, and time passing, while every call completes once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/report/big_data/ble_big_data_service.h"
#include "foundation/clock.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

TEST(BleBigDataThreadsTest, FramesReadsStopsDeletesAndTimeOutsAtOnce) {
  constexpr int kRounds = 150;
  ManualClock clock;
  auto& service = VanyxBLEBigDataService::sharedInstance();
  service.resetForTesting();
  const std::string uuid = "threads-bigdata-uuid";
  std::atomic<int> calls{0};
  std::atomic<int> outcomes{0};
  std::atomic<int> twice{0};
  auto counted = [&] {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++calls;
    return std::make_pair(
        [&, done](const Value&) {
          if (done->exchange(true)) ++twice;
          ++outcomes;
        },
        [&, done](const VanyxError&) {
          if (done->exchange(true)) ++twice;
          ++outcomes;
        });
  };
  std::thread frames([&] {
    auto manager = service.managerFor(uuid, true);
    for (int i = 0; i < kRounds; ++i) {
      manager->receiveDataFromDevice(Bytes{1, 3, 0, 0, 0, static_cast<uint8_t>(i % 4), 0, 2, 0xAA, 0xBB, 0, 0});
      if (i % 25 == 0) manager->receiveDataFromDevice(Bytes{1, 1, 3, static_cast<uint8_t>(i % 2)}, 11);
    }
  });
  std::thread app([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto [ok, fail] = counted();
      service.readDataInfoWithUUID(uuid, Value{{"type", 3}, {"command", i % 3 == 0 ? "stop" : "start"}},
                                   [](float) {}, ok, fail);
      if (i % 10 == 0) {
        auto [dok, dfail] = counted();
        service.delBigData(uuid, [dok = dok] { dok(Value()); }, dfail);
      }
    }
  });
  std::thread cache([&] {
    auto& store = VanyxBLEBigDataCache::sharedInstance();
    for (int i = 0; i < kRounds; ++i) {
      (void)store.cacheInfoWithUUID(uuid);
      (void)store.maximumDataLength();
    }
  });
  std::thread time([&] {
    for (int i = 0; i < 40; ++i) clock.advanceSeconds(1);
  });
  frames.join();
  app.join();
  cache.join();
  time.join();
  testbed::drainMainQueue();
  clock.advanceSeconds(60);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.load(), calls.load());
  EXPECT_EQ(twice.load(), 0);
  service.resetForTesting();
}

}  // namespace
}  // namespace vanyx
