// BLE manager look-ups at 10,000 home devices, each against a plain hash-map look-up of the same keys (the
// "ratio" counter): the registry by uuid and by mac, and the device model of a uuid or mac in the home list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "ble/manager/ble_biz_tools.h"
#include "ble/session/status_service.h"
#include "ble/session/device_info.h"
#include "device_model/cache/core_cache_service.h"
#include "time_against.h"

namespace vanyx {
namespace {

// Times look-ups in the BLE registry and the device-model cache, both filled once with 10,000
// made-up devices. Each benchmark sends the same key sequence through a plain hash map and through
// the look-up under test, and timeAgainst yields the ratio. Keys are computed from an index, so
// the fixture and the timed loops agree on them without sharing a list.
constexpr int kDevices = 10000;

std::string uuidOf(int i) { return "vxbench" + std::to_string(100000 + i); }
// Index 9999 is 0x270F, so this gives "DC:23:4D:00:27:0F" and macKeyOf gives "dc234d00270f": one
// address in two spellings. The buffers hold 17 and 12 characters plus the terminating zero.
std::string macOf(int i) {
  char text[18];
  std::snprintf(text, sizeof text, "DC:23:4D:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return text;
}
std::string macKeyOf(int i) {
  char text[13];
  std::snprintf(text, sizeof text, "dc234d%02x%02x%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return text;
}

// Half the sessions registered under their uuid, half under their mac (as mac-identified devices are).
struct World {
  World() {
    auto& registry = VanyxBLEStatusService::sharedInstance();
    registry.resetForTesting();
    std::vector<std::shared_ptr<VanyxSmartDeviceModel>> models;
    for (int i = 0; i < kDevices; ++i) {
      const std::string key = i % 2 == 0 ? uuidOf(i) : macKeyOf(i);
      auto device = VanyxBLEDeviceInfo::initWithUUID(key, "");
      registry.addDeviceInfo(device);
      plain.emplace(key, device);
      auto model = std::make_shared<VanyxSmartDeviceModel>();
      model->setDevId("dev" + std::to_string(i));
      model->setUuid(uuidOf(i));
      model->setMac(macOf(i));
      models.push_back(model);
      plainModels.emplace(uuidOf(i), model);
    }
    VanyxCoreCacheService::sharedInstance().addDeviceModelList(models);
  }
  std::unordered_map<std::string, VanyxBLEDevicePtr> plain;
  std::unordered_map<std::string, std::shared_ptr<VanyxSmartDeviceModel>> plainModels;
};

World& world() {
  // Built on the first call and then kept, so repeated runs of the benchmarks do not refill the
  // registry.
  static World w;
  return w;
}

void BM_RegistryLookUpByUuid(benchmark::State& state) {
  auto& w = world();
  auto& registry = VanyxBLEStatusService::sharedInstance();
  int i = 0, j = 0;
  // Steps of 2 from 0, modulo an even count, stay on even indexes (2, 4, ... 9998, 0), the ones
  // registered by uuid, so the keys asked for exist.
  const auto t = bench::timeAgainst(
      state, [&] { benchmark::DoNotOptimize(w.plain.find(uuidOf((i += 2) % kDevices))); },
      [&] { benchmark::DoNotOptimize(registry.findDeviceInfoWithUUID(uuidOf((j += 2) % kDevices), "")); });
  state.counters["ratio"] = t.ratio();
}
BENCHMARK(BM_RegistryLookUpByUuid);

void BM_RegistryLookUpByMac(benchmark::State& state) {
  auto& w = world();
  auto& registry = VanyxBLEStatusService::sharedInstance();
  int i = 1, j = 1;
  // Odd indexes only, those registered by mac. "vxmissing" is no registered uuid, so the mac has
  // to find the session.
  const auto t = bench::timeAgainst(
      state, [&] { benchmark::DoNotOptimize(w.plain.find(macKeyOf((i += 2) % kDevices))); },
      [&] { benchmark::DoNotOptimize(registry.findDeviceInfoWithUUID("vxmissing", macOf((j += 2) % kDevices))); });
  state.counters["ratio"] = t.ratio();
}
BENCHMARK(BM_RegistryLookUpByMac);

void BM_DeviceModelOfUuid(benchmark::State& state) {
  auto& w = world();
  int i = 0, j = 0;
  // Models carry a uuid at odd and even indexes alike, so this walk steps by 1.
  const auto t = bench::timeAgainst(
      state, [&] { benchmark::DoNotOptimize(w.plainModels.find(uuidOf(++i % kDevices))); },
      [&] { benchmark::DoNotOptimize(VanyxBLEBizTools::getDeviceModelWithUUID(uuidOf(++j % kDevices))); });
  state.counters["ratio"] = t.ratio();
}
BENCHMARK(BM_DeviceModelOfUuid)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
