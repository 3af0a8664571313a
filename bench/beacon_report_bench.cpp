// The beacon report path for 10,000 reports over 100, 1,000 and 10,000 cached devices (a report service
// each): the schema filter with raw DPs kept,
// the per-DP upload limit decided under its lock, and the local update through the device cache (its
// writes and announcements drained), against the schema filter alone on the same DPs, measured in the same
// run ("ratio" = report path / filter alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/b_report_service.h"
#include "beacon/peripheral_manager/b_dp_upload_limit_cache.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "report_bench_world.h"

namespace vanyx {
namespace {

using bench::kReportBenchReports;

struct ReportBenchWorld : bench::ReportBenchDevices {
  VanyxBCloudUpload upload;
  std::vector<std::shared_ptr<VanyxBReportService>> services;

  explicit ReportBenchWorld(int devices)
      : bench::ReportBenchDevices("bench-beacon-" + std::to_string(devices) + "-", 13, 0, devices) {
    for (const auto& id : ids) services.push_back(upload.createReportWithDevId(id));
  }
};

void BM_BeaconReportPath10000Reports(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<ReportBenchWorld>> worlds;
  auto& made = worlds[state.range(0)];
  if (!made) made = std::make_unique<ReportBenchWorld>(static_cast<int>(state.range(0)));
  ReportBenchWorld& world = *made;
  const size_t devices = world.ids.size();
  bench::drainCacheAndMainQueues();
  VanyxBeaconDpUploadLimitCache().resetForTesting();
  using Clock = std::chrono::steady_clock;
  double pathSeconds = 0, filterSeconds = 0;
  int64_t time = 1700000000;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const auto t0 = Clock::now();
    for (int i = 0; i < kReportBenchReports; ++i) {
      const size_t d = bench::reportBenchDevice(i, devices);
      const Value dps = bench::reportBenchDps(i, round, devices);
      benchmark::DoNotOptimize(world.services[d]->dpsToReport(dps, *world.devices[d]));
      world.services[d]->reportBeaconLocalDps(dps, world.ids[d], std::to_string(++time), kVanyxBReportModeLocal, false);
    }
    bench::drainCacheAndMainQueues();
    pathSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    filterSeconds += bench::filterAloneSeconds(world, round);
    state.ResumeTiming();
  }
  bench::setReportBenchCounters(state, pathSeconds, filterSeconds, world);
}
BENCHMARK(BM_BeaconReportPath10000Reports)->Apply(bench::reportBenchDeviceCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
