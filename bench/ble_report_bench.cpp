// The BLE DP report path for 10,000 reports over 100, 1,000 and 10,000 cached devices, as a report takes it:
// each report queued on its device's own queue on the shared workers (as a session's notify queue hands on
// the DPs it read), then the manager's check and its report service for the device id, the app's local-data
// filter, the schema filter with the raw restore, the per-DP upload limit under its process-wide lock and
// the append to the device's 3 s batch (on the main queue; the manual clock keeps the batches from being
// sent), against the schema filter alone on the same DPs ("ratio" = report path / filter alone). And the
// upload limit with 10,000 recorded DPs (100 devices of 100 DPs) against a plain map look-up of the same keys
// ("ratio" = limit / look-up). Both measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "ble/manager/smart_ble_manager.h"
#include "ble/report/ble_report_service.h"
#include "ble/report/dp_upload_limit.h"
#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "report_bench_world.h"
#include "foundation/clock.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {
namespace {

using bench::kReportBenchDevices;
using bench::kReportBenchReports;
constexpr int kBleReportBenchDpsPerDevice = 100;

class BleReportBenchPath : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override { return VanyxNetworkPath{VanyxNetworkPath::Kind::WiFi, {}}; }
};

struct BleReportBenchWorld : bench::ReportBenchDevices {
  // Each device's queue on the shared workers, where its session reads a notification's DPs and reports them.
  std::vector<std::shared_ptr<DispatchQueue>> deviceQueues;

  explicit BleReportBenchWorld(int devices)
      : bench::ReportBenchDevices("bench-ble-report-" + std::to_string(devices) + "-", 1, 1024, devices) {
    VanyxNetworkStatusListener::sharedInstance().setSource(std::make_shared<BleReportBenchPath>());
    for (const auto& id : ids) deviceQueues.push_back(DispatchQueue::createOnSharedWorkers("bench.ble.notify." + id));
  }
};

// Counts the reports still on their devices' queues.
struct BleReportBenchPending {
  std::mutex mutex;
  std::condition_variable done;
  int left = 0;

  void finishOne() {
    std::lock_guard lock(mutex);
    if (--left == 0) done.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return left == 0; });
  }
};

BleReportBenchWorld& bleReportBenchWorld(int devices) {
  static std::map<int, std::unique_ptr<BleReportBenchWorld>> worlds;
  auto& made = worlds[devices];
  if (!made) made = std::make_unique<BleReportBenchWorld>(devices);
  return *made;
}

// One round of the world's 10,000 reports, drained; answers its seconds. The batches stay (see below).
double bleReportBenchRound(BleReportBenchWorld& world, int round, int64_t& time) {
  const size_t devices = world.ids.size();
  BleReportBenchPending pending;
  pending.left = kReportBenchReports;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReportBenchReports; ++i) {
    const size_t d = bench::reportBenchDevice(i, devices);
    world.deviceQueues[d]->async([&world, &pending, d, dps = bench::reportBenchDps(i, round, devices),
                                  dpsTime = std::to_string(++time)] {
      VanyxSmartBLEManager::sharedInstance().reportDps(dps, world.ids[d], dpsTime, kVanyxBLEReportModeCloud,
                                                       kVanyxBLEReportTypeOrdinary);
      pending.finishOne();
    });
  }
  pending.wait();
  bench::drainCacheAndMainQueues();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Empties the batches a round left.
void bleReportBenchClear(BleReportBenchWorld& world) {
  const auto services = VanyxSmartBLEManager::sharedInstance().reportServiceDic();
  for (const auto& id : world.ids) {
    if (auto it = services.find(id); it != services.end()) it->second->resetForTesting();
  }
}

void BM_BleReportPath10000Reports(benchmark::State& state) {
  ManualClock manual;  // the batch timers never fire: the batches only grow
  BleReportBenchWorld& world = bleReportBenchWorld(static_cast<int>(state.range(0)));
  bench::drainCacheAndMainQueues();
  double pathSeconds = 0, filterSeconds = 0;
  int64_t time = 1700000000;
  int round = 0;
  for (auto _ : state) {
    ++round;
    pathSeconds += bleReportBenchRound(world, round, time);
    state.PauseTiming();
    bleReportBenchClear(world);
    filterSeconds += bench::filterAloneSeconds(world, round);
    state.ResumeTiming();
  }
  bench::setReportBenchCounters(state, pathSeconds, filterSeconds, world);
}
BENCHMARK(BM_BleReportPath10000Reports)->Apply(bench::reportBenchDeviceCounts)->Unit(benchmark::kMillisecond);

