// Where the MAC look-up's growth with the home comes from: the device cache's look-up by MAC, as the beacon
// receiver makes it for each answer advert (the MAC read off the air, lower-cased, then the cache's MAC
// index), over 100, 1,000, 10,000 and 100,000 cached devices, looking up the same MACs as the receiver bench
// (the first 1,000 devices', all of them when fewer), against a plain hash map of the same devices under the
// same keys looked up the same way (a lower-cased copy of the key, the device's reference taken), in the
// same run. "ratio" = cache look-up / plain look-up: flat while both times grow, the growth is the memory's
// (more entries than the processor's caches hold), not the SDK's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "beacon/core/device_model_beacon_query.h"
#include "cache_queue.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

constexpr int kMacLookupsPerRound = 1000;

struct MacLookupWorld {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  std::vector<std::string> lookedUp;  // as read off the air: lower-case hex, no colons
  std::unordered_map<std::string, std::shared_ptr<VanyxSmartDeviceModel>> plain;

  explicit MacLookupWorld(int count) {
    for (int d = 0; d < count; ++d) {
      char air[13], cloud[18];
      std::snprintf(air, sizeof air, "b1c2%08x", d);
      std::snprintf(cloud, sizeof cloud, "B1:C2:%02X:%02X:%02X:%02X", (d >> 24) & 0xff, (d >> 16) & 0xff,
                    (d >> 8) & 0xff, d & 0xff);
      auto device = std::make_shared<VanyxSmartDeviceModel>();
      device->setDevId("bench-mac-growth-" + std::to_string(d));
      device->setMac(cloud);
      devices.push_back(device);
      plain.emplace(air, device);
      if (d < kMacLookupsPerRound) lookedUp.push_back(air);
    }
    VanyxCoreCacheService::sharedInstance().addDeviceModelList(devices);
    bench::drainCacheQueue();
  }
  ~MacLookupWorld() {
    for (const auto& device : devices) VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(device->devId());
    bench::drainCacheQueue();
  }
};

void BM_MacLookUpAgainstPlainMap(benchmark::State& state) {
  MacLookupWorld world(static_cast<int>(state.range(0)));
  if (!queryDeviceFromCacheWithMac(world.lookedUp.front())) {
    state.SkipWithError("the cache does not find the device");
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto plainRound = [&] {
    for (int i = 0; i < kMacLookupsPerRound; ++i) {
      const std::string key = vanyxsdk_asciiLower(world.lookedUp[static_cast<size_t>(i) % world.lookedUp.size()]);
      auto it = world.plain.find(key);
      std::shared_ptr<VanyxSmartDeviceModel> found = it == world.plain.end() ? nullptr : it->second;
      benchmark::DoNotOptimize(found);
    }
  };
  constexpr int kBaselineRounds = 200;
  const auto b0 = Clock::now();
  for (int r = 0; r < kBaselineRounds; ++r) plainRound();
  const double plainNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() /
                         (kBaselineRounds * kMacLookupsPerRound);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kMacLookupsPerRound; ++i) {
      benchmark::DoNotOptimize(
          queryDeviceFromCacheWithMac(world.lookedUp[static_cast<size_t>(i) % world.lookedUp.size()]));
    }
  }
  const double cacheNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                         (static_cast<double>(state.iterations()) * kMacLookupsPerRound);
  state.counters["lookup_ns"] = cacheNs;
  state.counters["plain_ns"] = plainNs;
  state.counters["ratio"] = plainNs > 0 ? cacheNs / plainNs : 0;
  state.counters["devices"] = static_cast<double>(world.devices.size());
}
BENCHMARK(BM_MacLookUpAgainstPlainMap)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
