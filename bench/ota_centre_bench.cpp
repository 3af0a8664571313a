// The update centre's lookups with 1,000 and 10,000 devices waiting for an update: the executor of a
// device, and whether another device holds the BLE/mesh transfer slot (as each start asks), against the
// same id looked up in a plain hash map behind a lock ("ratio" = centre / plain map). Flat "ns_per_lookup"
// across the sizes is the aim.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/dispatch.h"
#include "ota/ota_center.h"
#include "ota/ota_excutor.h"

namespace vanyx {
namespace {

void BM_OtaCentreLookup(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.resetForTesting();
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::shared_ptr<VanyxOTAExcutor>> plain;
  std::mutex plainMutex;
  for (int i = 0; i < count; ++i) {
    ids.push_back("bench-ota-" + std::to_string(i));
    auto excutor = VanyxOTAExcutor::excutorWithDevId(ids.back(), {});
    centre.addExcutor(excutor);
    plain.emplace(ids.back(), std::move(excutor));
  }
  constexpr int kLookups = 10000;
  using Clock = std::chrono::steady_clock;
  double centreNs = 0, plainNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
      const std::string& id = ids[static_cast<size_t>(i * 7919) % ids.size()];
      benchmark::DoNotOptimize(centre.getExcutor(id));
      benchmark::DoNotOptimize(centre.currentHasBleOrMeshSubTaskBeyondDevId(id));
    }
    centreNs += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    state.PauseTiming();
    const auto p0 = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
      const std::string& id = ids[static_cast<size_t>(i * 7919) % ids.size()];
      std::lock_guard lock(plainMutex);
      auto it = plain.find(id);
      benchmark::DoNotOptimize(it == plain.end() ? nullptr : it->second);
    }
    plainNs += std::chrono::duration<double, std::nano>(Clock::now() - p0).count();
    state.ResumeTiming();
  }
  const double lookups = static_cast<double>(state.iterations()) * kLookups;
  state.counters["ns_per_lookup"] = centreNs / lookups;
  state.counters["plain_ns"] = plainNs / lookups;
  state.counters["ratio"] = plainNs > 0 ? centreNs / plainNs : 0;
  centre.resetForTesting();
  vanyxsdk_dispatch_sync_on_main_thread([] {});  // the dropped executors stop on the main queue
}
BENCHMARK(BM_OtaCentreLookup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
