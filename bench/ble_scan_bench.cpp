// The scanner's handling of 1,000 advertisements of 50 devices (interpretation, key-byte de-duplication and
// the registry look-up, devices registered but not handed on) against interpreting the same advertisements
// alone ("ratio" = handling / interpretation). Each device repeats its advertisement 20 times; a round starts
// with an empty advertisement cache (as a listening scan does), so it resolves 50 advertisements against the
// registry, where the devices are known from a first round, and drops 950 repeats.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ble/scanner/ble_scan.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/scan_adverts.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

constexpr int kBleScanBenchDevices = 50;
constexpr int kBleScanBenchAdverts = 1000;

struct BleScanBenchWorld {
  testbed::TempDir data{"vanyx-ble-scan-bench"};  // removed at exit
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> wrappers;  // one per device
  std::vector<size_t> order;                                  // the 1,000 advertisements, as wrapper indexes

  BleScanBenchWorld() {
    VanyxSDKPaths::setDataDirectory(data.path());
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

// A listening scan among N advertising devices (50, 500, 5,000), each advertising once per round, the rounds
// interleaving every device as the air does: the scan starts with an empty advertisement cache and a
// registry that knows the devices, resolves each device's first advertisement and drops its repeats over
// kRounds rounds. "us_per_device" should stay flat as N grows; "ratio" is against interpreting the same
// advertisements alone.
void BM_BleScanPerDevice(benchmark::State& state) {
  constexpr int kRounds = 10;
  const int devices = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> wrappers;
  for (int device = 0; device < devices; ++device) {
    testbed::AdvertIdentity id;
    id.uuid = fmt::format("vxscan{:010d}", device);
    id.mac = {0xDC, 0x23, static_cast<uint8_t>(device >> 16), static_cast<uint8_t>(device >> 8),
              static_cast<uint8_t>(device), 0x30};
    auto wrapper = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
    wrapper->setAdvertisingData(testbed::securityV4Advert(id));
    wrappers.push_back(wrapper);
  }
  static BleScanBenchWorld world;  // the scratch data folder and the radio
  (void)world;
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto scanner = VanyxBLEScan::create();
  auto scan = [&] {
    scanner->removeAllAdvManuDataDict();
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& wrapper : wrappers) scanner->handlerPeripheral(wrapper, false, VanyxBLEScanHandlerKind::scanHandler);
    }
  };
  scan();  // registers the devices
  using Clock = std::chrono::steady_clock;
  const auto b0 = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& wrapper : wrappers) {
      benchmark::DoNotOptimize(VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*wrapper->advertisingData()));
    }
  }
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count();
  const auto t0 = Clock::now();
  for (auto _ : state) scan();
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["us_per_device"] = opNs / 1e3 / devices;
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  scanner.reset();
  VanyxBLEStatusService::sharedInstance().resetForTesting();
}
BENCHMARK(BM_BleScanPerDevice)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