// The per-report cost at 10,000 devices against that at 1,000, their rounds taken in turn so that both see
// the same load of the machine ("ratio_10k_to_1k"; flat is 1).
void BM_BleReportPathTenThousandAgainstOneThousand(benchmark::State& state) {
  ManualClock manual;
  BleReportBenchWorld& small = bleReportBenchWorld(1000);
  BleReportBenchWorld& large = bleReportBenchWorld(10000);
  bench::drainCacheAndMainQueues();
  double smallSeconds = 0, largeSeconds = 0;
  int64_t time = 1800000000;
  int round = 0;
  for (auto _ : state) {
    ++round;
    smallSeconds += bleReportBenchRound(small, round, time);
    bleReportBenchClear(small);
    largeSeconds += bleReportBenchRound(large, round, time);
    bleReportBenchClear(large);
  }
  const double reports = static_cast<double>(state.iterations()) * kReportBenchReports;
  state.counters["us_per_report_1k"] = smallSeconds * 1e6 / reports;
  state.counters["us_per_report_10k"] = largeSeconds * 1e6 / reports;
  state.counters["ratio_10k_to_1k"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK(BM_BleReportPathTenThousandAgainstOneThousand)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BleUploadLimit10000RecordedDps(benchmark::State& state) {
  // Every DP limited, so each pass reads and writes its record.
  VanyxSmartSchemaModelList schemas;
  for (int p = 0; p < kBleReportBenchDpsPerDevice; ++p) {
    schemas.push_back(VanyxSmartSchemaModel::modelWithJSON(Value{{"id", std::to_string(p)},
                                                                 {"code", "dp" + std::to_string(p)},
                                                                 {"mode", "rw"},
                                                                 {"type", "obj"},
                                                                 {"extContent", R"({"frequency": 1000})"},
                                                                 {"property", {{"type", "value"}}}}));
  }
  std::vector<std::string> devices, dpIds;
  for (int d = 0; d < kReportBenchDevices; ++d) devices.push_back("bench-limit-" + std::to_string(d));
  for (int p = 0; p < kBleReportBenchDpsPerDevice; ++p) dpIds.push_back(std::to_string(p));
  std::map<std::string, std::map<std::string, Value>> plain;
  double now = 1.0e12;
  for (const auto& devId : devices) {
    for (const auto& dpId : dpIds) {
      VanyxBleDpUploadLimitCacheForDevice(devId, [&](Value& record) {
        vanyxDpsPassingUploadLimit(Value{{dpId, 1}}, schemas, record, now);
      });
      plain[devId][dpId] = Value{{"dpValue", 1}, {"dpTime", now}};
    }
  }
  using Clock = std::chrono::steady_clock;
  double limitSeconds = 0, lookupSeconds = 0;
  for (auto _ : state) {
    now += 10.0;  // within the frequency: the unchanged values are held back
    const auto t0 = Clock::now();
    for (const auto& devId : devices) {
      for (const auto& dpId : dpIds) {
        VanyxBleDpUploadLimitCacheForDevice(devId, [&](Value& record) {
          benchmark::DoNotOptimize(vanyxDpsPassingUploadLimit(Value{{dpId, 1}}, schemas, record, now));
        });
      }
    }
    limitSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    const auto l0 = Clock::now();
    for (const auto& devId : devices) {
      for (const auto& dpId : dpIds) {
        const Value dps{{dpId, 1}};
        auto device = plain.find(devId);
        benchmark::DoNotOptimize(device->second.find(dpId));
        benchmark::DoNotOptimize(dps);
      }
    }
    lookupSeconds += std::chrono::duration<double>(Clock::now() - l0).count();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReportBenchDevices * kBleReportBenchDpsPerDevice);
  state.counters["ratio"] = lookupSeconds > 0 ? limitSeconds / lookupSeconds : 0;
}
BENCHMARK(BM_BleUploadLimit10000RecordedDps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
