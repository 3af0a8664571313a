// The wrapper layer's links when peers hold them up: a write on a link whose backlog is at its bound (refused)
// and the writes that fill a backlog up to its bound, each against a write on a lone link that has room
// ("ratio" = that write's time / the lone link's, per write); and the threads that a thousand (ten thousand)
// devices in characteristic discovery at once start, against the shared worker count ("ratio" = threads
// started / shared workers), beside the process's threads before and while they wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ble/platform/ble_peripheral.h"
#include "ble/platform/link_write_backlog.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const BleUuid kLinkBenchService = BleUuid::from16(0xFD50);
const BleUuid kLinkBenchWrite = BleUuid::from16(0x2B11);
const BleUuid kLinkBenchRead = BleUuid::from16(0x2B12);

class NoLinkEvents : public BleCentralManagerDelegate {};

// A device that keeps nothing of what it is written, so a long run holds no memory for it.
class ForgetfulDevice : public testbed::SimulatedBlePeripheral {
 public:
  void onWriteWithoutResponse(const VirtualGattRequest&) override {}
};

std::shared_ptr<ForgetfulDevice> linkBenchDevice(VirtualAir& air, size_t credits, Duration creditReturn) {
  auto device = testbed::SimulatedBlePeripheral::createAs<ForgetfulDevice>(
      air, {.maximumMtu = 247, .writeWithoutResponseCredits = credits, .creditReturnDelay = creditReturn});
  device->addService(kLinkBenchService)
      .addCharacteristic(kLinkBenchService, kLinkBenchWrite, kBlePropertyWriteWithoutResponse)
      .addCharacteristic(kLinkBenchService, kLinkBenchRead, kBlePropertyRead, Bytes{0x01});
  device->publish();
  return device;
}

// The threads of this process now (Linux: /proc/self/status).
size_t processThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return static_cast<size_t>(std::stoul(line.substr(8)));
  }
  return 0;
}

void settleLinks() {
  while (!vanyxsdk_settleTaskLines()) {
  }
}

// Connected devices with their services and characteristics discovered through the wrapper layer.
struct LinkBenchPhone {
  std::shared_ptr<NoLinkEvents> events = std::make_shared<NoLinkEvents>();
  std::shared_ptr<BleCentralManager> central;
  std::vector<std::shared_ptr<BlePeripheral>> handles;
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> peripherals;
  std::vector<std::shared_ptr<VanyxBLEService>> services;

  LinkBenchPhone(VirtualAir& air, const std::vector<std::string>& identifiers) {
    central = air.makeCentralManager(events, mainQueue());
    settleLinks();
    handles = central->retrievePeripherals(identifiers);
    for (const auto& handle : handles) {
      peripherals.push_back(VanyxBLEPeripheral::initWithCBPeripheral(handle));
      central->connect(handle);
    }
    settleLinks();
    for (const auto& peripheral : peripherals) peripheral->discoverServicesWithCompletion(nullptr);
    settleLinks();
    for (const auto& peripheral : peripherals) {
      services.push_back(peripheral->retrieveServiceByUUID("fd50"));
      services.back()->discoverCharacteristicsWithCompletion(nullptr);
    }
    settleLinks();
  }
  ~LinkBenchPhone() {
    for (const auto& handle : handles) central->cancelPeripheralConnection(handle);
    settleLinks();
  }
};

