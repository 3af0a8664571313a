// The Bluetooth wrapper layer against the radio beneath it: adverts fanned out through a shared central
// manager to four agents (against the radio's bare delivery of the same adverts to one delegate), and an
// agent write plus notification round trip (against the same round trip on the radio's bare handles).
// "ratio" = wrapper time / radio time per advert tick or round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx {
namespace {

// Compares the agent layer with the bare virtual radio on two paths: adverts fanned out to four
// agents, and a write that comes back as a notification. Simulated devices advertise and echo;
// callbacks raise atomic counters, and the benchmark thread waits on those counters to know that a
// tick or round trip is complete. platformRatio times the bare path first and the agent path
// second, so set-up for the bare path must be finished before it is called. Both benchmarks
// install their own radio, reset the shared agent hub, and undo both at the end.
const BleUuid kPlatformBenchService = BleUuid::from16(0xFD50);
const BleUuid kPlatformBenchWrite = BleUuid::from16(0x2B11);
const BleUuid kPlatformBenchNotify = BleUuid::from16(0x2B10);

// One delegate for both the central and the peripheral role. The counters are atomic because
// callbacks raise them while the benchmark thread polls them.
class PlatformBenchCounter : public BleCentralManagerDelegate, public BlePeripheralDelegate {
 public:
  std::atomic<uint64_t> adverts{0};
  std::atomic<uint64_t> values{0};
  std::atomic<uint64_t> connects{0};
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                 const BleAdvertisementData& advert, int) override {
    benchmark::DoNotOptimize(advert.localName);
    ++adverts;
  }
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override { ++connects; }
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes& value) override {
    benchmark::DoNotOptimize(value.data());
    ++values;
  }
};

// Yields instead of sleeping, to keep wake-up delay out of the timings. There is no time limit, so
// the caller must already have caused enough deliveries to reach the target.
void waitForCount(const std::atomic<uint64_t>& counter, uint64_t target) {
  while (counter.load() < target) std::this_thread::yield();
}

class PlatformBenchEcho : public testbed::SimulatedBlePeripheral {
 public:
  // Sends the written bytes straight back, so one write yields one notification and a round trip
  // can be counted by notifications alone.
  void onWriteWithoutResponse(const VirtualGattRequest& request) override {
    notify(kPlatformBenchService, kPlatformBenchNotify, request.value);
  }
};

std::shared_ptr<PlatformBenchEcho> echoDevice(VirtualAir& air) {
  auto device = testbed::SimulatedBlePeripheral::createAs<PlatformBenchEcho>(
      air, {.maximumMtu = 247, .writeWithoutResponseCredits = 1000});
  device->addService(kPlatformBenchService)
      .addCharacteristic(kPlatformBenchService, kPlatformBenchWrite, kBlePropertyWriteWithoutResponse)
      .addCharacteristic(kPlatformBenchService, kPlatformBenchNotify, kBlePropertyNotify);
  device->publish();
  BleAdvertisementData advert;
  advert.localName = "bench";
  // Both scans in the fan-out benchmark filter on this service, so an advert without it would not
  // be counted.
  advert.serviceUuids = {kPlatformBenchService};
  advert.manufacturerData = Bytes(24, 0x59);
  advert.isConnectable = true;
  device->advertise(advert);
  return device;
}

// Times `baseline` `baselineRuns` times, then `op` in the benchmark loop; answers op / baseline per call.
template <typename Baseline, typename Op>
double platformRatio(benchmark::State& state, int baselineRuns, Baseline baseline, Op op) {
  using Steady = std::chrono::steady_clock;
  auto b0 = Steady::now();
  for (int i = 0; i < baselineRuns; ++i) baseline();
  double baselineNs = std::chrono::duration<double, std::nano>(Steady::now() - b0).count() / baselineRuns;
  auto t0 = Steady::now();
  for (auto _ : state) op();
  double opNs = std::chrono::duration<double, std::nano>(Steady::now() - t0).count() /
                static_cast<double>(state.iterations());
  state.counters["baseline_ns"] = baselineNs;
  return baselineNs > 0 ? opNs / baselineNs : 0;
}

