// What the DP report benchmarks share: 100 cached devices with a limited switch and a level, the DPs of
// report i in round r, the schema filter alone timed on the same DPs (the baseline), and the counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"

namespace vanyx::bench {

constexpr int kReportBenchDevices = 100;
constexpr int kReportBenchReports = 10000;

struct ReportBenchDevices {
  std::vector<std::string> ids;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  VanyxSmartSchemaModelList schemas;

  ReportBenchDevices(const std::string& idPrefix, int deviceType, uint64_t capability) {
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

// Report i of round r goes to device i % 100; the switch flips every round, the level always changes.
inline size_t reportBenchDevice(int i) { return static_cast<size_t>(i % kReportBenchDevices); }
inline Value reportBenchDps(int i, int round) {
  return Value{{"1", (i / kReportBenchDevices + round) % 2 == 0}, {"2", i}};
}

// The baseline: the schema filter alone over the round's reports.
inline double filterAloneSeconds(const ReportBenchDevices& world, int round) {
  const auto f0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReportBenchReports; ++i) {
    const size_t d = reportBenchDevice(i);
    benchmark::DoNotOptimize(VanyxDpFilterService::filter(reportBenchDps(i, round), world.ids[d], world.schemas, false));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
}

inline void setReportBenchCounters(benchmark::State& state, double pathSeconds, double filterSeconds) {
  state.SetItemsProcessed(state.iterations() * kReportBenchReports);
  state.counters["ratio"] = filterSeconds > 0 ? pathSeconds / filterSeconds : 0;
  state.counters["us_per_report"] =
      pathSeconds * 1e6 / (static_cast<double>(state.iterations()) * kReportBenchReports);
}

}  // namespace vanyx::bench
