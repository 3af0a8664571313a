// The virtual radio's two hot paths, which later BLE subsystems run their frame and mesh traffic through:
// adverts delivered to a scanning central's delegate (against the same adverts handed to the delegate on
// another thread) and a write without response that the device echoes as a notification (against the frame
// handed to a second thread and back to a third, the callback's). "ratio" = radio time / baseline time per
// round of adverts or per echo.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/time_against.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx {
namespace {

const BleUuid kService = BleUuid::from16(0xFD50);
const BleUuid kWrite = BleUuid::from16(0x2B11);
const BleUuid kNotify = BleUuid::from16(0x2B10);

class Counter : public BleCentralManagerDelegate, public BlePeripheralDelegate {
 public:
  std::atomic<uint64_t> adverts{0};
  std::atomic<uint64_t> values{0};
  std::atomic<uint64_t> connects{0};
  std::shared_ptr<BlePeripheral> seen;
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& p,
                                 const BleAdvertisementData& advert, int rssi) override {
    benchmark::DoNotOptimize(advert.localName);
    benchmark::DoNotOptimize(rssi);
    if (!seen) seen = p;
    ++adverts;
  }
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override { ++connects; }
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes& value) override {
    benchmark::DoNotOptimize(value.data());
    ++values;
  }
};

void waitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
  while (counter.load() < target) std::this_thread::yield();
}

// A device that echoes each write without response as a notification.
class EchoDevice : public testbed::SimulatedBlePeripheral {
 public:
  void onWriteWithoutResponse(const VirtualGattRequest& request) override { notify(kService, kNotify, request.value); }
};

BleAdvertisementData advert() {
  BleAdvertisementData a;
  a.localName = "bench";
  a.serviceUuids = {kService};
  a.manufacturerData = Bytes(24, 0x59);
  return a;
}

void BM_BleAdvertsToScanningCentral(benchmark::State& state) {
  constexpr int kDevices = 200;
  constexpr auto kInterval = std::chrono::milliseconds(100);
  // Each tick of the manual clock is one advertising event of every device.
  ManualClock clock;
  auto air = VirtualAir::create();
  auto counter = std::make_shared<Counter>();
  auto queue = DispatchQueue::create("bench.central");
  auto central = air->makeCentralManager(counter, queue);
  central->scanForPeripherals({kService}, {.allowDuplicates = true});
  std::vector<std::shared_ptr<testbed::SimulatedBlePeripheral>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(testbed::SimulatedBlePeripheral::create(*air, {.advertisingInterval = kInterval}));
    devices.back()->advertise(advert());
  }
  air->drain();
  waitFor(counter->adverts, kDevices);
  auto peripheral = counter->seen;
  BleAdvertisementData same = advert();
  // The baseline hands the same adverts from this thread to the delegate on another thread (one task per
  // advert, as a radio's receive thread would) and waits until the delegate has seen all of them: the
  // thread hop that any radio's delivery needs, without the radio.
  auto handOff = DispatchQueue::create("bench.handoff");
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineRounds = 500;
  const auto b0 = Clock::now();
  for (int round = 0; round < kBaselineRounds; ++round) {
    uint64_t target = counter->adverts.load() + kDevices;
    for (int i = 0; i < kDevices; ++i) {
      handOff->async([&] { counter->centralManagerDidDiscover(*central, peripheral, same, -60); });
    }
    waitFor(counter->adverts, target);
  }
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineRounds;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    uint64_t target = counter->adverts.load() + kDevices;
    clock.advance(kInterval);
    waitFor(counter->adverts, target);
  }
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs / kDevices;  // per advert
  state.counters["adverts_per_s"] = kDevices * 1e9 / opNs;
  devices.clear();
}
BENCHMARK(BM_BleAdvertsToScanningCentral)->Unit(benchmark::kMillisecond);

void BM_BleWriteNotifyEcho(benchmark::State& state) {
  auto air = VirtualAir::create();
  air->setPhoneMaximumMtu(247);
  auto counter = std::make_shared<Counter>();
  auto queue = DispatchQueue::create("bench.central");
  auto central = air->makeCentralManager(counter, queue);
  // Credits enough that flow control never holds a write back: this measures the path, not the buffer.
  auto device = testbed::SimulatedBlePeripheral::createAs<EchoDevice>(
      *air, {.maximumMtu = 247, .writeWithoutResponseCredits = 1000});
  device->addService(kService)
      .addCharacteristic(kService, kWrite, kBlePropertyWriteWithoutResponse)
      .addCharacteristic(kService, kNotify, kBlePropertyNotify);
  device->publish();

  auto peripheral = central->retrievePeripherals({device->identifier()}).at(0);
  peripheral->setDelegate(counter);
  central->connect(peripheral);
  waitFor(counter->connects, 1);
  peripheral->discoverServices();
  while (peripheral->services().empty()) std::this_thread::yield();
  auto service = peripheral->services().front();
  peripheral->discoverCharacteristics(service);
  while (service->characteristics().size() < 2) std::this_thread::yield();
  auto write = service->characteristic(kWrite);
  peripheral->setNotifyValue(true, service->characteristic(kNotify));
  while (!service->characteristic(kNotify)->isNotifying()) std::this_thread::yield();

  const Bytes frame(20, 0x5A);
  // The baseline hands the frame to the device's thread, which hands it back to the central's thread for the
  // callback, and waits for the echo there: the two thread hops of any write answered by a notification,
  // with no radio between.
  auto deviceThread = DispatchQueue::create("bench.device");
  auto centralThread = DispatchQueue::create("bench.echo");
  std::atomic<uint64_t> echoes{0};
  auto perCall = bench::timeAgainst(
      state,
      [&] {
        const uint64_t target = echoes.load() + 1;
        deviceThread->async([&, value = frame] {
          centralThread->async([&, value] {
            benchmark::DoNotOptimize(value.data());
            ++echoes;
          });
        });
        waitFor(echoes, target);
      },
      [&] {
        uint64_t target = counter->values.load() + 1;
        peripheral->writeValue(frame, write, BleWriteType::withoutResponse);
        waitFor(counter->values, target);
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}
BENCHMARK(BM_BleWriteNotifyEcho)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
