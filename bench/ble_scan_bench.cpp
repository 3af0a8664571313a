// The scanner's handling of 1,000 advertisements of 50 devices (interpretation, key-byte de-duplication and
// the registry look-up, devices registered but not handed on) against interpreting the same advertisements
// alone ("ratio" = handling / interpretation). Each device repeats its advertisement 20 times; a round starts
// with an empty advertisement cache (as a listening scan does), so it resolves 50 advertisements against the
// registry, where the devices are known from a first round, and drops 950 repeats.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ble/frame/scan/ble_scan.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/manager/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/scan_adverts.h"

namespace vanyx {
namespace {

constexpr int kBleScanBenchDevices = 50;
constexpr int kBleScanBenchAdverts = 1000;

struct BleScanBenchWorld {
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> wrappers;  // one per device
  std::vector<size_t> order;                                  // the 1,000 advertisements, as wrapper indexes

  BleScanBenchWorld() {
    auto folder =
        std::filesystem::temp_directory_path() / ("vanyx-ble-scan-bench-" + std::to_string(vanyxsdk_randomUInt64()));
    std::filesystem::create_directories(folder);
    VanyxSDKPaths::setDataDirectory(folder);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    for (int device = 0; device < kBleScanBenchDevices; ++device) {
      testbed::AdvertIdentity id;
      id.uuid = "vxbench" + std::string(device < 10 ? "00000000" : "0000000") + std::to_string(device);
      id.uuid.resize(16, '0');
      auto wrapper = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
      wrapper->setAdvertisingData(testbed::securityV4Advert(id));
      wrappers.push_back(wrapper);
    }
    for (int advert = 0; advert < kBleScanBenchAdverts; ++advert) {
      order.push_back(static_cast<size_t>(advert % kBleScanBenchDevices));
    }
  }
};

void BM_BleScanHandling1000Adverts(benchmark::State& state) {
  static BleScanBenchWorld world;
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto scanner = VanyxBLEScan::create();
  auto interpretAll = [&] {
    for (size_t index : world.order) {
      benchmark::DoNotOptimize(
          VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*world.wrappers[index]->advertisingData()));
    }
  };
  auto handleAll = [&] {
    scanner->removeAllAdvManuDataDict();
    for (size_t index : world.order) {
      scanner->handlerPeripheral(world.wrappers[index], false, VanyxBLEScanHandlerKind::scanHandler);
    }
  };
  handleAll();  // the first round registers the devices
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineRounds = 20;
  const auto b0 = Clock::now();
  for (int i = 0; i < kBaselineRounds; ++i) interpretAll();
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineRounds;
  const auto t0 = Clock::now();
  for (auto _ : state) handleAll();
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  state.counters["registered"] =
      static_cast<double>(VanyxBLEStatusService::sharedInstance().findAllDeviceInfo().size());
  scanner.reset();
  VanyxBLEStatusService::sharedInstance().resetForTesting();
}
BENCHMARK(BM_BleScanHandling1000Adverts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
