// A LAN report through the LAN device service (sub-device lookup over the whole cache, session check, replay
// check) into the DP funnel, at 10,000 cached devices, against the funnel's own write of the same DPs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/anti_replay_service.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "bench/cache_queue.h"

namespace {

constexpr int kDevices = 10000;
constexpr int kReports = 200;

// A gateway with kDevices - 1 cached sub-devices; the last one reports.
void fillCache() {
  auto& core = vanyx::VanyxCoreCacheService::sharedInstance();
  vanyx::bench::drainCacheQueue();
  core.reset();
  auto gateway = std::make_shared<vanyx::VanyxSmartDeviceModel>();
  gateway->setDevId("bench-gw");
  gateway->setPv(2.2);
  core.addDeviceModel(gateway);
  for (int i = 1; i < kDevices; ++i) {
    auto sub = std::make_shared<vanyx::VanyxSmartDeviceModel>();
    sub->setDevId("bench-sub-" + std::to_string(i));
    sub->setParentId("bench-gw");
    sub->setNodeId(std::string("n").append(std::to_string(i)));
    sub->setIsOnline(true);
    core.addDeviceModel(sub);
  }
  vanyx::bench::drainCacheAndMainQueues();
}

double funnelSeconds(int round) {
  auto& funnel = vanyx::VanyxDeviceCacheService::sharedInstance();
  const std::string last = "bench-sub-" + std::to_string(kDevices - 1);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReports; ++i) {
    const vanyx::Value dps{{"1", (round + i) % 2 == 0}};
    funnel.updateDpsFromLAN(last, dps, vanyx::Value{{"1", 1.7e12 + round * kReports + i}});
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "ratio" is the time of a report through the service against the funnel's write alone, in the same run.
void BM_LanSubDeviceReport(benchmark::State& state) {
  fillCache();
  auto service = vanyx::VanyxSocketService::create(vanyx::VanyxSmartSocketChannel::create());
  vanyx::VanyxSocketService::hooks().mqttConnectState = [] { return 2; };
  const std::string cid = std::string("n").append(std::to_string(kDevices - 1));
  double serviceSeconds = 0, baseSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReports; ++i) {
      // "s" 0 is never a replay; "t" grows so that no report is older than the one before.
      service->report("bench-gw", vanyx::Value{{"cid", cid},
                                               {"dps", {{"1", (round + i) % 2 == 0}}},
                                               {"t", 1.7e9 + round * kReports + i},
                                               {"s", 0}});
    }
    serviceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += funnelSeconds(round);
    ++round;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReports);
  state.counters["ratio"] = baseSeconds > 0 ? serviceSeconds / baseSeconds : 0;
  vanyx::VanyxSocketService::hooks() = {};
  vanyx::VanyxCoreCacheService::sharedInstance().reset();
  vanyx::bench::drainCacheQueue();
}
BENCHMARK(BM_LanSubDeviceReport)->Unit(benchmark::kMillisecond);

}  // namespace
