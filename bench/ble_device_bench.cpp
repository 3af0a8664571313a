// One-DP publishes to a connected Security device on the bench radio: through the BLE device object (the
// device layer's kit object: record look-up, session look-up, the checks, the schema kept from the last
// publish, the hop of the blocks to the main queue) against the same publish handed straight to the session's
// publishDpsWithDeviceInfo with the schema already set, measured first in the same run. "ratio" = device
// object / session.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ble/manager/smart_ble_device.h"
#include "ble/session/device_info.h"
#include "ble_bench_radio.h"
#include "time_against.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

constexpr const char* kDeviceBenchSchema =
    R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":1000,"step":1}}])";

void BM_BleDeviceObjectPublish(benchmark::State& state) {
  bench::BleBenchSecurityOptions options;
  options.uuid = "benchuuiddevice00001";
  options.devId = "benchdevobject1";
  options.schema = Value::parse(kDeviceBenchSchema);
  bench::BleBenchRadio radio("vanyx-bledevice-bench");
  auto link = radio.connectSecurityDevice(options);
  if (!link.error.empty()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setDevId(options.devId);
  model->setUuid(options.uuid);
  model->setCapability(uint64_t{1} << 10);
  model->setDeviceType(kVanyxDeviceTypeBle);
  model->setIsOnline(true);
  model->setSchema(kDeviceBenchSchema);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(options.devId, true);
  // The session's own look-up finds the device under its uuid: the device object reads the record again.
  for (int i = 0; i < 200 && !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(options.devId); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::shared_ptr<VanyxSmartDevice> device = VanyxSmartBLEDevice::deviceWithDeviceId(options.devId);
  if (!device) {
    state.SkipWithError("the device record is not cached");
    return;
  }

  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> failed{0};
  link.session->configSchemaDict(options.schema);
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        const uint64_t target = published.load() + 1;
        link.config->publishDpsWithDeviceInfo(link.session, Value{{"2", 300}}, [&] { ++published; },
                                              [&](const VanyxError&) { ++failed, ++published; });
        while (published.load() < target) std::this_thread::yield();
      },
      [&] {
        const uint64_t target = published.load() + 1;
        device->publishDps(Value{{"2", 300}}, VanyxDevicePublishModeAuto, [&] { ++published; },
                           [&](const VanyxError&) { ++failed, ++published; });
        while (published.load() < target) std::this_thread::yield();
      });
  if (failed.load() != 0) state.SkipWithError("a publish failed");
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(options.devId);
}
BENCHMARK(BM_BleDeviceObjectPublish)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// What keeping the parsed schema saves a publish: parsing the record's schema text into the session's schema
// (what a publish would do each time) against the kept road's check that the text is unchanged, for the
// bench's 2-DP schema and for 50 DPs. "ratio" = parse / check.
std::string benchSchemaOf(int dps) {
  Value schema = Value::array();
  for (int i = 1; i <= dps; ++i) {
    schema.push_back(Value{{"id", i},
                           {"code", "dp" + std::to_string(i)},
                           {"mode", "rw"},
                           {"type", "obj"},
                           {"property", {{"type", "value"}, {"min", 0}, {"max", 1000}, {"step", 1}}}});
  }
  return schema.dump();
}

void BM_BleDeviceSchemaParseAgainstKept(benchmark::State& state) {
  const std::string text = state.range(0) == 2 ? std::string(kDeviceBenchSchema) : benchSchemaOf(50);
  const std::string kept = text;
  const auto perCall = bench::timeAgainst(
      state, [&] { benchmark::DoNotOptimize(kept == text); },
      [&] { benchmark::DoNotOptimize(VanyxBLEDeviceInfo::schemaDictOf(Value(text))); });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}
BENCHMARK(BM_BleDeviceSchemaParseAgainstKept)->Arg(2)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
