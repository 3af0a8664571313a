// One keyed Security session under concurrent use: DP publishes and short-lived commands from several threads,
// the simulated device streaming reports, and command time-outs firing on the manual clock, all at once.
// Every command reports exactly once. Meant for the ThreadSanitizer run as much as for the assertions.
#include <atomic>
#include <thread>

#include "ble_secret_fixture.h"

namespace vanyx::blesecrettest {
namespace {

class BleSecretSessionThreadsTest : public BleSecretSessionTest {};

TEST_F(BleSecretSessionThreadsTest, PublishesReportsAndTimeOutsRaceOnOneSession) {
  auto link = make(SecurityDeviceProfile{});
  link.device->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");

  constexpr int kThreads = 3;
  constexpr int kEach = 10;
  auto reported = std::make_shared<std::atomic<int>>(0);
  auto doubles = std::make_shared<std::atomic<int>>(0);
  auto once = [reported, doubles] {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    return [reported, doubles, flag] {
      if (flag->exchange(true)) ++*doubles;
      ++*reported;
    };
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto dp = once();
        link.config->publishDpsWithDeviceInfo(link.device, Value{{"1", (i + t) % 2 == 0}}, dp,
                                              [dp](const VanyxError&) { dp(); });
        auto command = once();
        // Short enough that some answers lose the race against the clock.
        link.config->publishCommandWithDeviceInfo(link.device, 7, {static_cast<uint8_t>(i)}, 0.05,
                                                  [command](const Bytes&) { command(); },
                                                  [command](const VanyxError&) { command(); });
      }
    });
  }
  std::atomic<bool> running{true};
  std::thread reporter([&] {
    for (int i = 0; i < 20 && running; ++i) link.peer->sendReport(0x8001, {0x01, 0x01, 0x00, 0x01, 0x01});
  });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    return reported->load() == 2 * kThreads * kEach;
  }));
  running = false;
  reporter.join();
  advance(2.0);
  testbed::drainMainQueue();
  EXPECT_EQ(reported->load(), 2 * kThreads * kEach);
  EXPECT_EQ(doubles->load(), 0);
}

}  // namespace
}  // namespace vanyx::blesecrettest
