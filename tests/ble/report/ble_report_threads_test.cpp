// Reports of two devices from their own threads while the offline cache stores and replays and the batch
// timers run: every report reaches the cloud once, whatever the interleaving.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ble_report_fixture.h"
#include "foundation/dispatch.h"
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

// A home of many more reporting devices than shared workers: each device's beacon reports run on its own
// serial queue in the order they were made (their completions reach the main queue in that order), and the
// services start no thread of their own.
TEST_F(BleReportServiceThreadsTest, ManyDevicesKeepTheirReportOrderOnAFixedSetOfThreads) {
  constexpr int kDevices = 400;
  constexpr int kReportsEach = 12;
  const uint64_t threadsBefore = DispatchQueue::threadsStarted();
  std::vector<std::shared_ptr<VanyxBLEReportService>> services;
  for (int i = 0; i < kDevices; ++i) {
    services.push_back(VanyxBLEReportService::initWithDevId("many-" + std::to_string(i)));
  }
  std::vector<std::vector<int>> completed(kDevices);  // written on the main queue
  std::atomic<int> remaining{kDevices * kReportsEach};
  // Two producers report for every device, interleaved; each device's reports come from one of them.
  auto produce = [&](int half) {
    for (int n = 0; n < kReportsEach; ++n) {
      for (int d = half; d < kDevices; d += 2) {
        // The devices are not cached: each report stops before the cloud and only completes.
        services[d]->reportBeaconCloudDps(Value{{"1", n % 2 == 0}}, std::string("1700003000"), 0, std::to_string(n),
                                          [&completed, &remaining, d, n] {
                                            completed[d].push_back(n);
                                            --remaining;
                                          });
      }
    }
  };
  std::thread even(produce, 0);
  std::thread odd(produce, 1);
  even.join();
  odd.join();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return remaining.load() == 0;
  }, std::chrono::seconds(30)));
  for (int d = 0; d < kDevices; ++d) {
    ASSERT_EQ(completed[d].size(), static_cast<size_t>(kReportsEach)) << d;
    for (int n = 0; n < kReportsEach; ++n) ASSERT_EQ(completed[d][n], n) << "device " << d;
  }
  // The shared workers, and helpers for workers whose tasks wait (other parts of the SDK may have such
  // tasks meanwhile): a bound that does not grow with the devices, where a thread per device made 400.
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, 2 * DispatchQueue::sharedWorkerCount())
      << "no thread per device";
  EXPECT_TRUE(reports.calls(kSingle).empty());
}

}  // namespace
}  // namespace vanyx::blemanagertest
