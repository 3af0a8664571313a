// Reports of two devices from their own threads while the offline cache stores and replays and the batch
// timers run: every report reaches the cloud once, whatever the interleaving.
#include <atomic>
#include <set>
#include <thread>

#include "ble_report_fixture.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx::blemanagertest {
namespace {

class BleReportServiceThreadsTest : public BleReportTest {};

TEST_F(BleReportServiceThreadsTest, TwoDevicesReportWhileTheCacheStoresAndReplays) {
  reportDevice("thr1");
  reportDevice("thr2");
  constexpr int kReports = 40;
  constexpr int kStores = 30;
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  std::atomic<bool> go{false};
  auto reporter = [&](const std::string& devId) {
    while (!go.load()) std::this_thread::yield();
    // DP 1 has no upload limit: every report is due.
    for (int i = 0; i < kReports; ++i) manager().reportDps(Value{{"1", i % 2 == 0}}, devId, std::to_string(1700001000 + i), 6, 0);
  };
  std::thread one(reporter, "thr1");
  std::thread two(reporter, "thr2");
  std::thread storer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kStores; ++i) {
      cache->restoreDataWithDevId("thr-offline", Value{{"2", i}}, std::to_string(1700002000 + i));
      if (i % 10 == 0) cache->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt);
    }
  });
  go = true;
  for (int i = 0; i < 20; ++i) moveClock(0.5);
  one.join();
  two.join();
  storer.join();
  // Everything collected goes out; the replay runs until the store is empty.
  auto entries = [&](const std::string& devId) {
    size_t count = 0;
    for (const auto& call : reports.calls(kBatch)) {
      if (call.postData.value("devId", "") == devId) count += call.postData["batchDps"].size();
    }
    return count;
  };
  ASSERT_TRUE(testbed::waitUntil([&] {
    moveClock(1.0);
    if (entries("thr-offline") < static_cast<size_t>(kStores)) cache->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt);
    return entries("thr1") == kReports && entries("thr2") == kReports && entries("thr-offline") >= static_cast<size_t>(kStores);
  }, std::chrono::seconds(60)));
  waitForCloud();
  moveClock(VanyxBLEDPDataCache::kAnswerSeconds);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache->isReplaying(0); }));
  EXPECT_EQ(entries("thr1"), static_cast<size_t>(kReports)) << "no report sent twice";
  EXPECT_EQ(entries("thr2"), static_cast<size_t>(kReports));
  EXPECT_TRUE(stored(0).value("thr-offline", Value::array()).empty());
}

}  // namespace
}  // namespace vanyx::blemanagertest
