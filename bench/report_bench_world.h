// What the DP report benchmarks share: cached devices (100, 1,000 or 10,000) with a limited switch and a
// level, the DPs of report i in round r, the schema filter alone timed on the same DPs (the baseline), and
// the counters, with the threads the worlds' report services started.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/dispatch.h"

namespace vanyx::bench {

constexpr int kReportBenchDevices = 100;
constexpr int kReportBenchReports = 10000;

struct ReportBenchDevices {
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  VanyxSmartSchemaModelList schemas;

  uint64_t threadsAtStart = DispatchQueue::threadsStarted();  // before the world was made

  ReportBenchDevices(const std::string& idPrefix, int deviceType, uint64_t capability,
                     int deviceCount = kReportBenchDevices) {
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
    for (int d = 0; d < deviceCount; ++d) {
      auto device = std::make_shared<VanyxSmartDeviceModel>();
      device->setDevId(idPrefix + std::to_string(d));
      device->setDeviceType(deviceType);
      if (capability != 0) device->setCapability(capability);
      device->setSchemaArray(schemas);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(device);
      ids.push_back(device->devId());
      devices.push_back(device);
    }
    drainCacheQueue();
  }
};

// Report i of round r goes to device i % (devices); the switch flips every round, the level always changes.
inline size_t reportBenchDevice(int i, size_t devices) { return static_cast<size_t>(i) % devices; }
inline Value reportBenchDps(int i, int round, size_t devices) {
  return Value{{"1", (static_cast<size_t>(i) / devices + static_cast<size_t>(round)) % 2 == 0}, {"2", i}};
}

// The baseline: the schema filter alone over the round's reports.
inline double filterAloneSeconds(const ReportBenchDevices& world, int round) {
  const size_t devices = world.ids.size();
  const auto f0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReportBenchReports; ++i) {
    const size_t d = reportBenchDevice(i, devices);
    benchmark::DoNotOptimize(
        VanyxDpFilterService::filter(reportBenchDps(i, round, devices), world.ids[d], world.schemas, false));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
}

// The threads the process has now (Linux), 0 when it cannot tell.
inline double processThreads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      double threads = 0;
      status >> threads;
      return threads;
    }
  }
  return 0;
}

inline void setReportBenchCounters(benchmark::State& state, double pathSeconds, double filterSeconds,
                                   const ReportBenchDevices& world) {
  state.SetItemsProcessed(state.iterations() * kReportBenchReports);
  state.counters["ratio"] = filterSeconds > 0 ? pathSeconds / filterSeconds : 0;
  state.counters["us_per_report"] =
      pathSeconds * 1e6 / (static_cast<double>(state.iterations()) * kReportBenchReports);
  state.counters["devices"] = static_cast<double>(world.ids.size());
  // Threads the dispatch layer started since the world's devices and report services were made (and ran),
  // and the process's threads now: neither follows the number of devices.
  state.counters["threads_started"] = static_cast<double>(DispatchQueue::threadsStarted() - world.threadsAtStart);
  state.counters["process_threads"] = processThreads();
}

// Runs the benchmark at 100, 1,000 and 10,000 cached devices.
inline void reportBenchDeviceCounts(benchmark::internal::Benchmark* bench) {
  bench->Arg(100)->Arg(1000)->Arg(10000);
}

}  // namespace vanyx::bench
