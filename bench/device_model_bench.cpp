// Mapping cloud device objects into device records, against a bare JSON parse of the same text.
#include <benchmark/benchmark.h>

#include <chrono>

#include "device_model/records/device_model.h"
#include "testbed/cloud_records/sample_device_json.h"

namespace {

constexpr int kDevices = 1000;

std::vector<std::string> deviceTexts() {
  vanyx::Value sample = vanyx::Value::parse(vanyx::testbed::sampleCloudDeviceJson());
  std::vector<std::string> texts;
  for (int i = 0; i < kDevices; ++i) {
    sample["devId"] = "vxbench" + std::to_string(i);
    texts.push_back(sample.dump());
  }
  return texts;
}

double parseSeconds(const std::vector<std::string>& texts) {
  auto start = std::chrono::steady_clock::now();
  for (const auto& t : texts) benchmark::DoNotOptimize(vanyx::Value::parse(t));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParseDeviceJson(benchmark::State& state) {
  auto texts = deviceTexts();
  for (auto _ : state) parseSeconds(texts);
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_ParseDeviceJson)->Unit(benchmark::kMillisecond);

// Parse and map each object; "ratio" is the time against the bare parse measured in the same run.
void BM_MapDeviceJson(benchmark::State& state) {
  auto texts = deviceTexts();
  double mapSeconds = 0, baseSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& t : texts) {
      benchmark::DoNotOptimize(vanyx::VanyxSmartDeviceModel::modelWithDictionary(vanyx::Value::parse(t)));
    }
    mapSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    baseSeconds += parseSeconds(texts);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  state.counters["ratio"] = baseSeconds > 0 ? mapSeconds / baseSeconds : 0;
}
BENCHMARK(BM_MapDeviceJson)->Unit(benchmark::kMillisecond);

}  // namespace
