// The device caches at 1,000 / 10,000 / 100,000 cached devices, in the shared caches the message paths read:
// loading devices, a DP report through the funnel (against an unordered_map update of the same values), a
// sub-device report from a gateway's LAN session, and a gateway's online change. Every 50 devices sit
// behind one gateway. "us_per_op" should stay flat as the cache grows: compare it across the sizes.
// BM_DeviceMemory sets the memory of one cached device against the parsed cloud JSON it came from.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/device_model.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "testbed/cloud_records/sample_device_json.h"

namespace vanyx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSubDevicesPerGateway = 50;

std::string gatewayId(int g) { return "scale-gw" + std::to_string(g); }
std::string subDeviceId(int i) { return "scale-dev" + std::to_string(i); }
std::string nodeIdOf(int i) { return "n" + std::to_string(i % kSubDevicesPerGateway); }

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
  cache.reset();
  cache.addDeviceModelList(loadModels(count));
}

// Loading: records mapped from cloud JSON and stored, per device.
void BM_ScaleDeviceLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  registerDeviceModelModule();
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
  VanyxCoreCacheService::sharedInstance().reset();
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
  VanyxCoreCacheService::sharedInstance().reset();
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
  VanyxCoreCacheService::sharedInstance().reset();
}

#define SCALE_SIZES Arg(1000)->Arg(10000)->Arg(100000)
BENCHMARK(BM_ScaleDeviceLoad)->SCALE_SIZES->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScaleDpReport)->SCALE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleSubDeviceReport)->SCALE_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleGatewayOnlineChange)->SCALE_SIZES->Unit(benchmark::kMicrosecond);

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
