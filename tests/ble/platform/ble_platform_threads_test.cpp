// Connects and disconnects from several threads while adverts and link events arrive: every request is
// answered at most once (disconnects exactly once) and nothing races (run under ThreadSanitizer too).
#include <atomic>
#include <thread>

#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

// Puts one agent under load from four threads, each connecting and disconnecting a peripheral of
// its own, while a fifth thread moves the clock and sends notifications and a second scan keeps
// running. Answers are tallied in shared atomic counters, which are read only after all threads
// are joined and the queued work has settled.
class BlePlatformThreadsTest : public BlePlatformTest {};

TEST_F(BlePlatformThreadsTest, ConnectsAndDisconnectsFromSeveralThreadsWhileEventsArrive) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  auto scanner = agent();
  auto session = agent();
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> sims;
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> peripherals;
  for (int i = 0; i < kThreads; ++i) {
    sims.push_back(device("dev" + std::to_string(i)));
    peripherals.push_back(discovered(scanner, *sims.back()));
    ASSERT_TRUE(peripherals.back());
  }
  // The filter accepts every advert, so scan results keep arriving while the threads work.
  scanner->discoverWithScanFilter([](const BleAdvertisementData&, int) { return true; }, [](const auto&, const auto&) {});

  struct Counts {
    std::atomic<int> connectAnswers{0};
    std::atomic<int> connectTwice{0};
    std::atomic<int> disconnectAnswers{0};
    std::atomic<int> disconnectTwice{0};
  };
  auto counts = std::make_shared<Counts>();
  // Each call makes a fresh flag for one request. exchange() returns the previous value, so only a
  // second call of the same callback counts as a repeat.
  auto once = [](std::atomic<int>& answers, std::atomic<int>& twice) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [&answers, &twice, called](const auto&, const auto&) {
      if (called->exchange(true)) ++twice;
      ++answers;
    };
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The disconnect follows without waiting for the connect's answer, so it may overtake a
        // connect still in progress.
        session->connectPeripheral(peripherals[t], "2b11", "fd50", -1,
                                   once(counts->connectAnswers, counts->connectTwice));
        if (round % 3 == 0) std::this_thread::yield();
        session->disconnectPeripheral(peripherals[t], once(counts->disconnectAnswers, counts->disconnectTwice), -1);
      }
    });
  }
  std::thread radio([&] {
    for (int i = 0; i < 10; ++i) {
      clock.advanceSeconds(0.1);
      sims[i % kThreads]->notify(kFd50, kNotifyUuid, {0x01});
    }
  });
  for (auto& thread : threads) thread.join();
  radio.join();
  settle();
  scanner->stopDiscovering();
  settle();
  EXPECT_EQ(counts->connectTwice.load(), 0);
  EXPECT_EQ(counts->disconnectTwice.load(), 0);
  EXPECT_EQ(counts->disconnectAnswers.load(), kThreads * kRounds);
  // An upper bound only: of the 80 connects, those cut short by their disconnect may go
  // unanswered, whereas all 80 disconnects must answer.
  EXPECT_LE(counts->connectAnswers.load(), kThreads * kRounds);
  // Every peripheral ends disconnected and out of the central's session lists.
  for (const auto& p : peripherals) EXPECT_FALSE(p->isConnected());
  EXPECT_TRUE(session->cManager()->connectedPeripherals().empty());
}

}  // namespace
}  // namespace vanyx::bleplatformtest