void BM_BlePlatformAdvertFanOut(benchmark::State& state) {
  constexpr int kDevices = 100;
  constexpr int kAgents = 4;
  constexpr auto kInterval = std::chrono::milliseconds(100);
  ManualClock clock;
  auto air = VirtualAir::create();
  installBleRadio(air);
  VanyxBLEAgentHub::hub().resetForTesting();
  std::vector<std::shared_ptr<testbed::SimulatedBlePeripheral>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(echoDevice(*air));

  auto bare = std::make_shared<PlatformBenchCounter>();
  auto bareCentral = air->makeCentralManager(bare, DispatchQueue::create("bench.bare"));
  std::atomic<uint64_t> delivered{0};
  std::vector<std::shared_ptr<VanyxBLEAgent>> agents;
  for (int i = 0; i < kAgents; ++i) {
    agents.push_back(VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON));
  }

  auto tick = [&](const std::atomic<uint64_t>& counter, uint64_t perTick) {
    // The target is read before the clock moves, since deliveries may start during advance. One
    // tick waits for 100 more adverts on the bare path and 100 * 4 = 400 callbacks on the agents'
    // path.
    uint64_t target = counter.load() + perTick;
    clock.advance(kInterval);
    waitForCount(counter, target);
  };
  bareCentral->scanForPeripherals({kPlatformBenchService}, {.allowDuplicates = true});
  air->drain();
  // An untimed tick, so the start of the scan does not count towards the baseline.
  tick(bare->adverts, kDevices);
  auto baseline = [&] { tick(bare->adverts, kDevices); };
  bool agentsScanning = false;
  auto op = [&] {
    // The first call stops the bare scan and starts the agents', so the two never scan together
    // while either is timed. It also runs a warm-up tick before the one that every call makes.
    if (!agentsScanning) {
      bareCentral->stopScan();
      for (const auto& agent : agents) {
        agent->discoverServiceUUID(std::vector<std::string>{"fd50"}, BleScanOptions{.allowDuplicates = true}, nullptr,
                                   [&delivered](const auto&, const auto&) { ++delivered; });
      }
      agentsScanning = true;
      tick(delivered, kDevices * kAgents);
    }
    tick(delivered, kDevices * kAgents);
  };
  state.counters["ratio"] = platformRatio(state, 50, baseline, op);
  // The scan callbacks hold a reference to the local delivered counter, so scanning stops before
  // this function returns.
  for (const auto& agent : agents) agent->stopDiscovering();
  agents.clear();
  devices.clear();
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  VanyxBLEAgentHub::hub().resetForTesting();
  installBleRadio(nullptr);
}
BENCHMARK(BM_BlePlatformAdvertFanOut)->Unit(benchmark::kMillisecond);

// No manual clock is set here, so the waits below pass in real time.
void BM_BlePlatformAgentWriteNotify(benchmark::State& state) {
  auto air = VirtualAir::create();
  air->setPhoneMaximumMtu(247);
  installBleRadio(air);
  VanyxBLEAgentHub::hub().resetForTesting();
  const Bytes frame(20, 0x5A);

  // The radio's bare round trip.
  auto bare = std::make_shared<PlatformBenchCounter>();
  auto bareCentral = air->makeCentralManager(bare, DispatchQueue::create("bench.bare"));
  auto bareDevice = echoDevice(*air);
  // The handle comes from the known identifier, so no scan is needed before connecting.
  auto handle = bareCentral->retrievePeripherals({bareDevice->identifier()}).at(0);
  handle->setDelegate(bare);
  bareCentral->connect(handle);
  // Set-up is asynchronous, and each step needs the result of the one before: connection,
  // services, both characteristics, then the subscription. Without the last, the echo would not
  // reach the delegate and the first baseline call would wait forever.
  waitForCount(bare->connects, 1);
  handle->discoverServices();
  while (handle->services().empty()) std::this_thread::yield();
  auto service = handle->services().front();
  handle->discoverCharacteristics(service);
  while (service->characteristics().size() < 2) std::this_thread::yield();
  auto write = service->characteristic(kPlatformBenchWrite);
  handle->setNotifyValue(true, service->characteristic(kPlatformBenchNotify));
  while (!service->characteristic(kPlatformBenchNotify)->isNotifying()) std::this_thread::yield();

  // The agent's round trip on a device of its own.
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  // A second device keeps the two paths apart: echoes on the bare link raise bare->values, and
  // those on the agent's link raise notified.
  auto agentDevice = echoDevice(*air);
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  // Nothing has scanned for this device, so it is retrieved by identifier, and the wrapper is then
  // taken from the manager's discovered list.
  agent->cManager()->retrievePeripheralsWithIdentifiers({agentDevice->identifier()});
  auto wrapper = agent->cManager()->discoveredDevices().at(0);
  std::atomic<uint64_t> connected{0}, notified{0};
  agent->connectPeripheral(wrapper, "2b10", "fd50", [&](const auto&, const auto&) { ++connected; });
  // A device retrieved without an advertisement gets a settling wait of 1 s before the connect.
  while (connected.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The subscription has to be in place before the first timed write, because op waits for the
  // notification that the write brings back.
  agent->notifyData(true, wrapper, "2b10", "fd50", [&](const Bytes&, const auto&) { ++notified; });
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  air->drain();

  auto baseline = [&] {
    // Taken before the write, because the echo may arrive before writeValue returns. Waiting for
    // it keeps a single write in flight, far below the device's 1000 credits.
    uint64_t target = bare->values.load() + 1;
    handle->writeValue(frame, write, BleWriteType::withoutResponse);
    waitForCount(bare->values, target);
  };
  auto op = [&] {
    uint64_t target = notified.load() + 1;
    // A refused write brings no echo, so op returns here instead of waiting for a count that would
    // not come.
    if (!agent->writeData(frame, wrapper, "2b11", "fd50", nullptr)) {
      state.SkipWithError("the link refused a write");
      return;
    }
    waitForCount(notified, target);
  };
  // A round trip is far shorter than a tick of 100 devices, hence 2000 baseline runs here against
  // 50 there.
  state.counters["ratio"] = platformRatio(state, 2000, baseline, op);
  bareCentral->cancelPeripheralConnection(handle);
  // Both links are closed and the agent released before the hub is reset, and the radio is
  // uninstalled last, while the local air still exists.
  agent->disconnectPeripheral(wrapper);
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  agent.reset();
  VanyxBLEAgentHub::hub().resetForTesting();
  installBleRadio(nullptr);
}
BENCHMARK(BM_BlePlatformAgentWriteNotify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
