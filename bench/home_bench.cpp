// The home build and the home snapshot, each against a bare JSON parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

#include "foundation/crypto/aes.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "home/cache/home_cache_model.h"
#include "home/cache/home_cache_service.h"
#include "testbed/cloud/world_homes.h"

namespace {

using vanyx::Value;

// Times two paths, building one home from a prepared stage-1 answer and saving then loading a
// ten-home snapshot, and reports each as a ratio to parsing and dumping the same JSON text. Inputs
// are prepared before the loops. Each iteration times its path by hand with a steady clock, then
// runs the baseline while the library's timer is paused, so the library's own figure leaves the
// baseline out. Both sums cover the same iterations, so their quotient needs no division by the
// count.
double parseDumpSeconds(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(Value::parse(text).dump());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stage-1 answer of a home with `devices` lights of one product.
std::vector<vanyx::VanyxApiMergeModel> stageOneAnswer(int devices, std::string& text) {
  Value list = Value::array();
  for (int i = 0; i < devices; ++i) list.push_back(vanyx::testbed::WorldHomes::sampleDevice("bench" + std::to_string(i), "prodLight"));
  Value items = Value::array();
  auto item = [&](const char* api, Value result) { items.push_back({{"a", api}, {"success", true}, {"result", std::move(result)}}); };
  item("m.wenra.location.get", {{"gid", 1}, {"name", "Bench"}});
  item("m.wenra.my.group.device.group.list", Value::array());
  item("m.wenra.my.group.device.list", list);
  item("m.wenra.device.ref.info.my.list", Value::array({vanyx::testbed::WorldHomes::sampleProduct("prodLight")}));
  item("m.wenra.my.group.device.sort.list", Value::array());
  // The baseline's text and the models returned come from the same items, so both sides of the
  // ratio work on the same data.
  text = items.dump();
  std::vector<vanyx::VanyxApiMergeModel> models;
  for (const auto& i : items) models.push_back(vanyx::VanyxApiMergeModel::fromJson(i));
  return models;
}

void BM_HomeBuild1000Devices(benchmark::State& state) {
  std::string text;
  auto items = stageOneAnswer(1000, text);
  auto& cache = vanyx::VanyxHomeCacheService::sharedInstance();
  auto service = std::make_shared<vanyx::VanyxHomeService>();
  double buildSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A promise can be fulfilled only once, so each iteration makes its own.
    std::promise<void> done;
    // Both callbacks fulfil the promise, so the wait below ends on an error too.
    service->processStage1ServerData(items, 1, [&] { done.set_value(); }, [&](const vanyx::VanyxError&) { done.set_value(); });
    done.get_future().get();
    // The empty block runs after whatever the build has already put on this serial queue, so that
    // work is counted in the build time.
    cache.serialQueue()->sync([] {});
    buildSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += parseDumpSeconds(text);
    state.ResumeTiming();
  }
  state.counters["ratio"] = baseSeconds > 0 ? buildSeconds / baseSeconds : 0;
  // The cache is a shared instance that outlives this function, so its state is reset here.
  cache.resetForTesting();
}
BENCHMARK(BM_HomeBuild1000Devices)->Unit(benchmark::kMillisecond);

// Save (JSON form, dump, AES) and load (AES, parse, records) of 10 homes with 300 devices each.
void BM_SnapshotSaveLoad10x300(benchmark::State& state) {
  vanyx::VanyxHomeCacheModel model;
  for (int h = 0; h < 10; ++h) {
    const std::string key = std::to_string(h + 1);
    model.homeData[key] = vanyx::VanyxSmartHomeModel::modelWithJSON({{"gid", h + 1}, {"name", "home " + key}});
    for (int d = 0; d < 300; ++d) {
      Value json = vanyx::testbed::WorldHomes::sampleDevice("h" + key + "d" + std::to_string(d), "prodLight");
      json.update(vanyx::testbed::WorldHomes::sampleProduct("prodLight"));
      // Set again after the merge, because update overwrites keys both objects have; home 1's
      // sixth device keeps "h1d5". The home number in the id keeps all 3,000 map keys distinct.
      json["devId"] = "h" + key + "d" + std::to_string(d);
      auto device = vanyx::VanyxSmartDeviceModel::modelWithJSON(json);
      model.deviceData[device->devId()] = device;
      model.homeDeviceRelation[key].push_back(device->devId());
    }
  }
  const vanyx::Bytes key = vanyx::VanyxHomeUtils::getDeviceCacheLocalKey();
  const std::string text = model.toJson().dump();
  double snapshotSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string saved = model.toJson().dump();
    auto encrypted = vanyx::vanyxsdk_aes256EncryptWithKeyData(vanyx::Bytes(saved.begin(), saved.end()), key);
    auto plain = vanyx::vanyxsdk_aes256DecryptWithKeyData(*encrypted, key);
    benchmark::DoNotOptimize(vanyx::VanyxHomeCacheModel::fromJson(Value::parse(plain->begin(), plain->end())));
    snapshotSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += parseDumpSeconds(text);
    state.ResumeTiming();
  }
  // Counts the plain JSON size once per iteration, though each one both encrypts and decrypts it.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["ratio"] = baseSeconds > 0 ? snapshotSeconds / baseSeconds : 0;
}
BENCHMARK(BM_SnapshotSaveLoad10x300)->Unit(benchmark::kMillisecond);

}  // namespace
