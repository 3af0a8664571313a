// The beacon report path for 10,000 reports over 100 cached devices: the schema filter with raw DPs kept,
// the per-DP upload limit decided under its lock, and the local update through the device cache (its
// writes and announcements drained), against the schema filter alone on the same DPs, measured in the same
// run ("ratio" = report path / filter alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/b_dp_upload_limit_cache.h"
#include "beacon/cloud/b_report_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "report_bench_world.h"

namespace vanyx {
namespace {

using bench::kReportBenchReports;

struct ReportBenchWorld : bench::ReportBenchDevices {
  VanyxBCloudUpload upload;
  std::vector<std::shared_ptr<VanyxBReportService>> services;

  ReportBenchWorld() : bench::ReportBenchDevices("bench-beacon-", 13, 0) {
    for (const auto& id : ids) services.push_back(upload.createReportWithDevId(id));
  }
};

void BM_BeaconReportPath10000Reports(benchmark::State& state) {
  static ReportBenchWorld world;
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
      const size_t d = bench::reportBenchDevice(i);
      const Value dps = bench::reportBenchDps(i, round);
      benchmark::DoNotOptimize(world.services[d]->dpsToReport(dps, *world.devices[d]));
      world.services[d]->reportBeaconLocalDps(dps, world.ids[d], std::to_string(++time), kVanyxBReportModeLocal, false);
    }
    bench::drainCacheAndMainQueues();
    pathSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    filterSeconds += bench::filterAloneSeconds(world, round);
    state.ResumeTiming();
  }
  bench::setReportBenchCounters(state, pathSeconds, filterSeconds);
}
BENCHMARK(BM_BeaconReportPath10000Reports)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
