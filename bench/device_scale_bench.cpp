// The device caches at 1,000 / 10,000 / 100,000 cached devices, in the shared caches the message paths read:
// loading devices, a DP report through the funnel (against an unordered_map update of the same values), a
// sub-device report from a gateway's LAN session, and a gateway's online change. Every 50 devices sit
// behind one gateway. "us_per_op" should stay flat as the cache grows: compare it across the sizes.
// BM_ScaleHomeStore stores a home's devices with the home cache attached (as in every app), against the same
// stores into a core cache of its own; BM_ScaleSubDeviceReportDuringStores times sub-device reports while a
// home is being stored, against the same reports once the stores are done. Every benchmark starts from a
// drained cache queue. BM_DeviceMemory sets the memory of one cached device against the parsed cloud JSON it
// came from.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/device_model.h"
#include "home/cache/home_cache_service.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "testbed/cloud_records/sample_device_json.h"
#include "bench/cache_queue.h"

namespace vanyx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSubDevicesPerGateway = 50;

std::string gatewayId(int g) { return "scale-gw" + std::to_string(g); }
std::string subDeviceId(int i) { return "scale-dev" + std::to_string(i); }
std::string nodeIdOf(int i) { return std::string("n").append(std::to_string(i % kSubDevicesPerGateway)); }

// A light cloud record: what the report paths read (id, gateway, node id, pv, one bool DP with its schema).
Value lightRecord(int i) {
  const int gateway = i / (kSubDevicesPerGateway + 1);
  const bool isGateway = i % (kSubDevicesPerGateway + 1) == 0;
  Value record{{"devId", isGateway ? gatewayId(gateway) : subDeviceId(i)},
               {"name", "device"},
               {"pv", 2.2},
               {"isOnline", true},
               {"dps", {{"1", false}}},
               {"dpsTime", Value::object()}};
  if (!isGateway) {
    record["parentId"] = gatewayId(gateway);
    record["nodeId"] = nodeIdOf(i);
  }
  return record;
}

// Fills the shared core cache with `count` light records (not timed by the callers that only need a world).
std::vector<VanyxDeviceModelPtr> loadModels(int count) {
  static const VanyxSmartSchemaModelList schema = {VanyxSmartSchemaModel::modelWithJSON(
      Value{{"id", "1"}, {"code", "switch"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}})};
  std::vector<VanyxDeviceModelPtr> models;
  models.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->modelSetWithJSON(lightRecord(i));
    model->setSchemaArray(schema);
    models.push_back(std::move(model));
  }
  return models;
}

void fillSharedCache(int count) {
  registerDeviceModelModule();
  // The DP memory outlives a run of the benchmark: a later run restarting its report times would find
  // newer times remembered and measure corrections instead of plain reports.
  VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  bench::drainCacheQueue();
  cache.reset();
  cache.addDeviceModelList(loadModels(count));
  bench::drainCacheAndMainQueues();
}

// Empties the shared caches and waits until the queue has run the reset.
void resetSharedCache() {
  VanyxCoreCacheService::sharedInstance().reset();
  bench::drainCacheQueue();
}

