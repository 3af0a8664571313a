// The device caches at 10,000 cached devices: a device look-up by id and the isOnline answer, each against a
// plain std::unordered_map look-up of the same id, and one DP report through the write funnel (schema filter,
// time correction, write, announcement) against the same DPs merged into an unordered_map of id to DP
// dictionary, each measured in the same run ("ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/dp/dp_filter_service.h"

namespace {

constexpr int kDevices = 10000;

struct World {
  vanyx::VanyxCoreCacheService cache;
  std::unordered_map<std::string, vanyx::VanyxDeviceModelPtr> baseline;
  std::vector<std::string> ids;

  World() {
    vanyx::registerDeviceModelModule();
    vanyx::VanyxSmartSchemaModelList schema = {vanyx::VanyxSmartSchemaModel::modelWithJSON(
        vanyx::Value{{"id", "1"}, {"code", "switch"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}})};
    for (int i = 0; i < kDevices; ++i) {
      auto model = std::make_shared<vanyx::VanyxSmartDeviceModel>();
      model->setDevId("vxbench" + std::to_string(i));
      model->setIsOnline(i % 2 == 0);
      model->setSchemaArray(schema);
      model->setDps(vanyx::Value{{"1", false}});
      model->setDpsTime(vanyx::Value::object());
      cache.addDeviceModel(model);  // no cache queue: stored at once
      baseline[model->devId()] = model;
      ids.push_back(model->devId());
    }
  }
};

World& world() {
  static World w;
  return w;
}

// Seconds for one plain map look-up of each id.
double baselineSeconds() {
  auto& w = world();
  auto start = std::chrono::steady_clock::now();
  for (const auto& id : w.ids) benchmark::DoNotOptimize(w.baseline.find(id)->second.get());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Op>
void runAgainstBaseline(benchmark::State& state, Op op) {
  auto& w = world();
  double opSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& id : w.ids) op(id);
    opSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += baselineSeconds();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.counters["ratio"] = baseSeconds > 0 ? opSeconds / baseSeconds : 0;
}

void BM_CacheLookupById(benchmark::State& state) {
  runAgainstBaseline(state, [](const std::string& id) {
    benchmark::DoNotOptimize(world().cache.getDeviceInfoWithDevId(id).get());
  });
}
BENCHMARK(BM_CacheLookupById)->Unit(benchmark::kMillisecond);

void BM_IsOnline(benchmark::State& state) {
  runAgainstBaseline(state, [](const std::string& id) {
    benchmark::DoNotOptimize(world().cache.getDeviceInfoWithDevId(id)->isOnline());
  });
}
BENCHMARK(BM_IsOnline)->Unit(benchmark::kMillisecond);

void BM_DpReportThroughTheFunnel(benchmark::State& state) {
  static vanyx::VanyxDeviceDpsCacheHelper memory(true);
  static vanyx::VanyxDeviceCacheService funnel(world().cache, memory);
  memory.clearAll();  // times remembered by an earlier run would turn these reports into corrections
  // The baseline a careful client would write for the same report: the device found in an unordered_map of
  // id to DP dictionary and the reported DPs merged into it (a look-up alone never updates the device).
  std::unordered_map<std::string, vanyx::Value> dpsById;
  for (const auto& id : world().ids) dpsById[id] = vanyx::Value{{"1", false}};
  double time = 1700000000000;
  double funnelSeconds = 0, mapSeconds = 0;
  bool value = false;
  for (auto _ : state) {
    value = !value;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& id : world().ids) {
      funnel.updateDpsFromCloud(id, vanyx::Value{{"1", value}}, vanyx::Value{{"1", time += 1}});
    }
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    auto m0 = std::chrono::steady_clock::now();
    for (const auto& id : world().ids) {
      const vanyx::Value dps{{"1", value}};
      const vanyx::Value dpsTime{{"1", time += 1}};
      dpsById.find(id)->second.update(dps);
      benchmark::DoNotOptimize(dpsTime);
    }
    mapSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
    state.ResumeTiming();
    funnelSeconds += std::chrono::duration<double>(t1 - t0).count();
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.counters["ratio"] = mapSeconds > 0 ? funnelSeconds / mapSeconds : 0;
}
BENCHMARK(BM_DpReportThroughTheFunnel)->Unit(benchmark::kMillisecond);

}  // namespace
