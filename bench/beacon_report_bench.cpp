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

  explicit ReportBenchWorld(int devices)
      : bench::ReportBenchDevices("bench-beacon-" + std::to_string(devices) + "-", 13, 0, devices) {
    for (const auto& id : ids) services.push_back(upload.createReportWithDevId(id));
  }
};

ReportBenchWorld& beaconReportBenchWorld(int devices) {
  static std::map<int, std::unique_ptr<ReportBenchWorld>> worlds;
  auto& made = worlds[devices];
  if (!made) made = std::make_unique<ReportBenchWorld>(devices);
  return *made;
}

// One round of the world's 10,000 reports, drained; answers its seconds.
double beaconReportBenchRound(ReportBenchWorld& world, int round, int64_t& time) {
  const size_t devices = world.ids.size();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReportBenchReports; ++i) {
    const size_t d = bench::reportBenchDevice(i, devices);
    const Value dps = bench::reportBenchDps(i, round, devices);
    benchmark::DoNotOptimize(world.services[d]->dpsToReport(dps, *world.devices[d]));
    world.services[d]->reportBeaconLocalDps(dps, world.ids[d], std::to_string(++time), kVanyxBReportModeLocal, false);
  }
  bench::drainCacheAndMainQueues();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BeaconReportPath10000Reports(benchmark::State& state) {
  ReportBenchWorld& world = beaconReportBenchWorld(static_cast<int>(state.range(0)));
  bench::drainCacheAndMainQueues();
  VanyxBeaconDpUploadLimitCache().resetForTesting();
  double pathSeconds = 0, filterSeconds = 0;
  int64_t time = 1700000000;
  int round = 0;
  for (auto _ : state) {
    ++round;
    pathSeconds += beaconReportBenchRound(world, round, time);
    state.PauseTiming();
    filterSeconds += bench::filterAloneSeconds(world, round);
    state.ResumeTiming();
  }
  bench::setReportBenchCounters(state, pathSeconds, filterSeconds, world);
}
BENCHMARK(BM_BeaconReportPath10000Reports)->Apply(bench::reportBenchDeviceCounts)->Unit(benchmark::kMillisecond);

// The per-report cost at 10,000 devices against that at 1,000, their rounds taken in turn so that both see
// the same load of the machine ("ratio_10k_to_1k"; flat is 1).
void BM_BeaconReportPathTenThousandAgainstOneThousand(benchmark::State& state) {
  ReportBenchWorld& small = beaconReportBenchWorld(1000);
  ReportBenchWorld& large = beaconReportBenchWorld(10000);
  bench::drainCacheAndMainQueues();
  double smallSeconds = 0, largeSeconds = 0;
  int64_t time = 1800000000;
  int round = 0;
  for (auto _ : state) {
    ++round;
    smallSeconds += beaconReportBenchRound(small, round, time);
    largeSeconds += beaconReportBenchRound(large, round, time);
  }
  const double reports = static_cast<double>(state.iterations()) * kReportBenchReports;
  state.counters["us_per_report_1k"] = smallSeconds * 1e6 / reports;
  state.counters["us_per_report_10k"] = largeSeconds * 1e6 / reports;
  state.counters["ratio_10k_to_1k"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK(BM_BeaconReportPathTenThousandAgainstOneThousand)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vanyx
