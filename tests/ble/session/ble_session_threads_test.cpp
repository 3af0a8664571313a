// One session under concurrent use: publishes from several threads, notifications streaming into its packet
// layer, answers taken by a dispatcher thread and time-outs firing on the manual clock, all at once. Every
// command reports exactly once. Meant for the ThreadSanitizer run as much as for the assertions.
#include <atomic>
#include <thread>

#include "ble/frame/secret_new_cryptology.h"
#include "ble/session/base_new_config.h"
#include "ble_link_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blelinktest {
namespace {

TEST_F(BleLinkTest, ConcurrentPublishesNotificationsAndTimeOutsReportEachCommandOnce) {
  auto link = open(5, kBlePropertyWriteWithoutResponse, [](VanyxBLEDeviceFields& f) { f.bondState = true; });
  auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(link.config);
  ASSERT_TRUE(config);
  std::dynamic_pointer_cast<VanyxBLESecretNewCryptology>(config->cryptologyManager())
      ->setSessionKey(std::string(32, '5'));

  constexpr int kThreads = 4;
  constexpr int kCommandsEach = 25;
  std::atomic<int> reported{0};
  std::atomic<int> doubleReports{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < kThreads; ++t) {
    publishers.emplace_back([&, t] {
      for (int i = 0; i < kCommandsEach; ++i) {
        auto once = std::make_shared<std::atomic<bool>>(false);
        auto report = [&, once] {
          if (once->exchange(true)) ++doubleReports;
          ++reported;
        };
        config->publishCommandWithDeviceInfo(
            link.device, 7 + t % 2, {static_cast<uint8_t>(i)}, 1.0, [report](const Bytes&) { report(); },
            [report](const VanyxError&) { report(); });
      }
    });
  }
  std::atomic<bool> running{true};
  std::thread dispatcher([&] {
    while (running) {
      for (uint64_t type : {7u, 8u}) VanyxBLEBaseNewConfig::successHandler(config->getCMDTokenWithType(type), {0});
      std::this_thread::yield();
    }
  });
  std::thread notifier([&] {
    for (int i = 0; i < 50 && running; ++i) link.peer->notifyFrame({0x00, 0x05, 0x40, 0x01, 0x02, 0x03, 0x04, 0x05});
  });
  for (auto& publisher : publishers) publisher.join();
  EXPECT_TRUE(testbed::waitUntil([&] {
    advance(0.5);
    testbed::drainMainQueue();
    return reported.load() == kThreads * kCommandsEach;
  }));
  running = false;
  dispatcher.join();
  notifier.join();
  advance(5.0);
  testbed::drainMainQueue();
  EXPECT_EQ(reported.load(), kThreads * kCommandsEach);
  EXPECT_EQ(doubleReports.load(), 0);
}

}  // namespace
}  // namespace vanyx::blelinktest
