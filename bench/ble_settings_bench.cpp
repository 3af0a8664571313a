// A BLE per-device settings write (a peripheral's advertisement, stored as each connection starts) with 10
// and 1,000 devices' advertisements already stored, against what a careful client does for it: the one
// record written atomically to a small file of its own ("ratio"). "us_per_write" should not grow with the
// number of devices stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ble/platform/bluetooth_util.h"
#include "foundation/atomic_file.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

BleAdvertisementData bleSettingsBenchAdvert(int device) {
  BleAdvertisementData advert;
  advert.localName = "bench-" + std::to_string(device);
  advert.manufacturerData = Bytes(24, static_cast<uint8_t>(device));
  advert.serviceUuids = {BleUuid::from16(0xFD50)};
  advert.serviceData = {{BleUuid::from16(0xFD50), Bytes(12, 0x41)}};
  return advert;
}

void BM_BleSettingsWrite(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  testbed::TempDir data("vanyx-ble-settings-bench");
  VanyxSDKPaths::setDataDirectory(data.path());
  for (int device = 0; device < devices; ++device) {
    VanyxBluetoothUtil::storeAdvertisingData(bleSettingsBenchAdvert(device), "bench-peripheral-" + std::to_string(device));
  }
  const auto advert = bleSettingsBenchAdvert(devices / 2);
  const std::string identifier = "bench-peripheral-" + std::to_string(devices / 2);
  const std::string text = Value{{"value", VanyxBluetoothUtil::storedFormOfAdvertisement(advert)}}.dump();
  const auto scratch = data.path() / "baseline-record";
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineWrites = 50;
  const auto b0 = Clock::now();
  for (int i = 0; i < kBaselineWrites; ++i) vanyxsdk_writeFileAtomically(scratch, text);
  const double baselineUs = std::chrono::duration<double, std::micro>(Clock::now() - b0).count() / kBaselineWrites;
  const auto t0 = Clock::now();
  for (auto _ : state) VanyxBluetoothUtil::storeAdvertisingData(advert, identifier);
  const double opUs =
      std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["us_per_write"] = opUs;
  state.counters["baseline_us"] = baselineUs;
  state.counters["ratio"] = baselineUs > 0 ? opUs / baselineUs : 0;
}
BENCHMARK(BM_BleSettingsWrite)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace vanyx