// Loading: records mapped from cloud JSON and stored, per device.
void BM_ScaleDeviceLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  registerDeviceModelModule();
  bench::drainCacheQueue();
  for (auto _ : state) {
    auto cache = std::make_unique<VanyxCoreCacheService>();
    cache->addDeviceModelList(loadModels(count));
    benchmark::DoNotOptimize(cache->getDeviceInfoWithDevId(subDeviceId(1)));
    state.PauseTiming();  // freeing the cache is not part of a load
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// One DP report through the funnel for each of 1,000 devices spread over the cache, against an update of the
// same values in an unordered_map from id to DP dictionary ("ratio").
void BM_ScaleDpReport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fillSharedCache(count);
  auto& funnel = VanyxDeviceCacheService::sharedInstance();
  std::vector<std::string> ids;
  std::unordered_map<std::string, Value> baseline;
  for (int i = 1; i < count && ids.size() < 1000; i += count / 1000) {
    if (i % (kSubDevicesPerGateway + 1) == 0) continue;
    ids.push_back(subDeviceId(i));
  }
  for (int i = 0; i < count; ++i) baseline[subDeviceId(i)] = Value{{"1", false}};
  double time = 1.7e12, funnelSeconds = 0, mapSeconds = 0;
  bool value = false;
  for (auto _ : state) {
    value = !value;
    auto t0 = Clock::now();
    for (const auto& id : ids) funnel.updateDpsFromCloud(id, Value{{"1", value}}, Value{{"1", time += 1}});
    auto t1 = Clock::now();
    for (const auto& id : ids) {
      const Value dps{{"1", value}};
      const Value dpsTime{{"1", time += 1}};
      auto it = baseline.find(id);
      it->second.update(dps);
      benchmark::DoNotOptimize(dpsTime);
    }
    auto t2 = Clock::now();
    funnelSeconds += std::chrono::duration<double>(t1 - t0).count();
    mapSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double reports = static_cast<double>(state.iterations()) * static_cast<double>(ids.size());
  state.counters["us_per_op"] = funnelSeconds * 1e6 / reports;
  state.counters["ratio"] = mapSeconds > 0 ? funnelSeconds / mapSeconds : 0;
  resetSharedCache();
}

// A sub-device's DP report received on its gateway's LAN session: the service finds the device by gateway and
// node id, checks the session and hands the DPs to the funnel.
void BM_ScaleSubDeviceReport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fillSharedCache(count);
  auto service = VanyxSocketService::create(VanyxSmartSocketChannel::create());
  VanyxSocketService::hooks().mqttConnectState = [] { return 2; };
  // The gateway in the middle of the cache and its last sub-device.
  const int gateway = count / (kSubDevicesPerGateway + 1) / 2;
  const std::string gwId = gatewayId(gateway);
  const std::string cid = nodeIdOf(gateway * (kSubDevicesPerGateway + 1) + kSubDevicesPerGateway);
  constexpr int kReports = 200;
  // One report before timing: the first look-up after a load builds the cache's sub-device index, a cost of
  // the load rather than of every report ("index_build_ms").
  auto w0 = Clock::now();
  service->report(gwId, Value{{"cid", cid}, {"dps", {{"1", true}}}, {"t", 1.6e9}, {"s", 0}});
  state.counters["index_build_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  int round = 0;
  double seconds = 0, scanSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kReports; ++i) {
      service->report(gwId, Value{{"cid", cid},
                                  {"dps", {{"1", (round + i) % 2 == 0}}},
                                  {"t", 1.7e9 + round * kReports + i},
                                  {"s", 0}});
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    ++round;
    state.PauseTiming();
    // The look-up as it was written before the cache had an index: every cached device scanned for the
    // gateway and node id, for comparison in the same run ("scan_us").
    auto s0 = Clock::now();
    for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
      if (device->nodeId() == cid && device->parentId() == gwId) break;
    }
    scanSeconds += std::chrono::duration<double>(Clock::now() - s0).count();
    state.ResumeTiming();
  }
  state.counters["us_per_op"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * kReports);
  state.counters["scan_us"] = scanSeconds * 1e6 / static_cast<double>(state.iterations());
  VanyxSocketService::hooks() = {};
  resetSharedCache();
}

