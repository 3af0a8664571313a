// The scene caches: saving and loading a 200-rule home list through the cache manager (archive, seal,
// write, read, open, map to records) against raw AES-256-CBC plus a JSON dump and parse of the same bytes;
// and reading a 500-scene memory list from 8 threads at once against copying the same vector of pointers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/aes.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/model/scene_model.h"
#include "testbed/sdk_fixture.h"

namespace {

constexpr int kCacheBenchRules = 200;
constexpr int kCacheBenchMemoryScenes = 500;
constexpr int kCacheBenchReaders = 8;
constexpr int64_t kCacheBenchHome = 42;

vanyx::Value cacheBenchRawList(int count) {
  vanyx::Value list = vanyx::Value::array();
  for (int r = 0; r < count; ++r) {
    vanyx::Value rule{{"id", "rule" + std::to_string(r)}, {"name", "Rule " + std::to_string(r)}, {"enabled", true}};
    vanyx::Value conditions = vanyx::Value::array();
    vanyx::Value actions = vanyx::Value::array();
    for (int e = 0; e < 5; ++e) {
      std::string dp = std::to_string(e + 1);
      conditions.push_back({{"id", "c" + dp}, {"entityType", 3}, {"entityId", "1001"}, {"entitySubIds", "temp"},
                            {"expr", {{"$temp", ">", e}}}});
      actions.push_back({{"id", "a" + dp}, {"actionExecutor", "dpIssue"}, {"entityId", "d" + dp},
                         {"executorProperty", {{dp, true}}}});
    }
    rule["conditions"] = std::move(conditions);
    rule["actions"] = std::move(actions);
    list.push_back(std::move(rule));
  }
  return list;
}

double cacheBenchBaselineSeconds(const vanyx::Value& raw) {
  const vanyx::Bytes key(32, 0x11);
  auto start = std::chrono::steady_clock::now();
  const std::string text = vanyx::Value{{"42", raw}}.dump();
  auto sealed = vanyx::vanyxsdk_aes256EncryptWithKeyData(vanyx::Bytes(text.begin(), text.end()), key);
  auto plain = vanyx::vanyxsdk_aes256DecryptWithKeyData(*sealed, key);
  benchmark::DoNotOptimize(vanyx::Value::parse(plain->begin(), plain->end()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "ratio": the cache's save and load against the raw cipher and JSON of the same list, in the same run.
void BM_SceneCacheSaveAndLoad200Rules(benchmark::State& state) {
  vanyx::testbed::SdkFixture fixture;
  auto& cache = vanyx::VanyxSceneCacheManager::sharedInstance();
  const vanyx::Value raw = cacheBenchRawList(kCacheBenchRules);
  const vanyx::VanyxSceneList scenes = vanyx::vanyxsdk_sceneListFromJSON(raw);
  double cacheSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    cache.saveSceneDataWithOriginalData(raw, scenes, kCacheBenchHome, nullptr);
    auto loaded = cache.sceneListFromDiskWithHomeID(kCacheBenchHome);
    benchmark::DoNotOptimize(loaded);
    cacheSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += cacheBenchBaselineSeconds(raw);
    state.ResumeTiming();
  }
  cache.resetForTesting();
  state.counters["ratio"] = baseSeconds > 0 ? cacheSeconds / baseSeconds : 0;
}
BENCHMARK(BM_SceneCacheSaveAndLoad200Rules)->Unit(benchmark::kMillisecond);

// Runs `read` on 8 threads at once, 200 times each, and answers the wall time.
template <typename Read>
double cacheBenchReaderSeconds(Read read) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kCacheBenchReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(read());
    });
  }
  for (auto& thread : threads) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "ratio": sceneListWihtHomeID of 500 scenes from 8 readers against copying the same vector from 8 threads.
void BM_SceneMemoryListFromEightReaders(benchmark::State& state) {
  vanyx::VanyxSceneMemoryCache memory;
  const vanyx::VanyxSceneList scenes = vanyx::vanyxsdk_sceneListFromJSON(cacheBenchRawList(kCacheBenchMemoryScenes));
  memory.updateSceneList(scenes, kCacheBenchHome);
  double cacheSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    cacheSeconds += cacheBenchReaderSeconds([&] { return memory.sceneListWihtHomeID(kCacheBenchHome); });
    baseSeconds += cacheBenchReaderSeconds([&] { return vanyx::VanyxSceneList(scenes); });
  }
  state.counters["ratio"] = baseSeconds > 0 ? cacheSeconds / baseSeconds : 0;
}
BENCHMARK(BM_SceneMemoryListFromEightReaders)->Unit(benchmark::kMillisecond);

}  // namespace