void BM_BleWriteBacklogAtItsBound(benchmark::State& state) {
  ManualClock clock;
  auto air = VirtualAir::create();
  air->setPhoneMaximumMtu(247);
  // The lone link never runs out of room; the held one takes one write and no more while the clock stands.
  auto lone = linkBenchDevice(*air, size_t{1} << 40, Duration::zero());
  auto held = linkBenchDevice(*air, 1, std::chrono::hours(1));
  LinkBenchPhone phone(*air, {lone->identifier(), held->identifier()});
  auto loneWrite = phone.services.at(0)->retrieveCharacteristicByUUID("2b11");
  auto heldWrite = phone.services.at(1)->retrieveCharacteristicByUUID("2b11");
  auto& backlog = VanyxBLELinkWriteBacklog::shared();
  const Bytes frame(20, 0x5A);
  if (!heldWrite->writeData(frame, nullptr)) {  // the link's one credit
    state.SkipWithError("the held link refused its first write");
    return;
  }

  // Rounds of one bound's worth of writes each, the three kinds interleaved so that they share the machine's
  // state: a round on the lone link, one filling the held link's backlog, one refused at its bound.
  double loneNs = 0, fillingNs = 0, refusedNs = 0;
  size_t refusedWrongly = 0;
  uint64_t rounds = 0;
  auto timeRound = [&](const std::shared_ptr<VanyxBLECharacteristic>& write, bool expectTaken) {
    const auto t0 = Steady::now();
    for (size_t i = 0; i < kBLEWriteBacklogLimit; ++i) {
      if (write->writeData(frame, nullptr) != expectTaken) ++refusedWrongly;
    }
    return std::chrono::duration<double, std::nano>(Steady::now() - t0).count();
  };
  for (auto _ : state) {
    loneNs += timeRound(loneWrite, true);
    fillingNs += timeRound(heldWrite, true);
    refusedNs += timeRound(heldWrite, false);
    state.PauseTiming();
    backlog.linkDropped(phone.handles.at(1));  // empties the backlog; the link itself stays full
    air->drain();
    state.ResumeTiming();
    ++rounds;
  }
  const double writes = static_cast<double>(rounds * kBLEWriteBacklogLimit);
  state.counters["lone_ns"] = loneNs / writes;
  state.counters["filling_ns"] = fillingNs / writes;
  state.counters["at_bound_ns"] = refusedNs / writes;
  state.counters["ratio_filling"] = loneNs > 0 ? fillingNs / loneNs : 0;
  state.counters["ratio"] = loneNs > 0 ? refusedNs / loneNs : 0;
  state.counters["wrong_outcomes"] = static_cast<double>(refusedWrongly);
  backlog.linkDropped(phone.handles.at(1));
}
BENCHMARK(BM_BleWriteBacklogAtItsBound)->Unit(benchmark::kMicrosecond);

// Each device holds its discovery behind a read it answers 20 ms (SDK clock) later; every discovery is asked
// from a queue of its own, as connection set-up asks it, and answered once the clock moves.
void BM_BleCharacteristicsDiscoveryThreads(benchmark::State& state) {
  const auto devices = static_cast<size_t>(state.range(0));
  ManualClock clock;
  auto air = VirtualAir::create();
  std::vector<std::shared_ptr<ForgetfulDevice>> sims;
  std::vector<std::string> identifiers;
  for (size_t i = 0; i < devices; ++i) {
    sims.push_back(linkBenchDevice(*air, 4, Duration::zero()));
    sims.back()->setAnswerDelay(20ms);
    identifiers.push_back(sims.back()->identifier());
  }
  LinkBenchPhone phone(*air, identifiers);
  std::vector<std::shared_ptr<DispatchQueue>> callers;
  for (size_t i = 0; i < devices; ++i) callers.push_back(DispatchQueue::createOnSharedWorkers("bench.discovering"));

  uint64_t mostThreads = 0;
  size_t threadsIdle = 0, threadsInDiscovery = 0;
  size_t unanswered = 0;
  for (auto _ : state) {
    // Each discovery rebuilds the service's characteristics: the read goes through the current one.
    for (const auto& service : phone.services) {
      service->retrieveCharacteristicByUUID("2b12")->readValueWithBlock(nullptr);
    }
    settleLinks();
    threadsIdle = std::max(threadsIdle, processThreads());
    const uint64_t threadsBefore = DispatchQueue::threadsStarted();
    auto answered = std::make_shared<std::atomic<size_t>>(0);
    for (size_t i = 0; i < devices; ++i) {
      callers[i]->async([service = phone.services[i], answered] {
        service->discoverCharacteristics(2s, [answered](const VanyxBLECharacteristicList& found) {
          if (!found.empty()) ++*answered;
        });
      });
    }
    settleLinks();
    mostThreads = std::max(mostThreads, DispatchQueue::threadsStarted() - threadsBefore);
    threadsInDiscovery = std::max(threadsInDiscovery, processThreads());
    clock.advance(20ms);
    settleLinks();
    unanswered += devices - answered->load();
  }
  state.counters["devices"] = static_cast<double>(devices);
  state.counters["threads_started"] = static_cast<double>(mostThreads);
  state.counters["process_threads_idle"] = static_cast<double>(threadsIdle);
  state.counters["process_threads_in_discovery"] = static_cast<double>(threadsInDiscovery);
  state.counters["shared_workers"] = static_cast<double>(DispatchQueue::sharedWorkerCount());
  state.counters["ratio"] = static_cast<double>(mostThreads) / DispatchQueue::sharedWorkerCount();
  state.counters["unanswered"] = static_cast<double>(unanswered);
}
BENCHMARK(BM_BleCharacteristicsDiscoveryThreads)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