// A gateway's online change from the cloud naming all of its sub-nodes.
void BM_ScaleGatewayOnlineChange(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fillSharedCache(count);
  auto& funnel = VanyxDeviceCacheService::sharedInstance();
  const int gateway = count / (kSubDevicesPerGateway + 1) / 2;
  Value subNodes = Value::array();
  for (int i = 1; i <= kSubDevicesPerGateway; ++i) subNodes.push_back(nodeIdOf(i));
  // One change before timing: the first look-up after a load builds the cache's sub-device index, a cost of
  // the load rather than of every change ("index_build_ms").
  auto w0 = Clock::now();
  funnel.updateGatewayOnline(gatewayId(gateway), true, subNodes, 1.6e12);
  state.counters["index_build_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  double time = 1.7e12, seconds = 0;
  bool online = false;
  for (auto _ : state) {
    online = !online;
    auto t0 = Clock::now();
    funnel.updateGatewayOnline(gatewayId(gateway), online, subNodes, time += 1000);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["us_per_op"] = seconds * 1e6 / static_cast<double>(state.iterations());
  resetSharedCache();
}

constexpr int64_t kScaleHomeId = 7100;

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each device of a home stored on its own, as home refresh, sub-device lists and pairing store them, with
// the home cache attached (it files each id under the home): "us_per_device" from the first store queued to
// the last one done, against the same stores into a core cache of its own without the home cache
// ("bare_us_per_device", "ratio"), and against a plain store written by hand: the records in a hash map by
// id and each id filed under its home, behind a lock ("plain_us_per_device", "ratio_plain"). Flat
// "us_per_device" across the sizes is the aim.
void BM_ScaleHomeStore(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  registerDeviceModelModule();
  auto& home = VanyxHomeCacheService::sharedInstance();
  resetSharedCache();
  double seconds = 0, bareSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto models = loadModels(count);
    auto bareModels = loadModels(count);
    auto plainModels = loadModels(count);
    bench::drainCacheAndMainQueues();
    state.ResumeTiming();
    auto t0 = Clock::now();
    for (const auto& model : models) home.addDeviceModel(model, kScaleHomeId);
    bench::drainCacheQueue();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    {
      VanyxCoreCacheService bare;  // no queue: each store lands at once
      auto b0 = Clock::now();
      for (const auto& model : bareModels) bare.addDeviceModel(model);
      bareSeconds += std::chrono::duration<double>(Clock::now() - b0).count();
    }
    {
      std::shared_mutex lock;
      std::unordered_map<std::string, std::shared_ptr<VanyxSmartDeviceModel>> byId;
      std::unordered_map<int64_t, std::unordered_set<std::string>> idsOfHome;
      auto p0 = Clock::now();
      for (const auto& model : plainModels) {
        std::unique_lock guard(lock);
        std::string id = model->devId();
        idsOfHome[kScaleHomeId].insert(id);
        byId.insert_or_assign(std::move(id), model);
      }
      plainSeconds += std::chrono::duration<double>(Clock::now() - p0).count();
      benchmark::DoNotOptimize(byId.size());
    }
    benchmark::DoNotOptimize(home.homeDeviceIds(kScaleHomeId).size());
    resetSharedCache();
    state.ResumeTiming();
  }
  const double stores = static_cast<double>(state.iterations()) * count;
  state.counters["us_per_device"] = seconds * 1e6 / stores;
  state.counters["bare_us_per_device"] = bareSeconds * 1e6 / stores;
  state.counters["ratio"] = bareSeconds > 0 ? seconds / bareSeconds : 0;
  state.counters["plain_us_per_device"] = plainSeconds * 1e6 / stores;
  state.counters["ratio_plain"] = plainSeconds > 0 ? seconds / plainSeconds : 0;
}

// Sub-device reports from a gateway's LAN session while the whole home is stored again (a home refresh: a
// fresh record for each id, each store queued on its own, as a sub-device list stores them),
// against the same reports once the queue is drained ("idle_us", "ratio"). "stores_ms" is how long the
// stores took with the reports arriving, "idle_stores_ms" the same stores without them. Reporting stops
// after kReportWindow (the stores then finish alone; "stores_done_in_window" says whether they had).
void BM_ScaleSubDeviceReportDuringStores(benchmark::State& state) {
  constexpr auto kReportWindow = std::chrono::seconds(20);
  const int count = static_cast<int>(state.range(0));
  registerDeviceModelModule();
  auto& home = VanyxHomeCacheService::sharedInstance();
  resetSharedCache();
  for (const auto& model : loadModels(count)) home.addDeviceModel(model, kScaleHomeId);
  bench::drainCacheAndMainQueues();
  auto service = VanyxSocketService::create(VanyxSmartSocketChannel::create());
  VanyxSocketService::hooks().mqttConnectState = [] { return 2; };
  const int gateway = count / (kSubDevicesPerGateway + 1) / 2;
  const std::string gwId = gatewayId(gateway);
  const std::string cid = nodeIdOf(gateway * (kSubDevicesPerGateway + 1) + kSubDevicesPerGateway);
  double t = 1.7e9;
  auto report = [&](bool on) { service->report(gwId, Value{{"cid", cid}, {"dps", {{"1", on}}}, {"t", t += 1}, {"s", 0}}); };
  report(true);
  double duringSeconds = 0, idleSeconds = 0, storeSeconds = 0, idleStoreSeconds = 0;
  double duringCpuSeconds = 0, idleCpuSeconds = 0;
  int64_t duringReports = 0, idleReports = 0;
  bool doneInWindow = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto models = loadModels(count);
    auto idleModels = loadModels(count);
    state.ResumeTiming();
    bench::drainCacheAndMainQueues();
    std::atomic<bool> storesDone{false};
    const auto s0 = Clock::now();
    for (const auto& model : models) home.addDeviceModel(model, kScaleHomeId);
    // Each store queues the core cache's write behind it: the mark goes behind the last of those.
    home.serialQueue()->async([&] { home.serialQueue()->async([&] { storesDone.store(true); }); });
    const auto r0 = Clock::now();
    const double c0 = threadCpuSeconds();
    while (!storesDone.load() && Clock::now() - r0 < kReportWindow) {
      report(duringReports % 2 == 0);
      ++duringReports;
    }
    duringSeconds += std::chrono::duration<double>(Clock::now() - r0).count();
    duringCpuSeconds += threadCpuSeconds() - c0;
    doneInWindow = doneInWindow && storesDone.load();
    bench::drainCacheQueue();
    storeSeconds += std::chrono::duration<double>(Clock::now() - s0).count();
    state.PauseTiming();
    bench::drainCacheAndMainQueues();
    auto i0 = Clock::now();
    for (const auto& model : idleModels) home.addDeviceModel(model, kScaleHomeId);
    bench::drainCacheQueue();
    idleStoreSeconds += std::chrono::duration<double>(Clock::now() - i0).count();
    bench::drainCacheAndMainQueues();
    auto q0 = Clock::now();
    const double d0 = threadCpuSeconds();
    for (int i = 0; i < 2000; ++i, ++idleReports) report(i % 2 == 0);
    idleSeconds += std::chrono::duration<double>(Clock::now() - q0).count();
    idleCpuSeconds += threadCpuSeconds() - d0;
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  const double duringUs = duringReports > 0 ? duringSeconds * 1e6 / static_cast<double>(duringReports) : 0;
  const double idleUs = idleReports > 0 ? idleSeconds * 1e6 / static_cast<double>(idleReports) : 0;
  state.counters["us_per_op"] = duringUs;
  state.counters["idle_us"] = idleUs;
  state.counters["ratio"] = idleUs > 0 ? duringUs / idleUs : 0;
  // The same on the reporting thread's own CPU time: what is left once the share of the cores that the
  // stores' thread and the main queue take is set aside.
  const double duringCpuUs = duringReports > 0 ? duringCpuSeconds * 1e6 / static_cast<double>(duringReports) : 0;
  const double idleCpuUs = idleReports > 0 ? idleCpuSeconds * 1e6 / static_cast<double>(idleReports) : 0;
  state.counters["cpu_ratio"] = idleCpuUs > 0 ? duringCpuUs / idleCpuUs : 0;
  state.counters["stores_ms"] = storeSeconds * 1e3 / iterations;
  state.counters["idle_stores_ms"] = idleStoreSeconds * 1e3 / iterations;
  state.counters["stores_done_in_window"] = doneInWindow ? 1 : 0;
  VanyxSocketService::hooks() = {};
  resetSharedCache();
}

#define SCALE_SIZES Arg(1000)->Arg(10000)->Arg(100000)
BENCHMARK(BM_ScaleDeviceLoad)->SCALE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScaleDpReport)->SCALE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSubDeviceReport)->SCALE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleGatewayOnlineChange)->SCALE_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleHomeStore)->SCALE_SIZES->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScaleSubDeviceReportDuringStores)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Heap bytes in use, from the allocator.
size_t heapInUse() { return mallinfo2().uordblks; }

