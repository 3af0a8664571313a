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
#include "beacon/cloud/b_report_service.h"
#include "beacon/peripheral_manager/b_dp_upload_limit_cache.h"
#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"

namespace vanyx {
namespace {

constexpr int kReportBenchDevices = 100;
constexpr int kReportBenchReports = 10000;

struct ReportBenchWorld {
  VanyxBCloudUpload upload;
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  std::vector<std::shared_ptr<VanyxBReportService>> services;
  VanyxSmartSchemaModelList schemas;

  ReportBenchWorld() {
    registerDeviceModelModule();
    schemas = {VanyxSmartSchemaModel::modelWithJSON(Value{{"id", "1"},
                                                         {"code", "switch"},
                                                         {"mode", "rw"},
                                                         {"type", "obj"},
                                                         {"extContent", R"({"frequency": 60000})"},
                                                         {"property", {{"type", "bool"}}}}),
               VanyxSmartSchemaModel::modelWithJSON(Value{{"id", "2"},
                                                         {"code", "level"},
                                                         {"mode", "rw"},
                                                         {"type", "obj"},
                                                         {"property", {{"type", "value"}, {"min", 0}, {"max", 100000}}}})};
    for (int d = 0; d < kReportBenchDevices; ++d) {
      auto device = std::make_shared<VanyxSmartDeviceModel>();
      device->setDevId("bench-beacon-" + std::to_string(d));
      device->setDeviceType(13);
      device->setSchemaArray(schemas);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(device);
      ids.push_back(device->devId());
      devices.push_back(device);
    }
    bench::drainCacheQueue();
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
      const size_t d = static_cast<size_t>(i % kReportBenchDevices);
      const Value dps{{"1", (i / kReportBenchDevices + round) % 2 == 0}, {"2", i}};
      benchmark::DoNotOptimize(world.services[d]->dpsToReport(dps, *world.devices[d]));
      world.services[d]->reportBeaconLocalDps(dps, world.ids[d], std::to_string(++time), kVanyxBReportModeLocal, false);
    }
    bench::drainCacheAndMainQueues();
    pathSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    const auto f0 = Clock::now();
    for (int i = 0; i < kReportBenchReports; ++i) {
      const size_t d = static_cast<size_t>(i % kReportBenchDevices);
      const Value dps{{"1", (i / kReportBenchDevices + round) % 2 == 0}, {"2", i}};
      benchmark::DoNotOptimize(VanyxDpFilterService::filter(dps, world.ids[d], world.schemas, false));
    }
    filterSeconds += std::chrono::duration<double>(Clock::now() - f0).count();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReportBenchReports);
  state.counters["ratio"] = filterSeconds > 0 ? pathSeconds / filterSeconds : 0;
  state.counters["us_per_report"] =
      pathSeconds * 1e6 / (static_cast<double>(state.iterations()) * kReportBenchReports);
}
BENCHMARK(BM_BeaconReportPath10000Reports)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
