// The voice token requests under concurrency: requests from app threads and the store's operations race the
// device's token reports and replies (on the session's threads) and the deadlines (on the main queue); every
// request ends exactly once.
#include <thread>

#include "ble_voice_fixture.h"

namespace vanyx::blevoicetest {
namespace {

class BleVoiceThreadsTest : public BleVoiceTest {};

TEST_F(BleVoiceThreadsTest, RequestsReportsAndDeadlinesEndEveryRequestOnce) {
  auto link = voiceLink();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  voice->setTokenReply(0, voiceTestDigest());
  constexpr int kPerThread = 6;
  std::atomic<int> ended{0};
  std::vector<std::thread> apps;
  for (int t = 0; t < 2; ++t) {
    apps.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        manager.getAudioVoiceAuthorizationToken(
            static_cast<uint64_t>((i + t) % 2), keys.devId,
            [&](const std::shared_ptr<VanyxBLEAudioVoiceTokenModel>&) { ++ended; }, [&](const VanyxError&) { ++ended; });
        // The store's own operations from the app's side meanwhile.
        manager.sendAlexaSuccessWithDeviceId("other-device", "x");
        (void)manager.getTokenWithDeviceId("other-device");
      }
    });
  }
  std::thread reports([&] {
    for (int i = 0; i < 3; ++i) voice->sendTokenReport(0, "report-" + std::to_string(i), 20);
  });
  for (auto& a : apps) a.join();
  reports.join();
  ASSERT_TRUE(pacedUntil([&] { return voice->tokenRequests().size() == 2 * kPerThread; }));
  advance(kVanyxBLEVoiceTokenTimeout + 2);
  ASSERT_TRUE(pacedUntil([&] { return ended.load() == 2 * kPerThread; }));
  advance(kVanyxBLEVoiceTokenTimeout);
  EXPECT_EQ(ended.load(), 2 * kPerThread);
  EXPECT_FALSE(manager.getTokenWithDeviceId(keys.devId));
}

}  // namespace
}  // namespace vanyx::blevoicetest