// Memory of one cached device, fully mapped from the sample cloud record, against the same record parsed
// as JSON: "model_bytes", "json_bytes" and "ratio" per device, over 1,000 devices.
void BM_DeviceMemory(benchmark::State& state) {
  constexpr int kDevices = 1000;
  registerDeviceModelModule();
  Value sample = Value::parse(testbed::sampleCloudDeviceJson());
  std::vector<std::string> texts;
  for (int i = 0; i < kDevices; ++i) {
    sample["devId"] = "vxmem" + std::to_string(i);
    texts.push_back(sample.dump());
  }
  double jsonBytes = 0, modelBytes = 0;
  for (auto _ : state) {
    const size_t before = heapInUse();
    std::vector<Value> parsed;
    parsed.reserve(kDevices);
    for (const auto& text : texts) parsed.push_back(Value::parse(text));
    const size_t afterJson = heapInUse();
    VanyxCoreCacheService cache;
    const size_t emptyCache = heapInUse();
    std::vector<VanyxDeviceModelPtr> models;
    for (const auto& json : parsed) {
      auto model = std::make_shared<VanyxSmartDeviceModel>();
      model->modelSetWithJSON(json);
      models.push_back(std::move(model));
    }
    cache.addDeviceModelList(std::move(models));
    const size_t afterModels = heapInUse();
    jsonBytes = static_cast<double>(afterJson - before) / kDevices;
    modelBytes = static_cast<double>(afterModels - emptyCache) / kDevices;
  }
  state.counters["json_bytes"] = jsonBytes;
  state.counters["model_bytes"] = modelBytes;
  state.counters["ratio"] = jsonBytes > 0 ? modelBytes / jsonBytes : 0;
}
BENCHMARK(BM_DeviceMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vanyx
